/*
 * Checks the three field smoothers bit for bit against the reference loops of smoothing_reference,
 * and against hand-traced cases. The plain smoother matches smooth_in_place over the 5 x 5 x 5
 * cube. The edge-preserving one matches it over the 3 x 3 x 3 cube with weights from
 * reference_weights. The unconstrained one matches smooth_without_bounds. Further tests cover the
 * printed lines, the bounds applied at alpha 0, impulse responses, uniform and alpha-one fields,
 * the exit on a single voxel and an empty grid.
 */
#include "imaging/fields/field_smoothing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"

using namespace smoothing_reference;

namespace {

// A favbox of which the smoother reads only the dimensions and grd.
struct GradientBox {
  // box owns the allocation, which the destructor frees; fb refers to the same object and is
  // passed as &fb.
  favbox* box;
  favbox& fb;
  GradientBox(int x, int y, int z) : box(make_favbox(x, y, z, 1)), fb(*box) {}
  ~GradientBox() { free_favbox(box); }
  void fill(unsigned char v) {
    fill_bytes(fb.grd, box, [v](int, int, int) { return v; });
  }
};

// Runs fn with its stdout captured and discarded, for tests that do not check the printed lines.
void quietly(const std::function<void()>& fn) { capture_stdout(fn); }

}  // namespace

TEST(SmoothDeformationField, PrintsItsTwoLines) {
  deformationfield* u = new_deformationfield(3, 3, 3);
  // Each smoother prints exactly two lines, and only the edge-preserving one has a first line of
  // its own.
  EXPECT_EQ(capture_stdout([&] { Smooth_DeformationField(u, 0.5f); }), "smoothing ...\nbegin smoothing ...\n");
  EXPECT_EQ(capture_stdout([&] { Smooth_DeformationField_Without_BoundaryConstraints(u, 0.5f); }),
            "smoothing ...\nbegin smoothing ...\n");
  GradientBox a(3, 3, 3), b(3, 3, 3);
  EXPECT_EQ(capture_stdout([&] { Smooth_DeformationField_With_Edge_Preserving(u, 0.5f, &a.fb, &b.fb); }),
            "smoothing with edge preserving\nbegin smoothing ...\n");
  free_deformationfield(u);
}

// Grids with and without an interior, thin in one axis, and wide enough
// for rows with left border, interior and right border.
TEST(SmoothDeformationField, SameBitsAsThePlainLoops) {
  const int grids[][3] = {{12, 9, 7}, {5, 5, 5}, {4, 6, 3}, {1, 7, 6}, {9, 1, 1}, {16, 6, 2}};
  const float alphas[] = {0.0f, 0.5f, 1.0f, 0.3f};
  unsigned seed = 1;
  for (const auto& g : grids)
    for (float alpha : alphas) {
      SCOPED_TRACE(testing::Message() << g[0] << "x" << g[1] << "x" << g[2] << " alpha " << alpha);
      deformationfield* u = random_field(g[0], g[1], g[2], 4.0f, seed++);
      deformationfield* expected = copy_of(u);
      // The plain form matches the in-place reference over the 5-cube with no weights. Each grid
      // and alpha pair draws two fresh seeds, so the two smoothers see different fields.
      smooth_in_place(expected, alpha, 5, nullptr);
      quietly([&] { Smooth_DeformationField(u, alpha); });
      EXPECT_TRUE(same_bits(u, expected));

      deformationfield* v = random_field(g[0], g[1], g[2], 4.0f, seed++);
      deformationfield* expected_v = copy_of(v);
      smooth_without_bounds(expected_v, alpha);
      quietly([&] { Smooth_DeformationField_Without_BoundaryConstraints(v, alpha); });
      EXPECT_TRUE(same_bits(v, expected_v));
      for (deformationfield* f : {u, expected, v, expected_v}) free_deformationfield(f);
    }
}

TEST(SmoothDeformationField, AtAlphaZeroOnlyTheBoundsChange) {
  deformationfield* u = new_deformationfield(10, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 10; ++i) u->data[k][j][i] = {-3.0f, 0.0f, 0.0f};
  quietly([&] { Smooth_DeformationField(u, 0.0f); });
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 10; ++i) {
        // At alpha 0 nothing is smoothed, but a warped coordinate i + u.x below 0 is moved to 0.
        // So u.x = -3 becomes -i for i = 0..2 and stays -3 from i = 3 on.
        EXPECT_EQ(u->data[k][j][i].x, i < 3 ? -float(i) : -3.0f) << i;
        EXPECT_FALSE(std::signbit(u->data[k][j][0].x));  // index 0 gives +0.0
      }
  // Upper ends: a warped coordinate at or beyond the last index is put on it.
  for (int i = 0; i < 10; ++i) u->data[1][1][i] = {3.0f, 0.5f, 1.0f};
  quietly([&] { Smooth_DeformationField(u, 0.0f); });
  for (int i = 0; i < 10; ++i) {
    // With u.x = 3 the warped x reaches the last index 9 from i = 6, so u.x becomes 9 - i: 3, 2, 1
    // and 0 for i = 6..9.
    EXPECT_EQ(u->data[1][1][i].x, i >= 6 ? float(9 - i) : 3.0f) << i;
    EXPECT_EQ(u->data[1][1][i].y, 0.0f);  // row 1 of 2: 1 + 0.5 is past the last index
    EXPECT_EQ(u->data[1][1][i].z, 0.0f);
  }
  free_deformationfield(u);
}

TEST(SmoothDeformationField, CentreImpulseInPlaceAndWithoutBounds) {
  // In place, the first voxel that sees the centre (offset -2 on every
  // axis) takes a plain share of it; the voxel opposite also sees the
  // already smoothed voxels before it.
  deformationfield* u = new_deformationfield(9, 9, 9);
  u->data[4][4][4] = {8.0f, 4.0f, 2.0f};
  quietly([&] { Smooth_DeformationField(u, 0.5f); });
  // Voxel (2, 2, 2) sees the impulse among its 124 neighbours in the 5-cube, all still zero, so
  // the mean is 8/124. Half of the step from its own 0 to that mean is taken.
  EXPECT_EQ(u->data[2][2][2].x, (8.0f / 124.0f) * 0.5f);
  EXPECT_EQ(u->data[2][2][2].z, (2.0f / 124.0f) * 0.5f);
  // (6, 6, 6) and (4, 4, 5) are reached after neighbours of theirs have changed, so they differ
  // from their mirror images (2, 2, 2) and (4, 4, 3).
  EXPECT_NE(u->data[6][6][6].x, u->data[2][2][2].x);
  EXPECT_NE(u->data[4][4][5].x, u->data[4][4][3].x);
  free_deformationfield(u);

  deformationfield* v = new_deformationfield(9, 9, 9);
  v->data[4][4][4] = {8.0f, 4.0f, 2.0f};
  quietly([&] { Smooth_DeformationField_Without_BoundaryConstraints(v, 0.5f); });
  // The unconstrained form uses the 26 neighbours of the 3-cube. The centre keeps half of its 8
  // and takes half of its neighbour mean 0. Each neighbour takes half of 8/26, and the y check
  // shows the result is mirror-symmetric.
  EXPECT_EQ(v->data[4][4][4].x, 4.0f);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        EXPECT_EQ(v->data[4 + dz][4 + dy][4 + dx].x, 0.5f * (8.0f / 26.0f));
        EXPECT_EQ(v->data[4 + dz][4 + dy][4 + dx].y, v->data[4 - dz][4 - dy][4 - dx].y);
      }
  // (4, 4, 6) is two voxels from the impulse, outside the 3-cube.
  EXPECT_EQ(v->data[4][4][6].x, 0.0f);
  free_deformationfield(v);
}

TEST(SmoothDeformationField, UniformFieldKeepsItsValuesWithoutBounds) {
  for (float alpha : {0.0f, 0.25f, 0.75f, 1.0f}) {
    deformationfield* u = new_deformationfield(4, 3, 5);
    for (int k = 0; k < 5; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) u->data[k][j][i] = {0.5f, -0.25f, 40.125f};
    // A neighbour mean of equal values is that value, and these values keep their sums over up to
    // 26 neighbours exact in float. So every alpha must leave them unchanged, even on the faces.
    quietly([&] { Smooth_DeformationField_Without_BoundaryConstraints(u, alpha); });
    for (int k = 0; k < 5; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(u->data[k][j][i].x, 0.5f);
          EXPECT_EQ(u->data[k][j][i].y, -0.25f);
          EXPECT_EQ(u->data[k][j][i].z, 40.125f);
        }
    free_deformationfield(u);
  }
}

TEST(SmoothDeformationField, AlphaOneWithoutBoundsLeavesTheField) {
  deformationfield* u = random_field(6, 5, 4, 20.0f, 7);
  deformationfield* before = copy_of(u);
  quietly([&] { Smooth_DeformationField_Without_BoundaryConstraints(u, 1.0f); });
  // Alpha 1 keeps every voxel to the bit here, whereas the in-place form keeps the field, bounds
  // aside, at alpha 0. The two forms therefore give alpha opposite roles.
  EXPECT_TRUE(same_bits(u, before));
  free_deformationfield(u);
  free_deformationfield(before);
}

TEST(SmoothDeformationFieldDeathTest, SingleVoxelHasNoNeighbour) {
  const char kMessage[] = "why\\? there is something wrong in smooth field";
  auto single = [] {
    deformationfield* u = new_deformationfield(1, 1, 1);
    u->data[0][0][0] = {1, 2, 3};
    return u;
  };
  // A 1 x 1 x 1 field has no neighbour, and each smoother must exit with status 1 and this
  // message.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Smooth_DeformationField(single(), 0.5f);
      },
      testing::ExitedWithCode(1), kMessage);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Smooth_DeformationField_Without_BoundaryConstraints(single(), 0.5f);
      },
      testing::ExitedWithCode(1), kMessage);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        GradientBox a(1, 1, 1);
        GradientBox b(1, 1, 1);
        Smooth_DeformationField_With_Edge_Preserving(single(), 0.5f, &a.fb, &b.fb);
      },
      testing::ExitedWithCode(1), kMessage);
}

TEST(SmoothDeformationField, EmptyGridIsNoFailure) {
  deformationfield* u = new_deformationfield(0, 4, 4);
  // A grid with no voxels along x leaves nothing to smooth, and neither smoother may exit as it
  // does for a single voxel.
  quietly([&] { Smooth_DeformationField(u, 0.5f); });
  quietly([&] { Smooth_DeformationField_Without_BoundaryConstraints(u, 0.5f); });
  free_deformationfield(u);
}

// ---- edge-preserving -----------------------------------------------------------

// The weights of the edge-preserving smoother, from their description.
dbox* reference_weights(const deformationfield* u, const favbox* A, const favbox* B) {
  // Each weight is A.grd at the voxel times B.grd at its rounded warped position, clamped per axis
  // to B's own grid, which may differ in size from u. The products are then mapped to 1 - (w -
  // min) / max, so the smallest product gets 1 and the largest gets min / max. If max is 0, every
  // weight is 1.
  dbox* W = new_dbox(u->x, u->y, u->z);
  float max = 0, min = 65535;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        int p[3] = {int(floorf(i + v.x + 0.5f)), int(floorf(j + v.y + 0.5f)), int(floorf(k + v.z + 0.5f))};
        const int dim[3] = {B->X, B->Y, B->Z};
        for (int a = 0; a < 3; ++a) {
          if (p[a] >= dim[a]) p[a] = dim[a] - 1;
          if (p[a] < 0) p[a] = 0;
        }
        float w = A->grd[k][j][i] * B->grd[p[2]][p[1]][p[0]];
        W->data[k][j][i] = w;
        if (w > max) max = w;
        if (w < min) min = w;
      }
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) W->data[k][j][i] = max > 0 ? 1 - (W->data[k][j][i] - min) / max : 1.0f;
  return W;
}

TEST(SmoothDeformationFieldEdgePreserving, SameBitsAsThePlainLoops) {
  std::mt19937 gen(3);
  const int grids[][3] = {{10, 8, 6}, {3, 3, 3}, {7, 2, 5}};
  for (const auto& g : grids) {
    deformationfield* u = random_field(g[0], g[1], g[2], 3.0f, 11);
    // B is one voxel shorter in x and one longer in z than u, so the clamping to B's own grid is
    // exercised. The grd bytes are random from a fixed seed.
    GradientBox a(g[0], g[1], g[2]), b(g[0] - 1 > 0 ? g[0] - 1 : 1, g[1], g[2] + 1);
    for (favbox* box : {a.box, b.box}) fill_bytes(box->grd, box, [&](int, int, int) { return gen() % 256; });
    deformationfield* expected = copy_of(u);
    dbox* W = reference_weights(u, &a.fb, &b.fb);
    // The edge-preserving smoother must equal the in-place 3-cube reference with W scaling each
    // voxel's step.
    smooth_in_place(expected, 0.7f, 3, W);
    quietly([&] { Smooth_DeformationField_With_Edge_Preserving(u, 0.7f, &a.fb, &b.fb); });
    EXPECT_TRUE(same_bits(u, expected));
    free_dbox(W);
    free_deformationfield(u);
    free_deformationfield(expected);
  }
}

TEST(SmoothDeformationFieldEdgePreserving, StepIsFullAtTheSmallestProductAndMinOverMaxAtTheLargest) {
  // A row of three voxels; voxel 2 is displaced by -1, so p = 1 there.
  // Products A.grd(v) * B.grd(p): 2, 2 and 3 * 2 = 6; weights 1, 1 and
  // 1 - (6 - 2) / 6 = 1/3 (min / max).
  deformationfield* u = new_deformationfield(3, 1, 1);
  u->data[0][0][2] = {-1.0f, 0.0f, 0.0f};
  GradientBox a(3, 1, 1), b(3, 1, 1);
  a.fill(1);
  b.fill(2);
  a.fb.grd[0][0][2] = 3;
  b.fb.grd[0][0][2] = 200;  // never read: no warped position lands on it
  quietly([&] { Smooth_DeformationField_With_Edge_Preserving(u, 1.0f, &a.fb, &b.fb); });
  EXPECT_EQ(u->data[0][0][0].x, 0.0f);   // mean of voxel 1 (0), full step
  EXPECT_EQ(u->data[0][0][1].x, -0.5f);  // mean of 0 and -1, full step
  const float w = 1.0f - 4.0f / 6.0f;
  EXPECT_EQ(u->data[0][0][2].x, -1.0f + (-0.5f + 1.0f) * 1.0f * w);  // a third of the step
  free_deformationfield(u);

  // Equal non-zero products, and all products 0: every weight is 1, the
  // same as the plain in-place form over the 3 x 3 x 3 cube.
  for (unsigned char g : {5, 0}) {
    // Equal products make every w - min zero, and all-zero products make max 0; either way each
    // weight is 1.
    deformationfield* v = random_field(6, 5, 4, 2.0f, 5);
    deformationfield* expected = copy_of(v);
    smooth_in_place(expected, 0.5f, 3, nullptr);
    GradientBox c(6, 5, 4), d(6, 5, 4);
    c.fill(g);
    d.fill(g);
    quietly([&] { Smooth_DeformationField_With_Edge_Preserving(v, 0.5f, &c.fb, &d.fb); });
    EXPECT_TRUE(same_bits(v, expected)) << int(g);
    free_deformationfield(v);
    free_deformationfield(expected);
  }
}

TEST(SmoothDeformationFieldEdgePreserving, WarpedPositionsAreLimitedToBsGrid) {
  // B is two voxels wide; every position beyond it reads its last voxel,
  // every position before it its first.  Products: 1 * 9 at voxel 0 (p
  // below 0 reads B's voxel 0), 1 * 4 at voxels 1 and 2 (p = 5 and 6 read
  // voxel 1): weights 1 - 5/9 and 1.
  deformationfield* u = new_deformationfield(3, 1, 1);
  u->data[0][0][0] = {-0.25f, 0.0f, 0.0f};
  u->data[0][0][1] = {4.0f, 0.0f, 0.0f};
  u->data[0][0][2] = {4.0f, 0.0f, 0.0f};
  GradientBox a(3, 1, 1), b(2, 1, 1);
  a.fill(1);
  b.fb.grd[0][0][0] = 9;
  b.fb.grd[0][0][1] = 4;
  // The weights are checked against the hand values before the reference smoothing uses them.
  dbox* W = reference_weights(u, &a.fb, &b.fb);
  EXPECT_EQ(W->data[0][0][0], 1.0f - 5.0f / 9.0f);
  EXPECT_EQ(W->data[0][0][1], 1.0f);
  deformationfield* expected = copy_of(u);
  smooth_in_place(expected, 0.5f, 3, W);
  quietly([&] { Smooth_DeformationField_With_Edge_Preserving(u, 0.5f, &a.fb, &b.fb); });
  EXPECT_TRUE(same_bits(u, expected));
  free_dbox(W);
  free_deformationfield(u);
  free_deformationfield(expected);
}

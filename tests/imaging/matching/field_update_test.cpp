/*
 * Checks the three field updates, from target displacements, at one point and combined with two
 * affine fits, against the plain loops of field_update_reference bit for bit. Other cases test
 * console lines, saturation of the Gaussian width, the blend weights of the combined update, and
 * refusals of lists or fields that do not fit. Each test allocates its own fields and lists and
 * frees them, so the tests share no state. The refusals are checked either as an exit with code 1
 * and a message, or through refusal_status, which reports the status and the text printed.
 */
#include "imaging/matching/field_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imaging/volumes/weights.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/imaging/matching/field_update_reference.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/imaging/matching/model_point_refusals.h"
#include "tests/support/capture.h"
#include "tests/support/refused_calls.h"

using field_update_reference::constant_field;
using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

// The hood is printed first, then two smoothing passes of two lines each. The reference's plain
// loops smooth the work field twice as well.
const char kHoodLines[] = "generating hood\nhood generated\n";
const char kSmoothLines[] = "smoothing ...\nbegin smoothing ...\nsmoothing ...\nbegin smoothing ...\n";

// Single-entry lists; the caller frees them.
points* one_point(point p) {
  points* P = new_points(1);
  P->items[0] = p;
  return P;
}

fpoints* one_fpoint(fpoint p) {
  fpoints* f = new_fpoints(1);
  f->items[0] = p;
  return f;
}

// Four non-coplanar points and their images under x -> x + (0.5, -0.25, 1).
void shifted_pairs(fpoints** P3, fpoints** P4) {
  // The first four points are not coplanar: the determinant of their differences from the first
  // point is 90. P4 is P3 shifted by (0.5, -0.25, 1), so an exact fit maps P3 onto P4 with that
  // shift.
  const fpoint s[5] = {{1, 1, 1}, {6, 2, 1}, {2, 6, 3}, {3, 2, 5}, {5, 5, 4}};
  *P3 = new_fpoints(5);
  *P4 = new_fpoints(5);
  for (int i = 0; i < 5; ++i) {
    (*P3)->items[i] = s[i];
    (*P4)->items[i] = fpoint{s[i].x + 0.5f, s[i].y - 0.25f, s[i].z + 1.0f};
  }
}

}  // namespace

TEST(UpdateFromDisplacements, SameBitsAsThePlainLoops) {
  const std::string out = field_update_reference::compare_with_plain_loops(update_deformationfield_modelptsdfm, 5);
  // rfind(…, 0) == 0 tests for a prefix. The max_up value itself is left to the bit comparison.
  EXPECT_EQ(out.rfind(std::string(kHoodLines) + kSmoothLines + "max_up = ", 0), 0u) << out;
}

TEST(UpdateFromDisplacements, PointAtItsTargetOnAConstantFieldChangesNothing) {
  const Fvector3d c{0.5f, -0.25f, 1.0f};
  deformationfield* u = constant_field(6, 6, 6, c);
  deformationfield* work = new_deformationfield(6, 6, 6);
  points* P = new_points(2);
  P->items[0] = {3, 2, 2};
  P->items[1] = {0, 5, 0};  // a corner: only part of its cube lies inside
  fpoints* d = new_fpoints(2);
  d->items[0] = d->items[1] = fpoint{c.x, c.y, c.z};  // r = 0, W raised to 1
  const std::string out = capture_stdout([&] { update_deformationfield_modelptsdfm(u, P, d, 1.0f, work); });
  deformationfield* same = constant_field(6, 6, 6, c);
  EXPECT_TRUE(same_bits(u, same));
  // With r = 0, every Gaussian term is zero. On a constant field each in-grid neighbour mean
  // equals the voxel's own value, including at the clipped corner, so every increment is zero.
  EXPECT_EQ(out, std::string(kHoodLines) + kSmoothLines + "max_up = 0.000000\n");
  free_deformationfield(u);
  free_deformationfield(same);
  free_deformationfield(work);
  free_points(P);
  free_fpoints(d);
}

TEST(UpdateFromDisplacements, WidthIsPrintedAboveTen) {
  struct Case {
    float length;
    const char* line;  // nullptr: no width line
  };
  // The printed W is floor(length + 0.5). So 10.4 gives 10, with no line; 10.5 gives 11, which is
  // printed; 1e6 gives 1000000.
  const Case cases[] = {{10.4f, nullptr}, {10.5f, "W = 11\n"}, {1.0e6f, "W = 1000000\n"}};
  for (const Case& c : cases) {
    deformationfield* u = new_deformationfield(7, 6, 5);
    deformationfield* work = new_deformationfield(7, 6, 5);
    points* P = one_point({3, 3, 2});
    // u is zero at the point, so the residual is d itself.
    fpoints* d = one_fpoint({0.0f, c.length, 0.0f});
    // The cube of a huge residual is clipped to the grid, not walked in full.
    const std::string out = capture_stdout([&] { update_deformationfield_modelptsdfm(u, P, d, 0.1f, work); });
    const std::string head = std::string(kHoodLines) + (c.line != nullptr ? c.line : "") + kSmoothLines;
    EXPECT_EQ(out.rfind(head, 0), 0u) << c.length << "\n" << out;
    EXPECT_TRUE(all_finite(u));
    free_deformationfield(u);
    free_deformationfield(work);
    free_points(P);
    free_fpoints(d);
  }
}

TEST(UpdateFromDisplacements, EmptyListAndNonFiniteResidualsLeaveTheFieldAlone) {
  deformationfield* u = random_field(5, 5, 5, 0.3f, 3);
  deformationfield* before = copy_of(u);
  deformationfield* work = new_deformationfield(5, 5, 5);
  points* none = new_points(0);
  fpoints* no_d = new_fpoints(0);
  EXPECT_EQ(capture_stdout([&] { update_deformationfield_modelptsdfm(u, none, no_d, 1.0f, work); }),
            std::string(kHoodLines) + kSmoothLines + "max_up = 0.000000\n");
  EXPECT_TRUE(same_bits(u, before));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  points* P = new_points(2);
  P->items[0] = P->items[1] = {2, 2, 2};
  fpoints* d = new_fpoints(2);
  // Both residuals lack a finite length. Each must leave u bit-identical and max_up at zero.
  d->items[0] = {nan, 0.0f, 0.0f};
  d->items[1] = {0.0f, inf, 0.0f};
  EXPECT_EQ(capture_stdout([&] { update_deformationfield_modelptsdfm(u, P, d, 1.0f, work); }),
            std::string(kHoodLines) + kSmoothLines + "max_up = 0.000000\n");
  EXPECT_TRUE(same_bits(u, before));
  free_deformationfield(u);
  free_deformationfield(before);
  free_deformationfield(work);
  free_points(none);
  free_fpoints(no_d);
  free_points(P);
  free_fpoints(d);
}

// A finite residual whose width is beyond int moves the field like any huge
// one: its W is the int maximum, printed and used as the Gaussian width, and
// its cube is clipped to the grid.
TEST(UpdateFromDisplacements, ResidualsBeyondIntSaturateTheWidth) {
  struct Case {
    float length;
    const char* line;
  };
  // 2.1e9 is exactly representable and still fits in int. 3e9 and 3e30 both saturate.
  for (const Case& c : {Case{2.1e9f, "W = 2100000000\n"}, Case{3e9f, "W = 2147483647\n"},
                        Case{3e30f, "W = 2147483647\n"}}) {
    SCOPED_TRACE(c.length);
    deformationfield* u = random_field(7, 6, 5, 0.3f, 9);
    // The point (3,3,2) is indexed [z][y][x]. Zeroing it makes the residual exactly d.
    u->data[2][3][3] = Fvector3d{0.0f, 0.0f, 0.0f};
    deformationfield* expected = copy_of(u);
    deformationfield* work = new_deformationfield(7, 6, 5);
    deformationfield* expected_work = new_deformationfield(7, 6, 5);
    points* P = one_point({3, 3, 2});
    fpoints* d = one_fpoint({0.0f, c.length, 0.0f});
    const std::string out = capture_stdout([&] { update_deformationfield_modelptsdfm(u, P, d, 1e-9f, work); });
    EXPECT_EQ(out.rfind(std::string(kHoodLines) + c.line + kSmoothLines + "max_up = ", 0), 0u) << out;
    field_update_reference::modelptsdfm(expected, P, d, 1e-9f, expected_work, 5);
    EXPECT_TRUE(same_bits(u, expected));
    EXPECT_TRUE(same_bits(work, expected_work));
    // With such a wide Gaussian the weight at the far corner is still near 1. The step times the
    // residual gives more than 1 there.
    EXPECT_GT(work->data[0][0][0].y, 1.0f);  // the whole grid moves

    // The single-point update, in place: the field at the point holds -L.
    deformationfield* v = random_field(6, 5, 4, 0.5f, 4);
    // The point's current y position is 2 - L and the target's is 2, so the residual is +L on y.
    v->data[1][2][3] = Fvector3d{0.0f, -c.length, 0.0f};
    deformationfield* v_expected = copy_of(v);
    points* Q = one_point({3, 2, 1});
    const point T{3, 2, 1};
    const fpoint r{0.0f, T.y - (2 + v->data[1][2][3].y), 0.0f};
    update_deformationfield(v, Q, 0, T, 1e-9f);
    // The reference runs with the field as both source and destination, using Gaussian_Similarity,
    // to match the in-place single-point update.
    field_update_reference::local_update(v_expected, v_expected, Q->items[0], r, 1e-9f, true);
    EXPECT_TRUE(same_bits(v, v_expected));
    EXPECT_GT(v->data[3][4][0].y, 1.0f);  // the far corner moves
    free_deformationfield(u);
    free_deformationfield(expected);
    free_deformationfield(work);
    free_deformationfield(expected_work);
    free_deformationfield(v);
    free_deformationfield(v_expected);
    free_points(P);
    free_points(Q);
    free_fpoints(d);
  }
}

TEST(UpdateAtOnePoint, ChangesOnlyTheCubeAroundThePointWithTheThreeAxisWeight) {
  deformationfield* u = new_deformationfield(7, 7, 7);
  points* P = one_point({3, 3, 3});
  // The single-point update prints nothing.
  EXPECT_EQ(capture_stdout([&] { update_deformationfield(u, P, 0, point{4, 3, 3}, 1.0f); }), "");
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        // The residual is (1,0,0), so W = floor(1 + 0.5) = 1. Only the x components inside the ±1
        // cube may change.
        const bool in_cube = std::abs(i - 3) <= 1 && std::abs(j - 3) <= 1 && std::abs(k - 3) <= 1;
        EXPECT_EQ(v.x != 0.0f, in_cube) << i << "," << j << "," << k;
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
      }
  // The first voxel of the cube sees only zero neighbours: r g alone,
  // exp(-1.5) at a corner.
  EXPECT_NEAR(u->data[2][2][2].x, std::exp(-1.5), 1e-6);
  // Later voxels see the changed values of earlier ones in their means.
  deformationfield* expected = new_deformationfield(7, 7, 7);
  field_update_reference::local_update(expected, expected, point{3, 3, 3}, fpoint{1.0f, 0.0f, 0.0f}, 1.0f, true);
  EXPECT_TRUE(same_bits(u, expected));
  // The centre gets its full Gaussian weight plus the mean of neighbours already raised.
  EXPECT_GT(u->data[3][3][3].x, 1.0f);
  free_deformationfield(u);
  free_deformationfield(expected);
  free_points(P);
}

TEST(UpdateAtOnePoint, SameBitsAsThePlainLoopsNearACorner) {
  deformationfield* u = random_field(6, 5, 4, 0.5f, 11);
  deformationfield* expected = copy_of(u);
  points* P = new_points(3);
  // Only the item at index 2 is used. (1,0,3) lies on the y = 0 face and the top z face of the 6 ×
  // 5 × 4 grid.
  P->items[2] = {1, 0, 3};
  // Read before the call, because the update changes the field at the point too.
  const Fvector3d um = u->data[3][0][1];
  const point T{4, 2, 1};
  update_deformationfield(u, P, 2, T, 0.6f);
  field_update_reference::local_update(expected, expected, P->items[2],
                                       fpoint{T.x - (1 + um.x), T.y - (0 + um.y), T.z - (3 + um.z)}, 0.6f, true);
  EXPECT_TRUE(same_bits(u, expected));
  free_deformationfield(u);
  free_deformationfield(expected);
  free_points(P);
}

TEST(CombinedUpdate, WithoutAffineWeightsItIsTheDisplacementUpdate) {
  points* P;
  fpoints* d;
  field_update_reference::sample_targets(&P, &d);
  fpoints* P3;
  fpoints* P4;
  shifted_pairs(&P3, &P4);
  deformationfield* u = random_field(9, 8, 6, 0.4f, 5);
  deformationfield* expected = copy_of(u);
  deformationfield* work = new_deformationfield(9, 8, 6);
  deformationfield* expected_work = new_deformationfield(9, 8, 6);
  fpoints* target = new_fpoints(P->n);
  for (int i = 0; i < P->n; ++i) {
    const point m = P->items[i];
    // Each target is the model point plus its displacement, so the combined pull matches the
    // displacement update.
    target->items[i] = {m.x + d->items[i].x, m.y + d->items[i].y, m.z + d->items[i].z};
  }
  const std::string plain =
      capture_stdout([&] { update_deformationfield_modelptsdfm(expected, P, d, 0.8f, expected_work); });
  // The -1 shows whether the combined update returned a value.
  float e = -1.0f;
  const std::string out = capture_stdout(
      [&] { e = update_deformationfield_allpoint_combined(u, P, target, P3, P4, 1.6f, 0.8f, 0.0f, 0.0f, work); });
  EXPECT_TRUE(same_bits(u, expected));
  EXPECT_TRUE(same_bits(work, expected_work));
  char line[64];
  std::snprintf(line, sizeof line, "max_up = %f\n", static_cast<double>(e));
  // The value returned by the combined update must appear as the displacement update's max_up
  // line.
  EXPECT_NE(plain.find(line), std::string::npos) << plain << line;
  // The console: the width line, the two fits, the two smoothings.
  EXPECT_EQ(out.rfind("W = 3, sigma = 1.600000\ncalculating affine transformation\n[\n", 0), 0u) << out;
  EXPECT_NE(out.find("]\n[\n"), std::string::npos);
  const std::string tail = std::string("]\ncalcualting affine transformation end\n") + kSmoothLines;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  free_points(P);
  free_fpoints(d);
  free_fpoints(P3);
  free_fpoints(P4);
  free_fpoints(target);
  free_deformationfield(u);
  free_deformationfield(expected);
  free_deformationfield(work);
  free_deformationfield(expected_work);
}

TEST(CombinedUpdate, FullAffineWeightGivesTheFittedMapOfTheModelPoints) {
  // u maps v to A v + t exactly (in double, rounded once); the fit of the
  // model points' current positions recovers A and t.
  const double A[3][3] = {{1.05, 0.02, -0.01}, {-0.03, 0.97, 0.04}, {0.01, 0.05, 1.02}};
  const double t[3] = {0.4, -0.3, 0.2};
  deformationfield* u = new_deformationfield(8, 7, 6);
  auto image = [&](int c, int i, int j, int k) { return A[c][0] * i + A[c][1] * j + A[c][2] * k + t[c]; };
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 8; ++i)
        u->data[k][j][i] = {static_cast<float>(image(0, i, j, k) - i), static_cast<float>(image(1, i, j, k) - j),
                            static_cast<float>(image(2, i, j, k) - k)};
  const point pts[6] = {{1, 1, 1}, {6, 1, 2}, {2, 5, 1}, {1, 2, 4}, {5, 5, 4}, {3, 3, 3}};
  points* P = new_points(6);
  fpoints* target = new_fpoints(6);
  for (int i = 0; i < 6; ++i) {
    P->items[i] = pts[i];
    // With the first affine weight at 1, these targets must have no effect on the result.
    target->items[i] = {pts[i].x + 1.5f, pts[i].y - 0.5f, pts[i].z + 0.25f};  // the pull is blended away
  }
  fpoints* P3;
  fpoints* P4;
  shifted_pairs(&P3, &P4);
  P3->items[0].x = std::numeric_limits<float>::quiet_NaN();  // a failed second fit, weight 0
  deformationfield* work = new_deformationfield(8, 7, 6);
  capture_stdout(
      [&] { update_deformationfield_allpoint_combined(u, P, target, P3, P4, 1.0f, 1.0f, 1.0f, 0.0f, work); });
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 8; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        // The 2e-4 tolerance covers the float rounding of the fitted map.
        EXPECT_NEAR(i + v.x, image(0, i, j, k), 2e-4);
        EXPECT_NEAR(j + v.y, image(1, i, j, k), 2e-4);
        EXPECT_NEAR(k + v.z, image(2, i, j, k), 2e-4);
      }
  free_deformationfield(u);
  free_deformationfield(work);
  free_points(P);
  free_fpoints(target);
  free_fpoints(P3);
  free_fpoints(P4);
}

TEST(CombinedUpdate, SecondMapAloneActsOnThePositions) {
  // u shifts everything by w and every target is its model point's current
  // position: nothing to pull, e = 0.  The second map x -> x + s with c = 1
  // then moves every position p = v + w to p + s (its term is A2 p + t2 - p,
  // taken at the position, not at the voxel).
  const Fvector3d w{0.5f, 0.25f, -0.75f};
  deformationfield* u = constant_field(8, 8, 8, w);
  deformationfield* work = new_deformationfield(8, 8, 8);
  fpoints* P3;
  fpoints* P4;
  shifted_pairs(&P3, &P4);  // s = (0.5, -0.25, 1)
  points* P = new_points(5);
  fpoints* target = new_fpoints(5);
  for (int i = 0; i < 5; ++i) {
    // P3 holds whole numbers, so the truncation gives the exact model points.
    const point m{static_cast<int>(P3->items[i].x), static_cast<int>(P3->items[i].y),
                  static_cast<int>(P3->items[i].z)};
    P->items[i] = m;
    target->items[i] = {m.x + w.x, m.y + w.y, m.z + w.z};
  }
  float e = -1.0f;
  capture_stdout(
      [&] { e = update_deformationfield_allpoint_combined(u, P, target, P3, P4, 1.0f, 1.0f, 0.0f, 1.0f, work); });
  // The targets equal the current positions, so the returned e is exactly zero.
  EXPECT_EQ(e, 0.0f);
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        // Each displacement becomes w + s.
        EXPECT_NEAR(u->data[k][j][i].x, w.x + 0.5f, 1e-5);
        EXPECT_NEAR(u->data[k][j][i].y, w.y - 0.25f, 1e-5);
        EXPECT_NEAR(u->data[k][j][i].z, w.z + 1.0f, 1e-5);
      }
  free_deformationfield(u);
  free_deformationfield(work);
  free_fpoints(P3);
  free_fpoints(P4);
  free_points(P);
  free_fpoints(target);
}

TEST(CombinedUpdate, InputsOfTheTwoFitsAreCheckedBeforeAnythingIsPrinted) {
  // Model points and P3 from the five shifted pairs; P4 cut or extended.
  // Each refusal stands beside a call that is accepted; a longer P4 gives
  // the bits of one of P3's length.
  const std::string name = "update_deformationfield_allpoint_combined: ";
  struct Row {
    int p, p3, p4;
    std::string refusal;  // empty: accepted
  } rows[] = {
      {0, 5, 5, name + "no model points to fit\n"},
      {1, 5, 5, ""},
      {5, 0, 0, name + "no points in P3 to fit\n"},
      {5, 0, 3, name + "no points in P3 to fit\n"},
      {5, 4, 4, ""},
      {5, 5, 4, name + "4 points in P4 for 5 points in P3\n"},
      {5, 5, 5, ""},
      {5, 5, 6, ""},
  };
  fpoints* pairs3;
  fpoints* pairs4;
  shifted_pairs(&pairs3, &pairs4);
  // Set in the row where P4 is as long as P3, and compared in the row where P4 is longer. The
  // equal-length row runs first.
  deformationfield* equal_lengths = nullptr;  // u after the row of P4 as long as P3
  for (const Row& row : rows) {
    points* P = new_points(row.p);
    fpoints* target = new_fpoints(row.p);
    for (int i = 0; i < row.p; ++i) {
      const fpoint s = pairs3->items[i];
      P->items[i] = point{static_cast<int>(s.x), static_cast<int>(s.y), static_cast<int>(s.z)};
      target->items[i] = fpoint{s.x + 0.75f, s.y - 0.5f, s.z + 0.25f};
    }
    fpoints* P3 = new_fpoints(row.p3);
    fpoints* P4 = new_fpoints(row.p4);
    for (int i = 0; i < row.p3; ++i) P3->items[i] = pairs3->items[i];
    // The extra sixth point of P4 is far from any shifted pair. Row {5, 5, 6} must still give the
    // bits of row {5, 5, 5}.
    for (int i = 0; i < row.p4; ++i) P4->items[i] = i < 5 ? pairs4->items[i] : fpoint{100.0f, -100.0f, 7.0f};
    deformationfield* u = random_field(8, 8, 8, 0.4f, 11);
    deformationfield* work = new_deformationfield(8, 8, 8);
    std::string out;
    // 0 means the call was accepted; 1 means it was refused, with out holding the text printed.
    const int status = refusal_status(
        [&] { update_deformationfield_allpoint_combined(u, P, target, P3, P4, 1.6f, 0.8f, 0.3f, 0.2f, work); }, &out);
    const std::string where = std::to_string(row.p) + " " + std::to_string(row.p3) + " " + std::to_string(row.p4);
    if (row.refusal.empty()) {
      EXPECT_EQ(status, 0) << where;
      EXPECT_EQ(out.rfind("W = 3, sigma = 1.600000\ncalculating affine transformation\n", 0), 0u) << where << out;
      if (row.p >= 4) {  // one point: a singular first fit
        EXPECT_TRUE(all_finite(u)) << where;
      }
      if (row.p == 5 && row.p3 == 5 && row.p4 == 5) equal_lengths = copy_of(u);
      if (row.p == 5 && row.p3 == 5 && row.p4 == 6) {
        EXPECT_TRUE(same_bits(u, equal_lengths)) << where;
      }
    } else {
      EXPECT_EQ(status, 1) << where;
      EXPECT_EQ(out, row.refusal) << where;
    }
    free_points(P);
    free_fpoints(target);
    free_fpoints(P3);
    free_fpoints(P4);
    free_deformationfield(u);
    free_deformationfield(work);
  }
  free_deformationfield(equal_lengths);
  free_fpoints(pairs3);
  free_fpoints(pairs4);
}

TEST(FieldUpdateDeathTest, RefusesListsAndFieldsThatDoNotFit) {
  deformationfield* u = new_deformationfield(4, 4, 4);
  deformationfield* work = new_deformationfield(4, 4, 4);
  deformationfield* small = new_deformationfield(4, 4, 3);
  points* P = new_points(2);
  // With x = 4, the point lies just past the 4 × 4 × 4 grid.
  P->items[1] = {4, 0, 0};
  fpoints* one = new_fpoints(1);
  fpoints* two = new_fpoints(2);
  // Standard output goes to standard error, so the death test can match the refusal message.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        update_deformationfield_modelptsdfm(u, P, one, 1.0f, work);
      },
      testing::ExitedWithCode(1), "update_deformationfield_modelptsdfm: 1 targets for 2 model points");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        update_deformationfield_modelptsdfm(u, P, two, 1.0f, small);
      },
      testing::ExitedWithCode(1),
      "update_deformationfield_modelptsdfm: work field of 4 x 4 x 3 for a field of 4 x 4 x 4");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        update_deformationfield_modelptsdfm(u, P, two, 1.0f, work);
      },
      testing::ExitedWithCode(1),
      "update_deformationfield_modelptsdfm: model point 1 \\(4, 0, 0\\) outside the field of 4 x 4 x 4");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        update_deformationfield_allpoint_combined(u, P, one, two, two, 1.0f, 1.0f, 0.0f, 0.0f, work);
      },
      testing::ExitedWithCode(1), "update_deformationfield_allpoint_combined: 1 targets for 2 model points");
  // Index 2 is one past the end of a two-point list.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        update_deformationfield(u, P, 2, point{1, 1, 1}, 1.0f);
      },
      testing::ExitedWithCode(1), "update_deformationfield: point 2 of a list of 2");
  free_deformationfield(u);
  free_deformationfield(work);
  free_deformationfield(small);
  free_points(P);
  free_fpoints(one);
  free_fpoints(two);
}

TEST(FieldUpdateDeathTest, ModelPointsOutsideTheGridAreRefusedBeforeAnythingIsPrinted) {
  // The table uses the library's smoother size of 5. The second argument is the prefix of hood and
  // smoothing lines.
  model_point_refusals::check_table(5, std::string(kHoodLines) + kSmoothLines);
}

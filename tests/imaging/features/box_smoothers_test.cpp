/*
 * Checks three smoothers that rewrite a dbox in place: smooth_dbox, adaptive_smooth_dbox (blended
 * by a weight volume) and strong_smooth_dbox_mask (gated by a bbox mask). Each sets every face
 * voxel to zero and computes each interior voxel from the 3 x 3 x 3 neighbourhood of the input.
 * The plain one counts the centre twice and divides by 28; the masked one divides the plain sum by
 * 27 where the mask is set. The tests compare against that rule, mostly bit for bit, and against
 * its limits: constant input, a single spike, weights 0 and 1, a zero mask and a volume with no
 * interior.
 */
#include "imaging/features/box_smoothers.h"

#include <gtest/gtest.h>

#include "tests/imaging/features/feature_volumes.h"

namespace {

// True for voxels on the outer layer of v, which every smoother sets to zero.
bool on_face(const dbox* v, int x, int y, int z) {
  return x == 0 || y == 0 || z == 0 || x == v->x - 1 || y == v->y - 1 || z == v->z - 1;
}

TEST(BoxSmoothers, ConstantVolumeKeepsItsInteriorAndLosesItsFaces) {
  const float a = 3.7f;
  dbox* plain = dbox_of(5, 4, 6, [&](int, int, int) { return a; });
  dbox* adaptive = dbox_of(5, 4, 6, [&](int, int, int) { return a; });
  dbox* masked = dbox_of(5, 4, 6, [&](int, int, int) { return a; });
  dbox* w = dbox_of(5, 4, 6, [](int x, int y, int z) { return scrambled(x, y, z, 0, 1); });
  bbox* m = bbox_of(5, 4, 6, [](int, int, int) { return 1; });
  smooth_dbox(plain);
  adaptive_smooth_dbox(adaptive, w);
  strong_smooth_dbox_mask(masked, m);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // In the interior, the plain smoother gives 28a / 28, the adaptive blend of a with a gives
        // a, and the masked one gives 27a / 27; EXPECT_NEAR absorbs float rounding.
        const float expected = on_face(plain, x, y, z) ? 0.0f : a;
        EXPECT_NEAR(plain->data[z][y][x], expected, 1e-5f);
        EXPECT_NEAR(adaptive->data[z][y][x], expected, 1e-5f);
        EXPECT_NEAR(masked->data[z][y][x], expected, 1e-5f);
      }
  for (dbox* d : {plain, adaptive, masked, w}) free_dbox(d);
  free_bbox(m);
}

TEST(BoxSmoothers, SingleVoxelSpreadsOverItsCube) {
  dbox* v = new_dbox(7, 7, 7);
  // 28 makes every quotient exact: the centre counts itself twice, 56 / 28 = 2, and each of its 26
  // neighbours sees it once, 28 / 28 = 1.
  v->data[3][3][3] = 28.0f;
  smooth_dbox(v);
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool centre = x == 3 && y == 3 && z == 3;
        const bool near = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 && std::abs(z - 3) <= 1;
        EXPECT_EQ(v->data[z][y][x], centre ? 2.0f : near ? 1.0f : 0.0f) << x << y << z;
      }
  free_dbox(v);
}

// Every value read is an input value: the result equals the rule applied to
// a copy of the input, bit for bit.
TEST(BoxSmoothers, ReadOnlyInputValues) {
  auto input = [](int x, int y, int z) { return scrambled(x, y, z, -10, 10); };
  dbox* orig = dbox_of(6, 5, 4, input);
  dbox* w = dbox_of(6, 5, 4, [](int x, int y, int z) { return scrambled(z, y, x, 0, 1); });
  bbox* m = bbox_of(6, 5, 4, [](int x, int y, int z) { return (x + y + z) % 3 == 0; });
  dbox* plain = dbox_of(6, 5, 4, input);
  dbox* adaptive = dbox_of(6, 5, 4, input);
  dbox* masked = dbox_of(6, 5, 4, input);
  smooth_dbox(plain);
  adaptive_smooth_dbox(adaptive, w);
  strong_smooth_dbox_mask(masked, m);
  float*** d = orig->data;
  // Only interior voxels are checked: z 1..2, y 1..3 and x 1..4 of a 6 x 5 x 4 volume.
  for (int z = 1; z < 3; ++z)
    for (int y = 1; y < 4; ++y)
      for (int x = 1; x < 5; ++x) {
        float s = 0.0f;
        // The sum runs with z outermost and x innermost and reads orig, so no value already
        // smoothed enters it; bitwise equality holds only if the smoothers sum in the same order.
        for (int k = -1; k <= 1; ++k)
          for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) s += d[z + k][y + j][x + i];
        const float c = d[z][y][x];
        const float w28 = s + c;
        EXPECT_EQ(plain->data[z][y][x], w28 / 28.0f);
        const float wv = w->data[z][y][x];
        // The blend is formed in double and rounded to float once.
        EXPECT_EQ(adaptive->data[z][y][x], static_cast<float>(w28 / 28.0 * wv + (1.0f - wv) * c));
        EXPECT_EQ(masked->data[z][y][x], m->data[z][y][x] ? s / 27.0f : 0.0f);
      }
  for (dbox* v : {orig, w, plain, adaptive, masked}) free_dbox(v);
  free_bbox(m);
}

TEST(BoxSmoothers, AdaptiveWeightsZeroAndOne) {
  auto input = [](int x, int y, int z) { return scrambled(x, y, z, 0, 50); };
  dbox* orig = dbox_of(5, 5, 5, input);
  dbox* v0 = dbox_of(5, 5, 5, input);
  dbox* v1 = dbox_of(5, 5, 5, input);
  dbox* plain = dbox_of(5, 5, 5, input);
  dbox* zeros = new_dbox(5, 5, 5);
  dbox* ones = dbox_of(5, 5, 5, [](int, int, int) { return 1; });
  adaptive_smooth_dbox(v0, zeros);
  adaptive_smooth_dbox(v1, ones);
  smooth_dbox(plain);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        // Weight 0 keeps the input in the interior but still zeroes the faces.
        EXPECT_EQ(v0->data[z][y][x], on_face(orig, x, y, z) ? 0.0f : orig->data[z][y][x]);
        // Weight 1 still goes through the double blend, so it matches smooth_dbox only to within
        // rounding.
        EXPECT_NEAR(v1->data[z][y][x], plain->data[z][y][x], 1e-5f);
      }
  for (dbox* d : {orig, v0, v1, plain, zeros, ones}) free_dbox(d);
}

TEST(BoxSmoothers, ZeroMaskAndThinVolumesGiveZeros) {
  dbox* v = dbox_of(4, 4, 4, [](int, int, int) { return 5; });
  bbox* m = new_bbox(4, 4, 4);
  strong_smooth_dbox_mask(v, m);
  dbox* zero = new_dbox(4, 4, 4);
  // A zero mask zeroes the interior too, so the whole volume ends up 0.
  EXPECT_TRUE(same_bits(v, zero));
  dbox* thin = dbox_of(5, 2, 5, [](int, int, int) { return 5; });
  dbox* thin_zero = new_dbox(5, 2, 5);
  // With Y = 2 every voxel lies on a face, so nothing survives.
  smooth_dbox(thin);
  EXPECT_TRUE(same_bits(thin, thin_zero));
  for (dbox* d : {v, zero, thin, thin_zero}) free_dbox(d);
  free_bbox(m);
}

}  // namespace

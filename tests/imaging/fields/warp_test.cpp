/*
 * Checks the field-driven warps against cases whose answers can be worked out by hand.
 * volume_transform returns a new trilinear volume, volume_transform_interpolation writes one into
 * a given volume, and volume_transform_nointerpolation samples the nearest voxel.
 * volume_transformation resamples a volume in place, but only near its non-zero voxels. A linear
 * ramp makes trilinear results exact at dyadic positions, and random volumes from the shared
 * fixtures cover plain copying.
 */
#include "imaging/fields/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/imaging/fields/field_fixtures.h"
#include "tests/support/capture.h"

using field_fixtures::fill;
using field_fixtures::random_volume;

namespace {

// 2x + 3y + 5z: trilinear sampling reproduces it exactly at dyadic positions.
dbox* ramp(int x, int y, int z) {
  dbox* v = new_dbox(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) v->data[k][j][i] = 2.0f * i + 3.0f * j + 5.0f * k;
  return v;
}

}  // namespace

TEST(TrilinearWarp, ZeroFieldCopiesAllButTheLastPlaneOfEachAxis) {
  dbox* img = random_volume(5, 4, 3, 1);
  deformationfield* u = new_deformationfield(5, 4, 3);
  dbox* a = volume_transform(img, u);
  dbox* b = new_dbox(5, 4, 3);
  volume_transform_interpolation(img, u, b);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 5; ++i) {
        // Trilinear sampling needs a next voxel on each axis, so the last plane of every axis
        // comes out 0 in both functions.
        const bool last = i == 4 || j == 3 || k == 2;
        const float want = last ? 0.0f : img->data[k][j][i];
        EXPECT_EQ(a->data[k][j][i], want) << i << j << k;
        EXPECT_EQ(b->data[k][j][i], want) << i << j << k;
      }
  free_dbox(a);
  free_dbox(b);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(TrilinearWarp, FractionalShiftOfARampIsTheRampAtTheShiftedPosition) {
  dbox* img = ramp(6, 5, 4);
  deformationfield* u = new_deformationfield(6, 5, 4);
  // Every component is a dyadic fraction, so the ramp is sampled without rounding. For voxel (0,
  // 0, 1) that is 2 * 0.5 + 3 * 0.25 + 5 * 0.25 = 3.
  fill(u, {0.5f, 0.25f, -0.75f});
  dbox* out = volume_transform(img, u);
  // k starts at 1 because z = k - 0.75 lies below the volume for k = 0, and the loops stop before
  // each axis's last planes.
  for (int k = 1; k < 3; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out->data[k][j][i], 2.0f * (i + 0.5f) + 3.0f * (j + 0.25f) + 5.0f * (k - 0.75f));
  EXPECT_EQ(out->data[0][0][0], 0.0f);  // z = -0.75 lies below the volume
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(TrilinearWarp, OnlyTheNewVolumeDropsDisplacementsOfHundredVoxelsOrMore) {
  dbox* img = ramp(120, 3, 3);
  deformationfield* u = new_deformationfield(120, 3, 3);
  u->data[1][1][5] = {100.0f, 0.0f, 0.0f};   // length 100: dropped
  u->data[1][1][6] = {60.0f, 80.0f, 0.0f};   // length 100, target outside anyway
  u->data[1][1][7] = {99.5f, 0.0f, 0.0f};    // below 100: sampled
  dbox* a = volume_transform(img, u);
  dbox* b = new_dbox(120, 3, 3);
  volume_transform_interpolation(img, u, b);
  EXPECT_EQ(a->data[1][1][5], 0.0f);
  // The displacement of length 100 is dropped only by volume_transform.
  // volume_transform_interpolation samples x = 105, which gives 2 * 105 + 3 + 5 = 218.
  EXPECT_EQ(b->data[1][1][5], 2.0f * 105 + 3 + 5);
  EXPECT_EQ(a->data[1][1][6], 0.0f);
  // Voxel 7 moved by 99.5 samples x = 106.5, which both functions agree on.
  EXPECT_EQ(a->data[1][1][7], 2.0f * 106.5f + 3 + 5);
  EXPECT_EQ(b->data[1][1][7], a->data[1][1][7]);
  free_dbox(a);
  free_dbox(b);
  free_dbox(img);
  free_deformationfield(u);
}

// Unlike the trilinear warps, the nearest sampler copies the last planes too.
TEST(NearestWarp, ZeroFieldCopiesEverything) {
  dbox* img = random_volume(4, 3, 2, 2);
  deformationfield* u = new_deformationfield(4, 3, 2);
  dbox* out = new_dbox(4, 3, 2);
  volume_transform_nointerpolation(img, u, out);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out->data[k][j][i], img->data[k][j][i]);
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(NearestWarp, RoundsHalfUpAndKeepsOutputOutsideTheGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int i;
    float dx;
    int want;  // -1: outside, out keeps its value
  } cases[] = {{2, 0.5f, 3}, {0, -0.5f, 0}, {0, -0.6f, -1}, {1, 0.49f, 1}, {3, 0.5f, -1},
               {1, nan, -1}, {1, 3e9f, -1}, {1, -std::numeric_limits<float>::infinity(), -1}};
  dbox* img = ramp(4, 1, 1);
  for (const Case& c : cases) {
    deformationfield* u = new_deformationfield(4, 1, 1);
    u->data[0][0][c.i] = {c.dx, 0.0f, 0.0f};
    dbox* out = new_dbox(4, 1, 1);
    // The -7 marks the output voxel, so an outside position is seen to leave it untouched.
    out->data[0][0][c.i] = -7.0f;
    volume_transform_nointerpolation(img, u, out);
    EXPECT_EQ(out->data[0][0][c.i], c.want < 0 ? -7.0f : 2.0f * c.want) << c.i << " + " << c.dx;
    free_dbox(out);
    free_deformationfield(u);
  }
  free_dbox(img);
}

TEST(NearestWarp, NeverReadsBeyondASmallerVolume) {
  dbox* img = ramp(2, 2, 2);
  deformationfield* u = new_deformationfield(4, 4, 4);
  // The bounds come from the source volume, not from the field: x = 3 is inside u's 4-wide grid
  // but outside the 2-wide image.
  u->data[0][0][0] = {3.0f, 0.0f, 0.0f};  // inside u's grid, beyond img
  u->data[1][1][1] = {0.0f, 0.0f, 0.0f};
  dbox* out = new_dbox(4, 4, 4);
  out->data[0][0][0] = -1.0f;
  volume_transform_nointerpolation(img, u, out);
  EXPECT_EQ(out->data[0][0][0], -1.0f);
  EXPECT_EQ(out->data[1][1][1], img->data[1][1][1]);
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(MaskedWarp, ZeroFieldCopiesSourceNearNonZeroVoxelsAndClearsTheRest) {
  dbox* img = new_dbox(6, 5, 4);
  // The image doubles as the mask. Each voxel whose 3 x 3 x 3 neighbourhood, clamped at the edges,
  // holds a non-zero value takes the source sample; every other voxel becomes 0.
  img->data[0][0][0] = 1.0f;   // its clamped neighbourhood: x, y, z in 0..1
  img->data[3][2][4] = -2.0f;  // x 3..5, y 1..3, z 2..3
  dbox* src = random_volume(6, 5, 4, 3);
  deformationfield* u = new_deformationfield(6, 5, 4);
  volume_transformation(img, src, u);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 6; ++i) {
        const bool near = (i <= 1 && j <= 1 && k <= 1) || (i >= 3 && j >= 1 && j <= 3 && k >= 2);
        EXPECT_EQ(img->data[k][j][i], near ? src->data[k][j][i] : 0.0f) << i << j << k;
      }
  free_dbox(img);
  free_dbox(src);
  free_deformationfield(u);
}

TEST(MaskedWarp, PositionsBeyondTheGridTakeTheNearestBoundaryVoxel) {
  dbox* img = new_dbox(4, 3, 3);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) img->data[k][j][i] = 1.0f;
  dbox* src = ramp(4, 3, 3);
  deformationfield* u = new_deformationfield(4, 3, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  u->data[1][1][1] = {50.0f, -50.0f, 0.4f};  // x clamps to 3, y to 0, z rounds to 1
  u->data[1][1][2] = {nan, 1e30f, -1e30f};   // no index: 0 below, the last one above
  u->data[2][2][3] = {-0.5f, -0.6f, 0.49f};  // x: 2.5 -> 3; y: 1.4 -> 1; z: 2.49 -> 2
  volume_transformation(img, src, u);
  // Voxel (1, 1, 1) moves to (51, -49, 1.4), which clamps and rounds to x 3, y 0, z 1.
  EXPECT_EQ(img->data[1][1][1], src->data[1][0][3]);
  // Voxel (2, 1, 1) gets x 0 from NaN, y 2 from 1e30 and z 0 from -1e30.
  EXPECT_EQ(img->data[1][1][2], src->data[0][2][0]);
  EXPECT_EQ(img->data[2][2][3], src->data[2][1][3]);
  // Voxels with no displacement copy the source at their own position.
  EXPECT_EQ(img->data[0][0][0], src->data[0][0][0]);
  free_dbox(img);
  free_dbox(src);
  free_deformationfield(u);
}

TEST(MaskedWarp, MaskReadsTheVolumeAsItWasBeforeTheCall) {
  // Source zero everywhere: voxels written early must not clear the masks
  // of later voxels.
  dbox* img = new_dbox(5, 1, 1);
  img->data[0][0][0] = 1.0f;
  dbox* src = new_dbox(5, 1, 1);
  for (int i = 0; i < 5; ++i) src->data[0][0][i] = 10.0f + i;
  src->data[0][0][0] = 0.0f;
  deformationfield* u = new_deformationfield(5, 1, 1);
  volume_transformation(img, src, u);
  EXPECT_EQ(img->data[0][0][0], 0.0f);
  // Voxel 2 is cleared because its neighbours 1 and 3 held 0 before the call, even though voxel 1
  // now holds 11.
  EXPECT_EQ(img->data[0][0][1], 11.0f);  // its neighbour 0 was 1 before the call
  EXPECT_EQ(img->data[0][0][2], 0.0f);
  free_dbox(img);
  free_dbox(src);
  free_deformationfield(u);
}

TEST(MaskedWarpDeathTest, GridsThatDisagreeAreRefused) {
  dbox* img = new_dbox(4, 3, 2);
  dbox* src = new_dbox(4, 3, 3);
  deformationfield* u = new_deformationfield(4, 3, 2);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        volume_transformation(img, src, u);
      },
      testing::ExitedWithCode(1), "volume_transformation: .* differ in size");
  // The second call passes the 4 x 3 x 3 volume as both image and source against the 4 x 3 x 2
  // field.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        volume_transformation(src, src, u);
      },
      testing::ExitedWithCode(1), "differ in size");
  free_dbox(img);
  free_dbox(src);
  free_deformationfield(u);
}

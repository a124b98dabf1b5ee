#include "imaging/features/wavelet_attributes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/features/shell_masks.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

constexpr float kHaar3d = 0.35355338f;

TEST(WaveletAttributeSizes, RingAndBallLengths) {
  int n = 0;
  EXPECT_EQ(capture_stdout([&] { n = return_AV_size(16, 2); }),
            "level = 0, ok = 4\nlevel = 1, ok = 6\nthe size of AV: 9\n");
  EXPECT_EQ(n, 9);
  EXPECT_EQ(capture_stdout([&] { n = return_AV_size(32, 3); }),
            "level = 0, ok = 8\nlevel = 1, ok = 12\nlevel = 2, ok = 14\nthe size of AV: 17\n");
  EXPECT_EQ(n, 17);
  // No level: the rings of the window itself.
  EXPECT_EQ(capture_stdout([&] { n = return_AV_size(16, 0); }), "the size of AV: 9\n");
  EXPECT_EQ(n, 9);

  struct Case {
    int e, L, length;
    const char* printed;
  } cases[] = {{16, 2, 7, ""}, {8, 3, 7, ""}, {8, 0, 3, ""}, {1, 0, 2, ""}, {8, 4, 7, "error\n"}};
  for (const Case& c : cases) {
    EXPECT_EQ(capture_stdout([&] { n = return_AV_size_simple(c.e, c.L); }), c.printed) << c.e << ", " << c.L;
    EXPECT_EQ(n, c.length) << c.e << ", " << c.L;
  }
}

// A single voxel of 1 in a zero volume: every eight-voxel mean is at most
// 1/8, so the ring variant is inactive, while the ball variant sees the
// voxel itself above 0.5.
TEST(WaveletAttributes, SingleBrightVoxel) {
  dbox* img = dbox_of(24, 24, 24, [](int x, int y, int z) { return x == 12 && y == 12 && z == 12 ? 1 : 0; });
  struct signal* av = filled_signal(7, 9.0f);  // return_AV_size(8, 2)
  unsigned char ok = 7;
  sliding_wt_3d_notsimple(img, 12, 12, 12, 8, 2, av, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(values_of(av), std::vector<float>(7, 0.0f));
  free_signal(av);

  av = filled_signal(7, 9.0f);  // return_AV_size_simple(8, 2)
  sliding_wt_3d_new(img, 12, 12, 12, 8, 2, av, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(av->data[6], 0.0f);  // no mean exceeds 0.5
  EXPECT_GT(av->data[0], 0.0f);  // the voxel's detail at the first level
  free_signal(av);

  // Far from the voxel both are inactive; the ball variant zeroes its length.
  av = filled_signal(8, 9.0f);
  sliding_wt_3d_new(img, 3, 3, 3, 8, 2, av, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(values_of(av), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 9}));
  sliding_wt_3d_new(img, INT_MIN, 3, INT_MAX, 8, 2, av, &ok);
  EXPECT_EQ(ok, 0);
  free_signal(av);
  free_dbox(img);
}

// Constant 2: every detail band is 0 and the low band after two levels is
// the block sums scaled twice.
TEST(WaveletAttributes, ConstantBlockHasNoDetailAndAKnownLowBand) {
  dbox* img = dbox_of(24, 24, 24, [](int, int, int) { return 2; });
  const float l1 = (8.0f + 8.0f) * kHaar3d;
  const float l2 = ((l1 + l1) + (l1 + l1) + ((l1 + l1) + (l1 + l1))) * kHaar3d;
  unsigned char ok = 0;
  for (bool rings : {true, false}) {
    struct signal* av = new_signal(7);
    if (rings)
      sliding_wt_3d_notsimple(img, 12, 11, 10, 8, 2, av, &ok);
    else
      sliding_wt_3d_new(img, 12, 11, 10, 8, 2, av, &ok);
    EXPECT_EQ(ok, 1);
    // level 1 (mean, std), level 2 (mean, std), low band (mean, std), fraction
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(av->data[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(av->data[4], l2);
    EXPECT_NEAR(av->data[5], 0.0f, 1e-5);
    EXPECT_EQ(av->data[6], 1.0f);
    free_signal(av);
  }
  free_dbox(img);
}

// Width 8, three levels, whole ball: the third level is one voxel (a mean
// without a deviation) and the final band is that voxel's low value.
TEST(WaveletAttributes, BallVectorOfASingleVoxelLevel) {
  dbox* img = dbox_of(24, 24, 24, [](int, int, int) { return 2; });
  const float l1 = (8.0f + 8.0f) * kHaar3d;
  const float l2 = ((l1 + l1) + (l1 + l1) + ((l1 + l1) + (l1 + l1))) * kHaar3d;
  const float l3 = ((l2 + l2) + (l2 + l2) + ((l2 + l2) + (l2 + l2))) * kHaar3d;
  struct signal* av = filled_signal(7, 9.0f);
  unsigned char ok = 0;
  sliding_wt_3d_new(img, 12, 11, 10, 8, 3, av, &ok);
  EXPECT_EQ(ok, 1);
  // level 1 (mean, std), level 2 (mean, std), level 3 (mean), low value, fraction
  EXPECT_EQ(values_of(av), (std::vector<float>{0, 0, 0, 0, 0, l3, 1}));
  free_signal(av);
  free_dbox(img);
}

// A ramp along x: the window means rise by 1 per voxel, so the single-high
// band along x is (1 + 1) + (1 + 1) times the scale at every position and
// the other two are 0; the low band is a ramp of slope 2 * 8 * scale.
TEST(WaveletAttributes, RampAlongX) {
  dbox* img = dbox_of(32, 32, 32, [](int x, int, int) { return x; });
  const float detail = (2.0f + 2.0f) * kHaar3d / 3;
  // Low band at level 1 (side 4): 8 * scale * (13 + 2 k); its ball is the
  // shell mask of side 4 with labels 1 and 2 (all but the corners).
  bbox* ball = generate_rotation_invariant_mask(4);
  double ss = 0;
  int count = 0;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        if (ball->data[z][y][x] != 0) {
          const double dev = 8 * 0.35355338 * 2 * (x - 1.5);
          ss += dev * dev;
          ++count;
        }
  free_bbox(ball);
  ASSERT_EQ(count, 56);
  const double low_std = std::sqrt(ss / (count - 1));
  unsigned char ok = 0;
  for (bool rings : {true, false}) {
    struct signal* av = new_signal(5);
    if (rings)
      sliding_wt_3d_notsimple(img, 16, 16, 16, 8, 1, av, &ok);
    else
      sliding_wt_3d_new(img, 16, 16, 16, 8, 1, av, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_FLOAT_EQ(av->data[0], detail);
    EXPECT_NEAR(av->data[1], 0.0f, 1e-5);
    EXPECT_NEAR(av->data[2], 8 * 0.35355338 * 16, 1e-4);
    EXPECT_NEAR(av->data[3], low_std, 1e-4);
    EXPECT_EQ(av->data[4], 1.0f);
    free_signal(av);
  }
  free_dbox(img);
}

// Width 16, one level: the side-8 bands have two rings (labels 1-2 and 3-4),
// each with the same detail and, the ramp being symmetric about the centre,
// the same low mean; their deviations differ.
TEST(WaveletAttributes, TwoRingsPerBand) {
  dbox* img = dbox_of(32, 32, 32, [](int x, int, int) { return x; });
  const float detail = (2.0f + 2.0f) * kHaar3d / 3;
  bbox* shells = generate_rotation_invariant_mask(8);
  double ss[2] = {0, 0};
  int count[2] = {0, 0};
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int t = shells->data[z][y][x];
        if (t < 1 || t > 4) continue;
        const double dev = 8 * 0.35355338 * 2 * (x - 3.5);
        ss[(t - 1) / 2] += dev * dev;
        ++count[(t - 1) / 2];
      }
  free_bbox(shells);
  struct signal* av = new_signal(9);  // return_AV_size(16, 1)
  unsigned char ok = 0;
  sliding_wt_3d_notsimple(img, 16, 16, 16, 16, 1, av, &ok);
  EXPECT_EQ(ok, 1);
  for (int ring = 0; ring < 2; ++ring) {
    EXPECT_NEAR(av->data[2 * ring], detail, 1e-5) << ring;
    EXPECT_NEAR(av->data[2 * ring + 1], 0.0f, 1e-5) << ring;
    EXPECT_NEAR(av->data[4 + 2 * ring], 8 * 0.35355338 * 16, 1e-4) << ring;
    EXPECT_NEAR(av->data[5 + 2 * ring], std::sqrt(ss[ring] / (count[ring] - 1)), 1e-4) << ring;
  }
  EXPECT_GT(av->data[7], av->data[5]);  // the outer ring spreads further
  EXPECT_EQ(av->data[8], 1.0f);
  free_signal(av);
  free_dbox(img);
}

// Without levels the vector summarises the window itself: the eight-voxel
// means where the block lies inside the volume, 0 elsewhere (the volume's
// last planes, the last window plane of an odd width).
TEST(WaveletAttributes, WindowOfBlockMeansAtTheBorder) {
  const int X = 10, Y = 9, Z = 8;
  dbox* img = dbox_of(X, Y, Z, [](int x, int y, int z) { return scrambled(x, y, z, 0.2f, 2.0f); });
  const int x0 = 1, y0 = 7, z0 = 6;
  auto window = [&](int e, int px, int py, int pz) {
    const int h = e / 2;
    if (px >= 2 * h || py >= 2 * h || pz >= 2 * h) return 0.0;
    const int x = x0 - h + px, y = y0 - h + py, z = z0 - h + pz;
    if (x < 0 || y < 0 || z < 0 || x + 1 >= X || y + 1 >= Y || z + 1 >= Z) return 0.0;
    double s = 0;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) s += img->data[z + k][y + j][x + i];
    return s / 8;
  };
  // e = 4 with rings (labels 1 and 2 of the side-4 mask, which is the whole
  // ball); e = 5 over the whole ball of the side-5 mask.
  for (int e : {4, 5}) {
    bbox* mask = generate_rotation_invariant_mask(e);
    double sum = 0, above = 0;
    int count = 0;
    std::vector<double> in;
    for (int z = 0; z < e; ++z)
      for (int y = 0; y < e; ++y)
        for (int x = 0; x < e; ++x)
          if (mask->data[z][y][x] != 0) {
            in.push_back(window(e, x, y, z));
            sum += in.back();
            if (in.back() > 0.5) ++above;
          }
    free_bbox(mask);
    count = static_cast<int>(in.size());
    const double mean = sum / count;
    double ss = 0;
    for (double v : in) ss += (v - mean) * (v - mean);
    struct signal* av = new_signal(3);
    unsigned char ok = 0;
    if (e == 4)
      sliding_wt_3d_notsimple(img, x0, y0, z0, e, 0, av, &ok);
    else
      sliding_wt_3d_new(img, x0, y0, z0, e, 0, av, &ok);
    EXPECT_EQ(ok, 1) << e;
    EXPECT_NEAR(av->data[0], mean, 1e-5) << e;
    EXPECT_NEAR(av->data[1], std::sqrt(ss / (count - 1)), 1e-5) << e;
    EXPECT_FLOAT_EQ(av->data[2], static_cast<float>(above / count)) << e;
    free_signal(av);
  }
  free_dbox(img);
}

TEST(WaveletAttributesDeathTest, RefusedInputs) {
  dbox* ones = dbox_of(12, 12, 12, [](int, int, int) { return 1; });
  unsigned char ok;
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_wt_3d_notsimple(ones, 6, 6, 6, 8, 2, new_signal(6), &ok);
      },
      ::testing::ExitedWithCode(1), "sliding_wt_3d_notsimple: the vector holds 6 elements, 7 needed\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_wt_3d_new(ones, 6, 6, 6, 8, 2, new_signal(0), &ok);
      },
      ::testing::ExitedWithCode(1), "sliding_wt_3d_new: the vector holds 0 elements, 7 needed\n");
  // Two levels of a window of width 2: the second level has no voxel.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_wt_3d_notsimple(ones, 6, 6, 6, 2, 2, new_signal(7), &ok);
      },
      ::testing::ExitedWithCode(1), "^something wrong in set_av_new\\(\\)\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_wt_3d_new(ones, 6, 6, 6, 2, 2, new_signal(3), &ok);
      },
      ::testing::ExitedWithCode(1), "^error\nnumber == 0, error\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        set_AV_new_simple(new_signal(1), new_dbox(0, 0, 0), 0);
      },
      ::testing::ExitedWithCode(1), "^xx\\*yy\\*zz==0, error\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        return_AV_size_simple(8, INT_MAX);
      },
      ::testing::ExitedWithCode(1), "2147483647 levels give an attribute vector beyond 2147483647 elements\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        set_AV_new(new_signal(9), new_dbox(8, 8, 4), 1);
      },
      ::testing::ExitedWithCode(1), "set_AV_new: the window \\(8 x 8 x 4\\) is not a cube\n");
  free_dbox(ones);
}

}  // namespace

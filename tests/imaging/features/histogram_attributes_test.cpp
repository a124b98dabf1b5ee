#include "imaging/features/histogram_attributes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/features/shell_masks.h"
#include "imaging/features/wavelet.h"
#include "imaging/volumes/point.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

// A vectorbox over img's grid: map1 and the vectors from functions of the
// position.
template <typename Feature, typename Vector>
vectorbox* vectorbox_of(const dbox* img, Feature feature, Vector vec) {
  vectorbox* vb = new_vectorbox(img->x, img->y, img->z, 3);
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y)
      for (int x = 0; x < img->x; ++x) {
        vb->map1[z][y][x] = static_cast<unsigned char>(feature(x, y, z));
        const fpoint v = vec(x, y, z);
        vb->vec[z][y][x][0] = v.x;
        vb->vec[z][y][x][1] = v.y;
        vb->vec[z][y][x][2] = v.z;
      }
  return vb;
}

// r = 4, b = 2, c = 2: two groups of 16 low-pass values per histogram, 96 in
// all.  Constant inputs put each histogram in one bin; two Haar levels move
// bin k to k / 4 with weight 0.70710677^2.
TEST(HistogramAttributes, LayoutAfterTwoHaarLevels) {
  select_filter(1);
  dbox* img = dbox_of(20, 20, 20, [](int, int, int) { return 100; });  // bin 25
  vectorbox* vb = vectorbox_of(img, [](int, int, int) { return 200; },  // bin 50
                               [](int, int, int) { return fpoint{0, 0, 0}; });  // angle 0, bin 0
  struct signal* av = filled_signal(100, 9.0f);
  int ok = 0;
  sliding_pdf(img, vb, 10, 10, 10, 4, 2, 2, av, &ok);
  EXPECT_EQ(ok, 1);
  const float w = 0.70710677f * 0.70710677f;
  std::vector<float> expected(100, 0.0f);
  for (int g = 0; g < 2; ++g) {
    expected[g * 16 + 6] = w;
    expected[32 + g * 16 + 12] = w;
    expected[64 + g * 16 + 0] = w;
  }
  for (int i = 96; i < 100; ++i) expected[i] = 9;
  EXPECT_EQ(std::vector<float>(av->data, av->data + 100), expected);
  free_signal(av);
  free_vectorbox(vb);
  free_dbox(img);
}

// Without smoothing: intensity and feature 4 * shell label, vectors pointing
// away from the centre (angle 180, bin 63; the centre's zero vector 0).
// Group 0 holds labels 1 to 3, group 1 labels 4 and 5; label 6 is outside
// the ball.
TEST(HistogramAttributes, ShellGroups) {
  const int r = 4, c0 = 10;
  bbox* shells = generate_rotation_invariant_mask(2 * r + 1);
  auto label = [&](int x, int y, int z) {
    const int px = x - c0 + r, py = y - c0 + r, pz = z - c0 + r;
    if (px < 0 || py < 0 || pz < 0 || px > 2 * r || py > 2 * r || pz > 2 * r) return 0;
    return static_cast<int>(shells->data[pz][py][px]);
  };
  dbox* img = dbox_of(20, 20, 20, [&](int x, int y, int z) { return 4 * label(x, y, z) + 1; });
  vectorbox* vb = vectorbox_of(img, [&](int x, int y, int z) { return 4 * label(x, y, z); }, [&](int x, int y, int z) {
    return fpoint{static_cast<float>(x - c0), static_cast<float>(y - c0), static_cast<float>(z - c0)};
  });
  std::vector<int> count(8, 0);
  for (int z = 0; z <= 2 * r; ++z)
    for (int y = 0; y <= 2 * r; ++y)
      for (int x = 0; x <= 2 * r; ++x) ++count[shells->data[z][y][x]];
  ASSERT_GT(count[6], 0);
  const float group0 = static_cast<float>(count[1] + count[2] + count[3]);
  const float group1 = static_cast<float>(count[4] + count[5]);
  std::vector<float> expected(3 * 2 * 64, 0.0f);
  for (int offset : {0, 128})
    for (int t = 1; t <= 5; ++t) expected[offset + (t <= 3 ? 0 : 64) + t] = count[t] / (t <= 3 ? group0 : group1);
  expected[256 + 0] = 1 / group0;
  expected[256 + 63] = (group0 - 1) / group0;
  expected[256 + 64 + 63] = 1;
  struct signal* av = new_signal(384);
  int ok = 0;
  sliding_pdf(img, vb, c0, c0, c0, r, 2, 0, av, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::vector<float>(av->data, av->data + 384), expected);
  free_signal(av);
  free_vectorbox(vb);
  free_dbox(img);
  free_bbox(shells);
}

// At a corner of the volume the voxels outside count as 0 (bin 0 of every
// histogram); intensities of 256 and above go to bin 63, negative ones and
// NaN to bin 0.
TEST(HistogramAttributes, OutsideVoxelsAndOutOfRangeIntensities) {
  dbox* img = dbox_of(6, 6, 6, [](int x, int y, int z) {
    if (x == 0 && y == 0 && z == 0) return 1.0f;
    if (x == 1 && y == 0 && z == 0) return NAN;
    if (x == 0 && y == 1 && z == 0) return -5.0f;
    return 300.0f;
  });
  vectorbox* vb = vectorbox_of(img, [](int, int, int) { return 255; }, [](int, int, int) { return fpoint{1, 0, 0}; });
  bbox* shells = generate_rotation_invariant_mask(5);
  float inside = 0, ball = 0;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        if (shells->data[z][y][x] == 0 || shells->data[z][y][x] > 3) continue;
        ++ball;
        if (x >= 2 && y >= 2 && z >= 2) ++inside;
      }
  free_bbox(shells);
  ASSERT_EQ(ball, 81);
  struct signal* av = new_signal(3 * 64);
  int ok = 0;
  sliding_pdf(img, vb, 0, 0, 0, 2, 2, 0, av, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(av->data[0], (ball - inside + 3) / ball);
  EXPECT_EQ(av->data[63], (inside - 3) / ball);
  EXPECT_EQ(av->data[64 + 0], (ball - inside) / ball);
  EXPECT_EQ(av->data[64 + 63], inside / ball);
  float angles = 0;
  for (int k = 0; k < 64; ++k) angles += av->data[128 + k];
  EXPECT_FLOAT_EQ(angles, 1.0f);
  EXPECT_GE(av->data[128], (ball - inside) / ball);  // the outside voxels' zero vectors
  free_signal(av);

  // No ball voxel above 0.5: av untouched.
  dbox* dim = dbox_of(6, 6, 6, [](int, int, int) { return 0.5f; });
  av = filled_signal(192, 9.0f);
  ok = 7;
  sliding_pdf(dim, vb, 3, 3, 3, 2, 2, 0, av, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(std::vector<float>(av->data, av->data + 192), std::vector<float>(192, 9.0f));
  // Centres at the ends of the int range: the ball lies outside.
  for (int far : {INT_MAX, INT_MIN}) {
    ok = 7;
    sliding_pdf(img, vb, far, 3, far, 2, 2, 0, av, &ok);
    EXPECT_EQ(ok, 0);
  }
  free_signal(av);
  free_dbox(dim);
  free_vectorbox(vb);
  free_dbox(img);
}

TEST(HistogramAttributesDeathTest, RefusedArguments) {
  dbox* img = new_dbox(8, 8, 8);
  vectorbox* vb = new_vectorbox(8, 8, 8, 3);
  vectorbox* narrow = new_vectorbox(8, 8, 8, 2);
  vectorbox* small = new_vectorbox(8, 7, 8, 3);
  struct signal* av = new_signal(1000);
  int ok;
  select_filter(4);  // 8 taps
  struct Case {
    const vectorbox* vb;
    int r, b, c, n;
    const char* message;
  } cases[] = {
      {vb, 4, 1, 0, 1000, "sliding_pdf: the shell group width 1 is below 2\n"},
      {vb, 5, 2, 0, 1000, "sliding_pdf: the radius 5 is not a positive multiple of the group width 2\n"},
      {vb, 2, 4, 0, 1000, "sliding_pdf: the radius 2 is not a positive multiple of the group width 4\n"},
      {vb, 300, 2, 0, 1000, "sliding_pdf: the radius 300 is above 253\n"},
      {vb, 4, 2, 7, 1000, "sliding_pdf: the smoothing level count 7 is outside 0 .. 6\n"},
      {vb, 4, 2, -1, 1000, "sliding_pdf: the smoothing level count -1 is outside 0 .. 6\n"},
      {vb, 4, 2, 5, 1000, "sliding_pdf: 5 smoothing levels leave 4 bins, shorter than the filter \\(8 taps\\)\n"},
      {narrow, 4, 2, 0, 1000, "sliding_pdf: the vectorbox \\(8 x 8 x 8, D = 2\\) does not cover the image"},
      {small, 4, 2, 0, 1000, "sliding_pdf: the vectorbox \\(8 x 7 x 8, D = 3\\) does not cover the image"},
      {vb, 4, 2, 2, 95, "sliding_pdf: the vector holds 95 elements, 96 needed\n"},
  };
  for (const Case& c : cases) {
    av->n = c.n;
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          sliding_pdf(img, c.vb, 4, 4, 4, c.r, c.b, c.c, av, &ok);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
  av->n = 1000;
  // No filter selected (the bank cleared in the child only): smoothing would
  // zero the histograms.  Without smoothing no filter is needed.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        dwt_filter_length = 0;
        sliding_pdf(img, vb, 4, 4, 4, 4, 2, 1, av, &ok);
      },
      ::testing::ExitedWithCode(1), "sliding_pdf: 1 smoothing levels need a wavelet filter, and none is selected\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        dwt_filter_length = 0;
        sliding_pdf(img, vb, 4, 4, 4, 4, 2, 0, av, &ok);
        std::fprintf(stderr, "computed\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "computed\n");
  // Four levels leave 8 bins: as long as the filter, accepted.
  sliding_pdf(img, vb, 4, 4, 4, 4, 2, 4, av, &ok);
  EXPECT_EQ(ok, 0);
  free_signal(av);
  free_vectorbox(small);
  free_vectorbox(narrow);
  free_vectorbox(vb);
  free_dbox(img);
}

}  // namespace

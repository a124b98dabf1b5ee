/*
 * Tests the histogram functions of histogram.h on tiny volumes built from value lists or position
 * functions. The 256- and 128-bin histograms, with and without masks, are checked as whole arrays
 * by exact comparison. histogram_kiv's length follows the volume maximum, and histogram_gi's table
 * has intensity for rows and gradient for columns. Arrays from calculate_histogram* are released
 * with std::free, the rest with their own free functions.
 */
#include "imaging/features/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

// Copies n bins into a vector so a whole histogram compares in one EXPECT_EQ.
std::vector<float> bins_of(const float* h, int n) { return std::vector<float>(h, h + n); }

// Zeros n cells and sets the listed (index, value) pairs; a repeated index keeps its last value.
std::vector<float> one_hot(int n, std::vector<std::pair<int, float>> cells) {
  std::vector<float> v(n, 0.0f);
  for (auto [i, value] : cells) v[i] = value;
  return v;
}

// An n x 1 x 1 volume, so each listed value is one sample of weight 1 / n.
dbox* line_of(const std::vector<float>& values) {
  dbox* d = new_dbox(static_cast<int>(values.size()), 1, 1);
  for (size_t i = 0; i < values.size(); ++i) d->data[0][0][i] = values[i];
  return d;
}

// Rounding half up in single precision: 0.49999997 + 0.5 rounds to 1.
TEST(Histograms, BinsRoundHalfUpInSinglePrecision) {
  // Eight samples of 0.125 each: 0.4 to bin 0; 0.6, 0.49999997 and 1.0 to bin 1 (0.375); 2.49 to
  // 2; 2.5 to 3; 254.6 and 255.4 to 255 (0.25).
  dbox* d = line_of({0.4f, 0.6f, 2.5f, 2.49f, 0.49999997f, 254.6f, 255.4f, 1.0f});
  float* h = calculate_histogram(d);
  EXPECT_EQ(bins_of(h, 256), one_hot(256, {{0, 0.125f}, {1, 0.375f}, {2, 0.125f}, {3, 0.125f}, {255, 0.25f}}));
  std::free(h);
  free_dbox(d);
  d = line_of({0.4f, 0.6f});
  h = calculate_histogram(d);
  EXPECT_EQ(bins_of(h, 256), one_hot(256, {{0, 0.5f}, {1, 0.5f}}));
  std::free(h);
  free_dbox(d);
}

TEST(Histograms, OutOfRangeValuesGoToTheEndBins) {
  // -3, NaN and -INFINITY fill bin 0 (3 / 6); 127.6 rounds to 128; 1e30 and 300 clamp to 255 (2 /
  // 6).
  dbox* d = line_of({-3.0f, NAN, 1e30f, 300.0f, -INFINITY, 127.6f});
  float* h = calculate_histogram(d);
  EXPECT_EQ(bins_of(h, 256), one_hot(256, {{0, 0.5f}, {128, 1.0f / 6}, {255, 2.0f / 6}}));
  std::free(h);
  bbox* all = bbox_of(6, 1, 1, [](int, int, int) { return 1; });
  // With 128 bins, 127.6 clamps into bin 127 together with the two large values, giving 0.5 there.
  h = calculate_histogram_mask128(d, all);
  EXPECT_EQ(bins_of(h, 128), one_hot(128, {{0, 0.5f}, {127, 0.5f}}));
  std::free(h);
  free_bbox(all);
  free_dbox(d);
}

TEST(Histograms, MasksSelectVoxels) {
  dbox* d = dbox_of(4, 2, 1, [](int x, int y, int) { return x + 4 * y; });
  // Any nonzero mask byte selects: the voxels with x + y even hold 0, 2, 5 and 7, each weighing 1
  // / 4.
  bbox* m = bbox_of(4, 2, 1, [](int x, int y, int) { return (x + y) % 2 == 0 ? 7 : 0; });
  float* h = calculate_histogram_mask(d, m);
  EXPECT_EQ(bins_of(h, 256), one_hot(256, {{0, 0.25f}, {2, 0.25f}, {5, 0.25f}, {7, 0.25f}}));
  std::free(h);
  h = calculate_histogram_mask128(d, m);
  EXPECT_EQ(bins_of(h, 128), one_hot(128, {{0, 0.25f}, {2, 0.25f}, {5, 0.25f}, {7, 0.25f}}));
  std::free(h);
  // An empty selection divides by 0.
  bbox* none = new_bbox(4, 2, 1);
  h = calculate_histogram_mask(d, none);
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(std::isnan(h[i]));
  std::free(h);
  free_bbox(none);
  free_bbox(m);
  free_dbox(d);
}

TEST(Histograms, ByteVolumesAndCallersArrays) {
  bbox* b = bbox_of(3, 3, 3, [](int, int, int) { return 255; });
  float* h = calculate_histogram_bbox(b);
  EXPECT_EQ(bins_of(h, 256), one_hot(256, {{255, 1.0f}}));
  std::free(h);
  std::vector<float> mine(256, 9.0f);
  // The _void variants write into the caller's array; every preset 9 must be replaced.
  calculate_histogram_bbox_void(b, mine.data());
  EXPECT_EQ(mine, one_hot(256, {{255, 1.0f}}));
  dbox* d = line_of({3, 3, 4, 5});
  std::fill(mine.begin(), mine.end(), 9.0f);
  calculate_histogram_void(d, mine.data());
  EXPECT_EQ(mine, one_hot(256, {{3, 0.5f}, {4, 0.25f}, {5, 0.25f}}));
  free_dbox(d);
  free_bbox(b);
}

// The length follows the maximum of the whole volume; the counts the mask.
TEST(HistogramKiv, LengthFromTheWholeVolumeCountsUnderTheMask) {
  // The unmasked 300.4 still sets the length to 301. Positive mask entries 1, 0.5 and 2 select the
  // values 2, 2 and 7, while -1 and 0 do not.
  dbox* d = line_of({300.4f, 2, 2, 7, 1});
  dbox* m = line_of({-1, 1, 0.5f, 2, 0});
  vector* h = histogram_kiv(d, m);
  ASSERT_EQ(h->n, 301);
  for (int i = 0; i < h->n; ++i) EXPECT_EQ(h->data[i], i == 2 ? 2.0 / 3 : i == 7 ? 1.0 / 3 : 0.0) << i;
  free_vector(h);
  free_dbox(d);
  d = line_of({10, -0.7f, 3});
  dbox* m3 = line_of({1, 1, 1});
  h = histogram_kiv(d, m3);
  // A maximum of 10 still yields 256 bins.
  ASSERT_EQ(h->n, 256);
  // The expected weight is float 1 / 3 widened to double, matching the stored value.
  EXPECT_EQ(h->data[0], static_cast<double>(1.0f) / 3.0f);  // -0.7 counts in the first bin
  EXPECT_EQ(h->data[10], 1.0 / 3.0f);
  free_vector(h);
  free_dbox(d);
  free_dbox(m3);
  free_dbox(m);
}

TEST(HistogramKiv, RefusesHugeMaxima) {
  // Each maximum is at or above 16777216, and the test expects refusal with exit code 1.
  for (float big : {1e30f, INFINITY, 16777216.0f}) {
    dbox* d = line_of({1, big});
    dbox* m = line_of({1, 1});
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          histogram_kiv(d, m);
        },
        testing::ExitedWithCode(1), "^histogram_kiv\\(\\): maximum .* is above 16777215\n$");
    free_dbox(d);
    free_dbox(m);
  }
}

TEST(HistogramGi, ConstantVolumeFillsOneCell) {
  dbox* d = dbox_of(5, 4, 3, [](int, int, int) { return 42; });
  dbox* m = dbox_of(5, 4, 3, [](int, int, int) { return 1; });
  image* h = histogram_gi(d, m);
  ASSERT_EQ(h->x, 256);
  ASSERT_EQ(h->y, 256);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) ASSERT_EQ(h->data[r][c], (r == 42 && c == 0) ? 1.0f : 0.0f);
  free_image(h);
  free_dbox(d);
  free_dbox(m);
}

TEST(HistogramGi, RowIsIntensityColumnIsGradient) {
  // A ramp 3x: interior gradient 3, border 0; only the mask's voxels count.
  dbox* d = dbox_of(4, 3, 3, [](int x, int, int) { return 3 * x; });
  // Four selected voxels of values 0, 3, 6 and 9: the two ends have gradient 0, the two interior
  // ones gradient 3.
  dbox* m = dbox_of(4, 3, 3, [](int, int y, int z) { return (y == 1 && z == 1) ? 1 : 0; });
  image* h = histogram_gi(d, m);
  const float q = 0.25f;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      float expected = 0.0f;
      if ((r == 0 || r == 9) && c == 0) expected = q;
      if ((r == 3 || r == 6) && c == 3) expected = q;
      ASSERT_EQ(h->data[r][c], expected) << r << " " << c;
    }
  free_image(h);
  free_dbox(d);
  free_dbox(m);
}

}  // namespace

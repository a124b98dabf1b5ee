/*
 * These tests check the fuzzy c-means routines on a one-dimensional histogram and on vectors of
 * floats. They cover the centres returned in a signal and the class boundaries printed to stdout
 * as "x = " lines. They also cover the per-segment mass returned with those boundaries, the effect
 * of priors, degenerate inputs and refused arguments. Each call runs inside capture_stdout, so
 * printed text can be compared with boundaries worked out from the returned centres. The helpers
 * build a fixed two-cluster histogram, copy and free a returned signal, find where the hard class
 * switches, and count substrings.
 */
#include "imaging/statistics/fuzzy_cmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace {

// Two separated clusters of bins: 2..5 and 14..17 of 20.
std::vector<float> two_clusters() {
  // Each cluster holds a mass of 19, and the left one has the weighted mean 64/19, about 3.37,
  // which the centre tests expect.
  std::vector<float> h(20, 0.0f);
  const float left[] = {3, 8, 6, 2}, right[] = {1, 5, 9, 4};
  for (int i = 0; i < 4; ++i) {
    h[2 + i] = left[i];
    h[14 + i] = right[i];
  }
  return h;
}

// The signal is freed here, so callers get plain values and must not touch s afterwards.
std::vector<float> centres_of(struct signal* s) {
  std::vector<float> c(s->data, s->data + s->n);
  free_signal(s);
  return c;
}

// The first bin nearer to the upper of two centres.
int first_upper_bin(float low, float high) {
  // Ties go to the lower centre. With centres 3.4 and 15.5, bin 9 is 5.6 from the low one and 6.5
  // from the high one, so the loop returns 10.
  int j = 0;
  while (std::fabs(j - high) >= std::fabs(j - low)) ++j;
  return j;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search restarts one past each hit, so overlapping matches are each counted.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(VecDist, IsTheEuclideanDistance) {
  float a[] = {0, 0}, b[] = {3, 4};
  // A 3-4-5 triangle gives exact float results, and a zero length sums nothing.
  EXPECT_EQ(vec_dist(a, b, 2), 5.0f);
  EXPECT_EQ(vec_dist2(a, b, 2), 25.0f);
  EXPECT_EQ(vec_dist(a, b, 0), 0.0f);
  EXPECT_EQ(vec_dist2(a, b, 0), 0.0f);
}

TEST(HistogramFcm, TwoClustersGiveOneClassChange) {
  std::vector<float> h = two_clusters();
  std::string out;
  std::vector<float> c;
  out = capture_stdout([&] { c = centres_of(fcm_center_no(h.data(), 20, 2)); });
  ASSERT_EQ(c.size(), 2u);
  EXPECT_LT(c[0], c[1]);
  EXPECT_NEAR(c[0], 3.4, 0.5);
  EXPECT_NEAR(c[1], 15.5, 0.5);
  // The boundary printed by the routine must equal the first bin nearer the upper centre.
  const int boundary = first_upper_bin(c[0], c[1]);
  EXPECT_EQ(out, "x = " + std::to_string(boundary) + "\n");

  float rate[2] = {-1, -1};
  int bounds[1] = {-1};
  std::vector<float> c2;
  // With two classes, the rate-returning variant fills one boundary and two segment masses and
  // must give the same centres.
  out = capture_stdout([&] { c2 = centres_of(fcm_center_no_returnrate(h.data(), 20, 2, rate, bounds)); });
  EXPECT_EQ(c2, c);
  EXPECT_EQ(bounds[0], boundary);
  float below = 0.0f, above = 0.0f;
  // With the boundary between the clusters, each side sums to 19.
  for (int j = 0; j < 20; ++j) (j < boundary ? below : above) += h[j];
  EXPECT_EQ(rate[0], below);
  EXPECT_EQ(rate[1], above);
  char expected[128];
  // Each rate line ends with a space before its newline.
  std::snprintf(expected, sizeof expected, "x = %d\nrate 0 = %f \nrate 1 = %f \n", boundary, below, above);
  EXPECT_EQ(out, expected);
}

TEST(HistogramFcm, FourClassesAndTheirThreeLargest) {
  std::vector<float> h = two_clusters();
  // A third cluster of mass 9 sits between the other two.
  h[9] = 7;
  h[10] = 2;
  std::vector<float> four;
  capture_stdout([&] { four = centres_of(fcm_center_no(h.data(), 20, 4)); });
  std::vector<float> three;
  // The three-centre routine prints nothing, and its centres are checked against the upper three
  // of the four-class run.
  const std::string out = capture_stdout([&] { three = centres_of(fcm(h.data(), 20)); });
  EXPECT_EQ(out, "");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_LE(three[0], three[1]);
  EXPECT_LE(three[1], three[2]);
  // The same centres up to the rounding of the class order.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(three[k], four[k + 1], 1e-3) << k;
}

TEST(HistogramFcm, PriorsShiftTheClasses) {
  std::vector<float> h = two_clusters();
  std::vector<float> plain, neutral, favoured;
  std::string plain_out, neutral_out, favoured_out;
  plain_out = capture_stdout([&] { plain = centres_of(fcm_center_no(h.data(), 20, 2)); });
  float ones[] = {1, 1};
  // Equal priors with weight 50 must change neither the centres nor the printed boundary.
  neutral_out = capture_stdout([&] { neutral = centres_of(fcm_center_no_prior(h.data(), 20, 2, ones, 50.0f)); });
  EXPECT_EQ(neutral, plain);
  EXPECT_EQ(neutral_out, plain_out);
  // A low prior for the upper class moves its first bin up.
  float low_upper[] = {1, 0};
  favoured_out =
      capture_stdout([&] { favoured = centres_of(fcm_center_no_prior(h.data(), 20, 2, low_upper, 400.0f)); });
  // substr(4) skips "x = " so that only the boundary bin is parsed.
  EXPECT_GT(std::stoi(favoured_out.substr(4)), std::stoi(plain_out.substr(4)));
}

TEST(HistogramFcm, CentresBeyondTheBinsAndEmptyClasses) {
  // n = 8, K = 4 start at 10, 12, 14 and 16: the routine runs all the same.
  std::vector<float> h = {1, 2, 3, 4, 4, 3, 2, 1};
  std::vector<float> c;
  capture_stdout([&] { c = centres_of(fcm_center_no(h.data(), 8, 4)); });
  // Only the range of the centres is checked, not their values.
  for (float v : c) EXPECT_TRUE(v >= 0.0f && v <= 7.0f) << v;

  // No mass at all: every class keeps its starting centre.
  std::vector<float> empty(20, 0.0f);
  capture_stdout([&] { c = centres_of(fcm_center_no(empty.data(), 20, 2)); });
  // With zero mass the updates move no centre, so the starting values come back.
  EXPECT_EQ(c, (std::vector<float>{10.0f, 20.0f}));
  capture_stdout([&] { c = centres_of(fcm(empty.data(), 20)); });
  EXPECT_EQ(c, (std::vector<float>{15.0f, 20.0f, 25.0f}));
}

TEST(HistogramFcm, EarlyStopLeavesTheLastUpdateUnsorted) {
  // The objective settles in the third iteration, whose update is not sorted.
  std::vector<float> h = {0, 0, 4, 4};
  std::vector<float> c;
  const std::string out = capture_stdout([&] { c = centres_of(fcm_center_no(h.data(), 4, 3)); });
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 2.0f, 1e-3);
  EXPECT_NEAR(c[1], 3.0f, 1e-3);
  EXPECT_NEAR(c[2], 2.0f, 1e-3);
  // A middle centre above the last one shows that no final sort took place.
  EXPECT_GT(c[1], c[2]);
  EXPECT_EQ(out, "x = 3\n");  // bins 0 to 2 nearly tie classes 0 and 2
}

TEST(HistogramFcm, ChangesBeyondTheClassCountAreNotRecorded) {
  // Unsorted final centres (about 0.0009, 0.0009, 13.8) change the hard
  // class three times with three classes: the third change and the bins
  // after it stay in the last segment.
  std::vector<float> h(16, 0.0f);
  h[0] = 1;
  h[13] = 1;
  h[14] = 5;
  // Each array has four spare slots set to -7, which reveal any write past K segments or K-1
  // boundaries.
  float rate[3 + 4];
  int bounds[2 + 4];
  for (float& r : rate) r = -7.0f;
  for (int& b : bounds) b = -7;
  const std::string out = capture_stdout([&] { free_signal(fcm_center_no_returnrate(h.data(), 16, 3, rate, bounds)); });
  EXPECT_EQ(out.substr(0, 18), "x = 1\nx = 3\nx = 7\n");
  EXPECT_EQ(bounds[0], 1);
  EXPECT_EQ(bounds[1], 3);
  // Bin 0 gives segment 0 a mass of 1, bins 1 and 2 are empty, and from bin 3 on, bins 13 and 14
  // add 1 + 5 = 6.
  EXPECT_EQ(rate[0], 1.0f);
  EXPECT_EQ(rate[1], 0.0f);
  EXPECT_EQ(rate[2], 6.0f);
  for (int i = 3; i < 7; ++i) EXPECT_EQ(rate[i], -7.0f) << i;
  for (int i = 2; i < 6; ++i) EXPECT_EQ(bounds[i], -7) << i;
}

TEST(VectorFcm, OneClassIsTheMean) {
  float samples[4][3] = {{1, 2, 3}, {2, 0, 1}, {4, 4, 4}, {0.5f, 1, 9}};
  float* data[4] = {samples[0], samples[1], samples[2], samples[3]};
  float centre[3];
  float* centres[1] = {centre};
  // With one class every sample has full membership, so the centre is the plain mean. The first
  // printed line is that centre.
  const std::string out = capture_stdout([&] { vectorfcm_center_no(data, 4, 3, 1, centres); });
  for (int c = 0; c < 3; ++c) {
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) sum += samples[j][c];
    EXPECT_EQ(centre[c], sum / 4.0f) << c;
  }
  char first[64];
  std::snprintf(first, sizeof first, "%f %f %f \n", centre[0], centre[1], centre[2]);
  // rfind with position 0 tests only for a prefix.
  EXPECT_EQ(out.rfind(first, 0), 0u);
}

TEST(VectorFcm, TwoClustersOfVectors) {
  std::vector<std::vector<float>> samples = {{0, 0}, {1, 0}, {0, 1}, {10, 10}, {11, 10}, {10, 11}};
  float* data[6];
  for (int j = 0; j < 6; ++j) data[j] = samples[j].data();
  float a[2], b[2];
  float* centres[2] = {a, b};
  // A fixed seed makes the random start, and so the iteration count, repeatable.
  std::srand(3);
  int iterations = 0;
  const std::string out = capture_stdout([&] { vectorfcm_center_no(data, 6, 2, 2, centres); });
  // The test takes two printed lines per iteration.
  iterations = count_of(out, "\n") / 2;
  EXPECT_GE(iterations, 3);  // the stop test fires from the third iteration on
  EXPECT_LE(iterations, 30);
  // The classes may come back in either order, so they are told apart by their first coordinate.
  float* low = a[0] < b[0] ? a : b;
  float* high = a[0] < b[0] ? b : a;
  // The low cluster's mean is (0+1+0)/3 in each coordinate.
  EXPECT_NEAR(low[0], 1.0f / 3, 0.05f);
  EXPECT_NEAR(low[1], 1.0f / 3, 0.05f);
  EXPECT_NEAR(high[0], 10.0f + 1.0f / 3, 0.05f);
  EXPECT_NEAR(high[1], 10.0f + 1.0f / 3, 0.05f);
}

TEST(FcmDeathTest, RefusesNoClassesAndNoSamples) {
  std::vector<float> h = two_clusters();
  float c[1];
  float* centres[1] = {c};
  float* data[1] = {h.data()};
  // Each refusal exits with code 1. The message is matched on stderr, where stdout has been
  // redirected.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        fcm_center_no(h.data(), 20, 0);
      },
      testing::ExitedWithCode(1), "^fcm_center_no: the number of classes must be at least 1, not 0\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        vectorfcm_center_no(data, 0, 1, 1, centres);
      },
      testing::ExitedWithCode(1), "^vectorfcm_center_no: at least one sample is needed, not 0\n$");
  // A negative class count is refused with the same wording as zero.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        vectorfcm_center_no(data, 1, 1, -2, centres);
      },
      testing::ExitedWithCode(1), "classes must be at least 1, not -2\n$");
}

}  // namespace

#include "imaging/volumes/weights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "tests/support/capture.h"

namespace {

TEST(Distance, IntegerPointsAndVoxelSize) {
  EXPECT_EQ(distance_3d({0, 0, 0}, {1, 2, 2}), 3.0f);
  EXPECT_EQ(distance_3d({5, -1, 7}, {5, -1, 7}), 0.0f);
  // 0.87890625 + 3.515625 + 9.0 = 13.39453125, exact in float.
  EXPECT_EQ(distance_3d_voxelsize({0, 0, 0}, {1, 2, 2}, 0.9375f, 0.9375f, 1.5f), 3.659853935241699f);
  EXPECT_EQ(distance_3d_voxelsize({3, 4, 0}, {0, 0, 0}, 1.0f, 1.0f, 1.0f), 5.0f);
  EXPECT_EQ(distance_3d_f({0.5f, 0, 0}, {0.5f, 3.0f, 4.0f}), 5.0f);
}

TEST(Distance, LargeOffsetsDoNotOverflow) {
  // 50000^2 does not fit in an int; the distance is still exact.
  EXPECT_EQ(distance_3d({0, 0, 0}, {50000, 0, 0}), 50000.0f);
  EXPECT_EQ(distance_3d_voxelsize({-40000, 0, 0}, {40000, 0, 0}, 1.0f, 1.0f, 1.0f), 80000.0f);
}

TEST(GaussianWeights, NormalisedDensity) {
  // 0.3989423 as a float, cubed in single precision.
  EXPECT_EQ(Gaussian(0, 0, 0, 1.0f), 0.06349363923072815f);
  // Closed form (2 pi sigma^2)^(-3/2) exp(-(1 + 4) / (2 sigma^2)) with sigma 2.
  EXPECT_NEAR(Gaussian(1, 2, 0, 2.0f), std::pow(2 * M_PI * 4, -1.5) * std::exp(-5.0 / 8.0), 1e-8);
  EXPECT_EQ(Gaussian(1, 2, 0, 2.0f), 0.004248212091624737f);
  EXPECT_EQ(Gaussian(3, -2, 7, 0.0f), 1.0f);
}

TEST(GaussianWeights, WeightIsOneAtCentreAndFollowsTheExponential) {
  for (int a = -3; a <= 3; ++a)
    for (int b = -2; b <= 2; ++b)
      for (int c = 0; c <= 2; ++c) {
        double expected = std::exp(-(a * a + b * b + c * c) / 2.0);
        EXPECT_NEAR(weight({a, b, c}, 1.0f), expected, 4e-7 * expected + 1e-12) << a << b << c;
      }
  EXPECT_EQ(weight({0, 0, 0}, 1.7f), 1.0f);
  EXPECT_EQ(weight({4, 5, 6}, 0.0f), 1.0f);
}

TEST(GaussianWeights, SumToOneOverALargeCube) {
  double sum = 0;
  for (int a = -12; a <= 12; ++a)
    for (int b = -12; b <= 12; ++b)
      for (int c = -12; c <= 12; ++c) sum += weight_sum2one({a, b, c}, 1.5f);
  EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST(GaussianWeights, SimilarityAndOneAxis) {
  EXPECT_EQ(Gaussian_Similarity(0, 0, 0, 0.3f), 1.0f);
  EXPECT_EQ(Gaussian_Similarity(0, 0, 0, 7.0f), 1.0f);
  EXPECT_EQ(Gaussian_Similarity(3, 4, 5, 0.0f), 1.0f);
  EXPECT_NEAR(Gaussian_Similarity(1, 1, 0, 1.0f), std::exp(-1.0), 1e-7);
  EXPECT_LT(Gaussian_Similarity(2, 0, 0, 1.0f), Gaussian_Similarity(1, 0, 0, 1.0f));

  EXPECT_EQ(Gaussian_1d(1.0f, 1.0f), 0.6065306663513184f);
  EXPECT_EQ(Gaussian_1d(0.0f, 2.5f), 1.0f);
  // Width 0: 1 at the centre (not 0/0), 0 elsewhere.
  EXPECT_EQ(Gaussian_1d(0.0f, 0.0f), 1.0f);
  EXPECT_EQ(Gaussian_1d(2.0f, 0.0f), 0.0f);
  EXPECT_EQ(Gaussian_1d(-0.5f, 0.0f), 0.0f);
}

class Interpolation : public ::testing::Test {
 protected:
  void SetUp() override {
    d = new_dbox(4, 4, 4);
    b = new_bbox(4, 4, 4);
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          int v = (x * 7 + y * 13 + z * 29) % 17;  // not linear, so a wrong weight shows
          d->data[z][y][x] = static_cast<float>(v);
          b->data[z][y][x] = static_cast<unsigned char>(v * 15);
        }
  }
  void TearDown() override {
    free_dbox(d);
    free_bbox(b);
  }
  dbox* d = nullptr;
  bbox* b = nullptr;
};

TEST_F(Interpolation, CentreOfABlockIsTheMeanOfItsEightVoxels) {
  double sum = 0, bsum = 0;
  for (int z = 1; z <= 2; ++z)
    for (int y = 1; y <= 2; ++y)
      for (int x = 1; x <= 2; ++x) {
        sum += d->data[z][y][x];
        bsum += b->data[z][y][x];
      }
  EXPECT_FLOAT_EQ(interpolate_dbox(d, 1.5f, 1.5f, 1.5f), sum / 8);
  EXPECT_FLOAT_EQ(interpolate_bbox(b, 1.5f, 1.5f, 1.5f), bsum / 8);
}

TEST_F(Interpolation, WeightsAlongEachAxis) {
  // Along x only, a quarter of the way from (0,1,2) to (1,1,2).
  float a = d->data[2][1][0], c = d->data[2][1][1];
  EXPECT_FLOAT_EQ(interpolate_dbox(d, 0.25f, 1.0f, 2.0f), 0.75f * a + 0.25f * c);
  a = d->data[0][1][2], c = d->data[0][2][2];
  EXPECT_FLOAT_EQ(interpolate_dbox(d, 2.0f, 1.75f, 0.0f), 0.25f * a + 0.75f * c);
  a = d->data[1][0][0], c = d->data[2][0][0];
  EXPECT_FLOAT_EQ(interpolate_dbox(d, 0.0f, 0.0f, 1.5f), 0.5f * a + 0.5f * c);
}

TEST_F(Interpolation, GridPointsAndTheRangeLimits) {
  EXPECT_EQ(interpolate_dbox(d, 2.0f, 2.0f, 2.0f), d->data[2][2][2]);
  EXPECT_EQ(interpolate_bbox(b, 2.0f, 1.0f, 0.0f), b->data[0][1][2]);
  EXPECT_EQ(interpolate_dbox(d, 0.0f, 0.0f, 0.0f), d->data[0][0][0]);
  // Just below the last index still interpolates; the last index itself does not.
  EXPECT_NE(interpolate_dbox(d, 2.999f, 1.0f, 1.0f), 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float outside[][3] = {{3.0f, 1.0f, 1.0f}, {1.0f, 3.0f, 1.0f}, {1.0f, 1.0f, 3.0f}, {-0.5f, 1.0f, 1.0f},
                              {1.0f, -0.001f, 1.0f}, {1.0f, 1.0f, -7.0f}, {1e20f, 1.0f, 1.0f}, {-1e20f, 1.0f, 1.0f},
                              {nan, 1.0f, 1.0f}, {1.0f, 1.0f, std::numeric_limits<float>::infinity()}};
  for (const auto& p : outside) {
    EXPECT_EQ(interpolate_dbox(d, p[0], p[1], p[2]), 0.0f) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_EQ(interpolate_bbox(b, p[0], p[1], p[2]), 0.0f) << p[0] << "," << p[1] << "," << p[2];
  }
}

TEST(InterpolationThin, AxisOfOneVoxelIsNeverInterpolated) {
  dbox* flat = new_dbox(4, 4, 1);
  flat->data[0][1][1] = 5.0f;
  EXPECT_EQ(interpolate_dbox(flat, 1.0f, 1.0f, 0.0f), 0.0f);
  free_dbox(flat);
}

TEST(Noise, UniformStaysInTheHalfOpenUnitInterval) {
  std::srand(12345);
  double lo = 1, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    double u = uniform_noise();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);
}

TEST(Noise, GaussianHasTheRequestedMeanAndVariance) {
  std::srand(777);
  const int n = 40000;
  double sum = 0, sq = 0;
  for (int i = 0; i < n; ++i) {
    double g = gaussian_noise(3.0f, 4.0f);
    sum += g;
    sq += g * g;
  }
  double mean = sum / n;
  double var = sq / n - mean * mean;
  EXPECT_NEAR(mean, 3.0, 0.05);
  EXPECT_NEAR(var, 4.0, 0.15);
}

TEST(Noise, GaussianConsumesAtLeastTwoUniformNumbers) {
  std::srand(99);
  int first = std::rand(), second = std::rand(), third = std::rand();
  (void)first;
  (void)second;
  std::srand(99);
  gaussian_noise(0.0f, 1.0f);
  // At least the first two draws are used; the next draw is never the second.
  int next = std::rand();
  EXPECT_NE(next, second);
  (void)third;
}

// The polar method by hand from the generator's own draws: the first pair
// inside the unit circle gives the value, p from the first number of the
// pair, the spread sqrt(variance) in single precision.
TEST(Noise, GaussianFollowsThePolarMethodDrawByDraw) {
  bool saw_rejection = false, saw_acceptance = false;
  for (unsigned seed = 1; seed < 200 && !(saw_rejection && saw_acceptance); ++seed) {
    std::srand(seed);
    double draws[16];
    for (double& d : draws) d = std::rand() / 2147483648.0;
    int used = 0;
    double p = 0, s = 0;
    while (used + 2 <= 16) {
      p = 2 * draws[used] - 1;
      double q = 2 * draws[used + 1] - 1;
      s = p * p + q * q;
      used += 2;
      if (s < 1 && s != 0) break;
    }
    ASSERT_LT(s, 1.0);
    const float variance = 2.0f;  // sqrtf(2) and sqrt(2) differ in the 8th digit
    const double expected = std::sqrt(-2 * std::log(s) / s) * p * static_cast<double>(std::sqrt(variance)) + 3.0;
    std::srand(seed);
    EXPECT_EQ(gaussian_noise(3.0f, variance), expected) << seed;
    // Exactly the draws of the rejected pairs and of the accepted one.
    EXPECT_EQ(std::rand() / 2147483648.0, draws[used]) << seed;
    (used > 2 ? saw_rejection : saw_acceptance) = true;
  }
  EXPECT_TRUE(saw_rejection);
  EXPECT_TRUE(saw_acceptance);
}

TEST(FileExists, FilesDirectoriesAndMissingPaths) {
  std::string dir = make_temp_dir();
  EXPECT_EQ(fileExists(dir.c_str()), 1);
  std::string file = dir + "/a";
  EXPECT_EQ(fileExists(file.c_str()), 0);
  write_file(file, "x");
  EXPECT_EQ(fileExists(file.c_str()), 1);
  unlink(file.c_str());
  rmdir(dir.c_str());
  EXPECT_EQ(fileExists(dir.c_str()), 0);
}

}  // namespace

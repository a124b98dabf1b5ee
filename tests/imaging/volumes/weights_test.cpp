#include "imaging/volumes/weights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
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

// The plain 64-bit formulas: signed differences, squares and sum, the sum
// (or each square) converted to float.  They hold while no square and, for
// distance_3d, no partial sum leaves int64.
float distance_64(point a, point b) {
  const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
  const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
  const std::int64_t dz = static_cast<std::int64_t>(a.z) - b.z;
  return std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
}

float distance_voxelsize_64(point a, point b, float vx, float vy, float vz) {
  const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
  const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
  const std::int64_t dz = static_cast<std::int64_t>(a.z) - b.z;
  return std::sqrt(static_cast<float>(dx * dx) * vx * vx + static_cast<float>(dy * dy) * vy * vy +
                   static_cast<float>(dz * dz) * vz * vz);
}

// Whether each square fits in int64 and, with sum, so does their sum.
bool fits_64(point a, point b, bool sum) {
  const std::int64_t d[3] = {static_cast<std::int64_t>(a.x) - b.x, static_cast<std::int64_t>(a.y) - b.y,
                             static_cast<std::int64_t>(a.z) - b.z};
  std::int64_t total = 0;
  for (std::int64_t v : d) {
    std::int64_t sq;
    if (__builtin_mul_overflow(v, v, &sq)) return false;
    if (sum && __builtin_add_overflow(total, sq, &total)) return false;
  }
  return true;
}

// Distance between got and the reference, in units of got's float ulp.
long double ulps_off(float got, long double reference) {
  const long double ulp = static_cast<long double>(std::nextafter(got, INFINITY)) - got;
  return std::fabs(static_cast<long double>(got) - reference) / ulp;
}

long double reference_distance(point a, point b, long double vx = 1, long double vy = 1, long double vz = 1) {
  const long double dx = static_cast<long double>(a.x) - b.x;
  const long double dy = static_cast<long double>(a.y) - b.y;
  const long double dz = static_cast<long double>(a.z) - b.z;
  return std::sqrt(dx * dx * vx * vx + dy * dy * vy * vy + dz * dz * vz * vz);
}

int clamp_to_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// A random pair: a anywhere in int, b = a + an offset of random magnitude
// per axis (2^0 .. 2^32), clamped into int.
struct PairSource {
  std::mt19937_64 gen;
  explicit PairSource(unsigned seed) : gen(seed) {}
  point a_point() {
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    return point{any(gen), any(gen), any(gen)};
  }
  int near(int c) {
    const int e = std::uniform_int_distribution<int>(0, 32)(gen);
    const std::int64_t reach = std::int64_t{1} << e;
    return clamp_to_int(c + std::uniform_int_distribution<std::int64_t>(-reach, reach)(gen));
  }
  void pair(point* a, point* b) {
    *a = a_point();
    *b = point{near(a->x), near(a->y), near(a->z)};
  }
};

TEST(Distance, NearPairsKeepTheBitsOfThe64BitFormula) {
  // Random pairs of every scale, and pairs whose squares sum to just below or
  // above 2^63 (the last sums the 64-bit formula holds).
  PairSource source(20240611);
  std::uniform_real_distribution<float> size(0.05f, 4.0f);
  int compared = 0, compared_voxelsize = 0, compared_near_the_limit = 0;
  for (int n = 0; n < 200000; ++n) {
    point a, b;
    if (n % 4 == 3) {
      // dx^2 + dy^2 close to 2^63 - 1, dz small.
      const std::int64_t dx = std::uniform_int_distribution<std::int64_t>(0, 3037000499)(source.gen);
      const long double rest = 9223372036854775807.0L - static_cast<long double>(dx) * dx;
      const std::int64_t dy =
          static_cast<std::int64_t>(std::sqrt(rest)) + std::uniform_int_distribution<int>(-3, 1)(source.gen);
      a = point{INT_MIN, INT_MIN, 0};
      b = point{clamp_to_int(INT_MIN + dx), clamp_to_int(INT_MIN + dy),
                std::uniform_int_distribution<int>(-2, 2)(source.gen)};
    } else {
      source.pair(&a, &b);
    }
    const float vx = size(source.gen), vy = size(source.gen), vz = n % 8 == 0 ? 1.5f : size(source.gen);
    if (fits_64(a, b, true)) {
      ++compared;
      if (reference_distance(a, b) > 2147483648.0L) ++compared_near_the_limit;  // a sum above 2^62
      ASSERT_EQ(std::bit_cast<std::uint32_t>(distance_3d(a, b)), std::bit_cast<std::uint32_t>(distance_64(a, b)))
          << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
    }
    if (fits_64(a, b, false)) {
      ++compared_voxelsize;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(distance_3d_voxelsize(a, b, vx, vy, vz)),
                std::bit_cast<std::uint32_t>(distance_voxelsize_64(a, b, vx, vy, vz)))
          << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
    }
  }
  EXPECT_GT(compared, 100000);
  EXPECT_GT(compared_near_the_limit, 20000);
  EXPECT_GT(compared_voxelsize, 120000);
}

TEST(Distance, FarPairsFollowTheExactDistance) {
  // Pairs the 64-bit formula does not hold for: differences near 2^32 on
  // some axes.  distance_3d rounds the exact sum once, so it stays within an
  // ulp of the exact root; distance_3d_voxelsize within its single-precision
  // steps.
  struct Case {
    point a, b;
  } named[] = {
      // 2^65 + 4 wraps to 4 in 64 bits: the plain formula gives 2.
      {{2147483520, 2147483520, 0}, {-2147479680, -2147479680, -8388606}},
      {{INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX}},
      {{INT_MAX, 0, 0}, {INT_MIN, 0, 0}},                          // the largest square, (2^32 - 1)^2
      {{1753500000, -1753500000, 1753500000}, {0, 0, 0}},  // three squares that fit, their sum does not
      {{2147483647, -2147483648, 5}, {-2147483648, 2147483647, -5}},
  };
  for (const Case& c : named) {
    ASSERT_FALSE(fits_64(c.a, c.b, true));
    EXPECT_LE(ulps_off(distance_3d(c.a, c.b), reference_distance(c.a, c.b)), 1.0L) << c.a.x;
    EXPECT_LE(ulps_off(distance_3d_voxelsize(c.a, c.b, 0.9375f, 0.9375f, 1.5f),
                       reference_distance(c.a, c.b, 0.9375f, 0.9375f, 1.5f)),
              4.0L)
        << c.a.x;
  }
  EXPECT_NEAR(distance_3d(named[0].a, named[0].b), 6074000000.0f, 1e6f);

  PairSource source(7);
  std::uniform_real_distribution<float> size(0.05f, 4.0f);
  int far = 0;
  for (int n = 0; n < 100000; ++n) {
    point a = source.a_point(), b = source.a_point();
    if (fits_64(a, b, true)) continue;
    ++far;
    ASSERT_LE(ulps_off(distance_3d(a, b), reference_distance(a, b)), 1.0L)
        << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
    const float vx = size(source.gen), vy = size(source.gen), vz = size(source.gen);
    ASSERT_LE(ulps_off(distance_3d_voxelsize(a, b, vx, vy, vz), reference_distance(a, b, vx, vy, vz)), 4.0L)
        << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
  }
  EXPECT_GT(far, 10000);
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

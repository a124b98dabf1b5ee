#include "imaging/numerics/random_deviates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fresh_process.h"

namespace {

// The generator state lives for the whole process.  Checks that need the
// state of a fresh process run their statement in a re-executed child
// (gtest's "threadsafe" death-test style starts the test binary anew, so no
// earlier call has touched the state), which prints its results on standard
// error and exits with status 0.
#define EXPECT_IN_FRESH_PROCESS(statement, pattern)                           \
  do {                                                                        \
    const DeathTestsInFreshProcess fresh;                                     \
    EXPECT_EXIT(                                                              \
        {                                                                     \
          statement;                                                          \
          std::fflush(stderr);                                                \
          std::exit(0);                                                       \
        },                                                                    \
        testing::ExitedWithCode(0), pattern);                                 \
  } while (0)

void print_three_ran1(long seed) {
  const float a = ran1(&seed);
  const float b = ran1(&seed);
  const float c = ran1(&seed);
  std::fprintf(stderr, "%.8g %.8g %.8g\n", a, b, c);
}

// Three calls from the given seed: the seed after each call, then the bits
// of each value.
std::vector<long> three_seeds_and_values(long seed) {
  std::vector<long> out;
  for (int i = 0; i < 3; ++i) {
    const float u = ran1(&seed);
    out.push_back(seed);
    out.push_back(static_cast<long>(u * 16777216.0f));
  }
  return out;
}

// Park-Miller step in 64-bit arithmetic, an oracle independent of Schrage's
// method.
long park_miller(long seed) { return static_cast<long>((static_cast<long long>(seed) * 16807) % 2147483647); }

}  // namespace

// ---- ran1 ---------------------------------------------------------------------------

TEST(Ran1, FreshProcessFromMinusOneGivesThePublishedValues) {
  EXPECT_IN_FRESH_PROCESS(print_three_ran1(-1), "^0\\.41599935 0\\.091964893 0\\.75641048\n$");
}

TEST(Ran1, FreshProcessTreatsZeroAndPositiveSeedsAsMinusOne) {
  for (long seed : {5L, 0L, 1L}) {
    SCOPED_TRACE(seed);
    EXPECT_IN_FRESH_PROCESS(print_three_ran1(seed), "^0\\.41599935 0\\.091964893 0\\.75641048\n$");
  }
}

TEST(Ran1, SeedFollowsTheMinimalStandardGeneratorToItsCheckValue) {
  // A negative seed restarts the stream whatever came before.
  long seed = -1;
  const float first = ran1(&seed);
  for (int i = 0; i < 10; ++i) ran1(&seed);
  seed = -1;
  EXPECT_EQ(ran1(&seed), first);
  EXPECT_FLOAT_EQ(first, 0.41599935f);

  // After the re-initialisation (40 warm-up steps) each call takes one step;
  // 10,000 steps from seed 1 reach the published check value.
  seed = -1;
  long oracle = 1;
  for (int i = 0; i < 40; ++i) oracle = park_miller(oracle);
  for (int call = 0; call < 9960; ++call) {
    const float u = ran1(&seed);
    oracle = park_miller(oracle);
    ASSERT_EQ(seed, oracle) << call;
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
  EXPECT_EQ(seed, 1043618065);
}

TEST(Ran1, SeedsBeyondTheModulusAreReducedFirst) {
  struct Case {
    long given;
    long same_as;
  };
  // Remainders modulo 2^31 - 1 (where 2^31 leaves 1): LONG_MIN = -2^63
  // leaves -2, -(2^31 - 1) leaves 0 (taken as -1), -(3 (2^31 - 1) + 5)
  // leaves -5.
  for (const Case c : {Case{LONG_MIN, -2}, Case{-2147483647L, -1}, Case{-6442450946L, -5}}) {
    SCOPED_TRACE(c.given);
    // One stream serves both: each run of three starts by re-initialising.
    const std::vector<long> a = three_seeds_and_values(c.given);
    const std::vector<long> b = three_seeds_and_values(c.same_as);
    EXPECT_EQ(a, b);
  }

  // A positive seed after initialisation: 2^31 - 1 + 5 continues like 5.
  long s = -1;
  ran1(&s);
  s = 5;
  const float expect = ran1(&s);
  const long expect_seed = s;
  s = -1;
  ran1(&s);
  s = 2147483652L;
  EXPECT_EQ(ran1(&s), expect);
  EXPECT_EQ(s, expect_seed);
}

// ---- gasdev -------------------------------------------------------------------------

TEST(Gasdev, FreshProcessFromMinusOneGivesThePublishedPair) {
  EXPECT_IN_FRESH_PROCESS(
      {
        long seed = -1;
        const float a = gasdev(&seed);
        const float b = gasdev(&seed);
        std::fprintf(stderr, "%.8g %.8g\n", a, b);
      },
      "^-0\\.83685398 -0\\.17227997\n$");
}

TEST(Gasdev, StoredDeviateSurvivesANewNegativeSeed) {
  EXPECT_IN_FRESH_PROCESS(
      {
        long seed = -1;
        const float a = gasdev(&seed);
        seed = -1;
        const float b = gasdev(&seed);  // the deviate stored by the first round
        const long untouched = seed;
        const float c = gasdev(&seed);  // a new round from the restarted stream
        std::fprintf(stderr, "%.8g %.8g %ld %.8g\n", a, b, untouched, c);
      },
      "^-0\\.83685398 -0\\.17227997 -1 -0\\.83685398\n$");
}

TEST(Gasdev, DeviatesHaveZeroMeanAndUnitVariance) {
  long seed = -7;
  const int n = 200000;
  double sum = 0.0;
  double squares = 0.0;
  int beyond_two = 0;
  for (int i = 0; i < n; ++i) {
    const double g = gasdev(&seed);
    sum += g;
    squares += g * g;
    if (std::fabs(g) > 2.0) ++beyond_two;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.015);
  EXPECT_NEAR(static_cast<double>(beyond_two) / n, 0.0455, 0.003);  // two-sided tail beyond 2 sigma
}

// ---- array routines ------------------------------------------------------------------

TEST(ArrayRoutines, SortReturnsAscendingValuesWithTheirSourcePositions) {
  struct Case {
    std::vector<double> src, dst;
    std::vector<int> idx;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
      {{2, 1, 1}, {1, 1, 2}, {1, 2, 0}},
      {{0, -1, 0}, {-1, 0, 0}, {1, 0, 2}},
      {{5}, {5}, {0}},
      {{4, 4, 4, -2, 7, 4}, {-2, 4, 4, 4, 4, 7}, {3, 0, 1, 2, 5, 4}},
  };
  for (const Case& c : cases) {
    std::vector<double> src = c.src;
    std::vector<double> dst(src.size(), -99.0);
    std::vector<int> idx(src.size(), -1);
    sort(dst.data(), idx.data(), src.data(), static_cast<int>(src.size()));
    EXPECT_EQ(dst, c.dst);
    EXPECT_EQ(idx, c.idx);
    EXPECT_EQ(src, c.src);
  }
  // Values that a placeholder for "taken" could collide with still sort.
  std::vector<double> big = {1e308, HUGE_VAL, -HUGE_VAL, 1e308};
  std::vector<double> dst(4);
  std::vector<int> idx(4);
  sort(dst.data(), idx.data(), big.data(), 4);
  EXPECT_EQ(idx, (std::vector<int>{2, 0, 3, 1}));
}

TEST(ArrayRoutines, MinimunTakesTheFirstSmallest) {
  double src[] = {3, 1, 1};
  double min = 0.0;
  int idx = -1;
  minimun(&min, &idx, src, 3);
  EXPECT_EQ(min, 1.0);
  EXPECT_EQ(idx, 1);
  // An empty array reads nothing and leaves the results as they were.
  minimun(&min, &idx, nullptr, 0);
  EXPECT_EQ(min, 1.0);
  EXPECT_EQ(idx, 1);
}

TEST(ArrayRoutines, Log2IsTheLibrarysOwnBesideTheCLibrarys) {
  EXPECT_EQ(vesk::log2(8.0), 3.0);
  EXPECT_EQ(vesk::log2(0.5), -1.0);
  EXPECT_DOUBLE_EQ(vesk::log2(10.0), 3.3219280948873622);
  // The C library's function stays reachable under its own name.
  EXPECT_EQ(std::log2(1024.0), 10.0);
  EXPECT_EQ(::log2(0.25), -2.0);
}

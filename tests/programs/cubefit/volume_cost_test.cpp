#include "programs/cubefit/volume_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/programs/cubefit/cubefit_test_fields.h"

namespace {

float cost_of(const TestField& f) {
  return VolumeMatchingCost3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s);
}

struct Gradient {
  std::vector<float> g[3];
};

Gradient gradient_of(const TestField& f) {
  Gradient out;
  for (auto& comp : out.g) comp.assign(f.points(), 0.0f);
  float* g[3] = {out.g[0].data(), out.g[1].data(), out.g[2].data()};
  VolumeMatchingGrads3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s, &g[0],
                        &g[1], &g[2]);
  return out;
}

std::string printed(const char* format, float v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// ---------------------------------------------------------------------------
// An independent double-precision oracle: cube volumes from the determinant
// of the three edge vectors at every corner, written as a . (b x d).

struct DoubleField {
  int r, c, s;
  std::vector<double> p[3];
  double get(int k, int row, int col, int sl) const {
    return p[k][row + static_cast<std::size_t>(r) * (col + static_cast<std::size_t>(c) * sl)];
  }
};

double oracle_cost(const DoubleField& f, const std::vector<float>& T) {
  double total = 0.0;
  std::size_t m = 0;
  for (int sl = 0; sl + 1 < f.s; ++sl)
    for (int col = 0; col + 1 < f.c; ++col)
      for (int row = 0; row + 1 < f.r; ++row, ++m) {
        double S = 0.0, barrier = 0.0;
        for (int v = 0; v < 8; ++v) {
          const int ri = v & 1, ci = (v >> 1) & 1, si = v >> 2;
          const int R = row + ri, C = col + ci, L = sl + si;
          double a[3], b[3], d[3];
          for (int k = 0; k < 3; ++k) {
            a[k] = f.get(k, R, col + 1, L) - f.get(k, R, col, L);
            b[k] = f.get(k, row + 1, C, L) - f.get(k, row, C, L);
            d[k] = f.get(k, R, C, sl + 1) - f.get(k, R, C, sl);
          }
          const double bxd[3] = {b[1] * d[2] - b[2] * d[1], b[2] * d[0] - b[0] * d[2],
                                 b[0] * d[1] - b[1] * d[0]};
          const double J = a[0] * bxd[0] + a[1] * bxd[1] + a[2] * bxd[2];
          S += J;
          if (J < 0.001) barrier += 100.0 * (J - 0.001) * (J - 0.001);
        }
        const double t = T[m];
        total += 0.5 * ((t > 0 ? (S - 8 * t) * (S - 8 * t) : 0.0) + barrier);
      }
  return total;
}

// A 4 x 3 x 5 field far from the identity, with folded corners (so that the
// barrier acts) and prescribed volumes of every kind.
TestField bent_field() {
  TestField f = identity_field(4, 3, 5, 0.0f, 1.0f);
  TestRandom rnd(7);
  for (std::size_t i = 0; i < f.points(); ++i) {
    const double x = f.p[0][i], y = f.p[1][i], z = f.p[2][i];
    f.p[0][i] = static_cast<float>(x + 0.3 * std::sin(0.9 * y + 0.4 * z) + 0.1 * rnd.uniform());
    f.p[1][i] = static_cast<float>(0.8 * y + 0.25 * std::cos(0.7 * x - z) + 0.1 * rnd.uniform());
    f.p[2][i] = static_cast<float>(1.3 * z + 0.2 * x * y / 6.0 + 0.1 * rnd.uniform());
  }
  // Fold one corner region: swap two points' positions.
  std::swap(f.p[0][f.at(1, 1, 2)], f.p[0][f.at(1, 2, 2)]);
  const float volumes[] = {1.0f, 0.7f, 1.4f, 0.0f, -1.0f, 0.5f};
  for (std::size_t m = 0; m < f.T.size(); ++m) f.T[m] = volumes[m % 6];
  return f;
}

}  // namespace

// The one-cube costs, to the last printed digit (and the exact float).
TEST(VolumeMatchingCost3D, OneCubeCosts) {
  struct Case {
    const char* name;
    float negate_first, flatten_third, t;
    float expected;
    const char* text;
  } cases[] = {
      {"identity, T = 0.5", 1.0f, 1.0f, 0.5f, 8.0f, "8.0000"},
      {"first component negated, T = 0", -1.0f, 1.0f, 0.0f, 400.8003845214844f, "400.8004"},
      {"first component negated, T = 1", -1.0f, 1.0f, 1.0f, 528.8003540039062f, "528.8004"},
      {"third component flat, T = 1", 1.0f, 0.0f, 1.0f, 32.000396728515625f, "32.0004"},
  };
  for (const Case& k : cases) {
    TestField f = identity_field(2, 2, 2, 0.0f, k.t);
    for (std::size_t i = 0; i < f.points(); ++i) {
      f.p[0][i] *= k.negate_first;
      f.p[2][i] *= k.flatten_third;
    }
    const float cost = cost_of(f);
    EXPECT_TRUE(same_bits(cost, k.expected)) << k.name << ": " << cost;
    EXPECT_EQ(printed("%.4f", cost), k.text) << k.name;
  }
}

// Identity plus any constant, 0-based or 1-based: every J = 1, so with T = 1
// the cost and the gradient vanish.
TEST(VolumeMatchingCost3D, IdentityWithMatchingVolumesCostsNothing) {
  for (float offset : {0.0f, 1.0f, -7.25f, 100.5f}) {
    TestField f = identity_field(5, 3, 4, offset, 1.0f);
    EXPECT_EQ(cost_of(f), 0.0f) << offset;
    Gradient g = gradient_of(f);
    for (int k = 0; k < 3; ++k)
      for (float v : g.g[k]) ASSERT_EQ(v, 0.0f) << offset;
  }
}

TEST(VolumeMatchingCost3D, GridWithoutCubes) {
  for (int which = 0; which < 3; ++which) {
    const int r = which == 0 ? 1 : 3, c = which == 1 ? 1 : 3, s = which == 2 ? 1 : 3;
    TestField f = identity_field(r, c, s, 0.0f, 1.0f);
    f.T.assign(1, 1.0f);  // never read
    EXPECT_EQ(cost_of(f), 0.0f);
    std::vector<float> g[3];
    for (auto& comp : g) comp.assign(f.points(), 2.5f);
    float* gp[3] = {g[0].data(), g[1].data(), g[2].data()};
    VolumeMatchingGrads3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), r, c, s, &gp[0],
                          &gp[1], &gp[2]);
    for (auto& comp : g)
      for (float v : comp) ASSERT_EQ(v, 2.5f);
  }
}

// A cube whose T is 0, negative or NaN is scored by the barrier alone.
TEST(VolumeMatchingCost3D, UnprescribedCubesCountOnlyTheBarrier) {
  for (float t : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    TestField f = identity_field(2, 2, 2, 0.0f, t);
    EXPECT_EQ(cost_of(f), 0.0f) << t;
    Gradient g = gradient_of(f);
    for (int k = 0; k < 3; ++k)
      for (float v : g.g[k]) ASSERT_EQ(v, 0.0f);
    for (std::size_t i = 0; i < f.points(); ++i) f.p[0][i] = -f.p[0][i];
    EXPECT_EQ(printed("%.4f", cost_of(f)), "400.8004") << t;
  }
}

// The barrier starts strictly below 0.001: a corner determinant equal to the
// float nearest 0.001 (just above it) adds nothing, the next float down does.
TEST(VolumeMatchingCost3D, BarrierThreshold) {
  const float at = 0.001f;
  const float below = std::nextafter(at, 0.0f);
  ASSERT_GT(static_cast<double>(at), 0.001);
  ASSERT_LT(static_cast<double>(below), 0.001);
  TestField f = identity_field(2, 2, 2, 0.0f, 0.0f);
  for (std::size_t i = 0; i < f.points(); ++i) f.p[0][i] *= at;
  EXPECT_EQ(cost_of(f), 0.0f);
  for (std::size_t i = 0; i < f.points(); ++i) f.p[0][i] = f.p[0][i] == 0.0f ? 0.0f : below;
  EXPECT_GT(cost_of(f), 0.0f);
}

TEST(VolumeMatchingCost3D, CostAgreesWithDoubleOracle) {
  const TestField f = bent_field();
  DoubleField d{f.r, f.c, f.s, {}};
  for (int k = 0; k < 3; ++k) d.p[k].assign(f.p[k].begin(), f.p[k].end());
  const double expected = oracle_cost(d, f.T);
  ASSERT_GT(expected, 1.0);
  EXPECT_NEAR(cost_of(f), expected, 1e-5 * expected);
}

// Every partial derivative against a central difference of the cost.
TEST(VolumeMatchingGrads3D, MatchesCentralFiniteDifferences) {
  const TestField f = bent_field();
  const Gradient g = gradient_of(f);
  DoubleField d{f.r, f.c, f.s, {}};
  for (int k = 0; k < 3; ++k) d.p[k].assign(f.p[k].begin(), f.p[k].end());
  const double h = 1e-4;
  double largest = 0.0;
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < f.points(); ++i) {
      const double keep = d.p[k][i];
      d.p[k][i] = keep + h;
      const double up = oracle_cost(d, f.T);
      d.p[k][i] = keep - h;
      const double down = oracle_cost(d, f.T);
      d.p[k][i] = keep;
      const double fd = (up - down) / (2 * h);
      largest = std::max(largest, std::fabs(fd));
      EXPECT_NEAR(g.g[k][i], fd, 2e-4 * (1.0 + std::fabs(fd))) << "component " << k << " point " << i;
    }
  EXPECT_GT(largest, 1.0);  // the field is far from its optimum
}

TEST(VolumeMatchingGrads3D, AddsToWhatTheArraysHold) {
  const TestField f = bent_field();
  const Gradient once = gradient_of(f);
  Gradient twice = once;
  float* g[3] = {twice.g[0].data(), twice.g[1].data(), twice.g[2].data()};
  VolumeMatchingGrads3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s, &g[0],
                        &g[1], &g[2]);
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < f.points(); ++i)
      EXPECT_NEAR(twice.g[k][i], 2.0f * once.g[k][i], 1e-5f * (1.0f + std::fabs(once.g[k][i])));
}

// A translation by whole numbers keeps every edge vector exact (positions on
// a grid of 1/64), so neither the cost nor the gradient changes at all.
TEST(VolumeMatchingCost3D, TranslationChangesNothing) {
  TestField f = bent_field();
  for (int k = 0; k < 3; ++k)
    for (float& v : f.p[k]) v = std::round(v * 64.0f) / 64.0f;
  const float cost = cost_of(f);
  const Gradient g = gradient_of(f);
  TestField moved = f;
  const float shift[3] = {3.0f, -2.0f, 5.0f};
  for (int k = 0; k < 3; ++k)
    for (float& v : moved.p[k]) v += shift[k];
  EXPECT_TRUE(same_bits(cost_of(moved), cost));
  const Gradient gm = gradient_of(moved);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(gm.g[k], g.g[k]);
}

// ---------------------------------------------------------------------------
// The row kernels give the bits of the one-cube-at-a-time reference.

namespace {

struct Kernel {
  const char* name;
  VolumeCostKernel kernel;
  bool available;
};

std::vector<Kernel> kernels() {
  return {{"baseline rows", VOLUME_COST_ROWS, true},
          {"AVX2 rows", VOLUME_COST_ROWS_AVX2, volume_cost_have_avx2()},
          {"AVX-512 rows", VOLUME_COST_ROWS_AVX512, volume_cost_have_avx512()},
          {"automatic", VOLUME_COST_AUTOMATIC, true}};
}

// Same bits, or both NaN (the sign and payload of a NaN in the gradient are
// not kept; a NaN cost is always the same one).
bool same_value(float a, float b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

TestField random_field(int r, int c, int s, std::uint64_t seed, double noise, bool specials) {
  TestField f = identity_field(r, c, s, 1.0f, 1.0f);
  TestRandom rnd(seed);
  for (int k = 0; k < 3; ++k)
    for (float& v : f.p[k]) v = static_cast<float>(v + noise * rnd.uniform());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float& t : f.T) {
    const std::uint32_t pick = rnd.next() % 16;
    t = pick < 8 ? 1.0f : pick < 11 ? static_cast<float>(0.5 + 0.5 * rnd.uniform()) : pick < 13 ? 0.0f
        : pick < 15 ? -0.5f : nan;
  }
  if (specials && f.points() > 10) {
    f.p[1][f.points() / 3] = nan;
    f.p[2][f.points() / 2] = inf;
    f.p[0][f.points() - 2] = 1e30f;
  }
  return f;
}

}  // namespace

TEST(VolumeCostKernels, SameBitsAsTheReference) {
  struct Grid {
    int r, c, s;
  } grids[] = {{2, 2, 2}, {3, 3, 3}, {5, 4, 3}, {9, 2, 3}, {17, 3, 2}, {18, 2, 2}, {33, 3, 3},
               {40, 2, 4}, {64, 2, 2}, {66, 3, 2}, {130, 2, 3}, {256, 3, 2}, {1100, 2, 3}, {2049, 2, 2}};
  int cases = 0;
  for (const Grid& gr : grids)
    for (int variant = 0; variant < 6; ++variant) {
      const double noise = variant == 0 ? 0.02 : variant == 1 || variant == 4 ? 0.3 : 0.6;  // 0.6 folds cubes
      TestField f = random_field(gr.r, gr.c, gr.s, 100 * gr.r + gr.c * 7 + variant, noise, variant == 3);
      if (variant >= 4) {
        // Whole runs of cubes with nothing prescribed (the barrier alone, or
        // nothing at all), next to prescribed ones.
        std::size_t m = 0;
        for (int sl = 0; sl + 1 < f.s; ++sl)
          for (int col = 0; col + 1 < f.c; ++col)
            for (int row = 0; row + 1 < f.r; ++row, ++m)
              if ((col + sl) % 2 == 0 || (row / 20) % 3 == 1) f.T[m] = 0.0f;
      }
      const float want = VolumeMatchingCost3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(),
                                                    f.T.data(), f.r, f.c, f.s);
      // Start from arrays holding values (and negative zeros): the gradient adds to them.
      std::vector<float> start[3];
      TestRandom rnd(gr.r + variant);
      for (auto& comp : start) {
        comp.resize(f.points());
        for (float& v : comp) v = rnd.next() % 5 == 0 ? -0.0f : static_cast<float>(rnd.uniform());
      }
      std::vector<float> ref[3] = {start[0], start[1], start[2]};
      float* rp[3] = {ref[0].data(), ref[1].data(), ref[2].data()};
      VolumeMatchingGrads3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c,
                                  f.s, &rp[0], &rp[1], &rp[2]);
      for (const Kernel& k : kernels()) {
        if (!k.available) continue;
        set_volume_cost_kernel(k.kernel);
        EXPECT_TRUE(same_bits(cost_of(f), want))
            << k.name << " grid " << gr.r << "x" << gr.c << "x" << gr.s << " variant " << variant;
        std::vector<float> got[3] = {start[0], start[1], start[2]};
        float* gp[3] = {got[0].data(), got[1].data(), got[2].data()};
        VolumeMatchingGrads3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s,
                              &gp[0], &gp[1], &gp[2]);
        for (int comp = 0; comp < 3; ++comp)
          for (std::size_t i = 0; i < f.points(); ++i)
            ASSERT_TRUE(same_value(got[comp][i], ref[comp][i]))
                << k.name << " grid " << gr.r << "x" << gr.c << "x" << gr.s << " variant " << variant
                << " component " << comp << " point " << i << ": " << got[comp][i] << " vs "
                << ref[comp][i];
        ++cases;
      }
      set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
    }
  EXPECT_GT(cases, 0);
}

namespace {

// Cost and gradient of every kernel against the reference, bit for bit.
void expect_kernels_match(const TestField& f, const std::string& what) {
  const float want = VolumeMatchingCost3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(),
                                                f.r, f.c, f.s);
  std::vector<float> ref[3];
  for (auto& comp : ref) comp.assign(f.points(), 0.0f);
  float* rp[3] = {ref[0].data(), ref[1].data(), ref[2].data()};
  VolumeMatchingGrads3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s,
                              &rp[0], &rp[1], &rp[2]);
  for (const Kernel& k : kernels()) {
    if (!k.available) continue;
    set_volume_cost_kernel(k.kernel);
    EXPECT_TRUE(same_bits(cost_of(f), want)) << k.name << " " << what << ": " << cost_of(f) << " vs " << want;
    const Gradient got = gradient_of(f);
    for (int comp = 0; comp < 3; ++comp)
      for (std::size_t i = 0; i < f.points(); ++i)
        ASSERT_TRUE(same_value(got.g[comp][i], ref[comp][i]))
            << k.name << " " << what << " component " << comp << " point " << i;
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

}  // namespace

// Blocks without prescribed volumes skip their determinants when their edges
// alone show that no corner can reach the barrier.  Linear maps whose edges
// lie on both sides of the bounds of that test, some with determinants at or
// below the barrier, and one point pulled far enough to fold its cubes: the
// kernels must flag exactly the corners the reference flags.
TEST(VolumeCostKernels, UnprescribedBlocksNearTheBarrier) {
  const double diagonals[] = {0.05, 0.1, 0.3, 0.499, 0.5, 0.501, 0.75, 1.0, 4.0, 4.01};
  const double others[] = {0.0, 0.1875, 0.19, 0.25, 0.3, 0.45, 0.7};
  int cases = 0;
  for (double d : diagonals)
    for (double o : others)
      for (int seed = 0; seed < 4; ++seed) {
        TestRandom rnd(1000 * seed + static_cast<std::uint64_t>(d * 100) + static_cast<std::uint64_t>(o * 1e4));
        double A[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            // All + gives (d - o)^2 (d + 2o), all - gives (d + o)^2 (d - 2o): folded for o > d / 2.
            const bool plus = seed == 0 ? true : seed == 1 ? false : rnd.next() % 2 == 0;
            A[i][j] = i == j ? d : plus ? o : -o;
          }
        TestField f = identity_field(40, 3, 3, 0.0f, 0.0f);
        for (int sl = 0; sl < f.s; ++sl)
          for (int col = 0; col < f.c; ++col)
            for (int row = 0; row < f.r; ++row) {
              const std::size_t i = f.at(row, col, sl);
              const double x[3] = {static_cast<double>(col), static_cast<double>(row), static_cast<double>(sl)};
              for (int k = 0; k < 3; ++k)
                f.p[k][i] = static_cast<float>(A[k][0] * x[0] + A[k][1] * x[1] + A[k][2] * x[2] +
                                               (seed % 2 ? 1e-4 * rnd.uniform() : 0.0));
            }
        if (seed == 3) f.p[0][f.at(20, 1, 1)] += 5.0f;  // folds the cubes around it
        if (seed == 2) f.T[f.T.size() / 2] = 1.0f;      // one prescribed cube among the rest
        expect_kernels_match(f, "diagonal " + std::to_string(d) + " others " + std::to_string(o) + " seed " +
                                    std::to_string(seed));
        ++cases;
      }
  EXPECT_EQ(cases, 280);
}

// The gradient's volume weight w = S - 8T (in double) times dS: where w is
// a float the kernels take the float product, elsewhere the double one
// rounded to float.  Blocks where w is a float in every lane, in some lanes
// only, and in none: 8T far below S (w not a float), T near S / 8 (w a float,
// exactly or nearly 0), 8T beyond the float range, T subnormal.
TEST(VolumeCostKernels, VolumeWeightProductsRoundLikeTheReference) {
  const float kinds[] = {1.0f, 1e-6f, 0.97f, 1e38f, 3e-39f, 0.4f, 1.0001f, 7e-4f};
  for (int pattern = 0; pattern < 4; ++pattern) {
    TestField f = random_field(53, 4, 3, 500 + pattern, pattern == 3 ? 0.3 : 0.02, false);
    TestRandom rnd(77 + pattern);
    for (std::size_t m = 0; m < f.T.size(); ++m) {
      const std::size_t row = m % (f.r - 1);
      const std::uint32_t pick = rnd.next() % 8;
      // 0: every kind anywhere; 1: whole blocks alike; 2: one odd cube per block.
      f.T[m] = pattern == 1 ? kinds[(row / 16) % 8]
               : pattern == 2 ? (row % 16 == 5 ? kinds[1 + pick % 7] : 1.0f)
                              : kinds[pick];
    }
    expect_kernels_match(f, "pattern " + std::to_string(pattern));
  }
}

// Terms exactly halfway between two floats of the running total's spacing
// round to even, depending on the total: a block of such terms cannot be
// added at once.  A field scaled by 16 has every J = 4096 (S = 32768); two
// cubes with T = 1 bring the total to 1073217600 (spacing 64), and cubes
// with T = 4095 then add 32 each (halfway), others 72 or 2 (not halfway).
TEST(VolumeCostKernels, HalfwayTermsRoundLikeTheReference) {
  TestField f = identity_field(40, 3, 2, 0.0f, 4095.0f, 16.0f);
  const float others[] = {4095.0f, 4094.5f, 4095.0f, 4095.75f, 4095.0f};
  for (std::size_t m = 0; m < f.T.size(); ++m) f.T[m] = m < 2 ? 1.0f : others[m % 5];
  const float want = VolumeMatchingCost3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(),
                                                f.r, f.c, f.s);
  // Independently: the same sum in exact steps, rounding every one to float.
  float total = 0.0f;
  for (float t : f.T) {
    const float d = 32768.0f - 8.0f * t;
    total = static_cast<float>(static_cast<double>(total) + 0.5 * static_cast<double>(d * d));
  }
  EXPECT_TRUE(same_bits(want, total)) << want << " vs " << total;
  for (const Kernel& k : kernels()) {
    if (!k.available) continue;
    set_volume_cost_kernel(k.kernel);
    EXPECT_TRUE(same_bits(cost_of(f), want)) << k.name;
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

// A NaN cost is the same NaN whichever path computes it.
TEST(VolumeCostKernels, NaNCostIsOneNaN) {
  TestField f = identity_field(37, 3, 3, 0.0f, 1.0f);
  f.p[1][f.at(5, 1, 1)] = std::numeric_limits<float>::quiet_NaN();
  const float want = VolumeMatchingCost3D_plain(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(),
                                                f.r, f.c, f.s);
  ASSERT_TRUE(std::isnan(want));
  for (const Kernel& k : kernels()) {
    if (!k.available) continue;
    set_volume_cost_kernel(k.kernel);
    EXPECT_TRUE(same_bits(cost_of(f), want)) << k.name;
    EXPECT_EQ(printed("%f", cost_of(f)), printed("%f", want)) << k.name;
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

// The descent's passes give the bits of the steps they stand for, with every
// kernel: the gradient written afresh into arrays holding anything equals
// the gradient added to arrays of +0.0 (also where only -0.0 is added), the
// trial formed with it or with the cost is field - step * gradient, and the
// trial's cost is the cost of that field.  Grids without cubes still get
// their trial and a zero gradient.  (As everywhere, a NaN in the gradient,
// and so in the trial, may come out with another sign or payload.)
TEST(VolumeCostKernels, DescentPassesGiveTheBitsOfTheirSteps) {
  struct Grid {
    int r, c, s;
  } grids[] = {{2, 2, 2}, {17, 3, 2}, {18, 2, 2}, {37, 4, 3}, {40, 2, 4}, {1100, 2, 3}, {1, 3, 3}, {6, 1, 2}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Kernel> all = kernels();
  all.push_back({"plain", VOLUME_COST_PLAIN, true});
  for (const Grid& gr : grids)
    for (int variant = 0; variant < 4; ++variant) {
      // 0: near the identity with nothing prescribed (only -0.0 is added);
      // 1: near the identity; 2: folded cubes; 3: NaN, inf and huge values.
      TestField f = random_field(gr.r, gr.c, gr.s, 7 * gr.r + gr.c + variant, variant == 2 ? 0.6 : 0.02,
                                 variant == 3);
      if (variant == 0)
        for (float& t : f.T) t = 0.0f;
      const std::string what = "grid " + std::to_string(gr.r) + "x" + std::to_string(gr.c) + "x" +
                               std::to_string(gr.s) + " variant " + std::to_string(variant);
      const float step = 0.37f;
      for (const Kernel& k : all) {
        if (!k.available) continue;
        set_volume_cost_kernel(k.kernel);
        const Gradient want = gradient_of(f);
        std::vector<float> trial[3];
        for (int comp = 0; comp < 3; ++comp) {
          trial[comp].resize(f.points());
          for (std::size_t i = 0; i < f.points(); ++i) trial[comp][i] = f.p[comp][i] - step * want.g[comp][i];
        }
        const float want_cost = VolumeMatchingCost3D(trial[0].data(), trial[1].data(), trial[2].data(), f.T.data(),
                                                     f.r, f.c, f.s);
        for (int with_trial = 0; with_trial < 2; ++with_trial) {
          std::vector<float> g[3], t[3];
          for (int comp = 0; comp < 3; ++comp) {
            g[comp].assign(f.points(), with_trial ? nan : -0.0f);
            t[comp].assign(f.points(), nan);
          }
          VolumeMatchingFreshGrads3D(f.p[0].data(), f.p[1].data(), f.p[2].data(), f.T.data(), f.r, f.c, f.s,
                                     g[0].data(), g[1].data(), g[2].data(), step, with_trial ? t[0].data() : nullptr,
                                     with_trial ? t[1].data() : nullptr, with_trial ? t[2].data() : nullptr);
          for (int comp = 0; comp < 3; ++comp)
            for (std::size_t i = 0; i < f.points(); ++i) {
              ASSERT_TRUE(same_value(g[comp][i], want.g[comp][i]))
                  << k.name << " " << what << " gradient component " << comp << " point " << i << ": "
                  << g[comp][i] << " vs " << want.g[comp][i] << (with_trial ? " (with the trial)" : "");
              if (with_trial) {
                ASSERT_TRUE(same_value(t[comp][i], trial[comp][i]))
                    << k.name << " " << what << " trial component " << comp << " point " << i;
              }
            }
        }
        std::vector<float> t[3];
        for (auto& comp : t) comp.assign(f.points(), nan);
        const float got_cost = VolumeMatchingTrialCost3D(
            f.p[0].data(), f.p[1].data(), f.p[2].data(), want.g[0].data(), want.g[1].data(), want.g[2].data(), step,
            t[0].data(), t[1].data(), t[2].data(), f.T.data(), f.r, f.c, f.s);
        EXPECT_TRUE(same_bits(got_cost, want_cost)) << k.name << " " << what;
        for (int comp = 0; comp < 3; ++comp)
          for (std::size_t i = 0; i < f.points(); ++i)
            ASSERT_TRUE(same_bits(t[comp][i], trial[comp][i]))
                << k.name << " " << what << " trial of the cost, component " << comp << " point " << i;
      }
      set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
    }
}

/*
 * Checks the wavelet code: a global filter bank filled by select_filter, periodic one-level
 * analysis and synthesis on signal segments and on 3-D sub-boxes, the Haar corner transforms, the
 * undecimated steps, and allocation failures. select_filter writes globals that every later step
 * reads, so each test selects its own order first; set_wavelet_kernel is also global, and the
 * tests put it back to WAVELET_KERNEL_AUTOMATIC. Expected values come from hand calculation, from
 * the definitions, from fixture cases of PyWavelets' periodised transform, and from the 1-D step
 * applied along each axis. Tests that need an empty bank or a memory cap run in a fresh process.
 */
#include "imaging/features/wavelet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/features/internal/daubechies_taps.h"
#include "imaging/features/internal/wavelet_kernels.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/imaging/features/fixtures/wavelet_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/memory_limit.h"

namespace {

// Every test selects the filter it needs, so the order of tests does not matter.

// ---- the filter bank ------------------------------------------------------------------

TEST(FilterBank, InvalidOrdersEndWithStatus255) {
  // Orders outside the table make select_filter end the process with status 255. The anchored
  // pattern requires exactly the message, ending in a bell character and a newline.
  for (int order : {0, 11, -3}) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          select_filter(order);
        },
        testing::ExitedWithCode(255), "^This is an invalid choice\\.\\.\\.\a\n$")
        << order;
  }
}

TEST(FilterBank, FirstTwoOrdersHoldTheListedTaps) {
  // Order 1 is Haar: two taps of 1/sqrt(2), with both peak positions at 1.
  select_filter(1);
  ASSERT_EQ(dwt_filter_length, 2);
  EXPECT_EQ(dwt_h[0], 0.70710677f);
  EXPECT_EQ(dwt_h[1], 0.70710677f);
  EXPECT_EQ(peak_pos_h, 1);
  EXPECT_EQ(peak_pos_g, 1);
  select_filter(2);
  ASSERT_EQ(dwt_filter_length, 4);
  // The order-2 taps in their stored order; the three derived filters are then checked against the
  // relations in the comment below.
  const float expected[4] = {-0.12940952f, 0.22414386f, 0.8365163f, 0.4829629f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dwt_h[k], expected[k]) << k;
  // g[L-1-i] = (-1)^i h[i]; hi reverses h; gi[i] = (-1)^i h[i].
  const float g[4] = {-0.4829629f, 0.8365163f, -0.22414386f, -0.12940952f};
  const float hi[4] = {0.4829629f, 0.8365163f, 0.22414386f, -0.12940952f};
  const float gi[4] = {-0.12940952f, -0.22414386f, 0.8365163f, -0.4829629f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dwt_g[k], g[k]) << k;
    EXPECT_EQ(dwt_hi[k], hi[k]) << k;
    EXPECT_EQ(dwt_gi[k], gi[k]) << k;
  }
  EXPECT_EQ(peak_pos_h, 2);
  EXPECT_EQ(peak_pos_g, 1);
}

TEST(FilterBank, PeakPositionsFollowTheOrder) {
  const int h[10] = {1, 2, 4, 6, 7, 9, 11, 13, 14, 16};
  const int g[10] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  // Every order has 2 * order taps, and both of its peak positions are compared with the tables
  // above.
  for (int order = 1; order <= 10; ++order) {
    select_filter(order);
    EXPECT_EQ(dwt_filter_length, 2 * order);
    EXPECT_EQ(peak_pos_h, h[order - 1]) << order;
    EXPECT_EQ(peak_pos_g, g[order - 1]) << order;
  }
}

// Sum sqrt(2), orthonormal under even shifts, and `order` vanishing moments
// of the high-pass filter, each within a tolerance relative to the size of
// the terms (the ninth moment of the float taps of order 10 is about 5).
TEST(FilterBank, EveryOrderIsAnOrthonormalDaubechiesFilter) {
  for (int order = 1; order <= kDaubechiesMaxOrder; ++order) {
    const int L = 2 * order;
    // The checks read kDaubechiesTaps directly, so they test the stored table and need no selected
    // bank.
    const float* h = kDaubechiesTaps[order - 1];
    double sum = 0.0;
    for (int k = 0; k < L; ++k) sum += h[k];
    EXPECT_NEAR(sum, std::sqrt(2.0), 1e-6) << order;
    for (int shift = 0; shift < L; shift += 2) {
      double dot = 0.0;
      // This is orthonormality under even shifts. For order 1, shift 0 gives 0.5 + 0.5 = 1, and no
      // other even shift fits within two taps.
      for (int k = 0; k + shift < L; ++k) dot += static_cast<double>(h[k]) * h[k + shift];
      EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-6) << order << " shift " << shift;
    }
    for (int m = 0; m < order; ++m) {
      double moment = 0.0, scale = 0.0;
      for (int k = 0; k < L; ++k) {
        // The high-pass filter is h with alternating signs, so its m-th moment is the sum of
        // (-1)^k k^m h[k]. For order 1 and m = 0 that is 0.7071 - 0.7071 = 0.
        const double term = std::pow(k, m) * ((k % 2 == 0) ? 1.0 : -1.0) * h[k];
        moment += term;
        scale += std::fabs(term);
      }
      // The bound scales with the sum of |terms|, because k^m makes the high moments large in
      // magnitude.
      EXPECT_LT(std::fabs(moment), 1e-6 * scale) << order << " moment " << m;
    }
    // Each row is padded with zeros after its 2 * order taps, up to the length of the longest
    // order.
    for (int k = L; k < 2 * kDaubechiesMaxOrder; ++k) EXPECT_EQ(h[k], 0.0f);
  }
}

TEST(FilterBank, ReselectingReplacesTheBank) {
  // After order 10, order 1 must leave no trace of it: the Haar low value of (1, 2) is 3 / sqrt(2)
  // = 2.1213203.
  select_filter(10);
  select_filter(1);
  EXPECT_EQ(dwt_filter_length, 2);
  struct signal* s = signal_of({1, 2, 3, 4});
  wt_1d_same(s, 0, 4);
  EXPECT_FLOAT_EQ(s->data[0], 2.1213203f);
  free_signal(s);
}

// ---- periodic 1-D steps --------------------------------------------------------------------

TEST(PeriodicSteps, HaarExample) {
  select_filter(1);
  struct signal* s = signal_of({1, 2, 3, 4});
  // Analysis puts the low band in the first half, (1 + 2) and (3 + 4) times 1/sqrt(2). The high
  // band goes in the second half, where each pair differs by 1 and so gives magnitude 1/sqrt(2).
  wt_1d_same(s, 0, 4);
  // 0.70710677 * 4 + 0.70710677 * 3 rounds to 4.949747, an ulp from the
  // correctly rounded 4.9497476.
  const float expected[4] = {2.1213203f, 4.9497476f, -0.70710677f, -0.70710677f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->data[i], expected[i], 1e-6) << i;
  // Synthesis after analysis returns the segment rotated right by one: element i holds x[i - 1],
  // so x[n - 1] = 4 comes round to the front.
  iwt_1d_same(s, 0, 4);
  const float delayed[4] = {4, 1, 2, 3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->data[i], delayed[i], 1e-6) << i;
  free_signal(s);
}

TEST(PeriodicSteps, Db2Example) {
  select_filter(2);
  struct signal* s = signal_of({1, 2, 3, 4, 5, 6, 7, 8});
  // A linear ramp has no high-band content except where the periodic extension wraps from 8 back
  // to 1, which gives the single nonzero value -2.82843.
  wt_1d_same(s, 0, 8);
  EXPECT_NEAR(s->data[0], 10.0382f, 1e-4);
  const float high[4] = {-2.82843f, 0, 0, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->data[4 + i], high[i], 1e-5) << i;
  iwt_1d_same(s, 0, 8);
  // Order 2 delays by two samples, so 7 and 8 come round to the front.
  const float delayed[8] = {7, 8, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(s->data[i], delayed[i], 1e-5) << i;
  free_signal(s);
}

TEST(PeriodicSteps, OnlyTheSegmentChanges) {
  select_filter(1);
  // Elements 0 and 5 lie outside the half-open segment [1, 5) and must keep their 9s. Inside, (1,
  // 2, 3, 4) behaves as in the Haar example, so after the round trip element 1 holds 4.
  struct signal* s = signal_of({9, 1, 2, 3, 4, 9});
  wt_1d_same(s, 1, 5);
  EXPECT_EQ(s->data[0], 9.0f);
  EXPECT_EQ(s->data[5], 9.0f);
  EXPECT_FLOAT_EQ(s->data[1], 2.1213203f);
  EXPECT_FLOAT_EQ(s->data[4], -0.70710677f);
  iwt_1d_same(s, 1, 5);
  EXPECT_EQ(s->data[0], 9.0f);
  EXPECT_EQ(s->data[5], 9.0f);
  EXPECT_NEAR(s->data[1], 4.0f, 1e-6);
  free_signal(s);
}

TEST(PeriodicSteps, OddLengthZeroesTheLastElement) {
  select_filter(1);
  struct signal* s = signal_of({1, 2, 3, 4, 5});
  wt_1d_same(s, 0, 5);
  // With n = 5 only two output pairs fit, and the last element is set to 0.
  EXPECT_EQ(s->data[4], 0.0f);
  // h = 2 output pairs; the extension starts one sample later for odd n.
  EXPECT_FLOAT_EQ(s->data[0], (1.0f + 2.0f) * 0.70710677f);
  free_signal(s);
}

TEST(PeriodicSteps, SegmentsOfLengthOneAreZeroed) {
  // Both a two-tap and an eight-tap filter are tried. A segment of one sample is zeroed whatever
  // the filter length, and an empty segment (begin equal to end) leaves the signal alone.
  for (int order : {1, 4}) {
    select_filter(order);
    struct signal* s = signal_of({5, 7});
    wt_1d_same(s, 0, 1);
    EXPECT_EQ(values_of(s), (std::vector<float>{0, 7}));
    s->data[0] = 5;
    iwt_1d_same(s, 1, 2);
    EXPECT_EQ(values_of(s), (std::vector<float>{5, 0}));
    wt_1d_same(s, 1, 1);  // empty segment: nothing happens
    EXPECT_EQ(values_of(s), (std::vector<float>{5, 0}));
    free_signal(s);
  }
}

// Both steps against PyWavelets' periodised transform, for every order, on
// a long segment and on one shorter than most filters.
TEST(PeriodicSteps, MatchPeriodisedDwtOfEveryOrder) {
  // Each fixture case gives an order and an input with its expected analysis, plus band values
  // with their expected synthesis.
  for (const PeriodicDwtCase& c : periodic_dwt_cases()) {
    select_filter(c.order);
    const int n = static_cast<int>(c.input.size());
    double scale = 0.0;
    // The tolerance is relative to the sum of |input|, because float rounding grows with the
    // magnitude of the values.
    for (float v : c.input) scale += std::fabs(v);
    struct signal* s = signal_of(c.input);
    wt_1d_same(s, 0, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s->data[i], c.analysis[i], 2e-6 * scale) << c.order << " n " << n << " i " << i;
    free_signal(s);

    s = signal_of(c.bands);
    scale = 0.0;
    for (float v : c.bands) scale += std::fabs(v);
    iwt_1d_same(s, 0, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s->data[i], c.synthesis[i], 2e-6 * scale) << c.order << " n " << n << " i " << i;
    free_signal(s);
  }
}

// Analysis then synthesis delays the segment by one sample (L = 2, 6, 10,
// 14, 18) or two (L = 4, 8, 12, 16, 20); short and long segments.
TEST(PeriodicSteps, RoundTripDelaysBySampleOrTwo) {
  for (int order = 1; order <= 10; ++order) {
    select_filter(order);
    // n = 4 * order + 4 keeps the segment just over twice the filter length; 1000 covers a long
    // segment.
    for (int n : {2 * (2 * order) + 4, 1000}) {
      std::vector<float> x(n);
      // The values (7 i mod 11) - 3 run from -3 to 7 with period 11, so a wrong delay or wrap
      // shows up as a mismatch.
      for (int i = 0; i < n; ++i) x[i] = static_cast<float>((i * 7) % 11) - 3.0f;
      struct signal* s = signal_of(x);
      wt_1d_same(s, 0, n);
      iwt_1d_same(s, 0, n);
      // Odd orders delay by 1 and even orders by 2; element i then holds x[i - delay], wrapped
      // into the segment.
      const int delay = (order % 2 == 1) ? 1 : 2;
      for (int i = 0; i < n; ++i) ASSERT_NEAR(s->data[i], x[(i - delay + n) % n], 2e-5) << order << " " << i;
      free_signal(s);
    }
  }
}

// ---- the 3-D periodic steps ------------------------------------------------------------------

dbox* ramp_box(int X, int Y, int Z) {
  // Integer values from -4 to 8 change along every axis, so a wrong axis or index shows up; all of
  // them are exact in float.
  return dbox_of(X, Y, Z, [](int x, int y, int z) { return (x * 3 + y * 5 + z * 7) % 13 - 4; });
}

// The separable step equals the 1-D step on every line, x then y then z,
// inside the sub-box only, bit for bit: boxes whose x extent fills whole
// blocks of eight lines, leaves some over, or is narrower than a block, with
// odd lengths and lines shorter than the filter.
TEST(PeriodicSteps3d, AreTheOneDimensionalStepsAlongEachAxis) {
  struct Case {
    // The order, then the volume sizes, then the half-open sub-box ranges on each axis.
    int order, X, Y, Z, x0, x1, y0, y1, z0, z1;
  };
  const std::vector<Case> cases = {{3, 10, 9, 11, 1, 9, 0, 9, 2, 10},
                                   {2, 22, 7, 6, 2, 21, 0, 7, 0, 6},
                                   {1, 5, 4, 9, 0, 5, 1, 3, 0, 9},
                                   {6, 17, 6, 10, 0, 17, 0, 6, 1, 8},
                                   {4, 9, 19, 5, 0, 9, 1, 18, 0, 5}};
  for (const Case& c : cases)
    for (bool inverse : {false, true}) {
      select_filter(c.order);
      dbox* ref = ramp_box(c.X, c.Y, c.Z);
      auto step = inverse ? iwt_1d_same : wt_1d_same;
      // One scratch line of X + Y + Z floats is long enough for any axis.
      struct signal* line = new_signal(c.X + c.Y + c.Z);
      const int nx = c.x1 - c.x0, ny = c.y1 - c.y0, nz = c.z1 - c.z0;
      // The reference applies the 1-D step in place to every x line, then every y line, then every
      // z line of the sub-box. Bit-for-bit equality holds only if the 3-D step keeps this order
      // and the same arithmetic.
      for (int z = c.z0; z < c.z1; ++z)
        for (int y = c.y0; y < c.y1; ++y) {
          for (int i = 0; i < nx; ++i) line->data[i] = ref->data[z][y][c.x0 + i];
          step(line, 0, nx);
          for (int i = 0; i < nx; ++i) ref->data[z][y][c.x0 + i] = line->data[i];
        }
      for (int z = c.z0; z < c.z1; ++z)
        for (int x = c.x0; x < c.x1; ++x) {
          for (int i = 0; i < ny; ++i) line->data[i] = ref->data[z][c.y0 + i][x];
          step(line, 0, ny);
          for (int i = 0; i < ny; ++i) ref->data[z][c.y0 + i][x] = line->data[i];
        }
      for (int y = c.y0; y < c.y1; ++y)
        for (int x = c.x0; x < c.x1; ++x) {
          for (int i = 0; i < nz; ++i) line->data[i] = ref->data[c.z0 + i][y][x];
          step(line, 0, nz);
          for (int i = 0; i < nz; ++i) ref->data[c.z0 + i][y][x] = line->data[i];
        }
      // Both code paths of the eight-line blocks.
      for (WaveletKernel k : {WAVELET_KERNEL_BASELINE, WAVELET_KERNEL_AVX}) {
        // Asking for AVX on a processor without it gives the baseline code (see the next test), so
        // on such a machine both runs take the baseline path.
        set_wavelet_kernel(k);
        dbox* d = ramp_box(c.X, c.Y, c.Z);
        (inverse ? iwt_3d_same : wt_3d_same)(d, c.x0, c.x1, c.y0, c.y1, c.z0, c.z1);
        // same_bits requires identical values with no tolerance, for both the forward and the
        // inverse step.
        EXPECT_TRUE(same_bits(d, ref)) << "order " << c.order << " X " << c.X << (inverse ? " inverse" : "")
                                       << (k == WAVELET_KERNEL_BASELINE ? " baseline code" : " AVX code");
        free_dbox(d);
      }
      // The kernel choice is global, so it is put back to automatic before the next case.
      set_wavelet_kernel(WAVELET_KERNEL_AUTOMATIC);
      free_signal(line);
      free_dbox(ref);
    }
}

TEST(PeriodicSteps3d, CodeChoiceTakesEffectAndDefaultsToTheProcessor) {
  // __builtin_cpu_supports queries the running processor. Automatic selection must pick AVX
  // exactly when the processor has it, and an AVX request must fall back to baseline otherwise.
  const bool avx = __builtin_cpu_supports("avx");
  EXPECT_EQ(wavelet_kernel_in_use(), avx ? WAVELET_KERNEL_AVX : WAVELET_KERNEL_BASELINE);
  set_wavelet_kernel(WAVELET_KERNEL_BASELINE);
  EXPECT_EQ(wavelet_kernel_in_use(), WAVELET_KERNEL_BASELINE);
  set_wavelet_kernel(WAVELET_KERNEL_AVX);
  EXPECT_EQ(wavelet_kernel_in_use(), avx ? WAVELET_KERNEL_AVX : WAVELET_KERNEL_BASELINE);
  set_wavelet_kernel(WAVELET_KERNEL_AUTOMATIC);
}

// ---- 3-D Haar transforms ----------------------------------------------------------------------

TEST(HaarTransforms, TwoCubeOfOnes) {
  dbox* d = new_dbox(2, 2, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) d->data[z][y][x] = 1.0f;
  // Eight ones give a low band of 8 times 1/(2 sqrt 2) = 2.828427, and every detail band is 0.
  wt_3d_base_same(d, 0, 2, 0, 2, 0, 2);
  EXPECT_FLOAT_EQ(d->data[0][0][0], 2.828427f);
  // i runs over the other seven voxels of the 2-cube, read as z = i / 4, y = (i / 2) % 2, x = i %
  // 2.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(d->data[i / 4][(i / 2) % 2][i % 2], 0.0f) << i;
  iwt_3d_base_same(d, 0, 2, 0, 2, 0, 2);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(d->data[i / 4][(i / 2) % 2][i % 2], 1.0f, 1e-6) << i;
  free_dbox(d);
}

// Bands against the definition: band (bx, by, bz) at (u, v, w) is the sum
// over the 2x2x2 block of +-v (the sign of the odd element minus the even
// one along each high axis) times 1/(2 sqrt 2).
TEST(HaarTransforms, SubBoxBandsAndInverse) {
  const int X = 7, Y = 6, Z = 6;
  // The sub-box covers x and y from 1 to 4 and z from 0 to 3 of a 7 x 6 x 6 volume, which leaves
  // untouched voxels on several sides.
  const int x0 = 1, y0 = 1, z0 = 0;  // box 4 x 4 x 4 at (1, 1, 0)
  dbox* d = ramp_box(X, Y, Z);
  dbox* orig = ramp_box(X, Y, Z);
  wt_3d_base_same(d, x0, x0 + 4, y0, y0 + 4, z0, z0 + 4);
  // Each band fills a 2 x 2 x 2 octant of the box. Band (bx, by, bz) at (u, v, w) sits at offset
  // (2 bx + u, 2 by + v, 2 bz + w) and comes from the source block that starts at (2u, 2v, 2w).
  for (int bz = 0; bz < 2; ++bz)
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx)
        for (int w = 0; w < 2; ++w)
          for (int v = 0; v < 2; ++v)
            for (int u = 0; u < 2; ++u) {
              double sum = 0.0;
              for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 2; ++j)
                  for (int i = 0; i < 2; ++i) {
                    // Along a high axis the element with index 0 is subtracted; band (1, 0, 0),
                    // for example, sums the x-odd minus x-even differences.
                    const int sign = (bx && !i ? -1 : 1) * (by && !j ? -1 : 1) * (bz && !k ? -1 : 1);
                    sum += sign * orig->data[z0 + 2 * w + k][y0 + 2 * v + j][x0 + 2 * u + i];
                  }
              EXPECT_NEAR(d->data[z0 + 2 * bz + w][y0 + 2 * by + v][x0 + 2 * bx + u], sum / std::sqrt(8.0), 1e-5);
            }
  // Outside the box nothing changed.
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y) {
      // Columns x = 0 and x = 5 lie outside [1, 5) in x. Row y = 0 lies outside [1, 5) in y and is
      // sampled at x = y % X.
      EXPECT_EQ(d->data[z][y][0], orig->data[z][y][0]);
      EXPECT_EQ(d->data[z][y][5], orig->data[z][y][5]);
      EXPECT_EQ(d->data[z][0][y % X], orig->data[z][0][y % X]);
    }
  // The inverse must restore every voxel in place, without the delay that the periodic round trip
  // has.
  iwt_3d_base_same(d, x0, x0 + 4, y0, y0 + 4, z0, z0 + 4);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) EXPECT_NEAR(d->data[z][y][x], orig->data[z][y][x], 1e-5);
  free_dbox(d);
  free_dbox(orig);
}

TEST(HaarTransforms, OddLengthZeroesTheLastPosition) {
  // A length of 3 along x leaves one unpaired sample, so x = 2 becomes 0 in every row.
  dbox* d = ramp_box(3, 2, 2);
  wt_3d_base_same(d, 0, 3, 0, 2, 0, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(d->data[z][y][2], 0.0f);
  free_dbox(d);
}

TEST(HaarTransforms, Db2VariantSelectsOrderTwo) {
  // Order 5 is selected first. The db2 variant must switch the bank to order 2, so the reference
  // then runs with that same bank.
  select_filter(5);
  dbox* d = ramp_box(4, 4, 4);
  dbox* ref = ramp_box(4, 4, 4);
  wt_3d_base_same_db2(d, 0, 4, 0, 4, 0, 4);
  wt_3d_base_same(ref, 0, 4, 0, 4, 0, 4);
  EXPECT_EQ(dwt_filter_length, 4);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(d->data[z][y][x], ref->data[z][y][x]);
  free_dbox(d);
  free_dbox(ref);
}

// wt_3d_base gives the four bands the attribute vectors read exactly as the
// full transform, and leaves the x >= 2, y >= 2 columns untouched by the z pass.
TEST(HaarTransforms, CornerTransformComputesFourBands) {
  dbox* d = ramp_box(6, 5, 5);
  dbox* full = ramp_box(6, 5, 5);
  dbox* xy = ramp_box(6, 5, 5);
  // wt_3d_base works on the 4 x 4 x 4 corner at the origin of a 6 x 5 x 5 volume.
  wt_3d_base(d, 4, 4, 4);
  wt_3d_base_same(full, 0, 4, 0, 4, 0, 4);
  // The x and y passes alone, by hand.
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y) {
      // The hand passes use unscaled pair sums and odd-minus-even differences, first along x and
      // then along y.
      float r[4];
      for (int k = 0; k < 2; ++k) {
        r[k] = xy->data[z][y][2 * k] + xy->data[z][y][2 * k + 1];
        r[2 + k] = xy->data[z][y][2 * k + 1] - xy->data[z][y][2 * k];
      }
      for (int x = 0; x < 4; ++x) xy->data[z][y][x] = r[x];
    }
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x) {
      float r[4];
      for (int k = 0; k < 2; ++k) {
        r[k] = xy->data[z][2 * k][x] + xy->data[z][2 * k + 1][x];
        r[2 + k] = xy->data[z][2 * k + 1][x] - xy->data[z][2 * k][x];
      }
      for (int y = 0; y < 4; ++y) xy->data[z][y][x] = r[y];
    }
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // These four are the bands the attribute vectors read, and they must equal the scaled full
        // transform; every other position is compared with the unscaled hand passes.
        const bool lll = x < 2 && y < 2 && z < 2, llh = x < 2 && y < 2 && z >= 2;
        const bool hll = x >= 2 && y < 2 && z < 2, lhl = x < 2 && y >= 2 && z < 2;
        if (lll || llh || hll || lhl) {
          EXPECT_EQ(d->data[z][y][x], full->data[z][y][x]) << x << y << z;
        } else {
          // Columns with x and y high, and the high z half of the HL and LH
          // columns, keep their x-y pass values.
          EXPECT_EQ(d->data[z][y][x], xy->data[z][y][x]) << x << y << z;
        }
      }
  // Outside the corner region nothing changed.
  dbox* orig = ramp_box(6, 5, 5);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        if (x >= 4 || y >= 4 || z >= 4) {
          EXPECT_EQ(d->data[z][y][x], orig->data[z][y][x]);
        }
  free_dbox(orig);
  free_dbox(d);
  free_dbox(full);
  free_dbox(xy);
}

// ---- no filter selected -----------------------------------------------------------------------
// Runs in a fresh process so that the bank starts empty.

TEST(PeriodicSteps, NoFilterSelectedZeroesTheSegment) {
  // A fresh process gives a bank that select_filter has never filled.
  const DeathTestsInFreshProcess fresh;
  // Exit status 2 means the bank was not empty, and 3 that some value survived. Together the two
  // 1-D calls cover all four elements of s.
  EXPECT_EXIT(
      {
        if (dwt_filter_length != 0) std::exit(2);
        struct signal* s = signal_of({1, 2, 3, 4});
        wt_1d_same(s, 0, 2);
        iwt_1d_same(s, 2, 4);
        dbox* d = ramp_box(9, 9, 9);
        wt_3d_same(d, 0, 9, 0, 9, 0, 9);
        bool zero = true;
        for (int z = 0; z < 9; ++z)
          for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) zero = zero && d->data[z][y][x] == 0.0f;
        std::exit(s->data[0] == 0 && s->data[1] == 0 && s->data[2] == 0 && s->data[3] == 0 && zero ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// ---- undecimated steps --------------------------------------------------------------------

TEST(UndecimatedSteps, SpacingZeroScalesBySqrtTwo) {
  struct signal* s = signal_of({1, -2, 3.5f});
  struct signal* high = signal_of({7, 7, 7, 7});
  // With spacing 0 both neighbours are the sample itself, so low = c (x + x/2 + x/2) = sqrt(2) x
  // and high = c (x/2 - x/2) = 0. Only the first s->n = 3 elements of high are written, so its
  // fourth keeps its 7.
  wt_1d_same_no_downsampling(s, high, 0);
  EXPECT_EQ(values_of(s), (std::vector<float>{static_cast<float>(1.41421356237310),
                                                static_cast<float>(-2 * 1.41421356237310),
                                                static_cast<float>(3.5 * 1.41421356237310)}));
  EXPECT_EQ(values_of(high), (std::vector<float>{0, 0, 0, 7}));
  free_signal(s);
  free_signal(high);
}

TEST(UndecimatedSteps, NeighboursClampAtTheEnds) {
  const double c = 0.70710678118655;
  const std::vector<float> x = {1, 2, 4, 8, 16};
  // Spacing 7 clamps both neighbours to the ends, and -1 swaps the left and right neighbours,
  // which flips the sign of high. For a = 1 and i = 0: r = 2, l = 1, low = c * 2.5, high = c *
  // 0.5.
  for (int a : {1, 2, 7, -1}) {
    struct signal* s = signal_of(x);
    struct signal* high = new_signal(5);
    wt_1d_same_no_downsampling(s, high, a);
    for (int i = 0; i < 5; ++i) {
      auto clamp = [](int k) { return k < 0 ? 0 : (k > 4 ? 4 : k); };
      const double r = x[clamp(i + a)], l = x[clamp(i - a)];
      // The expectations are computed in double and cast to float, and must match exactly.
      EXPECT_EQ(s->data[i], static_cast<float>(c * (x[i] + 0.5 * r + 0.5 * l))) << a << " " << i;
      EXPECT_EQ(high->data[i], static_cast<float>(c * (0.5 * r - 0.5 * l))) << a << " " << i;
    }
    free_signal(s);
    free_signal(high);
  }
}

TEST(UndecimatedSteps, ThreeDimensionalStepIsSeparable) {
  // The 3-D step leaves the low band in v after smoothing along x, y and z in turn. It writes into
  // out the magnitude of the three high bands.
  const int X = 5, Y = 4, Z = 3, a = 1;
  dbox* v = ramp_box(X, Y, Z);
  dbox* orig = ramp_box(X, Y, Z);
  dbox* out = new_dbox(X, Y, Z);
  wt_3d_same_no_downsampling(v, out, a);
  // Reference through the 1-D step on gathered lines.
  dbox* low = ramp_box(X, Y, Z);
  dbox* hs[3] = {new_dbox(X, Y, Z), new_dbox(X, Y, Z), new_dbox(X, Y, Z)};
  const int len[3] = {X, Y, Z};
  // Each axis visits the lines that start at coordinate 0 on that axis. The high band is taken
  // from the original volume every time, while the low step is applied to low in turn: x, then y,
  // then z.
  for (int axis = 0; axis < 3; ++axis)
    for (int p = 0; p < Y * Z * X; ++p) {
      const int x = p % X, y = (p / X) % Y, z = p / (X * Y);
      const int pos[3] = {x, y, z};
      if (pos[axis] != 0) continue;
      // at picks element i of the current line on the current axis, and returns a reference so
      // that it serves for both reading and writing.
      auto at = [&](dbox* d, int i) -> float& {
        return axis == 0 ? d->data[z][y][i] : axis == 1 ? d->data[z][i][x] : d->data[i][y][x];
      };
      struct signal* s = new_signal(len[axis]);
      struct signal* h = new_signal(len[axis]);
      for (int i = 0; i < len[axis]; ++i) s->data[i] = at(orig, i);
      wt_1d_same_no_downsampling(s, h, a);
      for (int i = 0; i < len[axis]; ++i) at(hs[axis], i) = h->data[i];
      for (int i = 0; i < len[axis]; ++i) s->data[i] = at(low, i);
      wt_1d_same_no_downsampling(s, h, a);
      for (int i = 0; i < len[axis]; ++i) at(low, i) = s->data[i];
      free_signal(s);
      free_signal(h);
    }
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        EXPECT_EQ(v->data[z][y][x], low->data[z][y][x]);
        const float gx = hs[0]->data[z][y][x], gy = hs[1]->data[z][y][x], gz = hs[2]->data[z][y][x];
        EXPECT_EQ(out->data[z][y][x], std::sqrt(gx * gx + gy * gy + gz * gz));
      }
  for (dbox* d : {v, orig, out, low, hs[0], hs[1], hs[2]}) free_dbox(d);
}

// ---- out of memory --------------------------------------------------------------------------
// In a fresh process whose address space may grow by 8 MiB only, each
// routine meets a line of 2^23 floats whose work buffers cannot be
// allocated, and ends with its message and status 1.

TEST(WaveletMemory, EveryAllocationFailureEndsWithAMessage) {
  // Under AddressSanitizer the limit cannot be applied, so the test is skipped there.
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
  constexpr int kLong = 1 << 23;  // 32 MB of floats: every routine wants at least as much again
  struct Case {
    const char* routine;
    std::function<void(struct signal* s, dbox* row)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wt_1d_same", [](struct signal* s, dbox*) { wt_1d_same(s, 0, s->n); }, "^no mem error, wt_1d\\(\\)\n$"},
      {"wt_3d_same", [](struct signal*, dbox* row) { wt_3d_same(row, 0, kLong, 0, 1, 0, 1); },
       "^no mem error, wt_1d\\(\\)\n$"},
      {"iwt_1d_same", [](struct signal* s, dbox*) { iwt_1d_same(s, 0, s->n); }, "iwt_1d_same"},
      {"iwt_3d_same", [](struct signal*, dbox* row) { iwt_3d_same(row, 0, kLong, 0, 1, 0, 1); }, "iwt_3d_same"},
      {"wt_3d_base_same", [](struct signal*, dbox* row) { wt_3d_base_same(row, 0, kLong, 0, 1, 0, 1); },
       "wt_3d_base_same"},
      {"iwt_3d_base_same", [](struct signal*, dbox* row) { iwt_3d_base_same(row, 0, kLong, 0, 1, 0, 1); },
       "iwt_3d_base_same"},
      {"wt_3d_base", [](struct signal*, dbox* row) { wt_3d_base(row, kLong, 1, 1); }, "wt_3d_base"},
      {"wt_1d_same_no_downsampling",
       [](struct signal* s, dbox* row) {
         struct signal high = {kLong, row->data[0][0]};  // storage of the right length, allocated before the limit
         wt_1d_same_no_downsampling(s, &high, 1);
       },
       "wt_1d_same_no_downsampling"},
      // Its temporary volumes come first and fail in the volume allocator.
      {"wt_3d_same_no_downsampling",
       [](struct signal* s, dbox* row) {
         float* line = s->data;  // an output of row's grid on storage allocated before the limit
         float** plane = &line;
         dbox out = {kLong, 1, 1, &plane};
         wt_3d_same_no_downsampling(row, &out, 1);
       },
       "Falloc3d"},
  };
  // Order 2 gives the filter steps a bank. s and row are allocated here, before the limit applies
  // in the child process.
  select_filter(2);
  struct signal* s = new_signal(kLong);
  dbox* row = new_dbox(kLong, 1, 1);
  for (const Case& c : cases) {
    // Patterns that begin with ^ are used as they are; a bare routine name becomes ^Error : Could
    // not allocate memory: <name>$.
    const std::string pattern =
        c.message[0] == '^' ? c.message : std::string("^Error : Could not allocate memory: ") + c.message + "$";
    // 8 << 20 is 8 MiB. std::_Exit(3) ends a call that returned instead of failing, so its status
    // differs from the expected 1.
    EXPECT_EXIT_WITH_MEMORY_LIMIT(
        8 << 20,
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.call(s, row);
          std::_Exit(3);
        },
        testing::ExitedWithCode(1), pattern)
        << c.routine;
  }
  free_dbox(row);
  free_signal(s);
}

}  // namespace

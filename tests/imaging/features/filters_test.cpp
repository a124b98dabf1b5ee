/*
 * Checks the volume filters against hand-worked numbers and against plain loops:
 * central-difference gradients, Gaussian masks and images, Gaussian smoothing into new or given
 * volumes, sub-sampling, correlation with a mask and the dot product. Smoothing and mask results
 * are compared bit for bit with same_bits under each code path, which on_every_filter_kernel
 * selects in turn and then hands back to the automatic choice. Printed progress is taken with
 * capture_stdout, and fatal refusals are checked with EXPECT_EXIT, which expects exit code 1 and
 * matches the message after REDIRECT_STDOUT_TO_STDERR.
 */
#include "imaging/features/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/features/internal/filter_kernels.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/imaging/features/plain_smoothing.h"
#include "tests/support/capture.h"

namespace {

// Runs body once with each code path of the smoothing and the mask filter
// (the baseline code, then the AVX code where the processor has it), and
// leaves the automatic choice in place.
template <typename Body>
void on_every_filter_kernel(Body&& body) {
  for (FilterKernel k : {FILTER_KERNEL_BASELINE, FILTER_KERNEL_AVX}) {
    SCOPED_TRACE(k == FILTER_KERNEL_BASELINE ? "baseline code" : "AVX code");
    // On a processor without AVX, asking for the AVX code leaves the baseline in use, so there the
    // body runs the baseline twice.
    set_filter_kernel(k);
    body();
  }
  // Later tests, including the check of the default below, expect the processor's own choice to be
  // in effect again.
  set_filter_kernel(FILTER_KERNEL_AUTOMATIC);
}

TEST(FilterKernels, ChoiceTakesEffectAndDefaultsToTheProcessor) {
  // A GCC and Clang builtin that reports at run time whether the processor has AVX.
  const bool avx = __builtin_cpu_supports("avx");
  EXPECT_EQ(filter_kernel_in_use(), avx ? FILTER_KERNEL_AVX : FILTER_KERNEL_BASELINE);
  set_filter_kernel(FILTER_KERNEL_BASELINE);
  EXPECT_EQ(filter_kernel_in_use(), FILTER_KERNEL_BASELINE);
  set_filter_kernel(FILTER_KERNEL_AVX);
  EXPECT_EQ(filter_kernel_in_use(), avx ? FILTER_KERNEL_AVX : FILTER_KERNEL_BASELINE);
  set_filter_kernel(FILTER_KERNEL_AUTOMATIC);
}

// ---- gradients --------------------------------------------------------------------------

TEST(Gradients, RampThroughEveryGradient) {
  const int X = 6, Y = 5, Z = 4;
  // Along x the central difference (v[x+1] - v[x-1]) / 2 of 2x is 2; only interior voxels get it,
  // and every face voxel stays 0.
  dbox* ramp = dbox_of(X, Y, Z, [](int x, int, int) { return 2 * x; });
  // The byte ramp has components 10 along x and 3 along y.
  bbox* bramp = bbox_of(X, Y, Z, [](int x, int y, int) { return 10 * x + 3 * y; });
  dbox* mag = calculate_3d_gradient_dd(ramp);
  dbox* gx = calculate_3d_gradient_eachaxis(ramp, 0);
  dbox* gy = calculate_3d_gradient_eachaxis(ramp, 1);
  dbox* gz = calculate_3d_gradient_eachaxis(ramp, 2);
  // Axis 3 is not one of x, y, z, and the test expects an all-zero result for it.
  dbox* g3 = calculate_3d_gradient_eachaxis(ramp, 3);
  bbox* bmag = calculate_3d_gradient_bbox(bramp);
  vectorbox* vb = calculate_3d_gradient_vector(ramp);
  ASSERT_EQ(vb->D, 3);
  ASSERT_EQ(vb->X, X);
  ASSERT_EQ(vb->Z, Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const bool interior = x > 0 && x < X - 1 && y > 0 && y < Y - 1 && z > 0 && z < Z - 1;
        EXPECT_EQ(mag->data[z][y][x], interior ? 2.0f : 0.0f);
        EXPECT_EQ(gx->data[z][y][x], interior ? 2.0f : 0.0f);
        EXPECT_EQ(gy->data[z][y][x], 0.0f);
        EXPECT_EQ(gz->data[z][y][x], 0.0f);
        EXPECT_EQ(g3->data[z][y][x], 0.0f);
        // sqrt(10^2 + 3^2) = 10.44 rounds to 10.
        EXPECT_EQ(bmag->data[z][y][x], interior ? 10 : 0);
        EXPECT_EQ(vb->vec[z][y][x][0], interior ? 2.0f : 0.0f);
        EXPECT_EQ(vb->vec[z][y][x][1], 0.0f);
        EXPECT_EQ(vb->vec[z][y][x][2], 0.0f);
        // map1 holds the rounded magnitude as a byte, here 2; map2 stays 0 for this ramp.
        EXPECT_EQ(vb->map1[z][y][x], interior ? 2 : 0);
        EXPECT_EQ(vb->map2[z][y][x], 0);
      }
  free_vectorbox(vb);
  for (dbox* d : {ramp, mag, gx, gy, gz, g3}) free_dbox(d);
  free_bbox(bramp);
  free_bbox(bmag);
}

TEST(Gradients, MagnitudeAndRounding) {
  // One interior voxel: gx = (8 - 2)/2 = 3, gy = (5 - 1)/2 = 2, gz = (1 - 0)/2 = 0.5.
  dbox* d = new_dbox(3, 3, 3);
  bbox* b = new_bbox(3, 3, 3);
  // {x, y, z, value} of the six neighbours of (1, 1, 1).
  const int values[6][4] = {{0, 1, 1, 2}, {2, 1, 1, 8}, {1, 0, 1, 1}, {1, 2, 1, 5}, {1, 1, 0, 0}, {1, 1, 2, 1}};
  for (const auto& v : values) {
    d->data[v[2]][v[1]][v[0]] = static_cast<float>(v[3]);
    b->data[v[2]][v[1]][v[0]] = static_cast<unsigned char>(v[3]);
  }
  dbox* mag = calculate_3d_gradient_dd(d);
  bbox* bmag = calculate_3d_gradient_bbox(b);
  // Exact equality holds only if the magnitude is computed in single precision as sqrt(3^2 + 2^2 +
  // 0.5^2) = sqrt(13.25).
  EXPECT_EQ(mag->data[1][1][1], std::sqrt(9.0f + 4.0f + 0.25f));
  EXPECT_EQ(bmag->data[1][1][1], 4);  // 3.64 rounds to 4
  free_dbox(mag);
  free_bbox(bmag);
  // Steepest byte gradient: 255 on one side of every axis, 0 on the other.
  b->data[1][1][2] = b->data[1][2][1] = b->data[2][1][1] = 255;
  b->data[1][1][0] = b->data[1][0][1] = b->data[0][1][1] = 0;
  bmag = calculate_3d_gradient_bbox(b);
  EXPECT_EQ(bmag->data[1][1][1], 221);
  free_bbox(bmag);
  free_bbox(b);
  free_dbox(d);
}

// The byte map keeps the low eight bits of the rounded magnitude; NaN gives 0.
TEST(Gradients, VectorMapOfLargeAndNaNMagnitudes) {
  dbox* d = new_dbox(3, 3, 4);
  // The neighbour at x = 2 has 600.6 and the one at x = 0 has 0, so (600.6 - 0) / 2 = 300.3; 300
  // mod 256 = 44.
  d->data[1][1][2] = 600.6f;  // gx = 300.3 at (1, 1, 1): rounds to 300, stored as 44
  // Voxel z = 3 is the upper z neighbour of (1, 1, 2), so that voxel's gz is NaN.
  d->data[3][1][1] = NAN;     // gz is NaN at (1, 1, 2)
  vectorbox* vb = calculate_3d_gradient_vector(d);
  EXPECT_EQ(vb->vec[1][1][1][0], 300.3f);
  EXPECT_EQ(vb->map1[1][1][1], 300 % 256);
  EXPECT_TRUE(std::isnan(vb->vec[2][1][1][2]));
  EXPECT_EQ(vb->map1[2][1][1], 0);
  free_vectorbox(vb);
  free_dbox(d);
}

TEST(Gradients, ThinVolumesHaveNoInterior) {
  // A depth of two voxels along y (or x for the bytes) leaves no index strictly between the faces,
  // so every output voxel is a border voxel.
  dbox* d = dbox_of(5, 2, 5, [](int x, int y, int z) { return x * x + y + z * z; });
  bbox* b = bbox_of(2, 5, 5, [](int x, int y, int z) { return x * 40 + y * 30 + z; });
  dbox* mag = calculate_3d_gradient_dd(d);
  dbox* gx = calculate_3d_gradient_eachaxis(d, 0);
  bbox* bmag = calculate_3d_gradient_bbox(b);
  dbox* zero = new_dbox(5, 2, 5);
  EXPECT_TRUE(same_bits(mag, zero));
  EXPECT_TRUE(same_bits(gx, zero));
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(bmag->data[z][y][x], 0);
  for (dbox* v : {d, mag, gx, zero}) free_dbox(v);
  free_bbox(b);
  free_bbox(bmag);
}

// ---- Gaussian kernels and images ----------------------------------------------------------

// Each axis has its own odd length, centre and spacing; away from the centre
// a voxel is the product of the three axis weights, and the centre carries
// the correction that makes the mask sum to 1.
TEST(GaussianMask, AxisLengthsWeightsAndCentreCorrection) {
  struct Case {
    float sigma, s[3];
    int n[3];
  };
  // Each case gives sigma, the x, y, z spacings, and the axis lengths expected for them; a wider
  // spacing gives a shorter axis.
  for (const Case& c : std::vector<Case>{{1, {1, 1, 1}, {7, 7, 7}}, {1, {0.5f, 1, 2}, {13, 7, 5}}, {0.7f, {1, 3, 1}, {5, 3, 5}}}) {
    dbox* m = generate_3d_gaussian_mask(c.sigma, c.s[0], c.s[1], c.s[2]);
    ASSERT_EQ(m->x, c.n[0]);
    ASSERT_EQ(m->y, c.n[1]);
    ASSERT_EQ(m->z, c.n[2]);
    // The one-axis normal density 1/(sqrt(2 pi) sigma) exp(-d^2 / 2 sigma^2), where d is the
    // offset from the axis centre times that axis's spacing.
    auto w = [&](int axis, int i) {
      const double d = (i - c.n[axis] / 2) * static_cast<double>(c.s[axis]);
      return 0.3989423 / c.sigma * std::exp(-d * d / (2.0 * c.sigma * c.sigma));
    };
    float total = 0.0f;
    for (int z = 0; z < m->z; ++z)
      for (int y = 0; y < m->y; ++y)
        for (int x = 0; x < m->x; ++x) {
          total += m->data[z][y][x];
          // The centre is skipped here because its value is checked against the correction below.
          if (x == m->x / 2 && y == m->y / 2 && z == m->z / 2) continue;
          const double expected = w(2, z) * w(1, y) * w(0, x);
          EXPECT_NEAR(m->data[z][y][x], expected, 1e-6 * expected) << x << y << z;
        }
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    const double centre = w(2, m->z / 2) * w(1, m->y / 2) * w(0, m->x / 2);
    const float rest = total - m->data[m->z / 2][m->y / 2][m->x / 2];
    EXPECT_NEAR(m->data[m->z / 2][m->y / 2][m->x / 2], 1.0 - rest, 1e-6);
    // The corrected centre must differ clearly from the plain product, so a mask that only
    // happened to sum near 1 would fail.
    EXPECT_GT(std::fabs(m->data[m->z / 2][m->y / 2][m->x / 2] - centre), 1e-4);
    free_dbox(m);
  }
}

TEST(GaussianMask, RefusesNonPositiveSigmaOrSpacing) {
  // Zero and negative sigma, zero and negative spacing, and a NaN spacing each end the process.
  const float cases[][4] = {{0, 1, 1, 1}, {-1, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, -2, 1}, {1, 1, 1, NAN}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          generate_3d_gaussian_mask(c[0], c[1], c[2], c[3]);
        },
        testing::ExitedWithCode(1), "^generate_3d_gaussian_mask\\(\\): sigma and voxel spacings must be positive\n$");
  }
}

TEST(GaussianImage, PeakOneAtTheCentreAnywhere) {
  dbox* v = new_dbox(6, 5, 4);
  // Centre (2, 1, 3), sigma 1.5, spacings 1, 2 and 0.5; the weights are not normalised, so the
  // centre voxel is exactly 1.
  generate_3d_gaussian_image(v, 2, 1, 3, 1.5f, 1, 2, 0.5f);
  auto w = [](int d, double s) { return std::exp(-(d * s) * (d * s) / (2.0 * 1.5 * 1.5)); };
  EXPECT_EQ(v->data[3][1][2], 1.0f);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_NEAR(v->data[z][y][x], w(z - 3, 0.5) * w(y - 1, 2) * w(x - 2, 1), 1e-7) << x << y << z;
  // A centre outside the volume.
  generate_3d_gaussian_image(v, -4, 10, 3, 2.0f, 1, 1, 1);
  const double e = std::exp(-(16.0 + 81.0) / 8.0);
  EXPECT_NEAR(v->data[3][1][0], e, 1e-9);
  // A zero sigma ends the process.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_3d_gaussian_image(v, 0, 0, 0, 0.0f, 1, 1, 1);
      },
      testing::ExitedWithCode(1), "^generate_3d_gaussian_image\\(\\): sigma must be positive\n$");
  free_dbox(v);
}

// ---- Gaussian smoothing --------------------------------------------------------------------

TEST(GaussianSmoothing, SmallSigmaCopiesAndSaysSo) {
  dbox* v = dbox_of(4, 3, 2, [](int x, int y, int z) { return scrambled(x, y, z, -5, 5); });
  dbox* out = nullptr;
  // A sigma below 0.4 gives a copy that is identical bit for bit.
  EXPECT_EQ(capture_stdout([&] { out = filtering_dbox(v, 0.3f); }), "sigma is small (<.4), I am using zero\n");
  EXPECT_TRUE(same_bits(out, v));
  // The destination versions read the source only where it has a voxel.
  dbox* big = dbox_of(5, 4, 3, [](int, int, int) { return 7; });
  // The larger destination starts at 7 everywhere; afterwards the overlap holds the source and
  // every other voxel is 0.
  EXPECT_EQ(capture_stdout([&] { filtering_dbox_2(v, 0.3f, big); }), "sigma is small (<.4), I am using zero\n");
  bbox* b = bbox_of(4, 3, 2, [](int x, int y, int z) { return x + 10 * y + 50 * z; });
  dbox* small = new_dbox(3, 2, 2);
  // A negative sigma also takes the copying path; the smaller destination takes only the
  // overlapping part of the byte source.
  EXPECT_EQ(capture_stdout([&] { filtering_bbox_2(b, -1.0f, small); }), "sigma is small (<.4), I am using zero\n");
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(big->data[z][y][x], (x < 4 && y < 3 && z < 2) ? v->data[z][y][x] : 0.0f);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(small->data[z][y][x], x + 10 * y + 50 * z);
  for (dbox* d : {v, out, big, small}) free_dbox(d);
  free_bbox(b);
}

TEST(GaussianSmoothing, RefusesSigmaWithoutKernelLength) {
  dbox* v = new_dbox(3, 3, 3);
  // NaN and infinity both end the process before any output is made, so passing v as its own
  // destination is never reached.
  for (float sigma : {NAN, INFINITY}) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          filtering_dbox(v, sigma);
        },
        testing::ExitedWithCode(1), "^filtering_dbox\\(\\): sigma gives no usable kernel length\n$");
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          filtering_dbox_2(v, sigma, v);
        },
        testing::ExitedWithCode(1), "^filtering_dbox_2\\(\\): sigma gives no usable kernel length\n$");
  }
  // The sub-sampler refuses an infinite sigma in the same way.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        subsampling_dbox(v, 1, INFINITY);
      },
      testing::ExitedWithCode(1), "^subsampling_dbox\\(\\): sigma gives no usable kernel length\n$");
  free_dbox(v);
}

TEST(GaussianSmoothing, PrintsKernelLengthAndSlices) {
  dbox* v = dbox_of(3, 3, 3, [](int, int, int) { return 1; });
  // Kernel lengths 5, 7 and 13 agree with 1 + 6 sigma truncated and raised to the next odd number;
  // then one line per output slice.
  for (auto [sigma, n] : std::vector<std::pair<float, int>>{{0.5f, 5}, {1.0f, 7}, {2.0f, 13}}) {
    dbox* out = nullptr;
    EXPECT_EQ(capture_stdout([&] { out = filtering_dbox(v, sigma); }),
              "Gaulen = " + std::to_string(n) + "\nz = 0\nz = 1\nz = 2\n");
    free_dbox(out);
  }
  dbox* dst = new_dbox(3, 3, 3);
  // The destination version prints nothing.
  EXPECT_EQ(capture_stdout([&] { filtering_dbox_2(v, 1.0f, dst); }), "");
  free_dbox(dst);
  free_dbox(v);
}

// A constant volume keeps its value where the whole kernel fits and is
// attenuated nearer the faces, since the divisor is the whole cube's sum.
TEST(GaussianSmoothing, ConstantVolumeAttenuatesAtTheBorder) {
  const int X = 9, Y = 8, Z = 7;
  dbox* v = dbox_of(X, Y, Z, [](int, int, int) { return 5; });
  dbox* out = nullptr;
  // Sigma 1 gives a length-7 kernel, so three voxels on each side.
  capture_stdout([&] { out = filtering_dbox(v, 1.0f); });
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        // Inner means at least three voxels from every face, where no kernel tap falls outside.
        const bool inner = x >= 3 && x <= X - 4 && y >= 3 && y <= Y - 4 && z >= 3 && z <= Z - 4;
        if (inner)
          EXPECT_NEAR(out->data[z][y][x], 5.0f, 2e-5f);  // 343 single-precision terms
        else
          EXPECT_LT(out->data[z][y][x], 5.0f * 0.9999f) << x << y << z;
      }
  // At a corner each axis keeps the kernel mass of offsets 0 .. 3.
  double inside = 0.0, all = 0.0;
  // At the corner offsets -3 to -1 fall outside on each axis; the kernel is separable, so the kept
  // fraction is the one-axis ratio cubed.
  for (int d = -3; d <= 3; ++d) {
    all += std::exp(-d * d / 2.0);
    if (d >= 0) inside += std::exp(-d * d / 2.0);
  }
  EXPECT_NEAR(out->data[0][0][0], 5.0 * std::pow(inside / all, 3), 1e-5);
  free_dbox(out);
  free_dbox(v);
}

TEST(GaussianSmoothing, PositivityTestOnlyInTheNewVolumeVersion) {
  dbox* neg = dbox_of(6, 6, 6, [](int, int, int) { return -2; });
  dbox* zero = new_dbox(6, 6, 6);
  dbox* out = nullptr;
  // All neighbourhoods of an all-negative volume have no positive sum, so filtering_dbox zeroes
  // every voxel; a zero volume stays zero.
  capture_stdout([&] { out = filtering_dbox(neg, 1.0f); });
  EXPECT_TRUE(same_bits(out, zero));
  free_dbox(out);
  capture_stdout([&] { out = filtering_dbox(zero, 1.0f); });
  EXPECT_TRUE(same_bits(out, zero));
  free_dbox(out);
  dbox* dst = new_dbox(6, 6, 6);
  // filtering_dbox_2 has no such test, so the smoothed negatives stay negative.
  filtering_dbox_2(neg, 1.0f, dst);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_LT(dst->data[z][y][x], 0.0f);
  for (dbox* d : {neg, zero, dst}) free_dbox(d);
}

// The split into border and interior and the vector lanes of both code
// paths give the bits of the plain loops: volumes wider than one vector
// block, with a border, with negative patches for the positivity test, and
// destinations of other sizes.
TEST(GaussianSmoothing, SameBitsAsThePlainLoops) {
  // Both code paths must give the same bits as the plain loops.
  on_every_filter_kernel([] {
    struct Case {
      int X, Y, Z;
      float sigma;
    };
    // Widths 45, 50, 70 and 109 span several vector blocks with remainders; 3 by 4 by 5 is smaller
    // than a block; values in [-40, 200) leave negative patches for the positivity test.
    for (const Case& c : std::vector<Case>{{45, 9, 8, 1.0f}, {50, 16, 15, 2.0f}, {3, 4, 5, 1.0f}, {17, 6, 3, 0.5f}, {70, 5, 4, 1.0f}, {109, 3, 3, 0.5f}}) {
      dbox* v = dbox_of(c.X, c.Y, c.Z, [](int x, int y, int z) { return scrambled(x, y, z, -40, 200); });
      dbox* out = nullptr;
      capture_stdout([&] { out = filtering_dbox(v, c.sigma); });
      dbox* ref = new_dbox(c.X, c.Y, c.Z);
      // The reference gets true alongside filtering_dbox and false alongside filtering_dbox_2,
      // matching the positivity difference shown above.
      reference_smoothing(v, c.sigma, ref, true);
      EXPECT_TRUE(same_bits(out, ref)) << c.X << " sigma " << c.sigma;
      // Destinations of equal size, larger on every axis, and smaller on every axis.
      for (auto [dx, dy, dz] : std::vector<std::tuple<int, int, int>>{{0, 0, 0}, {3, 2, 5}, {-2, -1, -1}}) {
        dbox* dst = new_dbox(c.X + dx, c.Y + dy, c.Z + dz);
        dbox* dref = new_dbox(c.X + dx, c.Y + dy, c.Z + dz);
        filtering_dbox_2(v, c.sigma, dst);
        reference_smoothing(v, c.sigma, dref, false);
        EXPECT_TRUE(same_bits(dst, dref)) << c.X << " sigma " << c.sigma << " dx " << dx;
        free_dbox(dst);
        free_dbox(dref);
      }
      free_dbox(out);
      free_dbox(ref);
      free_dbox(v);
    }
  });
}

TEST(GaussianSmoothing, ByteSourceSmoothsItsValues) {
  bbox* b = bbox_of(37, 7, 6, [](int x, int y, int z) { return (x * 31 + y * 17 + z * 7) % 256; });
  // The float copy has the same values as the byte volume, so the byte version must equal the
  // float reference bit for bit.
  dbox* f = dbox_of(37, 7, 6, [](int x, int y, int z) { return (x * 31 + y * 17 + z * 7) % 256; });
  dbox* ref = new_dbox(37, 7, 6);
  // The reference does not depend on the code path, so it is computed once outside the loop.
  reference_smoothing(f, 1.2f, ref, false);
  on_every_filter_kernel([&] {
    dbox* out = new_dbox(37, 7, 6);
    filtering_bbox_2(b, 1.2f, out);
    EXPECT_TRUE(same_bits(out, ref));
    free_dbox(out);
  });
  for (dbox* d : {f, ref}) free_dbox(d);
  free_bbox(b);
}

// ---- sub-sampling -----------------------------------------------------------------------

TEST(Subsampling, RefusesPowerAndNegativeSigma) {
  dbox* v = new_dbox(4, 4, 4);
  // Power 3 ends the process.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        subsampling_dbox(v, 3, 1.0f);
      },
      testing::ExitedWithCode(1), "^Error in subsampling_dbox\\(\\): power should be 1 or 2\n$");
  // A negative sigma ends the process, whereas sigma 0 selects picking.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        subsampling_dbox(v, 1, -0.5f);
      },
      testing::ExitedWithCode(1), "^Error in subsampling_dbox\\(\\): sigma should be 0 or positive\n$");
  free_dbox(v);
}

TEST(Subsampling, SigmaZeroPicksEveryFthVoxel) {
  dbox* v = dbox_of(9, 9, 9, [](int x, int y, int z) { return x + 10 * y + 100 * z; });
  for (int power : {0, 1, 2}) {
    // Sizes are 9 / f truncated: 9, 4 and 2 voxels per axis.
    const int f = 1 << power;
    dbox* out = subsampling_dbox(v, power, 0.0f);
    ASSERT_EQ(out->x, 9 / f);
    ASSERT_EQ(out->y, 9 / f);
    ASSERT_EQ(out->z, 9 / f);
    for (int z = 0; z < out->z; ++z)
      for (int y = 0; y < out->y; ++y)
        for (int x = 0; x < out->x; ++x) EXPECT_EQ(out->data[z][y][x], v->data[f * z][f * y][f * x]);
    free_dbox(out);
  }
  free_dbox(v);
}

// The even kernel sums to 1 and is centred half a voxel before the sample:
// against the same sums in double precision from the closed form.
TEST(Subsampling, EvenKernelSampledFromPositionOne) {
  const int X = 19, Y = 13, Z = 11;
  dbox* v = dbox_of(X, Y, Z, [](int x, int y, int z) { return scrambled(x, y, z, 0, 100); });
  for (auto [power, sigma] : std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 1.0f}, {2, 0.5f}, {1, 1.5f}}) {
    const int f = 1 << power;
    // The even length is int(1 + 6 sigma) raised to the next even number: 8 for sigma 1, 4 for
    // sigma 0.5, 10 for sigma 1.5.
    int n = static_cast<int>(1 + 6 * sigma);
    if (n % 2) ++n;
    std::vector<double> k(n);
    double T = 0.0;
    for (int i = 0; i < n; ++i) {
      // Each weight and the running total are rounded to float, so that the reference builds on
      // the same weights the filter uses.
      k[i] = static_cast<float>(0.3989423 / sigma * std::exp(-(i - n / 2) * (i - n / 2) / 2.0 / sigma / sigma));
      T += static_cast<float>(k[i]);
    }
    // The missing mass 1 - T is split between the two middle taps, which lie at offsets -1 and 0
    // around a centre half a voxel below the sample.
    k[n / 2] += (1 - T) / 2;
    k[n / 2 - 1] += (1 - T) / 2;
    dbox* out = subsampling_dbox(v, power, sigma);
    ASSERT_EQ(out->x, X / f);
    for (int z = 0; z < out->z; ++z)
      for (int y = 0; y < out->y; ++y)
        for (int x = 0; x < out->x; ++x) {
          // At factor 1 the output voxels on the index-0 faces are left at 0.
          if (f == 1 && (x == 0 || y == 0 || z == 0)) {
            EXPECT_EQ(out->data[z][y][x], 0.0f);
            continue;
          }
          // The sample position is f*i + 1 for f above 1 and i itself for f = 1; output index 2 at
          // power 1 samples input 5.
          const int pz = f == 1 ? z : f * z + 1, py = f == 1 ? y : f * y + 1, px = f == 1 ? x : f * x + 1;
          double sum = 0.0;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
              for (int l = 0; l < n; ++l) {
                const int sz = pz + i - n / 2, sy = py + j - n / 2, sx = px + l - n / 2;
                // Taps outside the volume add nothing.
                if (sz < 0 || sz >= Z || sy < 0 || sy >= Y || sx < 0 || sx >= X) continue;
                sum += k[i] * k[j] * k[l] * v->data[sz][sy][sx];
              }
          // The tolerance covers float against double sums of up to n^3 terms.
          EXPECT_NEAR(out->data[z][y][x], sum, 2e-4) << power << " " << x << y << z;
        }
    free_dbox(out);
  }
  // A constant volume keeps its value where the kernel fits.
  dbox* c = dbox_of(16, 16, 16, [](int, int, int) { return 3; });
  // Output (4, 4, 4) samples input 9, and its eight taps from 5 to 12 all lie inside the 16-voxel
  // cube.
  dbox* out = subsampling_dbox(c, 1, 1.0f);
  EXPECT_NEAR(out->data[4][4][4], 3.0f, 1e-5f);
  free_dbox(out);
  free_dbox(c);
  free_dbox(v);
}

TEST(Subsampling, PrintsNothingInThisBuild) {
  dbox* v = new_dbox(8, 8, 8);
  dbox* out = nullptr;
  // This build prints nothing while sub-sampling, whatever the power.
  EXPECT_EQ(capture_stdout([&] { out = subsampling_dbox(v, 1, 1.0f); }), "");
  free_dbox(out);
  free_dbox(v);
}

// ---- correlation with a mask -----------------------------------------------------------------

void reference_mask_filter(const dbox* v, const dbox* m, dbox* out) {
  for (int z = 0; z < v->z; ++z)
    for (int y = 0; y < v->y; ++y)
      for (int x = 0; x < v->x; ++x) {
        // Because results are compared bit for bit, the order of these float additions is part of
        // what the test checks.
        float raw = 0.0f, acc = 0.0f;
        for (int i = 0; i < m->z; ++i)
          for (int j = 0; j < m->y; ++j)
            for (int l = 0; l < m->x; ++l) {
              const int sz = z + i - m->z / 2, sy = y + j - m->y / 2, sx = x + l - m->x / 2;
              const bool in = sz >= 0 && sz < v->z && sy >= 0 && sy < v->y && sx >= 0 && sx < v->x;
              const float p = in ? v->data[sz][sy][sx] : 0.0f;  // the zero-padded copy
              raw += p;
              acc += p * m->data[i][j][l];
            }
        // raw is the sum of the padded voxels under the mask; a voxel whose neighbourhood sum is
        // not positive is set to 0.
        out->data[z][y][x] = raw > 0.0f ? acc : 0.0f;
      }
}

TEST(MaskFilter, UnitMaskKeepsPositiveVoxels) {
  dbox* v = dbox_of(4, 3, 2, [](int x, int y, int z) { return x - y + z - 1; });
  dbox* m = dbox_of(1, 1, 1, [](int, int, int) { return 1; });
  dbox* out = nullptr;
  // The mask filter prints one "z =" line per slice.
  EXPECT_EQ(capture_stdout([&] { out = filtering_dbox_with_mask(v, m); }), "z =0\nz =1\n");
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(out->data[z][y][x], v->data[z][y][x] > 0 ? v->data[z][y][x] : 0.0f);
  for (dbox* d : {v, m, out}) free_dbox(d);
}

// Odd and even mask sizes (an even one reaches one more voxel on the low
// side), the mask not mirrored, against the plain correlation.
TEST(MaskFilter, SameBitsAsThePlainCorrelation) {
  dbox* v = dbox_of(41, 7, 6, [](int x, int y, int z) { return scrambled(x, y, z, -30, 100); });
  for (auto [mx, my, mz] : std::vector<std::tuple<int, int, int>>{{3, 3, 3}, {4, 2, 5}, {7, 1, 2}, {2, 2, 2}}) {
    // Mask values in [-0.5, 1) include negative weights; the coordinates are permuted so the mask
    // does not repeat the source's pattern.
    dbox* m = dbox_of(mx, my, mz, [](int x, int y, int z) { return scrambled(z, x, y, -0.5f, 1.0f); });
    dbox* ref = new_dbox(41, 7, 6);
    reference_mask_filter(v, m, ref);
    on_every_filter_kernel([&] {
      dbox* out = nullptr;
      capture_stdout([&] { out = filtering_dbox_with_mask(v, m); });
      EXPECT_TRUE(same_bits(out, ref)) << mx << my << mz;
      free_dbox(out);
    });
    free_dbox(ref);
    free_dbox(m);
  }
  // Not mirrored: a mask (0, 1) reads the voxel itself, (1, 0) the one before.
  dbox* line = dbox_of(3, 1, 1, [](int x, int, int) { return x + 1; });
  dbox* m = dbox_of(2, 1, 1, [](int x, int, int) { return x == 0; });
  dbox* out = nullptr;
  capture_stdout([&] { out = filtering_dbox_with_mask(line, m); });
  // Voxel 0 reads the padded 0 before the line with weight 1 and itself with weight 0, giving 0;
  // voxels 1 and 2 give the values before them, 1 and 2.
  EXPECT_EQ(out->data[0][0][0], 0.0f);
  EXPECT_EQ(out->data[0][0][1], 1.0f);
  EXPECT_EQ(out->data[0][0][2], 2.0f);
  for (dbox* d : {v, line, m, out}) free_dbox(d);
}

// ---- dot product --------------------------------------------------------------------------------

TEST(DotProduct, SumsProductsAndRefusesUnequalVolumes) {
  dbox* a = dbox_of(3, 2, 2, [](int x, int y, int z) { return x + y + z; });
  dbox* b = dbox_of(3, 2, 2, [](int x, int, int) { return x - 1; });
  // The expected sum is added in float in z, y, x order, which the exact comparison needs.
  float expected = 0.0f;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) expected += static_cast<float>((x + y + z) * (x - 1));
  EXPECT_EQ(dot_product_dbox(a, b), expected);
  // Differs from a only in depth, and any difference in size ends the process.
  dbox* c = new_dbox(3, 2, 3);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        dot_product_dbox(a, c);
      },
      testing::ExitedWithCode(1), "^two images are not the same --- dot_product_dbox\\(\\)\n$");
  for (dbox* d : {a, b, c}) free_dbox(d);
}

}  // namespace

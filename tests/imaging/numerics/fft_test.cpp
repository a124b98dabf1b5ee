/*
 * Checks the single-precision FFT, the double-precision four1 and four2, and the matrix transforms
 * Mat_FFT2 and Mat_IFFT2 against a direct double-precision DFT, together with small cases worked
 * by hand and the fatal checks on length and shape. The tests pin down each sign convention. FFT
 * flag 0 uses exp(-2 pi i jk/n), flag 2 uses exp(+...) and flag 1 uses exp(+...) divided by n.
 * Mat_FFT2 uses the positive exponent, and Mat_IFFT2 uses the negative one divided by rows * cols.
 * four1 and four2 take one-based arrays, so every index into them is shifted by one.
 */
#include "imaging/numerics/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "imaging/numerics/internal/fft_table.h"
#include "imaging/numerics/matrix_decomposition.h"

namespace {

using cvec = std::vector<std::complex<double>>;
// Holds 2 pi to more digits than a double keeps.
constexpr double kTwoPi = 6.283185307179586476925;

// Reference transform, straight from the definition, in double precision:
// X[k] = sum_j x[j] exp(sign 2 pi i jk/n).
cvec naive_dft(const cvec& x, int sign) {
  const int n = static_cast<int>(x.size());
  cvec out(n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) {
      // j k is reduced modulo n before it is scaled, so each angle stays in [0, 2 pi) and cos and
      // sin lose no accuracy at large j k. The product is taken in long long.
      const double angle = sign * kTwoPi * static_cast<double>((static_cast<long long>(j) * k) % n) / n;
      out[k] += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
  return out;
}

// Two-dimensional reference: exponent sign (j1 k1/rows + j2 k2/cols).
std::vector<cvec> naive_dft2(const std::vector<cvec>& x, int sign) {
  const int rows = static_cast<int>(x.size());
  const int cols = static_cast<int>(x[0].size());
  std::vector<cvec> out(rows, cvec(cols));
  for (int k1 = 0; k1 < rows; ++k1)
    for (int k2 = 0; k2 < cols; ++k2)
      for (int j1 = 0; j1 < rows; ++j1)
        for (int j2 = 0; j2 < cols; ++j2) {
          // Each fraction is reduced modulo its own dimension for the same reason as in naive_dft.
          const double angle = sign * kTwoPi *
                               (static_cast<double>((j1 * k1) % rows) / rows + static_cast<double>((j2 * k2) % cols) / cols);
          out[k1][k2] += x[j1][j2] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
  return out;
}

// Deterministic test signal; values exactly representable in float.
cvec signal_of(int n, double phase) {
  cvec x(n);
  // Both parts are rounded to float, so the fcomplex input and the double reference start from the
  // same numbers.
  for (int j = 0; j < n; ++j)
    x[j] = {static_cast<float>(std::sin(1.3 * j + phase)), static_cast<float>(std::cos(0.37 * j * j - phase))};
  return x;
}

// The narrowing is exact for signals from signal_of, because they already hold float values.
std::vector<fcomplex> to_fcomplex(const cvec& x) {
  std::vector<fcomplex> out;
  for (const auto& v : x) out.push_back({static_cast<float>(v.real()), static_cast<float>(v.imag())});
  return out;
}

// The caller owns the matrix and frees it with FreeMatrix.
Matrix* matrix_of(int rows, int cols) {
  Matrix* m;
  CreateMatrix(&m, rows, cols);
  return m;
}

// Input and output of one two-dimensional transform, all of one shape.
struct TransformPair {
  Matrix* re_in;
  Matrix* im_in;
  Matrix* re_out;
  Matrix* im_out;
  TransformPair(int rows, int cols)
      : re_in(matrix_of(rows, cols)), im_in(matrix_of(rows, cols)), re_out(matrix_of(rows, cols)),
        im_out(matrix_of(rows, cols)) {}
  ~TransformPair() {
    for (Matrix* m : {re_in, im_in, re_out, im_out}) FreeMatrix(m);
  }
  void forward() { Mat_FFT2(re_out, im_out, re_in, im_in); }
  // Like forward, this reads the *_in matrices and writes the *_out ones. To invert a forward
  // result, copy it into another pair's inputs.
  void inverse() { Mat_IFFT2(re_out, im_out, re_in, im_in); }
};

}  // namespace

// ---- FFT (single precision) -------------------------------------------------------

TEST(FFT, MatchesTheDefinitionForEveryLengthAndFlag) {
  // n runs over 1, 2, 4 up to FFT_MAX_LENGTH, which the death test below puts at 1024.
  for (int n = 1; n <= FFT_MAX_LENGTH; n *= 2) {
    SCOPED_TRACE(n);
    const cvec x = signal_of(n, 0.25);
    const cvec forward = naive_dft(x, -1);
    const cvec backward = naive_dft(x, +1);
    // Rounding grows with the number of stages and the size of the sums.
    const double tol = 2e-7 * std::sqrt(static_cast<double>(n)) * (std::log2(n) + 1.0) * 4.0;
    struct Case {
      unsigned char flag;
      const cvec* expect;
      double scale;
    };
    // The reference and the tolerance are both scaled by 1/n for flag 1, so the relative bound
    // stays the same.
    for (const Case c : {Case{0, &forward, 1.0}, Case{2, &backward, 1.0}, Case{1, &backward, 1.0 / n}}) {
      SCOPED_TRACE(static_cast<int>(c.flag));
      std::vector<fcomplex> data = to_fcomplex(x);
      // The transform works in place on data.
      FFT(data.data(), n, c.flag);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(data[k].re, (*c.expect)[k].real() * c.scale, tol * c.scale) << k;
        EXPECT_NEAR(data[k].im, (*c.expect)[k].imag() * c.scale, tol * c.scale) << k;
      }
    }
  }
}

TEST(FFT, ForwardThenInverseReturnsTheInputAndFlagTwoScalesByN) {
  for (int n : {2, 8, FFT_MAX_LENGTH}) {
    SCOPED_TRACE(n);
    const std::vector<fcomplex> x = to_fcomplex(signal_of(n, 1.5));
    std::vector<fcomplex> a = x;
    FFT(a.data(), n, 0);
    std::vector<fcomplex> b = a;
    // Flag 1 undoes flag 0 exactly, with the 1/n built in. Flag 2 applied to the copy b gives n
    // times the input.
    FFT(a.data(), n, 1);
    FFT(b.data(), n, 2);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(a[k].re, x[k].re, 2e-6);
      EXPECT_NEAR(a[k].im, x[k].im, 2e-6);
      EXPECT_NEAR(b[k].re, n * x[k].re, 2e-6 * n);
      EXPECT_NEAR(b[k].im, n * x[k].im, 2e-6 * n);
    }
  }
}

TEST(FFT, SmallCasesByHand) {
  // An impulse at 0 transforms to all ones, exactly.
  std::vector<fcomplex> impulse = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
  FFT(impulse.data(), 4, 0);
  for (const fcomplex& v : impulse) {
    EXPECT_EQ(v.re, 1.0f);
    EXPECT_EQ(v.im, 0.0f);
  }

  // An impulse at 1: exp(-2 pi i k/4) = 1, -i, -1, i, the real parts of k = 1
  // and 3 carrying the float cosine of a quarter turn (6.12e-17, not 0).
  std::vector<fcomplex> shifted = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
  FFT(shifted.data(), 4, 0);
  EXPECT_EQ(shifted[0].re, 1.0f);
  EXPECT_EQ(shifted[0].im, 0.0f);
  EXPECT_NEAR(shifted[1].re, 6.123234e-17, 1e-22);
  EXPECT_NE(shifted[1].re, 0.0f);
  EXPECT_EQ(shifted[1].im, -1.0f);
  EXPECT_EQ(shifted[2].re, -1.0f);
  EXPECT_EQ(shifted[2].im, 0.0f);
  // The real parts of k = 1 and k = 3 are expected to be exact negatives of each other.
  EXPECT_EQ(shifted[3].re, -shifted[1].re);
  EXPECT_EQ(shifted[3].im, 1.0f);

  // A single element is left as it is, whatever the flag.
  for (unsigned char flag : {0, 1, 2}) {
    fcomplex one = {2.5f, -0.75f};
    // With n = 1 the single element is expected back unchanged under every flag.
    FFT(&one, 1, flag);
    EXPECT_EQ(one.re, 2.5f);
    EXPECT_EQ(one.im, -0.75f);
  }
}

TEST(FFTDeathTest, LengthsOutsideThePowersOfTwoUpTo1024AreFatal) {
  std::vector<fcomplex> data(4096);
  // The lengths are zero, negative, not powers of two, and 2048, a power of two past the limit.
  // data has 4096 elements, so any read would still land inside it.
  for (int n : {0, -4, 3, 6, 1000, 2048}) {
    SCOPED_TRACE(n);
    EXPECT_EXIT(FFT(data.data(), n, 0), testing::ExitedWithCode(1),
                "^Numerical Recipes run-time error\\.\\.\\.\nFFT: length -?[0-9]+ is not a power of two "
                "from 1 to 1024\n");
  }
}

// ---- four1, four2 (double precision) ----------------------------------------------

TEST(Four1, MatchesTheDefinitionForBothSigns) {
  for (int nn = 1; nn <= 256; nn *= 2) {
    for (int isign : {1, -1}) {
      SCOPED_TRACE(testing::Message() << nn << " sign " << isign);
      const cvec x = signal_of(nn, 0.5);
      // The layout is one-based and interleaved: the real part of element k is at 2k+1 and the
      // imaginary part at 2k+2. data[0] is unused, hence 2 nn + 1 doubles.
      std::vector<double> data(2 * nn + 1, 0.0);
      for (int k = 0; k < nn; ++k) {
        data[2 * k + 1] = x[k].real();
        data[2 * k + 2] = x[k].imag();
      }
      four1(data.data(), nn, isign);
      const cvec expect = naive_dft(x, isign);
      for (int k = 0; k < nn; ++k) {
        EXPECT_NEAR(data[2 * k + 1], expect[k].real(), 1e-12 * nn);
        EXPECT_NEAR(data[2 * k + 2], expect[k].imag(), 1e-12 * nn);
      }
    }
  }
}

TEST(Four1DeathTest, LengthsThatAreNotPowersOfTwoAreFatal) {
  std::vector<double> data(32, 0.0);
  for (int nn : {0, 3, 12}) {
    EXPECT_EXIT(four1(data.data(), nn, 1), testing::ExitedWithCode(1),
                "Numerical Recipes run-time error\\.\\.\\.\nfour1: length [0-9]+ is not a power of two\n");
  }
}

TEST(Four1DeathTest, PowersOfTwoWhoseInterleavedArrayPassesIntAreTooLong) {
  // 2^30 elements take 2^31 doubles, beyond int; nothing is read first.
  std::vector<double> data(8, 0.0);
  // The limit 536870912 = 2^29 keeps 2 nn within int. With only 8 doubles present, the length
  // check must fire before any access.
  EXPECT_EXIT(four1(data.data(), 1 << 30, 1), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\nfour1: length 1073741824 is too long \\(at most "
              "536870912\\)\n");
  // This is a one-based table of row pointers: rows[1] and rows[2] point into data, and rows[0] is
  // never used.
  double* rows[3] = {nullptr, data.data(), data.data() + 4};
  EXPECT_EXIT(four2(rows, rows, rows, rows, 2, 1 << 30, 1), testing::ExitedWithCode(1),
              "four2: length 1073741824 is too long \\(at most 536870912\\)\n");
}

TEST(Four2, TransformsRowsThenColumnsAndLeavesTheInputAlone) {
  const int rows = 4;
  const int cols = 2;
  // The indices run from 1 to rows and from 1 to cols, hence the i + 1 and j + 1 below.
  double** re_in = dmatrixVESK(1, rows, 1, cols);
  double** im_in = dmatrixVESK(1, rows, 1, cols);
  double** re_out = dmatrixVESK(1, rows, 1, cols);
  double** im_out = dmatrixVESK(1, rows, 1, cols);
  std::vector<cvec> x(rows, cvec(cols));
  for (int i = 0; i < rows; ++i) {
    x[i] = signal_of(cols, i);
    for (int j = 0; j < cols; ++j) {
      re_in[i + 1][j + 1] = x[i][j].real();
      im_in[i + 1][j + 1] = x[i][j].imag();
    }
  }
  // The output goes into separate matrices, and the input checks at the end confirm that re_in and
  // im_in are unchanged.
  four2(re_out, im_out, re_in, im_in, rows, cols, -1);
  const std::vector<cvec> expect = naive_dft2(x, -1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      EXPECT_NEAR(re_out[i + 1][j + 1], expect[i][j].real(), 1e-12);
      EXPECT_NEAR(im_out[i + 1][j + 1], expect[i][j].imag(), 1e-12);
      EXPECT_EQ(re_in[i + 1][j + 1], x[i][j].real());
      EXPECT_EQ(im_in[i + 1][j + 1], x[i][j].imag());
    }
  free_dmatrixVESK(re_in, 1, rows, 1, cols);
  free_dmatrixVESK(im_in, 1, rows, 1, cols);
  free_dmatrixVESK(re_out, 1, rows, 1, cols);
  free_dmatrixVESK(im_out, 1, rows, 1, cols);
}

// ---- Mat_FFT2, Mat_IFFT2 ----------------------------------------------------------

TEST(MatFFT2, FourByEightAgainstTheDefinitionAndBack) {
  const int rows = 4;
  const int cols = 8;
  Matrix* re_in = matrix_of(rows, cols);
  Matrix* im_in = matrix_of(rows, cols);
  Matrix* re_f = matrix_of(rows, cols);
  Matrix* im_f = matrix_of(rows, cols);
  Matrix* re_b = matrix_of(rows, cols);
  Matrix* im_b = matrix_of(rows, cols);
  std::vector<cvec> x(rows);
  for (int i = 0; i < rows; ++i) {
    x[i] = signal_of(cols, 0.3 * i);
    for (int j = 0; j < cols; ++j) {
      re_in->data[i][j] = x[i][j].real();
      im_in->data[i][j] = x[i][j].imag();
    }
  }
  Mat_FFT2(re_f, im_f, re_in, im_in);
  // Mat_FFT2 is compared with the positive exponent, opposite in sign to FFT flag 0.
  const std::vector<cvec> forward = naive_dft2(x, +1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      EXPECT_NEAR(re_f->data[i][j], forward[i][j].real(), 1e-12);
      EXPECT_NEAR(im_f->data[i][j], forward[i][j].imag(), 1e-12);
    }

  // The inverse on its own against the definition (sign -1, divided by 32) ...
  Mat_IFFT2(re_b, im_b, re_in, im_in);
  // The divisor 32 is rows * cols = 4 * 8.
  const std::vector<cvec> backward = naive_dft2(x, -1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      EXPECT_NEAR(re_b->data[i][j], backward[i][j].real() / 32.0, 1e-13);
      EXPECT_NEAR(im_b->data[i][j], backward[i][j].imag() / 32.0, 1e-13);
    }
  // ... and as the inverse of the forward transform.
  Mat_IFFT2(re_b, im_b, re_f, im_f);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      EXPECT_NEAR(re_b->data[i][j], x[i][j].real(), 1e-14);
      EXPECT_NEAR(im_b->data[i][j], x[i][j].imag(), 1e-14);
    }
  for (Matrix* m : {re_in, im_in, re_f, im_f, re_b, im_b}) FreeMatrix(m);
}

TEST(MatFFT2, SmallCasesShowThePositiveExponent) {
  // 1 x 4 impulse at 1: exp(+2 pi i k/4) = 1, i, -1, -i (opposite to FFT).
  TransformPair row(1, 4);
  row.re_in->data[0][1] = 1.0;
  row.forward();
  const double expect_re[] = {1, 0, -1, 0};
  const double expect_im[] = {0, 1, 0, -1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(row.re_out->data[0][k], expect_re[k], 1e-15);
    EXPECT_NEAR(row.im_out->data[0][k], expect_im[k], 1e-15);
  }

  // 2 x 2 impulse at (0, 0): all ones, and back.
  TransformPair square(2, 2);
  square.re_in->data[0][0] = 1.0;
  square.forward();
  TransformPair back(2, 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(square.re_out->data[i][j], 1.0);
      EXPECT_EQ(square.im_out->data[i][j], 0.0);
      // The values are copied because inverse reads back's inputs, not square's outputs.
      back.re_in->data[i][j] = square.re_out->data[i][j];
      back.im_in->data[i][j] = square.im_out->data[i][j];
    }
  back.inverse();
  const double impulse[2][2] = {{1, 0}, {0, 0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // Exact equality holds because sums of ones divided by 4 are exact in double.
      EXPECT_EQ(back.re_out->data[i][j], impulse[i][j]);
      EXPECT_EQ(back.im_out->data[i][j], 0.0);
    }
}

TEST(MatFFT2DeathTest, ShapesThatDifferOrAreNotPowersOfTwoAreFatal) {
  Matrix* a = matrix_of(4, 4);
  Matrix* b = matrix_of(4, 4);
  Matrix* c = matrix_of(4, 4);
  Matrix* small = matrix_of(2, 4);
  Matrix* odd = matrix_of(3, 4);
  // small sits in the im_out position, so a shape mismatch in any argument is fatal.
  EXPECT_EXIT(Mat_FFT2(a, small, b, c), testing::ExitedWithCode(1),
              "Numerical Recipes run-time error\\.\\.\\.\nMat_FFT2: matrices of different shapes\n");
  EXPECT_EXIT(Mat_IFFT2(a, b, c, small), testing::ExitedWithCode(1),
              "\nMat_IFFT2: matrices of different shapes\n");
  // Matching shapes are still refused when the row count 3 is not a power of two.
  EXPECT_EXIT(Mat_FFT2(odd, odd, odd, odd), testing::ExitedWithCode(1),
              "\nMat_FFT2: length 3 is not a power of two\n");
  for (Matrix* m : {a, b, c, small, odd}) FreeMatrix(m);
}

#include "imaging/numerics/fft.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "imaging/numerics/internal/fft_table.h"
#include "imaging/numerics/matrix_decomposition.h"

namespace {

// Twiddle table of FFT: entries 0..n/2-1 are rewritten by every call.
fcomplex Wn[FFT_MAX_LENGTH / 2];

bool is_power_of_two(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Lengths of the double family: a power of two whose doubled length (the
// interleaved array, the work rows) still fits in int.
constexpr std::int64_t kLongestDoubleLength = (static_cast<std::int64_t>(INT32_MAX) + 1) / 4;  // 2^29

void require_double_length(std::int64_t n, const char* routine) {
  if (!is_power_of_two(n)) {
    std::string message = std::string(routine) + ": length " + std::to_string(n) + " is not a power of two";
    nrerrorVESK(message.c_str());
  }
  if (n > kLongestDoubleLength) {
    std::string message = std::string(routine) + ": length " + std::to_string(n) + " is too long (at most " +
                          std::to_string(kLongestDoubleLength) + ")";
    nrerrorVESK(message.c_str());
  }
}

// The bit-reversed counter of a power-of-two length n: from the reversal of
// i - 1 to that of i (carries travel from the top bit downwards).  Used for
// i = 1 to n - 2, where the reversal of i - 1 is never all ones.
int advance_reversed(int j, int n) {
  int k = n / 2;
  while (k <= j) {
    j -= k;
    k /= 2;
  }
  return j + k;
}

bool same_shape(const Matrix* a, const Matrix* b) { return a->rows == b->rows && a->cols == b->cols; }

void require_shapes(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in, const char* routine) {
  if (!same_shape(re_out, re_in) || !same_shape(im_out, re_in) || !same_shape(im_in, re_in)) {
    std::string message = std::string(routine) + ": matrices of different shapes";
    nrerrorVESK(message.c_str());
  }
}

// The two-dimensional transform of a Matrix pair through four2; the inverse
// divides by rows*cols.
void matrix_transform(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in, int isign,
                      const char* routine) {
  require_shapes(re_out, im_out, re_in, im_in, routine);
  const int rows = re_in->rows;
  const int cols = re_in->cols;
  require_double_length(rows, routine);
  require_double_length(cols, routine);

  double** ri = dmatrixVESK(1, rows, 1, cols);
  double** ii = dmatrixVESK(1, rows, 1, cols);
  double** ro = dmatrixVESK(1, rows, 1, cols);
  double** io = dmatrixVESK(1, rows, 1, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      ri[i + 1][j + 1] = re_in->data[i][j];
      ii[i + 1][j + 1] = im_in->data[i][j];
    }
  four2(ro, io, ri, ii, rows, cols, isign);
  const double scale = static_cast<double>(static_cast<std::int64_t>(rows) * cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      if (isign == 1) {
        re_out->data[i][j] = ro[i + 1][j + 1];
        im_out->data[i][j] = io[i + 1][j + 1];
      } else {
        re_out->data[i][j] = ro[i + 1][j + 1] / scale;
        im_out->data[i][j] = io[i + 1][j + 1] / scale;
      }
    }
  free_dmatrixVESK(io, 1, rows, 1, cols);
  free_dmatrixVESK(ro, 1, rows, 1, cols);
  free_dmatrixVESK(ii, 1, rows, 1, cols);
  free_dmatrixVESK(ri, 1, rows, 1, cols);
}

}  // namespace

// ---- single precision -----------------------------------------------------------

void FFT(fcomplex* data, int n, unsigned char inverse) {
  if (!is_power_of_two(n) || n > FFT_MAX_LENGTH)
    nrerrorVESK(("FFT: length " + std::to_string(n) + " is not a power of two from 1 to 1024").c_str());

  // Number of stages, from the ratio of the natural logarithms in single
  // precision; exact for every accepted length.
  const int stages = static_cast<int>(std::log(static_cast<float>(n)) / std::log(2.0f));

  // Bit-reversal permutation.
  int j = 0;
  for (int i = 1; i < n - 1; ++i) {
    j = advance_reversed(j, n);
    if (i < j) std::swap(data[i], data[j]);
  }

  // Twiddles exp(s 2 pi i m/n), s = -1 forward and +1 otherwise.
  const double s = inverse == 0 ? -1.0 : 1.0;
  for (int m = 0; m < n / 2; ++m) {
    const double angle = s * 6.283185307179586 * m / n;
    Wn[m].re = static_cast<float>(std::cos(angle));
    Wn[m].im = static_cast<float>(std::sin(angle));
  }

  // Butterflies: stage t combines pairs half = 2^t apart; the twiddle of
  // offset j within a block of 2 half is exp(s 2 pi i j/(2 half)).
  for (int t = 0; t < stages; ++t) {
    const int half = 1 << t;
    const int stride = 1 << (stages - t - 1);
    for (int b = 0; b < n; b += 2 * half)
      for (int o = 0; o < half; ++o) {
        const fcomplex w = Wn[o * stride];
        fcomplex& top = data[b + o];
        fcomplex& bottom = data[b + o + half];
        const float pr = w.re * bottom.re - w.im * bottom.im;
        const float pi = w.im * bottom.re + w.re * bottom.im;
        bottom.re = top.re - pr;
        bottom.im = top.im - pi;
        top.re = top.re + pr;
        top.im = top.im + pi;
      }
  }

  if (inverse == 1) {
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      data[i].re /= fn;
      data[i].im /= fn;
    }
  }
}

// ---- double precision -----------------------------------------------------------

void four1(double* data, int nn, int isign) {
  require_double_length(nn, "four1");

  // Bit-reversal permutation of the elements (element e, 0-based, lives at
  // positions 2e+1 and 2e+2).
  int r = 0;
  for (int e = 1; e < nn - 1; ++e) {
    r = advance_reversed(r, nn);
    if (e < r) {
      std::swap(data[2 * e + 1], data[2 * r + 1]);
      std::swap(data[2 * e + 2], data[2 * r + 2]);
    }
  }

  // Danielson-Lanczos stages: sub-transforms of mmax/2 elements are combined
  // into transforms of mmax (counted in array positions, mmax = 2, 4, ...).
  // Within a stage the twiddle w = exp(i theta m) advances by the
  // recurrence w <- w + w (cos theta - 1 + i sin theta), with
  // cos theta - 1 = -2 sin^2(theta/2) kept accurate for small angles.
  const int n = 2 * nn;
  for (int mmax = 2; mmax < n; mmax *= 2) {
    const double theta = 6.28318530717959 / (isign * mmax);
    const double half_sine = std::sin(0.5 * theta);
    const double w_pr = -2.0 * half_sine * half_sine;
    const double w_pi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 1; m < mmax; m += 2) {
      for (int i = m; i <= n; i += 2 * mmax) {
        const int k = i + mmax;
        const double tr = wr * data[k] - wi * data[k + 1];
        const double ti = wr * data[k + 1] + wi * data[k];
        data[k] = data[i] - tr;
        data[k + 1] = data[i + 1] - ti;
        data[i] += tr;
        data[i + 1] += ti;
      }
      const double previous = wr;
      wr = (wr * w_pr - wi * w_pi) + wr;
      wi = (wi * w_pr + previous * w_pi) + wi;
    }
  }
}

void four2(double** re_out, double** im_out, double** re_in, double** im_in, int rows, int cols,
           int isign) {
  require_double_length(rows, "four2");
  require_double_length(cols, "four2");
  double* row = dvectorVESK(1, 2 * cols);
  double* column = dvectorVESK(1, 2 * rows);
  double** work = dmatrixVESK(1, 2 * rows, 1, cols);

  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      row[2 * j - 1] = re_in[i][j];
      row[2 * j] = im_in[i][j];
    }
    four1(row, cols, isign);
    for (int j = 1; j <= cols; ++j) {
      work[2 * i - 1][j] = row[2 * j - 1];
      work[2 * i][j] = row[2 * j];
    }
  }
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i) {
      column[2 * i - 1] = work[2 * i - 1][j];
      column[2 * i] = work[2 * i][j];
    }
    four1(column, rows, isign);
    for (int i = 1; i <= rows; ++i) {
      re_out[i][j] = column[2 * i - 1];
      im_out[i][j] = column[2 * i];
    }
  }

  free_dmatrixVESK(work, 1, 2 * rows, 1, cols);
  free_dvectorVESK(column, 1, 2 * rows);
  free_dvectorVESK(row, 1, 2 * cols);
}

void Mat_FFT2(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in) {
  matrix_transform(re_out, im_out, re_in, im_in, 1, "Mat_FFT2");
}

void Mat_IFFT2(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in) {
  matrix_transform(re_out, im_out, re_in, im_in, -1, "Mat_IFFT2");
}

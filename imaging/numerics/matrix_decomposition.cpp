#include "imaging/numerics/matrix_decomposition.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/fatal.h"

// ---- one-based work arrays ----------------------------------------------------

namespace {

// Zero-filled block for indices 0..nh (nh + 1 elements); a range that is
// empty still yields a valid pointer, so a null result always means failure.
template <typename T>
T* one_based_block(int nh) {
  const std::int64_t count = static_cast<std::int64_t>(nh) + 1;
  return static_cast<T*>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T)));
}

// Row table for rows 0..nrh with rows max(nrl, 0)..nrh allocated for columns
// 0..nch; the rows below the lower bound stay null.
template <typename T>
T** one_based_table(int nrl, int nrh, int nch, const char* table_message, const char* row_message) {
  T** m = one_based_block<T*>(nrh);
  if (m == nullptr) nrerrorVESK(table_message);
  for (int i = nrl > 0 ? nrl : 0; i <= nrh; ++i) {
    m[i] = one_based_block<T>(nch);
    if (m[i] == nullptr) nrerrorVESK(row_message);
  }
  return m;
}

template <typename T>
void free_one_based_table(T** m, int nrl, int nrh) {
  if (m == nullptr) return;
  for (int i = nrh; i >= (nrl > 0 ? nrl : 0); --i) std::free(m[i]);
  std::free(m);
}

}  // namespace

double* dvectorVESK(int /*nl*/, int nh) {
  double* v = one_based_block<double>(nh);
  if (v == nullptr) nrerrorVESK("allocation failure in dvectorVESK()");
  return v;
}

void free_dvectorVESK(double* v, int /*nl*/, int /*nh*/) { std::free(v); }

float* vectorVESK(int /*nl*/, int nh) {
  float* v = one_based_block<float>(nh);
  if (v == nullptr) nrerrorVESK("allocation failure in vectorVESK()");
  return v;
}

void free_vectorVESK(float* v, int /*nl*/, int /*nh*/) { std::free(v); }

int* ivectorVESK(int /*nl*/, int nh) {
  int* v = one_based_block<int>(nh);
  if (v == nullptr) nrerrorVESK("allocation failure in ivector()");
  return v;
}

void free_ivectorVESK(int* v, int /*nl*/, int /*nh*/) { std::free(v); }

float** matrixVESK(int nrl, int nrh, int /*ncl*/, int nch) {
  return one_based_table<float>(nrl, nrh, nch, "allocation failure 1 in matrix()",
                                "allocation failure 2 in matrix()");
}

void free_matrixVESK(float** m, int nrl, int nrh, int /*ncl*/, int /*nch*/) {
  free_one_based_table(m, nrl, nrh);
}

double** dmatrixVESK(int nrl, int nrh, int /*ncl*/, int nch) {
  return one_based_table<double>(nrl, nrh, nch, "allocation failure 1 in dmatrix()",
                                 "allocation failure 2 in dmatrix()");
}

void free_dmatrixVESK(double** m, int nrl, int nrh, int /*ncl*/, int /*nch*/) {
  free_one_based_table(m, nrl, nrh);
}

// ---- Gauss-Jordan elimination ---------------------------------------------------

int gaussj(float** a, int n, float** b, int m) {
  int* pivot_count = ivectorVESK(1, n);
  int* pivot_row = ivectorVESK(1, n);
  int* pivot_col = ivectorVESK(1, n);
  for (int j = 1; j <= n; ++j) pivot_count[j] = 0;

  int result = 1;
  for (int pass = 1; pass <= n && result == 1; ++pass) {
    // Full pivoting: the largest magnitude among the rows and columns not yet
    // used; ties go to the last candidate of the row-major scan.
    float best = 0.0f;
    int row = 0;
    int col = 0;
    for (int j = 1; j <= n && result == 1; ++j) {
      if (pivot_count[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (pivot_count[k] == 0) {
          if (std::fabs(a[j][k]) >= best) {
            best = std::fabs(a[j][k]);
            row = j;
            col = k;
          }
        } else if (pivot_count[k] > 1) {
          result = 0;
          break;
        }
      }
    }
    if (result == 0) break;
    if (col == 0) {  // every candidate was NaN
      result = 0;
      break;
    }

    ++pivot_count[col];
    // Bring the pivot onto the diagonal by a row exchange; the matching
    // column exchange of the inverse is undone at the end.
    if (row != col) {
      for (int l = 1; l <= n; ++l) std::swap(a[row][l], a[col][l]);
      for (int l = 1; l <= m; ++l) std::swap(b[row][l], b[col][l]);
    }
    pivot_row[pass] = row;
    pivot_col[pass] = col;
    if (a[col][col] == 0.0f) {
      result = 0;
      break;
    }

    // Scale the pivot row; the pivot position takes the reciprocal, so that
    // column builds the inverse in place.
    const float inverse_pivot = 1.0f / a[col][col];
    a[col][col] = 1.0f;
    for (int l = 1; l <= n; ++l) a[col][l] *= inverse_pivot;
    for (int l = 1; l <= m; ++l) b[col][l] *= inverse_pivot;

    // Eliminate the pivot column from every other row.
    for (int r = 1; r <= n; ++r) {
      if (r == col) continue;
      const float factor = a[r][col];
      a[r][col] = 0.0f;
      for (int l = 1; l <= n; ++l) a[r][l] -= a[col][l] * factor;
      for (int l = 1; l <= m; ++l) b[r][l] -= b[col][l] * factor;
    }
  }

  if (result == 1) {
    // Undo the row exchanges as column exchanges of the inverse, last first.
    for (int l = n; l >= 1; --l) {
      if (pivot_row[l] == pivot_col[l]) continue;
      for (int k = 1; k <= n; ++k) std::swap(a[k][pivot_row[l]], a[k][pivot_col[l]]);
    }
  }

  free_ivectorVESK(pivot_col, 1, n);
  free_ivectorVESK(pivot_row, 1, n);
  free_ivectorVESK(pivot_count, 1, n);
  return result;
}

// ---- singular value decomposition -----------------------------------------------

float pythag(float a, float b) {
  const float abs_a = std::fabs(a);
  const float abs_b = std::fabs(b);
  if (abs_a > abs_b) {
    const float ratio = abs_b / abs_a;
    return static_cast<float>(abs_a * std::sqrt(1.0 + static_cast<double>(ratio * ratio)));
  }
  if (abs_b == 0.0f) return 0.0f;
  const float ratio = abs_a / abs_b;
  return static_cast<float>(abs_b * std::sqrt(1.0 + static_cast<double>(ratio * ratio)));
}

namespace {

float float_sqrt(float s) { return static_cast<float>(std::sqrt(static_cast<double>(s))); }

// Householder reflection of the vector x reached through element(k), k = 0 ..
// count-1, built in place.  The reflection maps x to value e0 with
// value = -sign(x0) |x| and is H = I + u u^T / beta, where u = x - value e0
// and beta = u0 value = -|u|^2 / 2.  The work is done on x / scale
// (scale = sum |x_k|) so that the squares neither overflow nor underflow:
// element(k) is left holding the scaled u, beta is in scaled units and value
// is unscaled.  An all-zero x has no reflection (scale 0, value 0).
struct Reflection {
  float value = 0.0f;
  float beta = 0.0f;
  float scale = 0.0f;
};

template <typename Element>
Reflection make_reflection(int count, Element element) {
  Reflection r;
  float abs_sum = 0.0f;
  for (int k = 0; k < count; ++k) abs_sum += std::fabs(element(k));
  if (abs_sum == 0.0f) return r;
  float norm_sq = 0.0f;
  for (int k = 0; k < count; ++k) {
    element(k) /= abs_sum;
    norm_sq += element(k) * element(k);
  }
  const float x0 = element(0);
  const float norm = float_sqrt(norm_sq);
  const float image = x0 >= 0.0f ? -norm : norm;
  r.beta = x0 * image - norm_sq;
  element(0) = x0 - image;
  r.value = image * abs_sum;
  r.scale = abs_sum;
  return r;
}

// Diagonal of the bidiagonal form is w[1..n]; superdiagonal e[2..n], e[i]
// coupling w[i-1] and w[i]; e[1] = 0.  a becomes Q^T a P restricted to the
// bidiagonal, the Householder vectors stored in place: the left vector of
// column i in rows i..m, the right vector of row i in columns i+1..n.
float bidiagonalise(float** a, int m, int n, float* w, float* e) {
  float norm_bound = 0.0f;
  for (int i = 1; i <= n; ++i) {
    w[i] = 0.0f;
    if (i <= m) {
      // Left reflection: zero column i below the diagonal.
      const Reflection r = make_reflection(m - i + 1, [&](int k) -> float& { return a[i + k][i]; });
      if (r.scale != 0.0f) {
        for (int j = i + 1; j <= n; ++j) {
          float t = 0.0f;
          for (int k = i; k <= m; ++k) t += a[k][i] * a[k][j];
          const float factor = t / r.beta;
          for (int k = i; k <= m; ++k) a[k][j] += factor * a[k][i];
        }
        for (int k = i; k <= m; ++k) a[k][i] *= r.scale;
      }
      w[i] = r.value;
    }
    if (i < n) {
      e[i + 1] = 0.0f;
      if (i <= m) {
        // Right reflection: zero row i right of the superdiagonal.
        const Reflection r =
            make_reflection(n - i, [&](int k) -> float& { return a[i][i + 1 + k]; });
        if (r.scale != 0.0f) {
          for (int row = i + 1; row <= m; ++row) {
            float t = 0.0f;
            for (int k = i + 1; k <= n; ++k) t += a[i][k] * a[row][k];
            const float factor = t / r.beta;
            for (int k = i + 1; k <= n; ++k) a[row][k] += factor * a[i][k];
          }
          for (int k = i + 1; k <= n; ++k) a[i][k] *= r.scale;
        }
        e[i + 1] = r.value;
      }
    }
    const float bound = std::fabs(w[i]) + std::fabs(e[i]);
    if (bound > norm_bound) norm_bound = bound;
  }
  return norm_bound;
}

// V = P_1 P_2 ... P_{n-1}, built from the last reflection backwards so that
// each step only touches the trailing block.
void accumulate_right(float** a, int m, int n, const float* e, float** v) {
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      const float image = e[i + 1];  // the reflection's new element
      if (i <= m && image != 0.0f) {
        const float u0 = a[i][i + 1];
        for (int j = i + 1; j <= n; ++j) {
          float t = 0.0f;
          for (int k = i + 1; k <= n; ++k) t += a[i][k] * v[k][j];
          const float factor = (t / u0) / image;  // t / beta without forming beta = u0 * image
          for (int k = i + 1; k <= n; ++k) v[k][j] += factor * a[i][k];
        }
      }
      for (int j = i + 1; j <= n; ++j) {
        v[i][j] = 0.0f;
        v[j][i] = 0.0f;
      }
    }
    v[i][i] = 1.0f;
  }
}

// U = Q_1 ... Q_p times the first n columns of the identity (p = min(m, n)),
// in place of a, again from the last reflection backwards.
void accumulate_left(float** a, int m, int n, const float* w) {
  const int p = m < n ? m : n;
  for (int j = p + 1; j <= n; ++j)
    for (int k = 1; k <= m; ++k) a[k][j] = 0.0f;
  for (int i = p; i >= 1; --i) {
    for (int j = i + 1; j <= n; ++j) a[i][j] = 0.0f;  // right vector of row i, no longer needed
    const float image = w[i];
    if (image != 0.0f) {
      const float u0 = a[i][i];
      for (int j = i + 1; j <= n; ++j) {
        float t = 0.0f;
        for (int k = i + 1; k <= m; ++k) t += a[k][i] * a[k][j];
        const float factor = (t / u0) / image;
        for (int k = i; k <= m; ++k) a[k][j] += factor * a[k][i];
      }
      // Column i is Q_i e_i = e_i + u / image.
      for (int k = i; k <= m; ++k) a[k][i] /= image;
    } else {
      for (int k = i; k <= m; ++k) a[k][i] = 0.0f;
    }
    a[i][i] += 1.0f;
  }
}

// Columns p and q of the rows 1..count of x become
// (c x_p + s x_q, c x_q - s x_p).
void rotate_columns(float** x, int count, int p, int q, float c, float s) {
  for (int r = 1; r <= count; ++r) {
    const float xp = x[r][p];
    const float xq = x[r][q];
    x[r][p] = c * xp + s * xq;
    x[r][q] = c * xq - s * xp;
  }
}

// Rotation (c, s) with c = f / r, s = g / r, r = |(f, g)|; the identity when
// both are zero.
void givens(float f, float g, float* c, float* s, float* r) {
  *r = pythag(f, g);
  if (*r == 0.0f) {
    *c = 1.0f;
    *s = 0.0f;
  } else {
    *c = f / *r;
    *s = g / *r;
  }
}

}  // namespace

void svdcmpVESK(float** a, int m, int n, float* w, float** v) {
  float* e = vectorVESK(1, n);
  const float norm_bound = bidiagonalise(a, m, n, w, e);
  accumulate_right(a, m, n, e, v);
  accumulate_left(a, m, n, w);

  auto negligible = [norm_bound](float x) { return std::fabs(x) + norm_bound == norm_bound; };

  // Diagonalise the bidiagonal form, the last singular value first.
  for (int k = n; k >= 1; --k) {
    for (int pass = 1; pass <= 30; ++pass) {
      // Split search: the largest l whose coupling e[l] to the block above is
      // negligible, or below a negligible diagonal w[l-1].  It always stops
      // at l = 1, whose coupling is zero by construction.
      int l = k;
      bool cancel = false;
      for (; l > 1; --l) {
        if (negligible(e[l])) break;
        if (negligible(w[l - 1])) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // w[l-1] is negligible: chase its coupling e[l] out along row l-1
        // with rotations of rows l-1 and i from the left.
        float coupling = e[l];
        e[l] = 0.0f;
        for (int i = l; i <= k; ++i) {
          if (negligible(coupling)) break;
          float c;
          float s;
          float r;
          givens(w[i], coupling, &c, &s, &r);
          w[i] = r;
          rotate_columns(a, m, i, l - 1, c, s);
          if (i < k) {
            coupling = -s * e[i + 1];
            e[i + 1] = c * e[i + 1];
          }
        }
      } else {
        e[l] = 0.0f;  // negligible, or the zero of e[1]
      }

      const float d_last = w[k];
      if (l == k) {
        if (d_last < 0.0f) {
          w[k] = -d_last;
          for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (pass == 30) nrerrorVESK("no convergence in 30 svdcmp iterations");

      // Implicit shift: the eigenvalue of the trailing 2 x 2 block of B^T B
      // nearer its last diagonal element.  With the block's diagonal d_prev,
      // d_last and couplings e_prev (above d_prev) and e_last, that block is
      // ((d_prev^2 + e_prev^2, d_prev e_last), (d_prev e_last, d_last^2 +
      // e_last^2)); half_gap is half the difference of its diagonal over its
      // off-diagonal element, and the first column of B^T B - shift, divided
      // by d_first, is (first_lead, e[l+1]).
      const float d_first = w[l];
      const float d_prev = w[k - 1];
      const float e_prev = e[k - 1];
      const float e_last = e[k];
      const float diagonal_difference =
          (d_prev - d_last) * (d_prev + d_last) + (e_prev - e_last) * (e_prev + e_last);
      const float half_gap =
          static_cast<float>(static_cast<double>(diagonal_difference) /
                             (2.0 * static_cast<double>(e_last) * static_cast<double>(d_prev)));
      const float hyp = pythag(half_gap, 1.0f);
      // The closing parts of both expressions are evaluated in double, the
      // shift-sign term half_gap + sign(half_gap) hyp among them.
      const double shift_sign_term =
          static_cast<double>(half_gap) + (half_gap >= 0.0f ? std::fabs(static_cast<double>(hyp))
                                                            : -std::fabs(static_cast<double>(hyp)));
      const float first_lead = static_cast<float>(
          (static_cast<double>((d_first - d_last) * (d_first + d_last)) +
           static_cast<double>(e_last) *
               (static_cast<double>(d_prev) / shift_sign_term -
                static_cast<double>(e_last))) /
          static_cast<double>(d_first));

      // One QR sweep over the block l..k, chasing the bulge down.
      float lead = first_lead;  // element to keep when rotating columns i, i+1
      float bulge = e[l + 1];   // element to annihilate
      for (int i = l; i < k; ++i) {
        float c;
        float s;
        float r;
        givens(lead, bulge, &c, &s, &r);
        if (i > l) e[i] = r;
        // Columns i and i+1 of rows i and i+1 of B.
        const float p = c * w[i] + s * e[i + 1];
        const float t = c * e[i + 1] - s * w[i];
        const float q = s * w[i + 1];
        const float u = c * w[i + 1];
        rotate_columns(v, n, i, i + 1, c, s);

        // Rows i and i+1, removing q below the diagonal.
        givens(p, q, &c, &s, &r);
        w[i] = r;
        e[i + 1] = c * t + s * u;
        w[i + 1] = c * u - s * t;
        if (i + 1 < k) {
          lead = e[i + 1];
          bulge = s * e[i + 2];
          e[i + 2] = c * e[i + 2];
        }
        rotate_columns(a, m, i, i + 1, c, s);
      }
    }
  }
  free_vectorVESK(e, 1, n);
}

// ---- eigen-decomposition ----------------------------------------------------------

namespace {

void print_rows(float** x, int rows, int cols) {
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) std::printf("%12.3f ", x[i][j]);
    std::printf("\n");
  }
}

}  // namespace

void Mat_Calculate_EigenVectors_EigenValues(Matrix* A, float* evals, Matrix* evecs, int verbose) {
  const int m = A->rows;
  const int n = A->cols;
  if (m < n)
    nrerrorVESK(
        "Mat_Calculate_EigenVectors_EigenValues: the matrix has fewer rows than columns");
  if (evecs->rows < n || evecs->cols < n)
    nrerrorVESK("Mat_Calculate_EigenVectors_EigenValues: eigenvector matrix too small");

  float* w = vectorVESK(1, n);
  float** u = matrixVESK(1, m, 1, n);
  float** v = matrixVESK(1, n, 1, n);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) u[i][j] = static_cast<float>(A->data[i - 1][j - 1]);

  if (verbose == 1) {
    std::printf("\nCheck product against original matrix:\n");
    std::printf("Original matrix:\n");
    print_rows(u, m, n);
  }

  svdcmpVESK(u, m, n, w, v);

  if (verbose == 1) {
    std::printf("Product u*w*(v-transpose):\n");
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= n; ++j) {
        float sum = 0.0f;
        for (int k = 1; k <= n; ++k) sum += u[i][k] * w[k] * v[j][k];
        std::printf("%12.3f ", sum);
      }
      std::printf("\n");
    }
    std::printf("Decomposition matrices:\n");
    std::printf("Matrix u\n");
    print_rows(u, m, n);
    std::printf("Diagonal of matrix w\n");
    for (int i = 1; i <= n; ++i) std::printf("%12.3f ", w[i]);
    std::printf("\nMatrix v-transpose\n");
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) std::printf("%12.3f ", v[j][i]);
      std::printf("\n");
    }
  }

  // Descending selection; among equal values the lowest index wins.  The
  // scan starts from the first index not yet chosen, so every pass chooses
  // one even when the values compare false (NaN).
  bool* chosen = static_cast<bool*>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(bool)));
  if (chosen == nullptr) nrerrorVESK("allocation failure in Mat_Calculate_EigenVectors_EigenValues()");
  for (int i = 1; i <= n; ++i) {
    int best_index = 1;
    while (chosen[best_index]) ++best_index;
    float best = -100000.0f;
    for (int j = 1; j <= n; ++j) {
      if (w[j] > best) {
        best = w[j];
        best_index = j;
      }
    }
    evals[i - 1] = w[best_index];
    for (int j = 1; j <= n; ++j) evecs->data[j - 1][i - 1] = static_cast<double>(u[j][best_index]);
    w[best_index] = -1000000.0f;
    chosen[best_index] = true;
  }
  std::free(chosen);

  free_matrixVESK(v, 1, n, 1, n);
  free_matrixVESK(u, 1, m, 1, n);
  free_vectorVESK(w, 1, n);
}

// ---- inverse and pseudo-inverse ---------------------------------------------------

namespace {

// Gauss-Jordan inverse of the square A into out (same shape, checked by the
// caller); returns gaussj's result.  out receives a even when A is singular.
int square_inverse(Matrix* A, Matrix* out) {
  const int r = A->rows;
  float** a = matrixVESK(1, r, 1, r);
  float** b = matrixVESK(1, r, 1, 1);
  for (int i = 1; i <= r; ++i) {
    for (int j = 1; j <= r; ++j) a[i][j] = static_cast<float>(A->data[i - 1][j - 1]);
    b[i][1] = static_cast<float>(A->data[i - 1][0]);
  }
  const int result = gaussj(a, r, b, 1);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= r; ++j) out->data[i - 1][j - 1] = static_cast<double>(a[i][j]);
  free_matrixVESK(b, 1, r, 1, 1);
  free_matrixVESK(a, 1, r, 1, r);
  return result;
}

// Pseudo-inverse of a non-square A (r x c) into out (c x r), printing the
// intermediate matrices.  A tall A uses (A^T A)^-1 A^T; a wide one
// A^T (A A^T)^-1, the Gram matrix that is invertible for it.
void pseudo_inverse(Matrix* A, Matrix* out) {
  const int r = A->rows;
  const int c = A->cols;
  Matrix* At = nullptr;
  CreateMatrix(&At, c, r);
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < r; ++j) At->data[i][j] = A->data[j][i];
  std::printf("At\n");
  Mat_Print(At);
  std::printf("A\n");
  Mat_Print(A);

  if (r > c) {
    Matrix* AtA = nullptr;
    Matrix* AtAI = nullptr;
    CreateMatrix(&AtA, c, c);
    CreateMatrix(&AtAI, c, c);
    Mat_A_equal_BxC(AtA, At, A);
    std::printf("AtA\n");
    Mat_Print(AtA);
    Mat_Inverse(AtA, AtAI);
    std::printf("AtAI\n");
    Mat_Print(AtAI);
    Mat_A_equal_BxC(out, AtAI, At);
    FreeMatrix(AtAI);
    FreeMatrix(AtA);
  } else {
    Matrix* AAt = nullptr;
    Matrix* AAtI = nullptr;
    CreateMatrix(&AAt, r, r);
    CreateMatrix(&AAtI, r, r);
    Mat_A_equal_BxC(AAt, A, At);
    std::printf("AAt\n");
    Mat_Print(AAt);
    Mat_Inverse(AAt, AAtI);
    std::printf("AAtI\n");
    Mat_Print(AAtI);
    Mat_A_equal_BxC(out, At, AAtI);
    FreeMatrix(AAtI);
    FreeMatrix(AAt);
  }
  FreeMatrix(At);
}

void check_inverse_shape(Matrix* A, Matrix* out) {
  const bool square = A->rows == A->cols;
  const bool fits = square ? (out->rows == A->rows && out->cols == A->cols)
                           : (out->rows == A->cols && out->cols == A->rows);
  if (!fits) nrerrorVESK("marix size not matching");
}

}  // namespace

void Mat_Inverse(Matrix* A, Matrix* out) {
  check_inverse_shape(A, out);
  if (A->rows == A->cols) {
    square_inverse(A, out);  // a singular A is not reported
    return;
  }
  pseudo_inverse(A, out);
}

int Mat_Inverse_Singular(Matrix* A, Matrix* out) {
  check_inverse_shape(A, out);
  if (A->rows == A->cols) {
    if (square_inverse(A, out) == 0) fatal_exit(1, stdout, "singular matrix\n");
    return 1;
  }
  pseudo_inverse(A, out);
  return 0;
}

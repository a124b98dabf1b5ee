#include "imaging/statistics/pca.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "imaging/numerics/matrix_decomposition.h"
#include "imaging/volumes/internal/allocation.h"
#include "support/fatal.h"

namespace {

void require_two_samples(int n) {
  if (n <= 1) fatal_exit(1, stdout, "you have too small samples\n");
}

// The caller's outputs must hold what the method writes: P at least d rows
// of `axes` columns, eig at least `axes` values, mean at least d.  Larger
// records are accepted (only the leading part is written).
void check_outputs(const char* routine, const Matrix* X, const Matrix* P, int axes, const vector* eig,
                   const vector* mean) {
  const int d = X->rows;
  if (P->rows < d || P->cols < axes || eig->n < axes || mean->n < d)
    fatal_exit(1, stdout,
               "%s: the outputs do not fit %d variables and %d samples: P is %d x %d, eig has %d values, "
               "mean %d\n",
               routine, d, X->cols, P->rows, P->cols, eig->n, mean->n);
}

// mean[i] = the average of row i, accumulated in the mean's own element.
void row_means(const Matrix* X, vector* mean) {
  const int d = X->rows;
  const int n = X->cols;
  for (int i = 0; i < d; ++i) {
    mean->data[i] = 0.0;
    for (int j = 0; j < n; ++j) mean->data[i] += X->data[i][j];
    mean->data[i] /= n;
  }
}

// G[i][j] = (sum over k < d of c_k[i] * c_k[j]) / (n - 1), where c_k is row k
// of X minus centre[k] (or row k itself when centre is null).  The variables
// are visited in the outer loop, so each element adds its terms in the order
// k = 0, 1, ... exactly as a dot product over k would, while X is read row by
// row.  With lower_only, only the elements with j <= i are computed.
void gram_matrix(const Matrix* X, const double* centre, Matrix* G, bool lower_only) {
  const int d = X->rows;
  const int n = X->cols;
  std::vector<double> c(static_cast<std::size_t>(n));
  for (int k = 0; k < d; ++k) {
    const double* x = X->data[k];
    for (int j = 0; j < n; ++j) c[j] = centre != nullptr ? x[j] - centre[k] : x[j];
    for (int i = 0; i < n; ++i) {
      const double ci = c[i];
      double* g = G->data[i];
      const int end = lower_only ? i + 1 : n;
      for (int j = 0; j < end; ++j) g[j] += ci * c[j];
    }
  }
  const double divisor = n - 1;
  for (int i = 0; i < n; ++i) {
    const int end = lower_only ? i + 1 : n;
    for (int j = 0; j < end; ++j) G->data[i][j] /= divisor;
  }
}

// P = Xc * V, with Xc the rows of X minus centre (or X itself when centre is
// null); every element sums over k in order.  Then each column is scaled to
// unit length (the length's square root taken in single precision); a column
// whose length is 0 is set to zero.
void lift_and_normalise(const Matrix* X, const double* centre, const Matrix* V, Matrix* P) {
  const int d = X->rows;
  const int n = X->cols;
  std::vector<double> length(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < d; ++i) {
    const double* x = X->data[i];
    double* p = P->data[i];
    for (int j = 0; j < n; ++j) p[j] = 0.0;
    for (int k = 0; k < n; ++k) {
      const double a = centre != nullptr ? x[k] - centre[i] : x[k];
      const double* v = V->data[k];
      for (int j = 0; j < n; ++j) p[j] += a * v[j];
    }
    for (int j = 0; j < n; ++j) length[j] += p[j] * p[j];
  }
  for (int j = 0; j < n; ++j) length[j] = static_cast<double>(std::sqrt(static_cast<float>(length[j])));
  for (int i = 0; i < d; ++i) {
    double* p = P->data[i];
    for (int j = 0; j < n; ++j) p[j] = length[j] != 0.0 ? p[j] / length[j] : 0.0;
  }
}

// Xc[i][j] = X[i][j] - mean[i], a new d x n Matrix.
Matrix* centred_copy(const Matrix* X, const vector* mean) {
  Matrix* Xc = nullptr;
  CreateMatrix(&Xc, X->rows, X->cols);
  for (int i = 0; i < X->rows; ++i)
    for (int j = 0; j < X->cols; ++j) Xc->data[i][j] = X->data[i][j] - mean->data[i];
  return Xc;
}

// The shrinkplan build's KIVPCA_small_memory reports its progress on
// standard output; the other build prints nothing.
#ifdef IMAGING_SHRINKPLAN_BUILD
constexpr bool kSmallMemoryProgress = true;
#else
constexpr bool kSmallMemoryProgress = false;
#endif

// The progress lines: the column index of every element of the lower
// triangle (with the diagonal) or of the upper triangle, "%3d " each, every
// row ended by "\n".
void print_triangle_indices(int n, bool lower) {
  for (int i = 0; i < n; ++i) {
    for (int j = lower ? 0 : i + 1; j < (lower ? i + 1 : n); ++j) std::printf("%3d ", j);
    std::printf("\n");
  }
}

// The Gram method on X, centring with mean, either from a centred copy or on
// the fly.
void gram_pca(Matrix* X, Matrix* P, vector* eig, vector* mean, bool with_copy) {
  const int n = X->cols;
  row_means(X, mean);
  const bool progress = kSmallMemoryProgress && !with_copy;

  Matrix* Xc = with_copy ? centred_copy(X, mean) : nullptr;
  const Matrix* source = with_copy ? Xc : X;
  const double* centre = with_copy ? nullptr : mean->data;

  Matrix* G = nullptr;
  CreateMatrix(&G, n, n);
  if (progress) {
    std::printf("calculating corr matrix\n");
    print_triangle_indices(n, true);
  }
  // With the copy every element is computed; without it the lower triangle,
  // then mirrored.
  gram_matrix(source, centre, G, !with_copy);
  if (!with_copy)
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) G->data[i][j] = G->data[j][i];
  if (progress) {
    print_triangle_indices(n, false);
    std::printf("calculating eigenvector eigenvalues\n");
  }

  Matrix* V = nullptr;
  CreateMatrix(&V, n, n);
  std::vector<float> values(static_cast<std::size_t>(n));
  Mat_Calculate_EigenVectors_EigenValues(G, values.data(), V, 0);
  FreeMatrix(G);

  if (progress) std::printf("normalizing Phi\n");
  lift_and_normalise(source, centre, V, P);
  for (int i = 0; i < n; ++i) eig->data[i] = static_cast<double>(values[i]);

  FreeMatrix(V);
  if (Xc != nullptr) FreeMatrix(Xc);
}

// The covariance method.
void covariance_pca(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  const int d = X->rows;
  const int n = X->cols;
  row_means(X, mean);

  Matrix* Xc = centred_copy(X, mean);

  Matrix* C = nullptr;
  CreateMatrix(&C, d, d);
  const double divisor = n - 1;
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += Xc->data[i][k] * Xc->data[j][k];
      C->data[i][j] = sum / divisor;
    }
  FreeMatrix(Xc);

  Matrix* V = nullptr;
  CreateMatrix(&V, d, d);
  std::vector<float> values(static_cast<std::size_t>(d));
  Mat_Calculate_EigenVectors_EigenValues(C, values.data(), V, 0);
  FreeMatrix(C);
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < d; ++j) P->data[i][j] = V->data[i][j];
    eig->data[i] = static_cast<double>(values[i]);
  }
  FreeMatrix(V);
}

// d > n to the Gram method without the centred copy, otherwise the
// covariance method.
void dispatch(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  if (X->rows > X->cols)
    gram_pca(X, P, eig, mean, false);
  else
    covariance_pca(X, P, eig, mean);
}

}  // namespace

void KIVPCA(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  require_two_samples(X->cols);
  check_outputs("KIVPCA", X, P, X->cols, eig, mean);
  gram_pca(X, P, eig, mean, true);
}

void KIVPCA_small_memory(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  require_two_samples(X->cols);
  check_outputs("KIVPCA_small_memory", X, P, X->cols, eig, mean);
  gram_pca(X, P, eig, mean, false);
}

void KIVPCA1(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  require_two_samples(X->cols);
  check_outputs("KIVPCA1", X, P, X->rows, eig, mean);
  covariance_pca(X, P, eig, mean);
}

void PrincipalComponentAnalysis(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  require_two_samples(X->cols);
  const int d = X->rows;
  const int n = X->cols;
  mean->data = static_cast<double*>(checked_calloc(d, sizeof(double), "PrincipalComponentAnalysis"));
  mean->n = d;
  const int k = d > n ? n : d;
  new_matrix(P, d, k);
  eig->data = static_cast<double*>(checked_calloc(k, sizeof(double), "PrincipalComponentAnalysis"));
  eig->n = k;
  dispatch(X, P, eig, mean);
}

void PrincipalComponentAnalysis_NoNewMemory(Matrix* X, Matrix* P, vector* eig, vector* mean) {
  require_two_samples(X->cols);
  check_outputs("PrincipalComponentAnalysis_NoNewMemory", X, P, X->rows > X->cols ? X->cols : X->rows, eig, mean);
  dispatch(X, P, eig, mean);
}

int clip(vector* eig, double frac) {
  double total = 0.0;
  for (int i = 0; i < eig->n; ++i) total += std::sqrt(static_cast<float>(eig->data[i]));
  double reached = 0.0;
  int j = 0;
  while (reached / total < frac) {
    reached += std::sqrt(static_cast<float>(eig->data[j]));
    ++j;
    if (j >= eig->n) return eig->n;
  }
  return j;
}

int return_small(int a, int b) { return a > b ? b : a; }

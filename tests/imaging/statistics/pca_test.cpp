/*
 * Checks the principal component routines against each other, against fixture values from an
 * independent eigen solver, and against a hand-built Gram pipeline. For a d x n input, with one
 * mean per row, the Gram routines write n axes and the covariance routine writes d. The dispatcher
 * picks its route by shape and sizes empty outputs itself. Outputs gives each test records of the
 * shape a routine writes and frees them at scope exit. Later tests cover refusals, kept bits in
 * larger outputs, clip and return_small.
 */
#include "imaging/statistics/pca.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrix_decomposition.h"
#include "tests/imaging/statistics/fixtures/pca_oracle.h"
#include "tests/support/capture.h"
#include "tests/support/refused_calls.h"

namespace {

// R and C come from the array type, so fixture tables need no sizes spelled out; the caller frees
// the result with FreeMatrix.
template <int R, int C>
Matrix* matrix_of(const double (&a)[R][C]) {
  Matrix* m = nullptr;
  CreateMatrix(&m, R, C);
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) m->data[i][j] = a[i][j];
  return m;
}

// The same seed gives the same values in [-2, 3) on each run, so a failure can be repeated.
Matrix* random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-2.0, 3.0);
  Matrix* m = nullptr;
  CreateMatrix(&m, rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->data[i][j] = dist(gen);
  return m;
}

// The three output records with arrays of the given shapes.
struct Outputs {
  Matrix* P = nullptr;
  vector* eig = nullptr;
  vector* mean = nullptr;
  // P is d x k, eig holds k values and mean d values. The destructor frees all three, so tests
  // must not.
  Outputs(int d, int k) {
    CreateMatrix(&P, d, k);
    eig = new_vector(k);
    mean = new_vector(d);
  }
  ~Outputs() {
    FreeMatrix(P);
    free_vector(eig);
    free_vector(mean);
  }
};

// Row-major table with axis_stride values per row; for two unit vectors, an absolute value near 1
// means the same axis up to sign.
double column_dot(const Matrix* P, int j, const double* axis, int axis_stride, int axis_col) {
  double s = 0.0;
  for (int i = 0; i < P->rows; ++i) s += P->data[i][j] * axis[i * axis_stride + axis_col];
  return s;
}

// Expected columns are min(d, n). P comes from AllocMatrixRecord and eig and mean start without
// data, so the dispatcher must allocate all three; their data is then released with std::free.
TEST(PrincipalComponentAnalysis, DispatchesByShape) {
  struct Case {
    int d, n;
    int p_cols;  // columns of P and values of eig
  } cases[] = {{3, 5, 3}, {5, 3, 3}, {4, 4, 4}, {7, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d << " x " << c.n);
    Matrix* X = random_matrix(c.d, c.n, 7);
    Matrix* P = AllocMatrixRecord();
    vector eig{0, nullptr}, mean{0, nullptr};
    PrincipalComponentAnalysis(X, P, &eig, &mean);
    EXPECT_EQ(P->rows, c.d);
    EXPECT_EQ(P->cols, c.p_cols);
    EXPECT_EQ(eig.n, c.p_cols);
    EXPECT_EQ(mean.n, c.d);
    // Only 5 x 3 and 7 x 2 take this branch; the last eigenvalue is judged relative to the first,
    // so the data's scale does not matter.
    if (c.d > c.n) {
      // Gram method: centring removes one degree of freedom.
      EXPECT_NEAR(eig.data[eig.n - 1], 0.0, 1e-5 * eig.data[0]);
      // The same as the routine it dispatches to, bit for bit.
      Outputs direct(c.d, c.n);
      KIVPCA_small_memory(X, direct.P, direct.eig, direct.mean);
      for (int k = 0; k < c.n; ++k) EXPECT_EQ(eig.data[k], direct.eig->data[k]);
    }
    std::free(eig.data);
    std::free(mean.data);
    FreeMatrix(P);
    FreeMatrix(X);
  }
}

// kWide is 6 x 4, so there are 4 Gram eigenvalues, and only 3 can be non-zero after centring;
// tolerances are 2e-6 of the largest reference value.
TEST(PrincipalComponentAnalysis, GramMethodMatchesAnIndependentEigenSolver) {
  Matrix* X = matrix_of(kWide);
  Outputs gram(6, 4);
  KIVPCA(X, gram.P, gram.eig, gram.mean);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gram.mean->data[i], kWideMean[i]);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(gram.eig->data[k], kWideEigenvalues[k], 2e-6 * kWideEigenvalues[0]) << k;
    // Unit axes equal to the reference ones up to sign.
    EXPECT_NEAR(std::fabs(column_dot(gram.P, k, &kWideAxes[0][0], 3, k)), 1.0, 1e-5) << k;
  }
  EXPECT_NEAR(gram.eig->data[3], 0.0, 1e-5);

  // The covariance method on the same data: the same non-zero eigenvalues
  // and axes.
  Outputs cov(6, 6);
  // KIVPCA1 writes one axis per row of X, here 6, but only n - 1 = 3 can carry variance, so the
  // last three values must vanish.
  KIVPCA1(X, cov.P, cov.eig, cov.mean);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(cov.eig->data[k], gram.eig->data[k], 2e-6 * gram.eig->data[0]) << k;
    double dot = 0.0;
    for (int i = 0; i < 6; ++i) dot += cov.P->data[i][k] * gram.P->data[i][k];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << k;
  }
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(cov.eig->data[k], 0.0, 1e-5);
  FreeMatrix(X);
}

TEST(PrincipalComponentAnalysis, CovarianceMethodMatchesAnIndependentEigenSolver) {
  Matrix* X = matrix_of(kTall);
  Outputs cov(3, 3);
  KIVPCA1(X, cov.P, cov.eig, cov.mean);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(cov.mean->data[k], kTallMean[k], 1e-15);
    EXPECT_NEAR(cov.eig->data[k], kTallEigenvalues[k], 2e-6 * kTallEigenvalues[0]) << k;
    EXPECT_NEAR(std::fabs(column_dot(cov.P, k, &kTallAxes[0][0], 3, k)), 1.0, 1e-5) << k;
  }
  FreeMatrix(X);
}

TEST(PrincipalComponentAnalysis, BothGramRoutinesGiveTheSameBits) {
  Matrix* X = random_matrix(57, 13, 3);
  Outputs a(57, 13), b(57, 13);
  KIVPCA(X, a.P, a.eig, a.mean);
  KIVPCA_small_memory(X, b.P, b.eig, b.mean);
  for (int k = 0; k < 13; ++k) EXPECT_EQ(a.eig->data[k], b.eig->data[k]);
  for (int i = 0; i < 57; ++i) {
    EXPECT_EQ(a.mean->data[i], b.mean->data[i]);
    EXPECT_EQ(std::memcmp(a.P->data[i], b.P->data[i], 13 * sizeof(double)), 0) << i;
  }
  FreeMatrix(X);
}

// The expectations are built as shown and compared with EXPECT_EQ, so the routine must give the
// same bits. Means are summed, then divided by n. Each Gram entry is summed over ascending k
// before dividing by n - 1. Each axis is the centred X times an eigenvector column, divided by its
// length.
TEST(PrincipalComponentAnalysis, GramRoutinesGiveTheBitsOfThePlainDotProducts) {
  const int d = 40, n = 9;
  Matrix* X = random_matrix(d, n, 5);
  Outputs out(d, n);
  KIVPCA_small_memory(X, out.P, out.eig, out.mean);

  std::vector<double> mean(d, 0.0);
  for (int i = 0; i < d; ++i) {
    for (int j = 0; j < n; ++j) mean[i] += X->data[i][j];
    mean[i] /= n;
  }
  Matrix* G = nullptr;
  CreateMatrix(&G, n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < d; ++k) sum += (X->data[k][i] - mean[k]) * (X->data[k][j] - mean[k]);
      G->data[i][j] = sum / (n - 1);
    }
  Matrix* V = nullptr;
  CreateMatrix(&V, n, n);
  std::vector<float> values(n);
  // Eigenvalues come back as floats, so eig is expected to hold float-rounded values widened to
  // double.
  Mat_Calculate_EigenVectors_EigenValues(G, values.data(), V, 0);
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(out.eig->data[j], static_cast<double>(values[j])) << j;
    std::vector<double> column(d);
    double length = 0.0;
    for (int i = 0; i < d; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += (X->data[i][k] - mean[i]) * V->data[k][j];
      column[i] = sum;
      length += sum * sum;
    }
    // The sum of squares is narrowed to float before the root; only that reproduces the routine's
    // length bit for bit.
    length = std::sqrt(static_cast<float>(length));
    for (int i = 0; i < d; ++i) EXPECT_EQ(out.P->data[i][j], column[i] / length) << i << "," << j;
  }
  FreeMatrix(V);
  FreeMatrix(G);
  FreeMatrix(X);
}

TEST(PrincipalComponentAnalysis, AxisOfLengthZeroStaysZero) {
  // Identical samples: every centred value is 0, so is every lifted axis.
  Matrix* X = nullptr;
  CreateMatrix(&X, 5, 3);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) X->data[i][j] = i + 0.5;
  Outputs out(5, 3);
  KIVPCA_small_memory(X, out.P, out.eig, out.mean);
  // Exact 0.0 is required, so a zero length must not turn into 0/0, which would give NaN.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out.P->data[i][j], 0.0) << i << "," << j;
  FreeMatrix(X);
}

// A 4 x 1 input has one sample, and all four routines must exit with status 1. The message goes to
// standard output, so it is redirected to stderr, where EXPECT_EXIT matches; the anchors allow no
// other output.
TEST(PrincipalComponentAnalysisDeathTest, FewerThanTwoSamplesAreRefused) {
  Matrix* X = random_matrix(4, 1, 1);
  Outputs out(4, 4);
  using Routine = void (*)(Matrix*, Matrix*, vector*, vector*);
  for (Routine routine : {Routine{KIVPCA}, Routine{KIVPCA_small_memory}, Routine{KIVPCA1},
                          Routine{PrincipalComponentAnalysis_NoNewMemory}}) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          routine(X, out.P, out.eig, out.mean);
        },
        testing::ExitedWithCode(1), "^you have too small samples\n$");
  }
  FreeMatrix(X);
}

// Outputs too small for what a method writes are refused at entry with the
// routine's name; exact and larger ones give the same bits in their leading
// part.
TEST(PrincipalComponentAnalysis, OutputsTooSmallAreRefusedLargerOnesKept) {
  using Routine = void (*)(Matrix*, Matrix*, vector*, vector*);
  // axes is n for the Gram routines on 6 x 4, d for KIVPCA1 on 3 x 5, and min(d, n) for
  // PrincipalComponentAnalysis_NoNewMemory on both shapes.
  struct Case {
    const char* name;
    Routine routine;
    int d, n;  // X
    int axes;  // columns of P and values of eig the method writes
  } cases[] = {
      {"KIVPCA", KIVPCA, 6, 4, 4},
      {"KIVPCA_small_memory", KIVPCA_small_memory, 6, 4, 4},
      {"KIVPCA1", KIVPCA1, 3, 5, 3},
      {"PrincipalComponentAnalysis_NoNewMemory", PrincipalComponentAnalysis_NoNewMemory, 6, 4, 4},
      {"PrincipalComponentAnalysis_NoNewMemory", PrincipalComponentAnalysis_NoNewMemory, 3, 5, 3},
  };
  // Shapes relative to the exact ones: P rows, P columns, eig, mean.
  const int shrink[][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
  // An unchanged shape, each of the four sizes one larger alone, and all four larger at once.
  const int grow[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {2, 3, 4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.d << " x " << c.n);
    Matrix* X = random_matrix(c.d, c.n, 3);
    Outputs exact(c.d, c.axes);
    c.routine(X, exact.P, exact.eig, exact.mean);
    auto make = [&](const int (&delta)[4], Matrix** P, vector** eig, vector** mean) {
      CreateMatrix(P, c.d + delta[0], c.axes + delta[1]);
      *eig = new_vector(c.axes + delta[2]);
      *mean = new_vector(c.d + delta[3]);
    };
    // Each shrink leaves exactly one output one short. refusal_status gives the exit status and
    // fills out with what was printed; rfind at 0 checks that the message begins with the routine
    // name.
    for (const auto& delta : shrink) {
      Matrix* P;
      vector *eig, *mean;
      make(delta, &P, &eig, &mean);
      std::string out;
      EXPECT_EQ(refusal_status([&] { c.routine(X, P, eig, mean); }, &out), 1);
      EXPECT_EQ(out.rfind(std::string(c.name) + ": the outputs do not fit ", 0), 0u) << out;
      FreeMatrix(P);
      free_vector(eig);
      free_vector(mean);
    }
    // Only the leading d rows, axes columns and values are compared; what lands in the extra space
    // is not checked.
    for (const auto& delta : grow) {
      Matrix* P;
      vector *eig, *mean;
      make(delta, &P, &eig, &mean);
      c.routine(X, P, eig, mean);
      for (int i = 0; i < c.d; ++i) {
        EXPECT_EQ(mean->data[i], exact.mean->data[i]);
        for (int j = 0; j < c.axes; ++j) EXPECT_EQ(P->data[i][j], exact.P->data[i][j]);
      }
      for (int j = 0; j < c.axes; ++j) EXPECT_EQ(eig->data[j], exact.eig->data[j]);
      FreeMatrix(P);
      free_vector(eig);
      free_vector(mean);
    }
    FreeMatrix(X);
  }
}

// The square roots of {4, 1, 0, 0} are 2, 1, 0, 0, with total 3. clip gives the smallest leading
// count whose share reaches frac: 2/3 reaches 0.6, while 0.7 and 1.0 need both. A frac of 0 or
// less gives 0. A frac above 1 is never reached and gives the full length 4. All zeros give 0.
TEST(Clip, CountsLeadingComponentsByShareOfStandardDeviations) {
  struct Case {
    std::vector<double> eig;
    double frac;
    int expected;
  } cases[] = {
      {{4, 1, 0, 0}, 0.6, 1},   // 2 of 3 reaches 0.6
      {{4, 1, 0, 0}, 0.7, 2},
      {{4, 1, 0, 0}, 0.0, 0},
      {{4, 1, 0, 0}, -1.0, 0},
      {{4, 1, 0, 0}, 1.5, 4},
      {{4, 1, 0, 0}, 1.0, 2},
      {{0, 0, 0}, 0.5, 0},
      {{9}, 0.5, 1},
  };
  for (const Case& c : cases) {
    // The record borrows the std::vector's storage, so it is not freed here; const_cast is needed
    // only because the record's pointer is not const.
    vector v{static_cast<int>(c.eig.size()), const_cast<double*>(c.eig.data())};
    EXPECT_EQ(clip(&v, c.frac), c.expected) << "frac " << c.frac << ", first " << c.eig[0];
  }
}

TEST(ReturnSmall, GivesTheSmallerValue) {
  EXPECT_EQ(return_small(3, 3), 3);
  EXPECT_EQ(return_small(5, 2), 2);
  EXPECT_EQ(return_small(-1, 4), -1);
}

}  // namespace

#include "imaging/numerics/matrix_decomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace {

using Rows = std::vector<std::vector<double>>;

Matrix* make_matrix(const Rows& rows) {
  Matrix* m = nullptr;
  CreateMatrix(&m, static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (int i = 0; i < m->rows; ++i)
    for (int j = 0; j < m->cols; ++j) m->data[i][j] = rows[i][j];
  return m;
}

Matrix* zeros(int rows, int cols) {
  Matrix* m = nullptr;
  CreateMatrix(&m, rows, cols);
  return m;
}

Rows to_rows(const Matrix* m) {
  Rows r(m->rows, std::vector<double>(m->cols));
  for (int i = 0; i < m->rows; ++i)
    for (int j = 0; j < m->cols; ++j) r[i][j] = m->data[i][j];
  return r;
}

// One-based float work matrix holding `rows`.
float** work_matrix(const Rows& rows, int m, int n) {
  float** a = matrixVESK(1, m, 1, n);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = static_cast<float>(rows[i - 1][j - 1]);
  return a;
}

Rows random_rows(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Rows r(m, std::vector<double>(n));
  for (auto& row : r)
    for (double& x : row) x = static_cast<float>(dist(gen));  // exactly representable in float
  return r;
}

// ---- work arrays --------------------------------------------------------------

TEST(WorkArrays, AreZeroFilledAndValidUpToTheUpperBound) {
  float* v = vectorVESK(1, 7);
  double* d = dvectorVESK(1, 7);
  int* iv = ivectorVESK(1, 7);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(v[i], 0.0f);
    EXPECT_EQ(d[i], 0.0);
    iv[i] = i;  // every index of the range is writable (the sanitizer build checks)
  }
  free_ivectorVESK(iv, 1, 7);
  free_dvectorVESK(d, 1, 7);
  free_vectorVESK(v, 1, 7);

  float** m = matrixVESK(1, 3, 1, 4);
  double** dm = dmatrixVESK(1, 3, 1, 4);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) {
      EXPECT_EQ(m[i][j], 0.0f);
      EXPECT_EQ(dm[i][j], 0.0);
      m[i][j] = 1.0f;
    }
  free_dmatrixVESK(dm, 1, 3, 1, 4);
  free_matrixVESK(m, 1, 3, 1, 4);

  // Empty ranges are valid allocations, not failures.
  free_vectorVESK(vectorVESK(1, 0), 1, 0);
  free_matrixVESK(matrixVESK(1, 0, 1, 0), 1, 0, 1, 0);
}

// ---- pythag ---------------------------------------------------------------------

TEST(Pythag, HypotenuseWithoutOverflowOrUnderflow) {
  EXPECT_EQ(pythag(3.0f, 4.0f), 5.0f);
  EXPECT_EQ(pythag(-4.0f, 3.0f), 5.0f);
  EXPECT_EQ(pythag(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(pythag(0.0f, -2.5f), 2.5f);
  EXPECT_FLOAT_EQ(pythag(3e30f, 4e30f), 5e30f);    // squares would overflow
  EXPECT_FLOAT_EQ(pythag(3e-30f, 4e-30f), 5e-30f);  // squares would underflow
}

// ---- gaussj ---------------------------------------------------------------------

TEST(Gaussj, InvertsAndSolves) {
  const Rows a_rows = {{2, 1, 1}, {1, 3, 2}, {1, 0, 0}};
  const Rows b_rows = {{4, 1}, {5, 0}, {6, -1}};
  float** a = work_matrix(a_rows, 3, 3);
  float** b = work_matrix(b_rows, 3, 2);
  ASSERT_EQ(gaussj(a, 3, b, 2), 1);
  // a now holds the inverse: a_orig * a = I.
  for (int i = 0; i < 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) s += a_rows[i][k - 1] * a[k][j];
      EXPECT_NEAR(s, i + 1 == j ? 1.0 : 0.0, 1e-6);
    }
  // b holds the solutions: a_orig * x = b_orig.
  for (int i = 0; i < 3; ++i)
    for (int j = 1; j <= 2; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) s += a_rows[i][k - 1] * b[k][j];
      EXPECT_NEAR(s, b_rows[i][j - 1], 1e-5);
    }
  free_matrixVESK(b, 1, 3, 1, 2);
  free_matrixVESK(a, 1, 3, 1, 3);
}

TEST(Gaussj, SingularInputReturnsZeroWithThePartialState) {
  struct Case {
    Rows input;
    Rows partial;  // where the elimination stops
  };
  const Case cases[] = {
      // Pivot on the 4, then a zero pivot.
      {{{1, 2}, {2, 4}}, {{0, -0.5}, {0.5, 0.25}}},
      // All magnitudes tie: the last candidate of the scan (2, 2) is taken.
      {{{1, 1}, {1, 1}}, {{0, -1}, {1, 1}}},
      // All zero: the first pivot is already zero.
      {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    float** a = work_matrix(c.input, 2, 2);
    float** b = matrixVESK(1, 2, 1, 1);
    EXPECT_EQ(gaussj(a, 2, b, 1), 0);
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) EXPECT_EQ(a[i][j], static_cast<float>(c.partial[i - 1][j - 1]));
    free_matrixVESK(b, 1, 2, 1, 1);
    free_matrixVESK(a, 1, 2, 1, 2);
  }
}

TEST(Gaussj, NoAdmissiblePivotReturnsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float** a = matrixVESK(1, 2, 1, 2);
  float** b = matrixVESK(1, 2, 1, 1);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) a[i][j] = nan;
  EXPECT_EQ(gaussj(a, 2, b, 1), 0);
  free_matrixVESK(b, 1, 2, 1, 1);
  free_matrixVESK(a, 1, 2, 1, 2);
}

// ---- Mat_Inverse / Mat_Inverse_Singular --------------------------------------------

TEST(MatInverse, SquareFixtures) {
  struct Case {
    Rows input;
    Rows expected;
  };
  const Case cases[] = {
      {{{2, 0}, {0, 4}}, {{0.5, 0}, {0, 0.25}}},
      {{{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}},
      // Singular: not reported, the partial state is handed back.
      {{{1, 2}, {2, 4}}, {{0, -0.5}, {0.5, 0.25}}},
  };
  for (const Case& c : cases) {
    Matrix* A = make_matrix(c.input);
    Matrix* out = zeros(2, 2);
    const std::string printed = capture_stdout([&] { Mat_Inverse(A, out); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(to_rows(out), c.expected);
    EXPECT_EQ(to_rows(A), c.input);  // the source is not changed
    FreeMatrix(out);
    FreeMatrix(A);
  }
}

TEST(MatInverse, RandomSquareTimesInverseIsIdentity) {
  for (int n : {1, 3, 6, 10}) {
    Rows rows = random_rows(n, n, 100 + n);
    for (int i = 0; i < n; ++i) rows[i][i] += 2.0;  // keep it well conditioned
    Matrix* A = make_matrix(rows);
    Matrix* out = zeros(n, n);
    Mat_Inverse(A, out);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += rows[i][k] * out->data[k][j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << n << " " << i << " " << j;
      }
    EXPECT_EQ(Mat_Inverse_Singular(A, out), 1);
    FreeMatrix(out);
    FreeMatrix(A);
  }
}

TEST(MatInverseDeathTest, SingularMatrixEndsMatInverseSingular) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Matrix* A = make_matrix({{1, 2}, {2, 4}});
        Matrix* out = zeros(2, 2);
        Mat_Inverse_Singular(A, out);
      },
      testing::ExitedWithCode(1), "^singular matrix\n$");
}

TEST(MatInverseDeathTest, OutputOfTheWrongShapeIsFatal) {
  const char* message =
      "Numerical Recipes run-time error...\nmarix size not matching\n...now exiting to system...\n";
  EXPECT_EXIT(
      {
        Matrix* A = make_matrix({{1, 2}, {3, 4}, {5, 6}});
        Matrix* out = zeros(3, 2);
        Mat_Inverse(A, out);
      },
      testing::ExitedWithCode(1), message);
  EXPECT_EXIT(
      {
        Matrix* A = make_matrix({{1, 2}, {3, 4}});
        Matrix* out = zeros(2, 3);
        Mat_Inverse_Singular(A, out);
      },
      testing::ExitedWithCode(1), message);
}

// Checks out as a pseudo-inverse: A out A = A, out A out = out, and the side
// that has full rank gives the identity.
void expect_pseudo_inverse(const Rows& a, const Matrix* out) {
  const int r = static_cast<int>(a.size());
  const int c = static_cast<int>(a[0].size());
  ASSERT_EQ(out->rows, c);
  ASSERT_EQ(out->cols, r);
  const int k = r < c ? r : c;
  // Full-rank side: (out A) for a tall A, (A out) for a wide one, is I_k.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) {
      double s = 0;
      if (r > c) {
        for (int t = 0; t < r; ++t) s += out->data[i][t] * a[t][j];
      } else {
        for (int t = 0; t < c; ++t) s += a[i][t] * out->data[t][j];
      }
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 2e-5) << i << " " << j;
    }
}

TEST(MatInverse, TallPseudoInversePrintsItsStepsAndIsLeftInverse) {
  const Rows a = {{1, 0}, {0, 1}, {1, 1}};
  Matrix* A = make_matrix(a);
  Matrix* out = zeros(2, 3);
  int result = -1;
  const std::string printed = capture_stdout([&] { result = Mat_Inverse_Singular(A, out); });
  EXPECT_EQ(result, 0);
  // At, A, AtA = (2 1; 1 2), AtAI = (2 -1; -1 2) / 3.
  const std::string expected =
      "At\n[\n  1.000000000000,  0.000000000000,  1.000000000000,;\n"
      "  0.000000000000,  1.000000000000,  1.000000000000,;\n]\n"
      "A\n[\n  1.000000000000,  0.000000000000,;\n  0.000000000000,  1.000000000000,;\n"
      "  1.000000000000,  1.000000000000,;\n]\n"
      "AtA\n[\n  2.000000000000,  1.000000000000,;\n  1.000000000000,  2.000000000000,;\n]\n"
      "AtAI\n[\n  0.666666686535, -0.333333343267,;\n -0.333333343267,  0.666666686535,;\n]\n";
  EXPECT_EQ(printed, expected);
  // (A^T A)^-1 A^T = (2 -1 1; -1 2 1) / 3.
  const Rows pinv = {{2.0 / 3, -1.0 / 3, 1.0 / 3}, {-1.0 / 3, 2.0 / 3, 1.0 / 3}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out->data[i][j], pinv[i][j], 1e-7);
  expect_pseudo_inverse(a, out);
  FreeMatrix(out);
  FreeMatrix(A);
}

TEST(MatInverse, WidePseudoInverseUsesTheInvertibleGramMatrix) {
  // A^T A of a wide matrix is singular; A A^T is not.
  const Rows a = {{1, 0, 1}, {0, 1, 1}};
  Matrix* A = make_matrix(a);
  Matrix* out = zeros(3, 2);
  const std::string printed = capture_stdout([&] { Mat_Inverse(A, out); });
  // At and A as in the tall branch, then the Gram matrix A A^T and its
  // inverse under labels that name them.
  const std::string expected =
      "At\n[\n  1.000000000000,  0.000000000000,;\n  0.000000000000,  1.000000000000,;\n"
      "  1.000000000000,  1.000000000000,;\n]\n"
      "A\n[\n  1.000000000000,  0.000000000000,  1.000000000000,;\n"
      "  0.000000000000,  1.000000000000,  1.000000000000,;\n]\n"
      "AAt\n[\n  2.000000000000,  1.000000000000,;\n  1.000000000000,  2.000000000000,;\n]\n"
      "AAtI\n[\n  0.666666686535, -0.333333343267,;\n -0.333333343267,  0.666666686535,;\n]\n";
  EXPECT_EQ(printed, expected);
  // A^T (A A^T)^-1 = (2 -1; -1 2; 1 1) / 3.
  const Rows pinv = {{2.0 / 3, -1.0 / 3}, {-1.0 / 3, 2.0 / 3}, {1.0 / 3, 1.0 / 3}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(out->data[i][j], pinv[i][j], 1e-7);
  expect_pseudo_inverse(a, out);
  // Mat_Inverse_Singular takes the same branch, prints the same and gives 0.
  Matrix* out2 = zeros(3, 2);
  int result = -1;
  EXPECT_EQ(capture_stdout([&] { result = Mat_Inverse_Singular(A, out2); }), expected);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(to_rows(out2), to_rows(out));
  FreeMatrix(out2);
  FreeMatrix(out);
  FreeMatrix(A);
}

TEST(MatInverse, RandomPseudoInverses) {
  for (auto [r, c] : {std::pair{6, 3}, std::pair{3, 6}, std::pair{5, 1}, std::pair{1, 4}}) {
    const Rows a = random_rows(r, c, 7 * r + c);
    Matrix* A = make_matrix(a);
    Matrix* out = zeros(c, r);
    capture_stdout([&] { Mat_Inverse(A, out); });
    expect_pseudo_inverse(a, out);
    FreeMatrix(out);
    FreeMatrix(A);
  }
}

// ---- svdcmpVESK ---------------------------------------------------------------------

struct Svd {
  int m, n;
  std::vector<std::vector<float>> u, v;  // 0-based copies
  std::vector<float> w;
};

Svd run_svd(const Rows& a, int m, int n) {
  float** u = work_matrix(a, m, n);
  float** v = matrixVESK(1, n, 1, n);
  float* w = vectorVESK(1, n);
  svdcmpVESK(u, m, n, w, v);
  Svd s{m, n, std::vector<std::vector<float>>(m, std::vector<float>(n)),
        std::vector<std::vector<float>>(n, std::vector<float>(n)), std::vector<float>(n)};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) s.u[i][j] = u[i + 1][j + 1];
  for (int i = 0; i < n; ++i) {
    s.w[i] = w[i + 1];
    for (int j = 0; j < n; ++j) s.v[i][j] = v[i + 1][j + 1];
  }
  free_vectorVESK(w, 1, n);
  free_matrixVESK(v, 1, n, 1, n);
  free_matrixVESK(u, 1, m, 1, n);
  return s;
}

TEST(Svdcmp, DiagonalInputKeepsItsOrderAndReflectsTheSigns) {
  const Svd s = run_svd({{1, 0, 0}, {0, 3, 0}, {0, 0, 2}}, 3, 3);
  EXPECT_EQ(s.w, (std::vector<float>{1, 3, 2}));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(s.u[i][j], i == j ? -1.0f : 0.0f);
      EXPECT_EQ(s.v[i][j], i == j ? -1.0f : 0.0f);
    }
}

TEST(Svdcmp, ZeroColumnLeavesTheUnitVectorInU) {
  // Column 2 is zero on and below the diagonal: no reflection there, so that
  // column of U is the unit vector; the form is already diagonal, no sweep.
  const Svd s = run_svd({{2, 0}, {0, 0}, {0, 0}}, 3, 2);
  EXPECT_EQ(s.w, (std::vector<float>{2, 0}));
  EXPECT_EQ(s.u[0][0], -1.0f);
  EXPECT_EQ(s.u[1][1], 1.0f);
  EXPECT_EQ(s.u[2][1], 0.0f);
}

// Reconstruction, orthogonality and signs, with single-precision tolerances
// scaled by the size.
void expect_valid_svd(const Rows& a, const Svd& s) {
  const int m = s.m;
  const int n = s.n;
  const double tol = 2e-6 * (m + n);
  double wmax = 0;
  for (float x : s.w) {
    EXPECT_GE(x, 0.0f);
    wmax = std::max(wmax, static_cast<double>(x));
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double r = 0;
      for (int k = 0; k < n; ++k) r += static_cast<double>(s.u[i][k]) * s.w[k] * s.v[j][k];
      EXPECT_NEAR(r, a[i][j], tol * std::max(1.0, wmax)) << "A at " << i << "," << j;
    }
  // V is n x n orthogonal.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double vv = 0;
      for (int k = 0; k < n; ++k) vv += static_cast<double>(s.v[k][i]) * s.v[k][j];
      EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, tol) << "VtV at " << i << "," << j;
    }
  // The columns of U that carry a non-negligible singular value are
  // orthonormal (all n of them when m >= n and A has full rank).
  std::vector<int> live;
  for (int k = 0; k < n; ++k)
    if (s.w[k] > 1e-4 * std::max(1.0, wmax)) live.push_back(k);
  EXPECT_LE(static_cast<int>(live.size()), std::min(m, n));
  for (int i : live)
    for (int j : live) {
      double uu = 0;
      for (int k = 0; k < m; ++k) uu += static_cast<double>(s.u[k][i]) * s.u[k][j];
      EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, tol) << "UtU at " << i << "," << j;
    }
}

TEST(Svdcmp, RandomTallWideAndSquare) {
  const std::pair<int, int> shapes[] = {{6, 4}, {4, 6}, {5, 5}, {12, 7}, {7, 12}, {1, 1},
                                        {1, 5}, {5, 1}, {2, 9}, {20, 20}};
  unsigned seed = 1;
  for (auto [m, n] : shapes) {
    const Rows a = random_rows(m, n, seed++);
    const Svd s = run_svd(a, m, n);
    SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
    expect_valid_svd(a, s);
    if (m >= n) {  // full column rank: every column of U is a unit vector
      for (int k = 0; k < n; ++k) {
        double uu = 0;
        for (int i = 0; i < m; ++i) uu += static_cast<double>(s.u[i][k]) * s.u[i][k];
        EXPECT_NEAR(uu, 1.0, 1e-5);
      }
    } else {  // a wide matrix has at least n - m zero singular values
      int zero = 0;
      for (float x : s.w) zero += x < 1e-5f;
      EXPECT_GE(zero, n - m);
    }
  }
}

TEST(Svdcmp, RankDeficientAndZeroMatrices) {
  // Rank 1: every row a multiple of (1, 2, -1).
  const Rows rank1 = {{1, 2, -1}, {2, 4, -2}, {-3, -6, 3}, {0.5, 1, -0.5}};
  const Svd s = run_svd(rank1, 4, 3);
  expect_valid_svd(rank1, s);
  int nonzero = 0;
  for (float x : s.w) nonzero += x > 1e-4f;
  EXPECT_EQ(nonzero, 1);

  const Rows zero = {{0, 0, 0}, {0, 0, 0}};
  const Svd z = run_svd(zero, 2, 3);
  EXPECT_EQ(z.w, (std::vector<float>{0, 0, 0}));
  expect_valid_svd(zero, z);

  // Two equal singular values.
  const Rows rot = {{0, -2}, {2, 0}};
  expect_valid_svd(rot, run_svd(rot, 2, 2));
}

// Singular values computed independently in double precision
// (fixtures/make_eigen_fixture.py).  The first has a zero on the interior of
// its bidiagonal form, so its coupling is chased out by rotations.
constexpr double kZeroInteriorDiagonal[4][4] = {
    {1.0, 1.0, 0.0, 0.0},
    {0.0, 0.0, 1.0, 0.0},
    {0.0, 0.0, 1.0, 1.0},
    {0.0, 0.0, 0.0, 1.0},
};
constexpr double kZeroInteriorDiagonalSingularValues[4] = {1.73205080757, 1.41421356237, 1, 0};
constexpr double kWide3x5[3][5] = {
    {3.0, -1.0, 2.0, 0.5, 4.0},
    {1.0, 2.0, -3.0, 1.0, 0.0},
    {-2.0, 0.25, 1.0, 5.0, -1.0},
};
constexpr double kWide3x5SingularValues[3] = {6.08072977677, 5.0630656815, 3.70170113416};

template <int M, int N, int K>
void expect_singular_values(const double (&a)[M][N], const double (&expected)[K]) {
  Rows rows(M, std::vector<double>(N));
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) rows[i][j] = a[i][j];
  const Svd s = run_svd(rows, M, N);
  expect_valid_svd(rows, s);
  std::vector<float> w = s.w;
  std::sort(w.begin(), w.end(), std::greater<float>());
  for (int k = 0; k < N; ++k)
    EXPECT_NEAR(w[k], k < K ? expected[k] : 0.0, 4e-6 * expected[0]) << "singular value " << k;
}

TEST(Svdcmp, SingularValuesAgainstIndependentValues) {
  expect_singular_values(kZeroInteriorDiagonal, kZeroInteriorDiagonalSingularValues);
  expect_singular_values(kWide3x5, kWide3x5SingularValues);
}

TEST(Svdcmp, ImplicitShiftClosesInDouble) {
  // The closing parts of the shift expressions, the shift-sign term
  // included, are evaluated in double: with that term rounded to float the
  // third value of this decomposition comes out as 0x1.cd073ep+2 instead.
  const Rows a = {{2, -2, 9}, {0, -3, -3}, {-4, 6, -1}};
  const Svd s = run_svd(a, 3, 3);
  EXPECT_EQ(s.w, (std::vector<float>{0x1.35b788p+0f, 0x1.4a75fep+3f, 0x1.cd073ap+2f}));
  expect_valid_svd(a, s);
}

TEST(SvdcmpDeathTest, NaNInputEndsWithNoConvergence) {
  const Rows a = {{1, 2, 3}, {4, std::nan(""), 6}, {7, 8, 10}};
  EXPECT_EXIT(run_svd(a, 3, 3),
      testing::ExitedWithCode(1),
      "^Numerical Recipes run-time error...\nno convergence in 30 svdcmp iterations\n"
      "...now exiting to system...\n$");
}

// ---- eigen-decomposition ---------------------------------------------------------

// Symmetric positive definite fixtures; eigenvalues computed independently
// in double precision (fixtures/make_eigen_fixture.py).
constexpr double kSpd5[5][5] = {
    {20.0, 5.0, -2.0, 5.0, -8.0},
    {5.0, 32.0, -11.0, -2.0, 2.0},
    {-2.0, -11.0, 19.0, -1.0, 3.0},
    {5.0, -2.0, -1.0, 16.0, 12.0},
    {-8.0, 2.0, 3.0, 12.0, 33.0},
};
constexpr double kSpd5Eigenvalues[5] = {41.733078504, 38.4746119601, 22.5723351147, 13.7227321211,
                                        3.49724230018};
constexpr double kSpd4Spread[4][4] = {
    {100.0, 1.0, 0.5, 0.0},
    {1.0, 10.0, 0.25, 0.125},
    {0.5, 0.25, 1.0, 0.0625},
    {0.0, 0.125, 0.0625, 0.5},
};
constexpr double kSpd4SpreadEigenvalues[4] = {100.013662504, 9.99721876017, 0.997793232239,
                                              0.49132550353};

template <int N>
void expect_eigenpairs(const double (&a)[N][N], const double (&expected)[N]) {
  Rows rows(N, std::vector<double>(N));
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) rows[i][j] = a[i][j];
  Matrix* A = make_matrix(rows);
  Matrix* evecs = zeros(N, N);
  float evals[N];
  Mat_Calculate_EigenVectors_EigenValues(A, evals, evecs, 0);
  EXPECT_EQ(to_rows(A), rows);  // A is not changed
  const double scale = expected[0];
  for (int i = 0; i < N; ++i) {
    EXPECT_NEAR(evals[i], expected[i], 4e-6 * scale) << "eigenvalue " << i;
    // A v = lambda v, v of unit length.
    double norm = 0;
    for (int r = 0; r < N; ++r) norm += evecs->data[r][i] * evecs->data[r][i];
    EXPECT_NEAR(norm, 1.0, 1e-5);
    for (int r = 0; r < N; ++r) {
      double av = 0;
      for (int k = 0; k < N; ++k) av += a[r][k] * evecs->data[k][i];
      EXPECT_NEAR(av, expected[i] * evecs->data[r][i], 1e-5 * scale) << "A v, pair " << i;
    }
  }
  FreeMatrix(evecs);
  FreeMatrix(A);
}

TEST(Eigen, SymmetricPositiveDefiniteAgainstIndependentValues) {
  expect_eigenpairs(kSpd5, kSpd5Eigenvalues);
  expect_eigenpairs(kSpd4Spread, kSpd4SpreadEigenvalues);
}

TEST(Eigen, DiagonalAndIdentityFixtures) {
  struct Case {
    Rows input;
    std::vector<float> evals;
    Rows evecs;
  };
  const Case cases[] = {
      {{{1, 0, 0}, {0, 3, 0}, {0, 0, 2}}, {3, 2, 1}, {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}}},
      // Tie taken in index order.
      {{{1, 0}, {0, 1}}, {1, 1}, {{-1, 0}, {0, -1}}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.input.size());
    Matrix* A = make_matrix(c.input);
    Matrix* evecs = zeros(n, n);
    std::vector<float> evals(n);
    const std::string printed =
        capture_stdout([&] { Mat_Calculate_EigenVectors_EigenValues(A, evals.data(), evecs, 2); });
    EXPECT_EQ(printed, "");  // verbose other than 1 prints nothing
    EXPECT_EQ(evals, c.evals);
    EXPECT_EQ(to_rows(evecs), c.evecs);
    FreeMatrix(evecs);
    FreeMatrix(A);
  }
}

TEST(Eigen, VerbosePrintsTheDecomposition) {
  Matrix* A = make_matrix({{5}});
  Matrix* evecs = zeros(1, 1);
  float eval = 0;
  const std::string printed =
      capture_stdout([&] { Mat_Calculate_EigenVectors_EigenValues(A, &eval, evecs, 1); });
  EXPECT_EQ(printed,
            "\nCheck product against original matrix:\n"
            "Original matrix:\n       5.000 \n"
            "Product u*w*(v-transpose):\n       5.000 \n"
            "Decomposition matrices:\n"
            "Matrix u\n      -1.000 \n"
            "Diagonal of matrix w\n       5.000 \n"
            "Matrix v-transpose\n      -1.000 \n");
  EXPECT_EQ(eval, 5.0f);
  EXPECT_EQ(evecs->data[0][0], -1.0);
  FreeMatrix(evecs);
  FreeMatrix(A);

  // A tall input: m rows for the original, the product and u; n for v.
  Matrix* B = make_matrix({{2, 0}, {0, 1}, {0, 0}});
  Matrix* evecs2 = zeros(2, 2);
  float evals2[2];
  const std::string tall =
      capture_stdout([&] { Mat_Calculate_EigenVectors_EigenValues(B, evals2, evecs2, 1); });
  const std::string expected_start =
      "\nCheck product against original matrix:\nOriginal matrix:\n"
      "       2.000        0.000 \n       0.000        1.000 \n       0.000        0.000 \n"
      "Product u*w*(v-transpose):\n";
  EXPECT_EQ(tall.substr(0, expected_start.size()), expected_start);
  size_t lines = 0;
  for (char ch : tall) lines += ch == '\n';
  // Blank line, 2 headings and 3 rows; heading and 3 rows; 2 headings and 3
  // rows; heading and the values line; heading and 2 rows.
  EXPECT_EQ(lines, 6u + 4u + 5u + 2u + 3u);
  EXPECT_EQ(evals2[0], 2.0f);
  EXPECT_EQ(evals2[1], 1.0f);
  FreeMatrix(evecs2);
  FreeMatrix(B);
}

TEST(Eigen, NaNValueIsStillSelected) {
  // A 1 x 1 NaN converges at once with a NaN singular value, which compares
  // false against everything: the selection still takes the one index left.
  Matrix* A = make_matrix({{std::nan("")}});
  Matrix* evecs = zeros(1, 1);
  float eval = 0;
  Mat_Calculate_EigenVectors_EigenValues(A, &eval, evecs, 0);
  EXPECT_TRUE(std::isnan(eval));
  FreeMatrix(evecs);
  FreeMatrix(A);
}

TEST(EigenDeathTest, ShapesOutsideTheContractAreFatal) {
  EXPECT_EXIT(
      {
        Matrix* A = make_matrix({{1, 2, 3}, {4, 5, 6}});
        Matrix* evecs = zeros(3, 3);
        float evals[3];
        Mat_Calculate_EigenVectors_EigenValues(A, evals, evecs, 0);
      },
      testing::ExitedWithCode(1), "Numerical Recipes run-time error...\n.*fewer rows than columns");
  EXPECT_EXIT(
      {
        Matrix* A = make_matrix({{1, 0}, {0, 1}});
        Matrix* evecs = zeros(2, 1);
        float evals[2];
        Mat_Calculate_EigenVectors_EigenValues(A, evals, evecs, 0);
      },
      testing::ExitedWithCode(1), "eigenvector matrix too small");
}

}  // namespace

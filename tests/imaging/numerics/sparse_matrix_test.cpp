#include "imaging/numerics/sparse_matrix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/comma_locale.h"

namespace {

using Dense = std::vector<std::vector<double>>;

// Entries summed into a dense array (duplicates add up).
Dense to_dense(const smatrix* S) {
  Dense d(S->rows, std::vector<double>(S->cols, 0.0));
  for (int e = 0; e < S->nnz; ++e) d[S->row[e]][S->col[e]] += S->value[e];
  return d;
}

Dense multiply(const Dense& a, const Dense& b) {
  Dense c(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 0; k < b.size(); ++k)
      for (std::size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

using Entry = std::tuple<int, int, float>;

smatrix* make_smatrix(int rows, int cols, const std::vector<Entry>& entries) {
  smatrix* S = new_smatrix(rows, cols, static_cast<int>(entries.size()));
  for (int e = 0; e < S->nnz; ++e) std::tie(S->row[e], S->col[e], S->value[e]) = entries[e];
  return S;
}

std::vector<Entry> entries_of(const smatrix* S) {
  std::vector<Entry> out;
  for (int e = 0; e < S->nnz; ++e) out.emplace_back(S->row[e], S->col[e], S->value[e]);
  return out;
}

// The transposed matrix, entries in the same order.
smatrix* transpose(const smatrix* S) {
  smatrix* T = new_smatrix(S->cols, S->rows, S->nnz);
  for (int e = 0; e < S->nnz; ++e) {
    T->row[e] = S->col[e];
    T->col[e] = S->row[e];
    T->value[e] = S->value[e];
  }
  return T;
}

// Synthesis weight, written per axis: for each axis whose bit is set in the
// subband, +1 for an odd coordinate and -1 for an even one.
float haar_weight(int x, int y, int z, int l) {
  const int coord[3] = {x, y, z};
  float sign = 1.0f;
  for (int axis = 0; axis < 3; ++axis)
    if (l & (1 << axis)) sign *= coord[axis] % 2 == 1 ? 1.0f : -1.0f;
  return sign * 0.3536f;
}

Matrix* dense_matrix(int rows, int cols, double seed) {
  Matrix* m;
  CreateMatrix(&m, rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->data[i][j] = std::sin(seed + 1.7 * i + 0.3 * j);
  return m;
}

#define EXPECT_STDOUT_EXIT(statement, pattern)                                                        \
  EXPECT_EXIT(                                                                                        \
      {                                                                                               \
        REDIRECT_STDOUT_TO_STDERR();                                                                  \
        statement;                                                                                    \
      },                                                                                              \
      testing::ExitedWithCode(1), pattern)

}  // namespace

// ---- Haar synthesis matrices ----------------------------------------------------------

TEST(HaarSynthesis, TwoCubedGridHoldsTheTableInVoxelOrder) {
  smatrix* H = determine_matrix(2, 2, 2);
  ASSERT_EQ(H->rows, 8);
  ASSERT_EQ(H->cols, 8);
  ASSERT_EQ(H->nnz, 64);
  for (int v = 0; v < 8; ++v)
    for (int l = 0; l < 8; ++l) {
      const int e = 8 * v + l;
      EXPECT_EQ(H->row[e], v);
      EXPECT_EQ(H->col[e], l);
      EXPECT_EQ(H->value[e], haar_weight(v & 1, (v >> 1) & 1, (v >> 2) & 1, l)) << v << " " << l;
    }
  // The two rows the table is remembered by.
  const float w = 0.3536f;
  const float row0[8] = {w, -w, -w, w, -w, w, w, -w};
  for (int l = 0; l < 8; ++l) {
    EXPECT_EQ(H->value[l], row0[l]);
    EXPECT_EQ(H->value[56 + l], w);
  }
  free_smatrix(H);
}

TEST(HaarSynthesis, ColumnsAreOrthogonalOnEvenGrids) {
  for (auto [X, Y, Z] : {std::tuple{2, 2, 2}, std::tuple{4, 2, 2}, std::tuple{4, 4, 2}, std::tuple{2, 6, 4}}) {
    SCOPED_TRACE(testing::Message() << X << "x" << Y << "x" << Z);
    smatrix* H = determine_matrix(X, Y, Z);
    const Dense d = to_dense(H);
    const double norm = 8.0 * 0.3536f * 0.3536f;
    for (int a = 0; a < H->cols; ++a)
      for (int b = 0; b < H->cols; ++b) {
        double dot = 0.0;
        for (int r = 0; r < H->rows; ++r) dot += d[r][a] * d[r][b];
        EXPECT_NEAR(dot, a == b ? norm : 0.0, 1e-12) << a << "," << b;
      }
    free_smatrix(H);
  }
}

TEST(HaarSynthesis, VoxelEntriesOnAnOblongGrid) {
  smatrix* H = determine_matrix(4, 2, 2);
  // Voxel (3, 1, 1) is row 15: the odd columns 1 .. 15, all positive.
  for (int l = 0; l < 8; ++l) {
    const int e = 8 * 15 + l;
    EXPECT_EQ(H->row[e], 15);
    EXPECT_EQ(H->col[e], 2 * l + 1);
    EXPECT_EQ(H->value[e], 0.3536f);
  }
  free_smatrix(H);

  // An odd grid that stays inside is built as the formula gives it.
  smatrix* odd = determine_matrix(3, 3, 3);
  EXPECT_EQ(odd->nnz, 216);
  int largest = 0;
  for (int e = 0; e < odd->nnz; ++e) largest = std::max(largest, odd->col[e]);
  EXPECT_EQ(largest, 25);  // 7 (27 div 8) + the last voxel's cube index 4
  free_smatrix(odd);
}

TEST(HaarSynthesisDeathTest, GridsWhoseColumnsWouldLeaveTheMatrixAreRefused) {
  EXPECT_STDOUT_EXIT(determine_matrix(2, 4, 1), "^grid 2,4,1 does not fit the Haar synthesis matrix\n$");
  EXPECT_STDOUT_EXIT(determine_matrix(2, -2, 2), "^invalid grid size: 2,-2,2\n$");
  EXPECT_STDOUT_EXIT(determine_matrix(2048, 1024, 1024), "^grid 2048,1024,1024 is too large\n$");
  EXPECT_STDOUT_EXIT(determine_matrix(1024, 1024, 1024), "^matrix too large\n$");  // 8 V beyond int
  points* pts = new_points(0);
  EXPECT_STDOUT_EXIT(determine_matrix_pts(pts, 2, 4, 1), "^grid 2,4,1 does not fit");
  free_points(pts);
}

TEST(HaarSynthesis, PointRowsAreTheWholeGridsRowsInListOrder) {
  points* pts = new_points(3);
  pts->items[0] = {3, 1, 1};
  pts->items[1] = {0, 0, 0};
  pts->items[2] = {2, 1, 0};
  smatrix* P = determine_matrix_pts(pts, 4, 2, 2);
  smatrix* H = determine_matrix(4, 2, 2);
  EXPECT_EQ(P->rows, 16);
  EXPECT_EQ(P->cols, 16);
  ASSERT_EQ(P->nnz, 24);
  const int rows[3] = {15, 0, 6};
  for (int i = 0; i < 3; ++i)
    for (int l = 0; l < 8; ++l) {
      EXPECT_EQ(P->row[8 * i + l], H->row[8 * rows[i] + l]);
      EXPECT_EQ(P->col[8 * i + l], H->col[8 * rows[i] + l]);
      EXPECT_EQ(P->value[8 * i + l], H->value[8 * rows[i] + l]);
    }
  free_smatrix(P);
  free_smatrix(H);
  free_points(pts);
}

TEST(HaarSynthesisDeathTest, PointOutsideTheGridEndsTheRun) {
  points* pts = new_points(2);
  pts->items[0] = {2, 0, 0};
  EXPECT_STDOUT_EXIT(determine_matrix_pts(pts, 2, 2, 2), "^point 0 is out of image range: 2,0,0\n$");
  pts->items[0] = {1, 1, 1};
  pts->items[1] = {0, -1, 0};
  EXPECT_STDOUT_EXIT(determine_matrix_pts(pts, 2, 2, 2), "^point 1 is out of image range: 0,-1,0\n$");
  free_points(pts);
}

TEST(SparseMatrix, CombinePlacesEightCopiesOnTheDiagonal) {
  smatrix* S = make_smatrix(2, 3, {{1, 2, 0.5f}});
  smatrix* C = combine_smatrix(S);
  EXPECT_EQ(C->rows, 16);
  EXPECT_EQ(C->cols, 24);
  std::vector<Entry> expect;
  for (int i = 0; i < 8; ++i) expect.emplace_back(1 + 2 * i, 2 + 3 * i, 0.5f);
  EXPECT_EQ(entries_of(C), expect);
  free_smatrix(C);
  free_smatrix(S);
}

// ---- indexes and console dumps ------------------------------------------------------

TEST(SparseMatrix, IndexesListEntriesByColumnAndByRow) {
  smatrix* S = make_smatrix(3, 3, {{2, 1, 1.0f}, {0, 1, 2.0f}, {2, 0, 3.0f}});
  sMCol* cols = make_index(S);
  sMCol* rows = make_row_index(S);
  EXPECT_EQ(cols->n, 3);
  EXPECT_EQ(std::vector<int>(cols->num, cols->num + 3), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(cols->list[2], nullptr);
  EXPECT_EQ(std::vector<int>(rows->num, rows->num + 3), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(rows->list[1], nullptr);

  EXPECT_EQ(capture_stdout([&] { display_sMCol(cols, S); }),
            "Num = 3\n"
            "col/row: 0, num: 1   2:  2,  0 \n"
            "col/row: 1, num: 2   0:  2,  1   1:  0,  1 \n");
  EXPECT_EQ(capture_stdout([&] { display_sMCol(rows, S); }),
            "Num = 3\n"
            "col/row: 0, num: 1   1:  0,  1 \n"
            "col/row: 2, num: 2   0:  2,  1   2:  2,  0 \n");
  EXPECT_EQ(capture_stdout([&] { display_smatrix(S); }),
            "N = 3\n  2,  1 -> 1.000000\n  0,  1 -> 2.000000\n  2,  0 -> 3.000000\n");
  free_sMCol(cols);
  free_sMCol(rows);
  free_smatrix(S);
}

TEST(SparseMatrix, IsItOkCountsMatchesInAnAscendingList) {
  struct Case {
    std::vector<int> a, b;
    int count;
    std::vector<int> ia, ib;
  };
  const std::vector<Case> cases = {
      {{1, 3, 5, 7, 9, 11, 13, 15}, {0, 1, 2, 3, 4, 5, 6, 7}, 4, {0, 1, 2, 3}, {1, 3, 5, 7}},
      {{8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, {}, {}},
      {{7, 0, 0, 3, 3, 3, 3, 3}, {0, 3, 7, 7, 9, 9, 9, 9}, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {2, 0, 0, 1, 1, 1, 1, 1}},
      // The scan stops at the first greater element, so an unsorted list
      // hides what lies behind it.
      {{2, 6, 6, 6, 6, 6, 6, 6}, {5, 2, 9, 9, 9, 9, 9, 9}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> a = c.a;
    std::vector<int> b = c.b;
    std::vector<int> ia(8, -1);
    std::vector<int> ib(8, -1);
    int cnt = -1;
    EXPECT_EQ(is_it_ok(a.data(), b.data()), c.count);
    EXPECT_EQ(is_it_ok_cal(a.data(), b.data(), &cnt, ia.data(), ib.data()), c.count);
    EXPECT_EQ(cnt, c.count);
    EXPECT_EQ(std::vector<int>(ia.begin(), ia.begin() + c.count), c.ia);
    EXPECT_EQ(std::vector<int>(ib.begin(), ib.begin() + c.count), c.ib);
  }
}

// ---- products ------------------------------------------------------------------------

TEST(SparseProduct, HaarTimesItsTransposeIsTheScaledIdentity) {
  smatrix* H = determine_matrix(4, 2, 2);
  smatrix* Ht = transpose(H);
  sMCol* index = make_index(Ht);
  smatrix* P = nullptr;
  const std::string out = capture_stdout([&] { P = smatrix_time_smatrix(H, Ht, index); });

  std::string pass;
  for (int g = 0; g < 16; ++g) pass += "i = " + std::to_string(g) + "/16\n";
  // Every pair of rows of H shares a column (each column holds a cube's
  // eight voxels, each row eight columns), so only pairs within one cube
  // count: 16 rows times 8.
  pass += "number = 128\n";
  EXPECT_EQ(out, pass + pass);

  ASSERT_EQ(P->rows, 16);
  ASSERT_EQ(P->cols, 16);
  const Dense expect = multiply(to_dense(H), to_dense(Ht));
  const Dense got = to_dense(P);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      EXPECT_NEAR(got[i][j], expect[i][j], 1e-6) << i << "," << j;
      EXPECT_NEAR(got[i][j], i == j ? 8.0 * 0.3536f * 0.3536f : 0.0, 1e-6);
    }
  // Entries come group by group, columns ascending within a group.
  for (int e = 1; e < P->nnz; ++e)
    EXPECT_TRUE(P->row[e] > P->row[e - 1] || (P->row[e] == P->row[e - 1] && P->col[e] > P->col[e - 1]));
  free_smatrix(P);
  free_sMCol(index);
  free_smatrix(Ht);
  free_smatrix(H);
}

TEST(SparseProduct, PointRowsTimesTheSynthesisMatrixMatchTheDenseProduct) {
  points* pts = new_points(2);
  pts->items[0] = {1, 2, 1};
  pts->items[1] = {2, 0, 0};
  smatrix* A = determine_matrix_pts(pts, 4, 4, 2);
  smatrix* B = determine_matrix(4, 4, 2);
  sMCol* index = make_index(B);
  smatrix* P = nullptr;
  capture_stdout([&] { P = smatrix_time_smatrix(A, B, index); });
  const Dense expect = multiply(to_dense(A), to_dense(B));
  const Dense got = to_dense(P);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) EXPECT_NEAR(got[i][j], expect[i][j], 1e-6) << i << "," << j;
  free_smatrix(P);
  free_sMCol(index);
  free_smatrix(B);
  free_smatrix(A);
  free_points(pts);
}

namespace {

// Each product entry in single precision, as the product defines it: for
// the group's entries in order and, for each, the entries of B's column
// that lie in that row (in row-sorted, then entry order), the float sum of
// the products.  Keyed by (row, column).
std::map<std::pair<int, int>, float> grouped_product(const smatrix* A, const smatrix* B) {
  std::map<std::pair<int, int>, float> out;
  for (int q = 0; q < A->nnz; q += 8)
    for (int s = 0; s < B->cols; ++s) {
      std::vector<std::pair<int, int>> column;  // (row, entry)
      for (int e = 0; e < B->nnz; ++e)
        if (B->col[e] == s) column.emplace_back(B->row[e], e);
      std::sort(column.begin(), column.end());
      bool shared = false;
      float sum = 0.0f;
      for (int i = 0; i < 8; ++i)
        for (const auto& [row, e] : column)
          if (row == A->col[q + i]) {
            shared = true;
            sum += A->value[q + i] * B->value[e];
          }
      if (shared) out[{A->row[q], s}] = sum;
    }
  return out;
}

// A times B with B's own column index, the console lines captured.
smatrix* sparse_product(smatrix* A, smatrix* B) {
  sMCol* index = make_index(B);
  smatrix* P = nullptr;
  capture_stdout([&] { P = smatrix_time_smatrix(A, B, index); });
  free_sMCol(index);
  return P;
}

std::map<std::pair<int, int>, float> entries_by_position(const smatrix* P) {
  std::map<std::pair<int, int>, float> out;
  for (int e = 0; e < P->nnz; ++e) {
    EXPECT_EQ(out.count({P->row[e], P->col[e]}), 0u) << "entry " << e << " repeats a position";
    out[{P->row[e], P->col[e]}] = P->value[e];
  }
  return out;
}

void expect_dense_product(const smatrix* A, const smatrix* B, const smatrix* P) {
  const Dense expect = multiply(to_dense(A), to_dense(B));
  const Dense got = to_dense(P);
  double largest = 0.0;
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < B->cols; ++j) largest = std::max(largest, std::fabs(got[i][j] - expect[i][j]));
  EXPECT_LT(largest, 1e-6);
}

}  // namespace

TEST(SparseProduct, ColumnsInAnyRowOrderGiveTheDenseProduct) {
  // The eight voxels of a 2 x 2 x 2 grid listed 7 down to 0: every column
  // of B lists its rows descending.
  smatrix* A = determine_matrix(2, 2, 2);
  points* pts = new_points(8);
  for (int i = 0; i < 8; ++i) pts->items[i] = {(7 - i) & 1, ((7 - i) >> 1) & 1, (7 - i) >> 2};
  smatrix* B = determine_matrix_pts(pts, 2, 2, 2);
  smatrix* P = sparse_product(A, B);
  expect_dense_product(A, B, P);
  EXPECT_EQ(entries_by_position(P), grouped_product(A, B));
  free_smatrix(P);
  free_smatrix(B);
  free_points(pts);

  // Shuffled point lists of a 4 x 4 x 2 grid, some voxels left out.
  smatrix* H = determine_matrix(4, 4, 2);
  std::vector<point> voxels;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) voxels.push_back({x, y, z});
  std::mt19937 rng(7);
  for (int trial = 0; trial < 5; ++trial) {
    std::shuffle(voxels.begin(), voxels.end(), rng);
    const int n = trial == 0 ? 32 : 20 + trial;
    points* list = new_points(n);
    for (int i = 0; i < n; ++i) list->items[i] = voxels[i];
    smatrix* Bs = determine_matrix_pts(list, 4, 4, 2);
    smatrix* Ps = sparse_product(H, Bs);
    SCOPED_TRACE(trial);
    expect_dense_product(H, Bs, Ps);
    EXPECT_EQ(entries_by_position(Ps), grouped_product(H, Bs));
    free_smatrix(Ps);
    free_smatrix(Bs);
    free_points(list);
  }
  free_smatrix(H);
  free_smatrix(A);
}

TEST(SparseProduct, APointListedTwiceCountsTwice) {
  smatrix* A = determine_matrix(2, 2, 2);
  points* pts = new_points(3);
  pts->items[0] = {1, 1, 0};
  pts->items[1] = {0, 0, 1};
  pts->items[2] = {1, 1, 0};  // voxel 3 again
  smatrix* B = determine_matrix_pts(pts, 2, 2, 2);
  smatrix* P = sparse_product(A, B);
  expect_dense_product(A, B, P);
  // Row 3 of A times column 0: A[3][3] = +w meets voxel 3 twice, then
  // A[3][4] = -w meets voxel 4.
  const auto got = entries_by_position(P);
  const float w = 0.3536f;
  EXPECT_EQ(got.at({3, 0}), (w * w + w * w) + -w * w);
  EXPECT_EQ(got, grouped_product(A, B));
  free_smatrix(P);
  free_smatrix(B);
  free_points(pts);
  free_smatrix(A);
}

TEST(SparseProduct, AscendingColumnsKeepTheirBits) {
  // Every column of the whole-grid matrix and of an ascending point list
  // lists its rows strictly ascending: the sums run over the shared numbers
  // in the group's order, as they always have.
  smatrix* H = determine_matrix(4, 4, 2);
  points* pts = new_points(6);
  const point ascending[6] = {{0, 0, 0}, {3, 0, 0}, {1, 2, 0}, {2, 3, 0}, {0, 1, 1}, {3, 3, 1}};
  for (int i = 0; i < 6; ++i) pts->items[i] = ascending[i];
  smatrix* A = determine_matrix_pts(pts, 4, 4, 2);
  for (smatrix* B : {H, A}) {
    smatrix* P = sparse_product(A, B);
    const std::vector<Entry> got = entries_of(P);
    std::vector<Entry> expect;
    for (const auto& [at, value] : grouped_product(A, B)) expect.emplace_back(at.first, at.second, value);
    // The product lists group by group (A's rows in list order), columns ascending.
    std::vector<Entry> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expect);
    free_smatrix(P);
  }
  free_smatrix(A);
  free_points(pts);
  free_smatrix(H);
}

TEST(SparseProductDeathTest, OperandsOutsideTheProductsContractAreRefused) {
  smatrix* partial = make_smatrix(2, 2, {{0, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0, 1, 1}, {0, 0, 1}, {0, 1, 1}, {0, 0, 1}});
  smatrix* H = determine_matrix(2, 2, 2);
  sMCol* hindex = make_index(H);
  EXPECT_STDOUT_EXIT(smatrix_time_smatrix(partial, H, hindex),
                     "^left matrix holds 7 entries, not whole groups of eight\n$");

  std::vector<Entry> column;
  for (int r = 0; r < 9; ++r) column.emplace_back(r, 0, 1.0f);
  smatrix* tall = make_smatrix(9, 1, column);
  sMCol* tindex = make_index(tall);
  EXPECT_STDOUT_EXIT(smatrix_time_smatrix(H, tall, tindex),
                     "^column 0 of the right matrix holds 9 entries, more than eight\n$");
  EXPECT_STDOUT_EXIT(smatrix_time_smatrix(H, H, tindex), "^matrix size does not match\n$");
  free_sMCol(tindex);
  free_smatrix(tall);
  free_sMCol(hindex);
  free_smatrix(H);
  free_smatrix(partial);
}

TEST(SparseTimesDense, NonEmptyRowsArePackedFromTheTop) {
  // Only row 2 holds entries: its product lands in result row 0.
  smatrix* S = make_smatrix(3, 2, {{2, 0, 2.0f}, {2, 1, -1.0f}});
  Matrix* M = dense_matrix(2, 3, 0.0);
  Matrix* R = smatrix_times_matrix(S, M);
  ASSERT_EQ(R->rows, 3);
  ASSERT_EQ(R->cols, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(R->data[0][k], 2.0 * M->data[0][k] - M->data[1][k]);
    EXPECT_EQ(R->data[1][k], 0.0);
    EXPECT_EQ(R->data[2][k], 0.0);
  }
  FreeMatrix(R);
  FreeMatrix(M);
  free_smatrix(S);

  // With every row in use it is the ordinary product.
  smatrix* H = determine_matrix(4, 2, 2);
  Matrix* N = dense_matrix(16, 3, 0.5);
  Matrix* HN = smatrix_times_matrix(H, N);
  Dense n(16, std::vector<double>(3));
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) n[i][k] = N->data[i][k];
  const Dense expect = multiply(to_dense(H), n);
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(HN->data[i][k], expect[i][k], 1e-12);
  FreeMatrix(HN);
  FreeMatrix(N);
  free_smatrix(H);
}

TEST(SparseTimesDense, Scale3TakesThreeInterleavedComponents) {
  // Rows 1 and 3 of a 4 x 2 matrix hold entries; the result has 3 rows each.
  smatrix* S = make_smatrix(4, 2, {{3, 1, 0.5f}, {1, 0, 2.0f}, {1, 1, -1.0f}});
  Matrix* M = dense_matrix(6, 2, 1.0);
  Matrix* R = smatrix_times_matrix_scale3(S, M);
  ASSERT_EQ(R->rows, 6);
  ASSERT_EQ(R->cols, 2);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) {
      EXPECT_DOUBLE_EQ(R->data[i][k], 2.0 * M->data[i][k] - M->data[3 + i][k]);  // row 1
      EXPECT_DOUBLE_EQ(R->data[3 + i][k], 0.5 * M->data[3 + i][k]);               // row 3
    }
  FreeMatrix(R);
  FreeMatrix(M);
  free_smatrix(S);
}

TEST(SparseTimesDenseDeathTest, ShapesThatDoNotChainEndTheRun) {
  smatrix* S = make_smatrix(3, 2, {{2, 0, 2.0f}});
  Matrix* M = dense_matrix(3, 3, 0.0);
  EXPECT_STDOUT_EXIT(smatrix_times_matrix(S, M), "^matrix size does not match\n$");
  EXPECT_STDOUT_EXIT(smatrix_times_matrix_scale3(S, M), "^matrix size does not match\n$");
  FreeMatrix(M);
  free_smatrix(S);
}

// ---- the sparse matrix file ----------------------------------------------------------

TEST(SparseMatrixFile, WritesTheTextLayoutAndReadsItBack) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/haar.txt";
  smatrix* S = make_smatrix(2, 3, {{0, 1, 0.5f}, {1, 2, -1.25f}, {1, 0, 0.1234567f}});
  write_smatrix(S, path.c_str(), 4, 5, 6);
  EXPECT_EQ(read_file(path), "3\n2,3\n4,5,6\n0, 1, 0.500000\n1, 2, -1.250000\n1, 0, 0.123457\n");

  int X = 0, Y = 0, Z = 0;
  smatrix* R = read_smatrix(path.c_str(), &X, &Y, &Z);
  EXPECT_EQ(std::tie(X, Y, Z), std::make_tuple(4, 5, 6));
  EXPECT_EQ(R->rows, 2);
  EXPECT_EQ(R->cols, 3);
  EXPECT_EQ(entries_of(R), (std::vector<Entry>{{0, 1, 0.5f}, {1, 2, -1.25f}, {1, 0, 0.123457f}}));
  free_smatrix(R);
  free_smatrix(S);

  // A whole synthesis matrix survives the trip.
  smatrix* H = determine_matrix(4, 2, 2);
  write_smatrix(H, path.c_str(), 4, 2, 2);
  smatrix* back = read_smatrix(path.c_str(), &X, &Y, &Z);
  EXPECT_EQ(entries_of(back), entries_of(H));
  free_smatrix(back);
  free_smatrix(H);
}

TEST(SparseMatrixFileDeathTest, MissingUnwritableAndCorruptFilesAreRefused) {
  const std::string dir = make_temp_dir();
  int X, Y, Z;
  const std::string missing = dir + "/none.txt";
  EXPECT_STDOUT_EXIT(read_smatrix(missing.c_str(), &X, &Y, &Z), "^file does not exist: " + missing + "\n$");

  smatrix* S = make_smatrix(1, 1, {{0, 0, 1.0f}});
  const std::string nodir = dir + "/no/such/dir.txt";
  EXPECT_STDOUT_EXIT(write_smatrix(S, nodir.c_str(), 1, 1, 1), "^file can not be created: " + nodir + "\n$");
  EXPECT_STDOUT_EXIT(write_smatrix(S, "/dev/full", 1, 1, 1), "^file write failed: /dev/full\n$");
  free_smatrix(S);

  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "bad entry count in file"},
      {"-1\n2,2\n1,1,1\n", "bad entry count in file"},
      {"1\n2;2\n1,1,1\n0, 0, 1.0\n", "bad header in file"},
      {"1\n-2,2\n1,1,1\n0, 0, 1.0\n", "bad header in file"},
      {"1\n2,2\n1,1\n0, 0, 1.0\n", "bad header in file"},
      {"3\n2,2\n1,1,1\n0, 0, 1.0\n", "entry count 3 larger than the file holds"},
      {"2147483647\n2,2\n1,1,1\n0, 0, 1.0\n", "entry count 2147483647 larger than the file holds"},
      {"2\n2,2\n1,1,1\n0, 0, 1.0\n", "entry 1 can not be read in file"},
      {"2\n2,2\n1,1,1\n0, 0, 1.0\n1; 1, 2.0\n", "entry 1 can not be read in file"},
      {"1\n2,2\n1,1,1\n2, 0, 1.0\n", "entry 0 out of matrix range: 2,0 in file"},
      {"2\n2,2\n1,1,1\n0, 0, 1.0\n1, -1, 1.0\n", "entry 1 out of matrix range: 1,-1 in file"},
      {"1\n2,2\n1,1,1\n99999999999, 0, 1.0\n", "entry 0 can not be read in file"},
  };
  const std::string path = dir + "/corrupt.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    EXPECT_STDOUT_EXIT(read_smatrix(path.c_str(), &X, &Y, &Z), std::string("^") + c.message + ": " + path + "\n$");
  }
}

TEST(SparseMatrixFile, NumbersAreReadWholeWhereverTheReadsSplitThem) {
  // Entries in every form the reader takes (signs, exponents, a padded
  // column), a few hundred kilobytes of them, shifted by 0 to 40 bytes so
  // that the reader's blocks end inside every part of a line.
  const std::string dir = make_temp_dir();
  const char* forms[] = {"%d, %d, %.6f\n", "+%d,+%d,%.3e\n", "%d,  %d,\t %+.5E\n", "%07d, %d, %g\n"};
  std::string entries;
  std::vector<Entry> expect;
  const int n = 12000;
  for (int e = 0; e < n; ++e) {
    const int r = (e * 7) % 1000;
    const int c = (e * 13) % 999;
    const double v = std::ldexp(std::sin(0.37 * e), e % 20 - 10);
    char line[96];
    std::snprintf(line, sizeof line, forms[e % 4], r, c, v);
    entries += line;
    const char* value = std::strrchr(line, ',') + 1;
    expect.emplace_back(r, c, std::strtof(value, nullptr));
  }
  const std::string path = dir + "/split.txt";
  for (int shift = 0; shift <= 40; ++shift) {
    SCOPED_TRACE(shift);
    write_file(path, std::to_string(n) + "\n1000,999\n1,2,3\n" + std::string(shift, ' ') + entries);
    int X, Y, Z;
    smatrix* S = read_smatrix(path.c_str(), &X, &Y, &Z);
    EXPECT_EQ(entries_of(S), expect);
    free_smatrix(S);
  }
}

// A number is read whole however long its text runs (here past the 64 KiB
// the reader asks of the file at a time).
TEST(SparseMatrixFile, NumbersOfAnyLengthAreRead) {
  const std::string dir = make_temp_dir();
  const std::string zeros(200000, '0');
  write_file(dir + "/long.txt", "2\n2,2\n1,1,1\n" + zeros + "1, 0, 0.5" + zeros + "1\n1, " + zeros + "1, 1" + zeros +
                                    "e-200000\n");
  int X, Y, Z;
  smatrix* S = read_smatrix((dir + "/long.txt").c_str(), &X, &Y, &Z);
  EXPECT_EQ(entries_of(S), (std::vector<Entry>{{1, 0, 0.5f}, {1, 1, 1.0f}}));
  free_smatrix(S);
  std::filesystem::remove_all(dir);
}

TEST(SparseMatrixFile, TheTextIsTheSameUnderADecimalCommaLocale) {
  const std::string dir = make_temp_dir();
  // The comma locale is kept as an object (it may live in dir only) and
  // made this thread's locale around the calls that run under it.
  locale_t comma = nullptr;
  {
    const CommaLocaleInForce global(dir);
    if (global.name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
    comma = duplocale(LC_GLOBAL_LOCALE);
  }
  ASSERT_NE(comma, static_cast<locale_t>(nullptr));
  std::string decimal_point;
  auto under_comma = [&](const std::function<void()>& call) {
    uselocale(comma);
    call();
    decimal_point = std::localeconv()->decimal_point;  // still the caller's after the call
    uselocale(LC_GLOBAL_LOCALE);
  };

  const std::string c_text = "3\n2,3\n4,5,6\n0, 1, 0.500000\n1, 2, -1.250000\n1, 0, 0.353600\n";
  smatrix* S = make_smatrix(2, 3, {{0, 1, 0.5f}, {1, 2, -1.25f}, {1, 0, 0.3536f}});
  int X = 0, Y = 0, Z = 0;

  // Written under the comma locale, read in "C".
  under_comma([&] { write_smatrix(S, (dir + "/comma.txt").c_str(), 4, 5, 6); });
  EXPECT_EQ(decimal_point, ",");
  EXPECT_EQ(read_file(dir + "/comma.txt"), c_text);
  smatrix* back = read_smatrix((dir + "/comma.txt").c_str(), &X, &Y, &Z);
  EXPECT_EQ(entries_of(back), entries_of(S));
  free_smatrix(back);

  // Written in "C", read under the comma locale.
  write_smatrix(S, (dir + "/c.txt").c_str(), 4, 5, 6);
  EXPECT_EQ(read_file(dir + "/c.txt"), c_text);
  back = nullptr;
  under_comma([&] { back = read_smatrix((dir + "/c.txt").c_str(), &X, &Y, &Z); });
  EXPECT_EQ(decimal_point, ",");
  EXPECT_EQ(std::tie(X, Y, Z), std::make_tuple(4, 5, 6));
  EXPECT_EQ(entries_of(back), entries_of(S));
  free_smatrix(back);
  free_smatrix(S);
  freelocale(comma);
}

// Run only as the child of the memory-limited tests below: reads the file
// "input" of its working directory.
TEST(SparseMatrixFileChild, DISABLED_ReadsInput) {
  int X, Y, Z;
  smatrix* S = read_smatrix("input", &X, &Y, &Z);
  std::printf("read %d entries\n", S->nnz);
  free_smatrix(S);
}

namespace {

// read_smatrix of `input` in dir, in a child whose address space is limited
// to 256 MB.
ProcessResult read_input_with_little_memory(const std::string& dir) {
  return run_process_with_memory_limit({std::filesystem::read_symlink("/proc/self/exe").string(),
                                        "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=SparseMatrixFileChild.DISABLED_ReadsInput"},
                                       256LL << 20, dir);
}

}  // namespace

TEST(SparseMatrixFile, EndlessOrHugeInputIsRefusedWithLittleMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string dir = make_temp_dir();
  const std::string input = dir + "/input";

  // /dev/zero: the count cannot be read from its first byte.
  std::filesystem::create_symlink("/dev/zero", input);
  ProcessResult r = read_input_with_little_memory(dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("bad entry count in file: input\n"), std::string::npos) << r.out;
  std::filesystem::remove(input);

  // A 16 GB file of zero bytes (a hole) behind a header whose count it could
  // hold: the first entry cannot be read, and nothing was taken for the rest.
  const std::string header = "2000000000\n8,8\n2,2,2\n";
  write_file(input, header);
  ASSERT_EQ(truncate(input.c_str(), 16LL << 30), 0);
  r = read_input_with_little_memory(dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("entry 0 can not be read in file: input\n"), std::string::npos) << r.out;
  std::filesystem::remove(input);

  // A pipe that announces 100 million entries (1.2 GB) and ends after 1000.
  std::string text = "100000000\n8,8\n2,2,2\n";
  for (int e = 0; e < 1000; ++e) text += std::to_string(e % 8) + ", " + std::to_string(e / 125) + ", 0.353600\n";
  {
    FifoWriter fifo(input, text);
    r = read_input_with_little_memory(dir);
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("entry count 100000000 larger than the file holds: input\n"), std::string::npos) << r.out;
}

TEST(SparseMatrixFile, APipeIsReadAsItArrives) {
  const std::string dir = make_temp_dir();
  smatrix* H = determine_matrix(4, 4, 2);
  write_smatrix(H, (dir + "/haar.txt").c_str(), 4, 4, 2);
  const std::string text = read_file(dir + "/haar.txt");

  // Whole, and with text after the last entry, which is not read.
  for (const std::string& bytes : {text, text + "trailing words\n"}) {
    FifoWriter fifo(dir + "/pipe", bytes);
    int X = 0, Y = 0, Z = 0;
    smatrix* back = read_smatrix((dir + "/pipe").c_str(), &X, &Y, &Z);
    EXPECT_EQ(std::tie(X, Y, Z), std::make_tuple(4, 4, 2));
    EXPECT_EQ(back->rows, 32);
    EXPECT_EQ(entries_of(back), entries_of(H));
    free_smatrix(back);
    std::filesystem::remove(dir + "/pipe");
  }
  free_smatrix(H);
}

TEST(SparseMatrixFileDeathTest, APipeThatEndsEarlyIsRefusedWhenItEnds) {
  const std::string dir = make_temp_dir();
  int X, Y, Z;
  // Each child ends inside the reader, leaving its FIFO behind: one name each.
  std::string path = dir + "/pipe1";
  EXPECT_STDOUT_EXIT(
      {
        FifoWriter fifo(path, "3\n2,2\n1,1,1\n0, 0, 1.0\n1, 1, 2.0\n");
        read_smatrix(path.c_str(), &X, &Y, &Z);
      },
      "^entry count 3 larger than the file holds: " + path + "\n$");
  path = dir + "/pipe2";
  EXPECT_STDOUT_EXIT(
      {
        FifoWriter fifo(path, "2\n2,2\n1,1,1\n0, 0, 1.0\n1, 1,");
        read_smatrix(path.c_str(), &X, &Y, &Z);
      },
      "^entry 1 can not be read in file: " + path + "\n$");
}

TEST(SparseMatrix, ReturnXyzInvertsTheVoxelIndex) {
  int x, y, z;
  return_xyz(15, 4, 2, 99, &x, &y, &z);
  EXPECT_EQ(std::tie(x, y, z), std::make_tuple(3, 1, 1));
  for (int i = 0; i < 3 * 4 * 5; ++i) {
    return_xyz(i, 3, 4, 5, &x, &y, &z);
    EXPECT_EQ((z * 4 + y) * 3 + x, i);
    EXPECT_TRUE(x >= 0 && x < 3 && y >= 0 && y < 4 && z >= 0 && z < 5);
  }
}

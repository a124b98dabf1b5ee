// Calls whose inputs disagree in a way that would take them outside an
// array are refused once at entry, each next to an in-bounds neighbour whose
// result is checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/numerics/matrixVESK.h"
#include "imaging/numerics/sparse_matrix.h"
#include "tests/support/capture.h"

namespace {

// Entry (i, j) is 10 i + j + 1, so each value tells where it came from. For example data[2][2] =
// 23, data[1][2] = 13 and data[2][0] = 21.
Matrix* counting_matrix(int rows, int cols) {
  Matrix* m;
  CreateMatrix(&m, rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m->data[i][j] = 10 * i + j + 1;
  return m;
}

// Callers pass r or c at or past rows x cols, or below 0, to make the one entry lie outside the
// matrix.
smatrix* one_entry(int rows, int cols, int r, int c) {
  smatrix* S = new_smatrix(rows, cols, 1);
  S->row[0] = r;
  S->col[0] = c;
  S->value[0] = 2.0f;
  return S;
}

struct Case {
  const char* name;
  std::function<void()> refused;  // ends with `message` (standard output), status 1
  std::string message;
  std::function<void()> neighbour;  // in bounds: returns, its result checked
};

}  // namespace

// Each refused call runs in a child process through EXPECT_EXIT, with standard output sent to
// standard error so that the regex in message can see it. Matrices leaked there die with the
// child.
TEST(DisagreeingInputsDeathTest, RefusedAtEntryWhileTheirNeighboursKeepTheirResults) {
  const std::vector<Case> cases = {
      {"return_xyz X = 0", [] { int x, y, z; return_xyz(5, 0, 2, 1, &x, &y, &z); },
       "^return_xyz: invalid grid size: 0,2,1\n$",
       [] {
         int x, y, z;
         // The results fit x = i % X, y = (i / X) % Y, z = i / (X Y): 5 % 1 = 0, (5 / 1) % 2 = 1,
         // 5 / 2 = 2. A zero X or Y would be a division by zero, which is why those calls are
         // refused.
         return_xyz(5, 1, 2, 1, &x, &y, &z);
         EXPECT_EQ(std::tie(x, y, z), std::make_tuple(0, 1, 2));
       }},
      {"return_xyz Y = 0", [] { int x, y, z; return_xyz(5, 2, 0, 1, &x, &y, &z); },
       "^return_xyz: invalid grid size: 2,0,1\n$",
       [] {
         int x, y, z;
         // 5 % 2 = 1, (5 / 2) % 1 = 0, 5 / (2 * 1) = 2.
         return_xyz(5, 2, 1, 7, &x, &y, &z);
         EXPECT_EQ(std::tie(x, y, z), std::make_tuple(1, 0, 2));
       }},
      {"Copy_Mat into a smaller matrix", [] { Copy_Mat(counting_matrix(3, 3), counting_matrix(2, 3)); },
       "^Copy_Mat: destination 2 x 3 smaller than the source 3 x 3\n$",
       [] {
         Matrix* src = counting_matrix(3, 3);
         Matrix* dst;
         // Row 3 is expected to read 0 after the copy, so only the source's three rows are
         // written.
         CreateMatrix(&dst, 4, 3);  // larger: the last row stays as it was
         Copy_Mat(src, dst);
         EXPECT_EQ(dst->data[2][2], 23.0);
         EXPECT_EQ(dst->data[3][0], 0.0);
         FreeMatrix(dst);
         FreeMatrix(src);
       }},
      {"Mat_Shift into a smaller matrix", [] { Mat_Shift(counting_matrix(3, 2), counting_matrix(3, 3), 1); },
       "^Mat_Shift: destination 3 x 2 smaller than the source 3 x 3\n$",
       [] {
         Matrix* src = counting_matrix(2, 2);
         Matrix* dst = counting_matrix(2, 3);
         // The arguments are destination first, then source. On 2 x 2 a shift of 1 swaps the
         // diagonal corners: 12 from src[1][1] ends at [0][0] and 1 from src[0][0] ends at [1][1].
         Mat_Shift(dst, src, 1);
         EXPECT_EQ(dst->data[0][0], 12.0);
         EXPECT_EQ(dst->data[1][1], 1.0);
         EXPECT_EQ(dst->data[0][2], 3.0);  // outside the source's shape: untouched
         FreeMatrix(dst);
         FreeMatrix(src);
       }},
      {"make_index, an entry past the last column", [] { make_index(one_entry(2, 3, 1, 3)); },
       "^make_index: entry 0 at 1,3 lies outside the 2 x 3 matrix\n$",
       [] {
         smatrix* S = one_entry(2, 3, 1, 2);
         // num counts the entries in each column, and the one entry sits in column 2.
         sMCol* index = make_index(S);
         EXPECT_EQ(index->num[2], 1);
         free_sMCol(index);
         free_smatrix(S);
       }},
      {"make_row_index, a negative row", [] { make_row_index(one_entry(2, 3, -1, 0)); },
       "^make_row_index: entry 0 at -1,0 lies outside the 2 x 3 matrix\n$",
       [] {
         smatrix* S = one_entry(2, 3, 0, 0);
         // This is the per-row counterpart: the entry at row 0 makes num[0] equal to 1.
         sMCol* index = make_row_index(S);
         EXPECT_EQ(index->num[0], 1);
         free_sMCol(index);
         free_smatrix(S);
       }},
      {"smatrix_times_matrix, an entry past the columns",
       [] { smatrix_times_matrix(one_entry(2, 2, 0, 2), counting_matrix(2, 3)); },
       "^smatrix_times_matrix: entry 0 at 0,2 lies outside the 2 x 2 matrix\n$",
       [] {
         smatrix* S = one_entry(2, 2, 0, 1);
         Matrix* M = counting_matrix(2, 3);
         // S holds 2 at (0, 1), so row 0 of R is 2 times row 1 of M, and M[1][2] = 13.
         Matrix* R = smatrix_times_matrix(S, M);
         EXPECT_EQ(R->data[0][2], 2.0 * 13.0);
         FreeMatrix(R);
         FreeMatrix(M);
         free_smatrix(S);
       }},
      {"smatrix_times_matrix_scale3, a row past the rows",
       [] { smatrix_times_matrix_scale3(one_entry(2, 1, 2, 0), counting_matrix(3, 1)); },
       "^smatrix_times_matrix_scale3: entry 0 at 2,0 lies outside the 2 x 1 matrix\n$",
       [] {
         smatrix* S = one_entry(2, 1, 1, 0);
         Matrix* M = counting_matrix(3, 1);
         // R is expected to have M's three rows and to hold 2 times M[2][0] = 21 at [2][0],
         // although S's only entry lies at row 1.
         Matrix* R = smatrix_times_matrix_scale3(S, M);
         EXPECT_EQ(R->rows, 3);
         EXPECT_EQ(R->data[2][0], 2.0 * 21.0);
         FreeMatrix(R);
         FreeMatrix(M);
         free_smatrix(S);
       }},
      {"combine_smatrix, an entry past the rows", [] { combine_smatrix(one_entry(1, 1, 1, 0)); },
       "^combine_smatrix: entry 0 at 1,0 lies outside the 1 x 1 matrix\n$",
       [] {
         smatrix* S = one_entry(1, 1, 0, 0);
         // The result has an entry 7 at (7, 7), well past the 1 x 1 input.
         smatrix* C = combine_smatrix(S);
         EXPECT_EQ(C->row[7], 7);
         EXPECT_EQ(C->col[7], 7);
         free_smatrix(C);
         free_smatrix(S);
       }},
      {"display_sMCol with the index of a larger matrix",
       [] {
         // big has three entries, so its index does not fit the one-entry matrix it is displayed
         // with.
         smatrix* big = new_smatrix(2, 2, 3);
         display_sMCol(make_index(big), one_entry(2, 2, 0, 0));
       },
       "^display_sMCol: index does not belong to the matrix\n$",
       [] {
         smatrix* S = one_entry(2, 2, 1, 0);
         sMCol* index = make_index(S);
         EXPECT_EQ(capture_stdout([&] { display_sMCol(index, S); }), "Num = 2\ncol/row: 0, num: 1   0:  1,  0 \n");
         free_sMCol(index);
         free_smatrix(S);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.refused();
        },
        testing::ExitedWithCode(1), c.message);
    // The neighbour runs in this process after the child has exited, so its EXPECTs count here.
    c.neighbour();
  }
}

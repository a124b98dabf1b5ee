/*
 * Tests the Matrix record API: creating double, int and byte matrices, whole-matrix operations,
 * element-wise arithmetic, bounded block copies, matrix and vector products, whole copies and the
 * printers. Each test builds its inputs with make, calls the function under test and compares the
 * row-major elements from elems against a vector literal. Fatal paths run as death tests that
 * expect exit status 1 and the exact message. Where that message goes to stdout,
 * REDIRECT_STDOUT_TO_STDERR moves it to stderr so EXPECT_EXIT can match it. Text printed on
 * success is compared through capture_stdout.
 */
#include "imaging/numerics/matrixVESK.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "imaging/numerics/internal/matrix_record.h"
#include "tests/support/capture.h"

namespace {

// Allocates through CreateMatrix and fills row by row from values. A shorter list leaves the
// remaining elements as created, which is zero, and surplus values are ignored. For example,
// make(2, 2, {1, 2, 3}) gives the rows (1, 2) and (3, 0).
Matrix* make(int rows, int cols, std::initializer_list<double> values = {}) {
  Matrix* m;
  CreateMatrix(&m, rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows && it != values.end(); ++i)
    for (int j = 0; j < cols && it != values.end(); ++j) m->data[i][j] = *it++;
  return m;
}

// Flattens in row-major order so a whole matrix compares against one vector literal; a zero-sized
// shape gives an empty vector.
std::vector<double> elems(const Matrix* m) {
  std::vector<double> out;
  for (int i = 0; i < m->rows; ++i)
    for (int j = 0; j < m->cols; ++j) out.push_back(m->data[i][j]);
  return out;
}

// A 3x3 source numbered 1..9 and a 3x3 destination of -1 for the block copies.
struct BlockFixture {
  // Each block-copy case builds its own fixture, so every case starts from an all -1 destination.
  Matrix* src = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Matrix* dst = make(3, 3, {-1, -1, -1, -1, -1, -1, -1, -1, -1});
  ~BlockFixture() {
    FreeMatrix(src);
    FreeMatrix(dst);
  }
};

}  // namespace

TEST(MatrixRecord, CreateGivesZeroFilledRowsOfTheShape) {
  Matrix* m = make(3, 4);
  EXPECT_EQ(m->rows, 3);
  EXPECT_EQ(m->cols, 4);
  for (double v : elems(m)) EXPECT_EQ(v, 0.0);
  FreeMatrix(m);

  // new_matrix fills a record from the shared allocator; FreeMatrix releases
  // it together with its rows (the sanitizer build checks for leaks).
  Matrix* r = AllocMatrixRecord();
  // new_matrix fills a record the caller already holds, rather than allocating one through an
  // out-pointer as CreateMatrix does.
  new_matrix(r, 2, 5);
  EXPECT_EQ(r->rows, 2);
  EXPECT_EQ(r->cols, 5);
  for (double v : elems(r)) EXPECT_EQ(v, 0.0);
  FreeMatrix(r);

  i_Matrix* im;
  Create_i_Matrix(&im, 2, 3);
  uc_Matrix* um;
  Create_uc_Matrix(&um, 3, 2);
  // Packs the shape as rows * 10 + cols so a single comparison checks both dimensions: 2x3 gives
  // 23 and 3x2 gives 32.
  EXPECT_EQ(im->rows * 10 + im->cols, 23);
  EXPECT_EQ(um->rows * 10 + um->cols, 32);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(im->data[i][j], 0);
      // um is 3x2, so indexing with [j][i] lets the same loops that cover the 2x3 im also cover
      // all of um.
      EXPECT_EQ(um->data[j][i], 0);
    }
  Free_i_Matrix(im);
  Free_uc_Matrix(um);
}

TEST(MatrixRecord, EmptyShapesAreNotFailures) {
  Matrix* a = make(0, 0);
  Matrix* b = make(3, 0);
  Matrix* c = make(0, 3);
  EXPECT_EQ(b->rows, 3);
  EXPECT_EQ(c->cols, 3);
  // On zero-width or zero-height records these calls only have to return without touching any
  // element.
  Mat_Zeros(b);
  Mat_Fliplr(b);
  Mat_Flipud(c);
  FreeMatrix(a);
  FreeMatrix(b);
  FreeMatrix(c);
}

TEST(MatrixRecordDeathTest, FatalErrorTextAndStatus) {
  // nrerrorVESK surrounds the message with a fixed banner and exits with status 1; the ^ and $
  // anchors require that text to be the whole of stderr.
  EXPECT_EXIT(nrerrorVESK("some message"), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\nsome message\n"
              "\\.\\.\\.now exiting to system\\.\\.\\.\n$");
  Matrix* m;
  // A negative dimension makes each allocator fail on the same fatal path, and the message names
  // the allocator.
  EXPECT_EXIT(CreateMatrix(&m, -1, 2), testing::ExitedWithCode(1),
              "\nallocation failure in CreateMatrix\\(\\)\n");
  // new_matrix only fills a record, so a zero-initialised local record is enough here.
  Matrix rec{};
  EXPECT_EXIT(new_matrix(&rec, 2, -5), testing::ExitedWithCode(1),
              "\nallocation failure in new_matrix\\(\\)\n");
  i_Matrix* im;
  EXPECT_EXIT(Create_i_Matrix(&im, -3, 1), testing::ExitedWithCode(1),
              "\nallocation failure in Create_i_Matrix\\(\\)\n");
  uc_Matrix* um;
  EXPECT_EXIT(Create_uc_Matrix(&um, 1, -3), testing::ExitedWithCode(1),
              "\nallocation failure in Create_uc_Matrix\\(\\)\n");
}

TEST(MatrixWhole, ZerosAndAbs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Covers a sign change, negative zero, NaN and a tiny but normal negative value whose absolute
  // value is exact.
  Matrix* m = make(2, 3, {-2.5, 3.0, -0.0, nan, -1e-300, 0.0});
  Mat_Abs(m);
  EXPECT_EQ(m->data[0][0], 2.5);
  EXPECT_EQ(m->data[0][1], 3.0);
  EXPECT_EQ(m->data[0][2], 0.0);
  EXPECT_TRUE(std::signbit(m->data[0][2]));  // -0.0 stays -0.0
  EXPECT_TRUE(std::isnan(m->data[1][0]));
  EXPECT_EQ(m->data[1][1], 1e-300);
  // clear_matrix and Mat_Zeros both zero the record; the 7 written in between shows that Mat_Zeros
  // really clears.
  clear_matrix(m);
  for (double v : elems(m)) EXPECT_EQ(v, 0.0);
  m->data[1][2] = 7;
  Mat_Zeros(m);
  EXPECT_EQ(m->data[1][2], 0.0);
  FreeMatrix(m);

  i_Matrix* im;
  Create_i_Matrix(&im, 2, 2);
  im->data[1][1] = -4;
  Mat_Zeros_i(im);
  EXPECT_EQ(im->data[1][1], 0);
  Free_i_Matrix(im);
  uc_Matrix* um;
  Create_uc_Matrix(&um, 2, 2);
  um->data[0][1] = 200;
  Mat_Zeros_uc(um);
  EXPECT_EQ(um->data[0][1], 0);
  Free_uc_Matrix(um);
}

TEST(MatrixWhole, MeanAndPopulationStandardDeviation) {
  Matrix* m = make(1, 2, {1, 3});
  double mean = -1, sd = -1;
  // Both results come back through pointers, and the -1 starting values show that they were
  // written. For {1, 3} the mean is 2 and the squared deviations are 1 and 1; their sum 2 divided
  // by 2, then square-rooted, gives 1.
  Mat_Mean(&mean, m);
  Mat_Variance(&sd, m);
  EXPECT_EQ(mean, 2.0);
  EXPECT_EQ(sd, 1.0);  // divided by 2, not by 1, and square-rooted
  FreeMatrix(m);

  // 2x3 of 1..6: mean 3.5, population variance 35/12.
  Matrix* k = make(2, 3, {1, 2, 3, 4, 5, 6});
  // For 1..6 the deviations from 3.5 are ±2.5, ±1.5 and ±0.5. Their squares sum to 17.5, and 17.5
  // / 6 = 35/12.
  Mat_Mean(&mean, k);
  Mat_Variance(&sd, k);
  EXPECT_DOUBLE_EQ(mean, 3.5);
  EXPECT_DOUBLE_EQ(sd, std::sqrt(35.0 / 12.0));
  FreeMatrix(k);
}

TEST(MatrixWhole, VectorIsRowMajorFloat) {
  // 0.1 is narrowed to float, so the expected value is 0.1f, not the double 0.1.
  Matrix* m = make(2, 3, {1, 2, 3, 4, 5, 0.1});
  std::vector<float> out(6, -1.0f);
  Mat_Vector(m, out.data());
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 0.1f}));
  FreeMatrix(m);
}

TEST(MatrixWhole, ShiftIsCircular) {
  Matrix* src = make(2, 2, {1, 2, 3, 4});
  Matrix* dst = make(2, 2);
  // After the call, dst(i, j) = src((i + s) mod rows, (j + s) mod cols); on a 2x2 with s = 1 that
  // swaps the diagonal pairs.
  Mat_Shift(dst, src, 1);
  // Diagonal pairs exchanged.
  EXPECT_EQ(elems(dst), (std::vector<double>{4, 3, 2, 1}));
  Mat_Shift(dst, src, 0);
  EXPECT_EQ(elems(dst), elems(src));
  Mat_Shift(dst, src, 2);  // s = rows = cols: a plain copy
  EXPECT_EQ(elems(dst), elems(src));
  FreeMatrix(src);
  FreeMatrix(dst);

  // Non-square, against the defining formula for every admissible s.
  Matrix* a = make(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Matrix* b = make(3, 4);
  for (int s = 0; s <= 3; ++s) {
    Mat_Shift(b, a, s);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(b->data[((i - s) % 3 + 3) % 3][((j - s) % 4 + 4) % 4], a->data[i][j])
            << "s=" << s << " i=" << i << " j=" << j;
  }
  Mat_Shift(b, a, 1);
  // Row 0 of b is source row 1 read from column 1, giving 6, 7, 8 and then 5 after the wrap; the
  // last row wraps to source row 0, giving 2, 3, 4, 1.
  EXPECT_EQ(elems(b), (std::vector<double>{6, 7, 8, 5, 10, 11, 12, 9, 2, 3, 4, 1}));
  FreeMatrix(a);
  FreeMatrix(b);
}

TEST(MatrixWhole, Flips) {
  Matrix* m = make(2, 3, {1, 2, 3, 4, 5, 6});
  Mat_Fliplr(m);
  EXPECT_EQ(elems(m), (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // Flipud reverses the row order of the already mirrored matrix, so after both flips the elements
  // are fully reversed.
  Mat_Flipud(m);
  EXPECT_EQ(elems(m), (std::vector<double>{6, 5, 4, 3, 2, 1}));
  FreeMatrix(m);

  uc_Matrix* u;
  Create_uc_Matrix(&u, 3, 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) u->data[i][j] = static_cast<unsigned char>(10 * i + j);
  Mat_uc_Fliplr(u);
  EXPECT_EQ(u->data[0][0], 1);
  EXPECT_EQ(u->data[2][1], 20);
  Mat_uc_Flipud(u);
  EXPECT_EQ(u->data[0][0], 21);
  EXPECT_EQ(u->data[0][1], 20);
  EXPECT_EQ(u->data[2][0], 1);
  EXPECT_EQ(u->data[2][1], 0);
  Free_uc_Matrix(u);
}

TEST(MatrixElementwise, ProductSumSubstractAlsoInPlace) {
  Matrix* a = make(2, 2, {1, 2, 3, 4});
  Matrix* b = make(2, 2, {5, 6, 7, 8});
  Matrix* c = make(2, 2);
  Mat_Product(c, a, b);
  EXPECT_EQ(elems(c), (std::vector<double>{5, 12, 21, 32}));
  Mat_Sum(c, a, b);
  EXPECT_EQ(elems(c), (std::vector<double>{6, 8, 10, 12}));
  Mat_Substract(c, a, b);
  EXPECT_EQ(elems(c), (std::vector<double>{-4, -4, -4, -4}));
  // The destination may alias the operands. Each result element depends only on the operand
  // elements at the same position, so b = a * b gives 1*5, 4*6, 9*7 and 16*8.
  Mat_Product(a, a, a);  // squares in place
  EXPECT_EQ(elems(a), (std::vector<double>{1, 4, 9, 16}));
  Mat_Product(b, a, b);
  EXPECT_EQ(elems(b), (std::vector<double>{5, 24, 63, 128}));
  Mat_Sum(b, b, b);
  EXPECT_EQ(elems(b), (std::vector<double>{10, 48, 126, 256}));
  // Mat_Substract(d, x, y) computes x - y in argument order: 10-1, 48-4, 126-9 and 256-16.
  Mat_Substract(a, b, a);
  EXPECT_EQ(elems(a), (std::vector<double>{9, 44, 117, 240}));
  FreeMatrix(a);
  FreeMatrix(b);
  FreeMatrix(c);
}

TEST(MatrixElementwiseDeathTest, ShapeDifferencesAreFatal) {
  Matrix* a = make(2, 2);
  Matrix* b = make(2, 3);
  Matrix* c = make(2, 2);
  // Any shape mismatch among the destination and the two operands goes through nrerrorVESK, with
  // the function's name in the message.
  EXPECT_EXIT(Mat_Substract(c, a, b), testing::ExitedWithCode(1),
              "^Numerical Recipes run-time error\\.\\.\\.\nMat_Substract fail!\n");
  EXPECT_EXIT(Mat_Product(b, a, c), testing::ExitedWithCode(1), "\nMat_Product fail!\n");
  EXPECT_EXIT(Mat_Sum(c, b, a), testing::ExitedWithCode(1), "\nMat_Sum fail!\n");
  FreeMatrix(a);
  FreeMatrix(b);
  FreeMatrix(c);
}

// Each case copies the inclusive source block from (sr0, sc0) to (sr1, sc1) into the destination,
// starting at (r0, c0). The table shows that a block is written only when both source corners lie
// inside the source, the range is non-empty and the whole block fits the destination. Otherwise
// nothing is written; the block is never clipped.
TEST(MatrixBlockCopy, RuleTable) {
  struct Case {
    const char* what;
    int r0, c0, sr0, sc0, sr1, sc1;
    std::vector<double> expected;
  };
  const double x = -1;
  const std::vector<double> untouched(9, x);
  // For example, "inner block moved" takes source rows 1..2 and columns 0..1 (4 5 / 7 8) and
  // writes them at destination row 0, column 1.
  const Case cases[] = {
      {"whole", 0, 0, 0, 0, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"inner block moved", 0, 1, 1, 0, 2, 1, {x, 4, 5, x, 7, 8, x, x, x}},
      {"single element", 2, 2, 0, 0, 0, 0, {x, x, x, x, x, x, x, x, 1}},
      {"source row start outside", 0, 0, 3, 0, 3, 0, untouched},
      {"source column start outside", 0, 0, 0, -1, 0, 1, untouched},
      {"empty rows", 0, 0, 1, 1, 0, 2, untouched},
      {"empty columns", 0, 0, 1, 1, 2, 0, untouched},
      {"overhangs by one column", 0, 1, 0, 0, 1, 2, untouched},
      {"overhangs by one row", 1, 0, 0, 0, 2, 0, untouched},
      {"far corner outside the source", 0, 0, 1, 1, 3, 1, untouched},
      {"far column outside the source", 0, 0, 0, 2, 0, 3, untouched},
      {"extreme far corner", 0, 0, 0, 0, 2147483647, 0, untouched},
  };
  for (const Case& k : cases) {
    BlockFixture f;
    // The argument order is destination, source, destination start, first source corner, last
    // source corner.
    Mat_Copy(f.dst, f.src, k.r0, k.c0, k.sr0, k.sc0, k.sr1, k.sc1);
    EXPECT_EQ(elems(f.dst), k.expected) << k.what;
  }

  // A larger destination receives a block that fits while a smaller source
  // gives it; the int and byte twins follow the same rule.
  Matrix* big = make(4, 5);
  Matrix* small = make(2, 2, {1, 2, 3, 4});
  // A 2x2 block placed at (2, 3) of the 4x5 ends at (3, 4), its last element, so it fits; the
  // neighbouring row 1 stays zero.
  Mat_Copy(big, small, 2, 3, 0, 0, 1, 1);
  EXPECT_EQ(big->data[2][3], 1);
  EXPECT_EQ(big->data[3][4], 4);
  EXPECT_EQ(big->data[1][3], 0);
  FreeMatrix(big);
  FreeMatrix(small);

  i_Matrix *id, *is;
  Create_i_Matrix(&id, 2, 2);
  Create_i_Matrix(&is, 2, 2);
  is->data[1][0] = -7;
  is->data[1][1] = 9;
  Mat_i_Copy(id, is, 0, 0, 1, 0, 1, 1);
  EXPECT_EQ(id->data[0][0], -7);
  EXPECT_EQ(id->data[0][1], 9);
  // Starting at (1, 1), the 2x2 block would end at (2, 2), outside the 2x2 destination, so [1][1]
  // keeps its 0.
  Mat_i_Copy(id, is, 1, 1, 0, 0, 1, 1);  // overhangs: nothing
  EXPECT_EQ(id->data[1][1], 0);
  Free_i_Matrix(id);
  Free_i_Matrix(is);

  uc_Matrix *ud, *us;
  Create_uc_Matrix(&ud, 2, 2);
  Create_uc_Matrix(&us, 2, 2);
  us->data[0][1] = 250;
  Mat_uc_Copy(ud, us, 1, 0, 0, 1, 0, 1);
  EXPECT_EQ(ud->data[1][0], 250);
  Mat_uc_Copy(ud, us, 0, 0, 0, 1, 0, 2);  // far corner outside the source: nothing
  EXPECT_EQ(ud->data[0][0], 0);
  Free_uc_Matrix(ud);
  Free_uc_Matrix(us);
}

// Unlike the silent refusals in the rule table, a destination start outside the destination is
// fatal. The message goes to stdout, hence the redirect, and the anchors require it to be the only
// output.
TEST(MatrixBlockCopyDeathTest, DestinationStartOutsideIsFatal) {
  BlockFixture f;
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_Copy(f.dst, f.src, 3, 0, 0, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "^matrix dimension error!\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_Copy(f.dst, f.src, 0, -1, 0, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "^matrix dimension error!\n$");
  // The destination test comes first, even for an otherwise refused block.
  i_Matrix* im;
  Create_i_Matrix(&im, 1, 1);
  // The source corners (5, 5) would only be refused quietly, but the destination column 1 of a 1x1
  // matrix is checked first, so the call exits.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_i_Copy(im, im, 0, 1, 5, 5, 0, 0);
      },
      testing::ExitedWithCode(1), "^matrix dimension error!\n$");
  uc_Matrix* um;
  Create_uc_Matrix(&um, 1, 1);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_uc_Copy(um, um, 1, 0, 0, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "^matrix dimension error!\n$");
  Free_i_Matrix(im);
  Free_uc_Matrix(um);
}

TEST(MatrixProducts, MultiplyAgainstHandComputation) {
  Matrix* b = make(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix* c = make(3, 2, {7, 8, 9, 10, 11, 12});
  Matrix* a = make(2, 2, {99, 99, 99, 99});
  // a starts at 99 to show that the product overwrites it rather than adding to it; for example,
  // 1*7 + 2*9 + 3*11 = 58.
  Mat_A_equal_BxC(a, b, c);
  EXPECT_EQ(elems(a), (std::vector<double>{58, 64, 139, 154}));

  // Mat_times_Mat allocates its result with the first operand's row count and the second's column
  // count, here 3x3; the test then frees it.
  Matrix* r = Mat_times_Mat(c, b);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rows, 3);
  EXPECT_EQ(r->cols, 3);
  EXPECT_EQ(elems(r), (std::vector<double>{39, 54, 69, 49, 68, 87, 59, 82, 105}));
  FreeMatrix(r);

  std::vector<float> v{1.0f, -1.0f, 0.5f};
  std::vector<float> out(2, 0.0f);
  // out needs one float per row of b: 1 - 2 + 1.5 = 0.5 and 4 - 5 + 3 = 2.
  Mat_times_Vector(out.data(), b, v.data());
  EXPECT_EQ(out, (std::vector<float>{0.5f, 2.0f}));
  FreeMatrix(a);
  FreeMatrix(b);
  FreeMatrix(c);
}

TEST(MatrixProducts, AccumulatesInDoubleInAscendingOrder) {
  // (1e16 + 1) - 1e16 in ascending order gives 0 in double; a float or a
  // reordered sum would differ.
  Matrix* b = make(1, 3, {1e16, 1, -1e16});
  Matrix* c = make(3, 1, {1, 1, 1});
  Matrix* a = make(1, 1);
  Mat_A_equal_BxC(a, b, c);
  EXPECT_EQ(a->data[0][0], 0.0);
  Matrix* r = Mat_times_Mat(b, c);
  EXPECT_EQ(r->data[0][0], 0.0);
  FreeMatrix(r);
  // The vector product widens each float to double before multiplying.
  Matrix* m = make(1, 2, {0.1, 0.1});
  float v[2] = {3.0f, 3.0f};
  float out = 0;
  Mat_times_Vector(&out, m, v);
  EXPECT_EQ(out, static_cast<float>(3.0 * 0.1 + 3.0 * 0.1));
  FreeMatrix(m);
  FreeMatrix(a);
  FreeMatrix(b);
  FreeMatrix(c);
}

TEST(MatrixProducts, TimesMatOfUnchainedShapesReturnsNoMatrix) {
  Matrix* a = make(2, 3);
  Matrix* b = make(2, 3);
  // r starts non-null, so the nullptr checked below can only come from the call: this shape
  // mismatch prints a line and returns null instead of exiting.
  Matrix* r = reinterpret_cast<Matrix*>(1);
  const std::string out = capture_stdout([&] { r = Mat_times_Mat(a, b); });
  EXPECT_EQ(out, "can not multiply A and B\n");
  EXPECT_EQ(r, nullptr);
  FreeMatrix(a);
  FreeMatrix(b);
}

TEST(MatrixProductsDeathTest, BxCShapeErrors) {
  Matrix* b = make(2, 3);
  Matrix* c = make(3, 2);
  Matrix* wrong = make(2, 3);
  Matrix* right = make(2, 2);
  // Two separate checks: the inner dimensions must chain, and the destination must be b.rows x
  // c.cols. Either failure prints to stdout and exits with status 1.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_A_equal_BxC(wrong, b, c);  // chains, wrong destination
      },
      testing::ExitedWithCode(1), "^Matrix operation error!\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_A_equal_BxC(right, b, b);  // does not chain
      },
      testing::ExitedWithCode(1), "^Matrix operation error!\n$");
  FreeMatrix(b);
  FreeMatrix(c);
  FreeMatrix(wrong);
  FreeMatrix(right);
}

TEST(MatrixCopies, WholeCopies) {
  Matrix* src = make(2, 2, {1, 2, 3, 4});
  Matrix* big = make(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9});
  Copy_Mat(src, big);  // source first, over the source's shape
  // Only the source's 2x2 area is written; the third row and column of big keep their 9s.
  EXPECT_EQ(elems(big), (std::vector<double>{1, 2, 9, 3, 4, 9, 9, 9, 9}));
  Matrix* same = make(2, 2);
  Mat_EqualCopy(same, src);  // destination first
  EXPECT_EQ(elems(same), elems(src));
  FreeMatrix(src);
  FreeMatrix(big);
  FreeMatrix(same);
}

TEST(MatrixCopiesDeathTest, EqualCopyShapeError) {
  Matrix* a = make(2, 2);
  Matrix* b = make(2, 1);
  // Mat_EqualCopy needs identical shapes, unlike Copy_Mat above.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Mat_EqualCopy(a, b);
      },
      testing::ExitedWithCode(1), "^Matrix copy: matrix dimension error!\n$");
  FreeMatrix(a);
  FreeMatrix(b);
}

TEST(MatrixPrinters, ExactText) {
  Matrix* m = make(1, 2, {1, 2});
  // Each element is printed right-aligned in 16 characters with 12 decimals and followed by a
  // comma; each row ends with ";", and the brackets stand on their own lines.
  EXPECT_EQ(capture_stdout([&] { Mat_Print(m); }),
            "[\n  1.000000000000,  2.000000000000,;\n]\n");
  FreeMatrix(m);
  Matrix* k = make(2, 1, {-0.5, 123.25});
  EXPECT_EQ(capture_stdout([&] { Mat_Print(k); }),
            "[\n -0.500000000000,;\n123.250000000000,;\n]\n");
  FreeMatrix(k);

  float v[3] = {1.0f, -2.5f, 1234.5678f};
  // vector_Print starts with a newline, then prints each value in 12 characters with 3 decimals
  // followed by a space; with a count of 0, only the newline appears.
  EXPECT_EQ(capture_stdout([&] { vector_Print(v, 3); }),
            "\n       1.000       -2.500     1234.568 ");
  EXPECT_EQ(capture_stdout([&] { vector_Print(v, 0); }), "\n");
}

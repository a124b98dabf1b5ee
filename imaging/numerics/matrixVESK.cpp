/*
 * Dense matrices in three element types (double, int, unsigned char), each kept as a calloc'd
 * record with a table of separately zero-filled rows. Create*, or new_matrix on a zeroed record,
 * allocates the rows; Free* releases rows, table and record, so every matrix from these routines
 * goes back through the matching Free*. Whole-matrix, element-wise, block-copy, product and
 * printing routines read rows and cols as the valid index ranges. Shape errors and allocation
 * failures end the process with status 1, through nrerrorVESK (stderr) or fatal_exit (stdout); a
 * few routines instead return quietly.
 */
#include "imaging/numerics/matrixVESK.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imaging/numerics/internal/matrix_record.h"
#include "support/fatal.h"

// Every error path of the numeric routines ends here: the text is framed by fixed lines on stderr
// and the process exits with status 1.
void nrerrorVESK(const char* error_text) {
  fatal_exit(1, stderr, "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n",
             error_text);
}

namespace {

// Zero-filled block of n elements; a zero count still yields a valid pointer
// so that a null result always means failure.
template <typename T>
T* zero_alloc(int n) {
  return static_cast<T*>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1u, sizeof(T)));
}

template <typename M>
M* alloc_record(const char* message) {
  // One zero-filled record, so data is null and rows and cols are 0 until fill_record runs.
  M* record = static_cast<M*>(std::calloc(1, sizeof(M)));
  if (record == nullptr) nrerrorVESK(message);
  return record;
}

// Fills a record with a row table and zero-filled rows; ends the process at
// the first allocation that fails.
template <typename M, typename T>
void fill_record(M* m, int rows, int cols, const char* message) {
  // Negative sizes are refused before anything is allocated; zero sizes pass and give empty rows.
  if (rows < 0 || cols < 0) nrerrorVESK(message);
  m->data = zero_alloc<T*>(rows);
  if (m->data == nullptr) nrerrorVESK(message);
  for (int i = 0; i < rows; ++i) {
    m->data[i] = zero_alloc<T>(cols);
    if (m->data[i] == nullptr) nrerrorVESK(message);
  }
  // rows and cols are set last; free_record walks m->rows, so they must match the row table.
  m->rows = rows;
  m->cols = cols;
}

template <typename M>
void free_record(M* m) {
  // A null record or row table is tolerated, so a zeroed record that was never filled can also be
  // freed.
  if (m == nullptr) return;
  if (m->data != nullptr) {
    for (int i = 0; i < m->rows; ++i) std::free(m->data[i]);
    std::free(m->data);
  }
  std::free(m);
}

template <typename M, typename T>
void zero_all(M* A) {
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = T(0);
}

template <typename M>
void block_copy(M* dst, M* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1) {
  // A destination origin outside dst ends the process, while every source or size problem below
  // only skips the copy.
  if (r0 < 0 || r0 > dst->rows - 1 || c0 < 0 || c0 > dst->cols - 1)
    fatal_exit(1, stdout, "matrix dimension error!\n");
  if (sr0 < 0 || sr0 > src->rows - 1 || sc0 < 0 || sc0 > src->cols - 1) return;
  // 64-bit arithmetic: the corners come from callers and may be extreme.
  const std::int64_t h = static_cast<std::int64_t>(sr1) - sr0 + 1;
  const std::int64_t w = static_cast<std::int64_t>(sc1) - sc0 + 1;
  if (h <= 0 || w <= 0) return;
  // Example: dst 4 x 4, r0 = 2, rows sr0 0 .. sr1 2 gives h = 3, and 2 + 3 - 1 = 4 is past the
  // last row, so nothing is copied.
  if (r0 + h - 1 >= dst->rows || c0 + w - 1 >= dst->cols) return;
  // A block whose far corner lies outside the source is refused like the
  // other blocks that do not fit.
  if (sr1 >= src->rows || sc1 >= src->cols) return;
  for (std::int64_t a = 0; a < h; ++a)
    for (std::int64_t b = 0; b < w; ++b) dst->data[r0 + a][c0 + b] = src->data[sr0 + a][sc0 + b];
}

bool same_shape(const Matrix* a, const Matrix* b) { return a->rows == b->rows && a->cols == b->cols; }

}  // namespace

// ---- creation and release -----------------------------------------------------

Matrix* AllocMatrixRecord() { return alloc_record<Matrix>("allocation failure in CreateMatrix()"); }
i_Matrix* Alloc_i_MatrixRecord() {
  return alloc_record<i_Matrix>("allocation failure in Create_i_Matrix()");
}
uc_Matrix* Alloc_uc_MatrixRecord() {
  return alloc_record<uc_Matrix>("allocation failure in Create_uc_Matrix()");
}

void CreateMatrix(Matrix** matrix, int rows, int cols) {
  Matrix* m = AllocMatrixRecord();
  fill_record<Matrix, double>(m, rows, cols, "allocation failure in CreateMatrix()");
  *matrix = m;
}

// Fills an existing record in place without releasing rows it already holds.
void new_matrix(Matrix* matrix, int rows, int cols) {
  fill_record<Matrix, double>(matrix, rows, cols, "allocation failure in new_matrix()");
}

void FreeMatrix(Matrix* matrix) { free_record(matrix); }

void Create_i_Matrix(i_Matrix** matrix, int rows, int cols) {
  i_Matrix* m = Alloc_i_MatrixRecord();
  fill_record<i_Matrix, int>(m, rows, cols, "allocation failure in Create_i_Matrix()");
  *matrix = m;
}

void Free_i_Matrix(i_Matrix* matrix) { free_record(matrix); }

void Create_uc_Matrix(uc_Matrix** matrix, int rows, int cols) {
  uc_Matrix* m = Alloc_uc_MatrixRecord();
  fill_record<uc_Matrix, unsigned char>(m, rows, cols, "allocation failure in Create_uc_Matrix()");
  *matrix = m;
}

void Free_uc_Matrix(uc_Matrix* matrix) { free_record(matrix); }

// ---- whole-matrix operations --------------------------------------------------

void Mat_Zeros(Matrix* A) { zero_all<Matrix, double>(A); }
// Same effect as Mat_Zeros.
void clear_matrix(Matrix* A) { zero_all<Matrix, double>(A); }
void Mat_Zeros_i(i_Matrix* A) { zero_all<i_Matrix, int>(A); }
void Mat_Zeros_uc(uc_Matrix* A) { zero_all<uc_Matrix, unsigned char>(A); }

void Mat_Abs(Matrix* A) {
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j)
      if (A->data[i][j] < 0.0) A->data[i][j] = -A->data[i][j];
}

// The element count is formed in 64 bits so rows * cols cannot overflow int.
void Mat_Mean(double* mean, Matrix* A) {
  double sum = 0.0;
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) sum += A->data[i][j];
  *mean = sum / static_cast<double>(static_cast<std::int64_t>(A->rows) * A->cols);
}

// Stores the square root of the mean squared deviation: values 1 and 3 give mean 2, squared
// deviations 1 + 1, mean 1, result 1.
void Mat_Variance(double* variance, Matrix* A) {
  double mean;
  Mat_Mean(&mean, A);
  double sum = 0.0;
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) {
      const double d = A->data[i][j] - mean;
      sum += d * d;
    }
  *variance = std::sqrt(sum / static_cast<double>(static_cast<std::int64_t>(A->rows) * A->cols));
}

// Row-major flattening; out must hold rows * cols floats.
void Mat_Vector(Matrix* A, float* out) {
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j)
      out[static_cast<std::size_t>(i) * static_cast<std::size_t>(A->cols) + j] =
          static_cast<float>(A->data[i][j]);
}

void Mat_Shift(Matrix* dst, Matrix* src, int s) {
  const int rows = src->rows;
  const int cols = src->cols;
  if (dst->rows < rows || dst->cols < cols)
    fatal_exit(1, stdout, "Mat_Shift: destination %d x %d smaller than the source %d x %d\n", dst->rows, dst->cols,
               rows, cols);
  // Shifting by s moves element (i, j) to ((i - s) mod rows, (j - s) mod cols);
  // the four quadrant moves below are exactly that.
  for (int i = 0; i < rows; ++i) {
    // The second modulo turns C++'s negative remainder into a valid row: rows 4, s 1 sends row 0
    // to (-1 % 4 + 4) % 4 = 3.
    const int di = static_cast<int>(((static_cast<std::int64_t>(i) - s) % rows + rows) % rows);
    for (int j = 0; j < cols; ++j) {
      const int dj = static_cast<int>(((static_cast<std::int64_t>(j) - s) % cols + cols) % cols);
      // Only the top-left rows x cols of a larger destination is written.
      dst->data[di][dj] = src->data[i][j];
    }
  }
}

void Mat_Fliplr(Matrix* A) {
  Matrix* tmp;
  // A full temporary copy avoids overwriting elements still to be read; its allocation can end the
  // process.
  CreateMatrix(&tmp, A->rows, A->cols);
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) tmp->data[i][j] = A->data[i][A->cols - 1 - j];
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = tmp->data[i][j];
  FreeMatrix(tmp);
}

void Mat_Flipud(Matrix* A) {
  Matrix* tmp;
  CreateMatrix(&tmp, A->rows, A->cols);
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) tmp->data[i][j] = A->data[A->rows - 1 - i][j];
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = tmp->data[i][j];
  FreeMatrix(tmp);
}

void Mat_uc_Fliplr(uc_Matrix* A) {
  uc_Matrix* tmp;
  Create_uc_Matrix(&tmp, A->rows, A->cols);
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) tmp->data[i][j] = A->data[i][A->cols - 1 - j];
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = tmp->data[i][j];
  Free_uc_Matrix(tmp);
}

void Mat_uc_Flipud(uc_Matrix* A) {
  uc_Matrix* tmp;
  Create_uc_Matrix(&tmp, A->rows, A->cols);
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) tmp->data[i][j] = A->data[A->rows - 1 - i][j];
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = tmp->data[i][j];
  Free_uc_Matrix(tmp);
}

// ---- element-wise arithmetic --------------------------------------------------

void Mat_Product(Matrix* C, Matrix* A, Matrix* B) {
  // All three shapes must match exactly, so C may also be A or B.
  if (!same_shape(C, A) || !same_shape(C, B)) nrerrorVESK("Mat_Product fail!");
  for (int i = 0; i < C->rows; ++i)
    for (int j = 0; j < C->cols; ++j) C->data[i][j] = A->data[i][j] * B->data[i][j];
}

void Mat_Sum(Matrix* C, Matrix* A, Matrix* B) {
  if (!same_shape(C, A) || !same_shape(C, B)) nrerrorVESK("Mat_Sum fail!");
  for (int i = 0; i < C->rows; ++i)
    for (int j = 0; j < C->cols; ++j) C->data[i][j] = A->data[i][j] + B->data[i][j];
}

void Mat_Substract(Matrix* C, Matrix* A, Matrix* B) {
  if (!same_shape(C, A) || !same_shape(C, B)) nrerrorVESK("Mat_Substract fail!");
  for (int i = 0; i < C->rows; ++i)
    for (int j = 0; j < C->cols; ++j) C->data[i][j] = A->data[i][j] - B->data[i][j];
}

// ---- block copies -------------------------------------------------------------

void Mat_Copy(Matrix* dst, Matrix* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1) {
  block_copy(dst, src, r0, c0, sr0, sc0, sr1, sc1);
}
void Mat_i_Copy(i_Matrix* dst, i_Matrix* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1) {
  block_copy(dst, src, r0, c0, sr0, sc0, sr1, sc1);
}
void Mat_uc_Copy(uc_Matrix* dst, uc_Matrix* src, int r0, int c0, int sr0, int sc0, int sr1,
                 int sc1) {
  block_copy(dst, src, r0, c0, sr0, sc0, sr1, sc1);
}

// ---- products -----------------------------------------------------------------

void Mat_A_equal_BxC(Matrix* A, Matrix* B, Matrix* C) {
  // Requires B rows x n, C n x cols, and A rows x cols.
  if (B->cols != C->rows || A->rows != B->rows || A->cols != C->cols)
    fatal_exit(1, stdout, "Matrix operation error!\n");
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) {
      double sum = 0.0;
      for (int k = 0; k < B->cols; ++k) sum += B->data[i][k] * C->data[k][j];
      A->data[i][j] = sum;
    }
}

Matrix* Mat_times_Mat(Matrix* A, Matrix* B) {
  if (A->cols != B->rows) {
    std::printf("can not multiply A and B\n");
    // The only product that returns an error instead of ending the process; callers must test for
    // nullptr.
    return nullptr;
  }
  Matrix* R = static_cast<Matrix*>(std::calloc(1, sizeof(Matrix)));
  if (R == nullptr) nrerrorVESK("allocation failure in new_matrix()");
  // new_matrix's zero-filled rows let the loop below accumulate with += directly; the caller owns
  // R and releases it with FreeMatrix.
  new_matrix(R, A->rows, B->cols);
  for (int i = 0; i < R->rows; ++i)
    for (int j = 0; j < R->cols; ++j)
      for (int k = 0; k < A->cols; ++k) R->data[i][j] += A->data[i][k] * B->data[k][j];
  return R;
}

void Mat_times_Vector(float* out, Matrix* A, float* v) {
  for (int i = 0; i < A->rows; ++i) {
    double sum = 0.0;
    // Accumulated in double; v must hold A->cols values and out A->rows.
    for (int j = 0; j < A->cols; ++j) sum += static_cast<double>(v[j]) * A->data[i][j];
    out[i] = static_cast<float>(sum);
  }
}

// ---- whole copies -------------------------------------------------------------

void Copy_Mat(Matrix* src, Matrix* dst) {
  // Source first here; a larger destination is accepted and its extra elements are left as they
  // were.
  if (dst->rows < src->rows || dst->cols < src->cols)
    fatal_exit(1, stdout, "Copy_Mat: destination %d x %d smaller than the source %d x %d\n", dst->rows, dst->cols,
               src->rows, src->cols);
  for (int i = 0; i < src->rows; ++i)
    for (int j = 0; j < src->cols; ++j) dst->data[i][j] = src->data[i][j];
}

void Mat_EqualCopy(Matrix* dst, Matrix* src) {
  // Destination first and exact shapes, unlike Copy_Mat.
  if (!same_shape(dst, src)) fatal_exit(1, stdout, "Matrix copy: matrix dimension error!\n");
  for (int i = 0; i < src->rows; ++i)
    for (int j = 0; j < src->cols; ++j) dst->data[i][j] = src->data[i][j];
}

// ---- console printers ---------------------------------------------------------

void Mat_Print(Matrix* A) {
  std::printf("[\n");
  for (int i = 0; i < A->rows; ++i) {
    // Each element is followed by a comma and each row ends with a semicolon, all inside square
    // brackets.
    for (int j = 0; j < A->cols; ++j) std::printf("%16.12f,", A->data[i][j]);
    std::printf(";\n");
  }
  std::printf("]\n");
}

void vector_Print(float* v, int n) {
  std::printf("\n");
  // The newline comes first and none is printed after the last value.
  for (int i = 0; i < n; ++i) std::printf("%12.3f ", static_cast<double>(v[i]));
}

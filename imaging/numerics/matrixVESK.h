#ifndef IMAGING_NUMERICS_MATRIXVESK_H
#define IMAGING_NUMERICS_MATRIXVESK_H

// Dense matrix record and its basic operations.
//
// A Matrix holds doubles in `rows` separately allocated, zero-filled rows of
// `cols` elements; element (i, j) is data[i][j], indices 0-based.  i_Matrix
// and uc_Matrix are the same record with int and byte elements.
//
// Records are allocated with one allocator everywhere: zero-filled heap
// memory from std::calloc (std::calloc(1, sizeof(Matrix))), and FreeMatrix
// releases the rows, the row table and the record itself with std::free.  A
// record handed to new_matrix is therefore never released separately.
//
// Operations take the destination first, except Copy_Mat and Mat_Vector,
// which take the source first.  Allocation failures and the shape errors of
// the element-wise operations end the process through nrerrorVESK (standard
// error, status 1); the shape errors of the block copies, Mat_A_equal_BxC and
// Mat_EqualCopy print on standard output and end with status 1;
// Mat_times_Mat reports on standard output and returns a null pointer.

struct Matrix {
  double** data;
  int rows;
  int cols;
};

struct i_Matrix {
  int** data;
  int rows;
  int cols;
};

struct uc_Matrix {
  unsigned char** data;
  int rows;
  int cols;
};

// ---- fatal error --------------------------------------------------------------

// Writes "Numerical Recipes run-time error...\n", the message and
// "...now exiting to system...\n" on standard error and exits with status 1.
[[noreturn]] void nrerrorVESK(const char* error_text);

// ---- creation and release -----------------------------------------------------

void CreateMatrix(Matrix** matrix, int rows, int cols);
void new_matrix(Matrix* matrix, int rows, int cols);
void FreeMatrix(Matrix* matrix);

void Create_i_Matrix(i_Matrix** matrix, int rows, int cols);
void Free_i_Matrix(i_Matrix* matrix);

void Create_uc_Matrix(uc_Matrix** matrix, int rows, int cols);
void Free_uc_Matrix(uc_Matrix* matrix);

// ---- whole-matrix operations --------------------------------------------------

void Mat_Zeros(Matrix* A);
void clear_matrix(Matrix* A);
void Mat_Zeros_i(i_Matrix* A);
void Mat_Zeros_uc(uc_Matrix* A);

// In place: elements below 0.0 are negated; -0.0 and NaN stay as they are.
void Mat_Abs(Matrix* A);

// Mean of all elements.
void Mat_Mean(double* mean, Matrix* A);
// Population standard deviation of all elements (divides by rows*cols).
void Mat_Variance(double* variance, Matrix* A);

// Source first: out[i*cols + j] = (float)A[i][j]; out holds rows*cols floats.
void Mat_Vector(Matrix* A, float* out);

// Circular shift: dst[(i - s) mod rows][(j - s) mod cols] = src[i][j] over the
// source's shape; dst is a different matrix of the source's shape.  A
// destination smaller than the source ends the run (standard output, status 1).
void Mat_Shift(Matrix* dst, Matrix* src, int s);

void Mat_Fliplr(Matrix* A);
void Mat_Flipud(Matrix* A);
void Mat_uc_Fliplr(uc_Matrix* A);
void Mat_uc_Flipud(uc_Matrix* A);

// ---- element-wise arithmetic (C may be A or B) --------------------------------

void Mat_Product(Matrix* C, Matrix* A, Matrix* B);
void Mat_Sum(Matrix* C, Matrix* A, Matrix* B);
void Mat_Substract(Matrix* C, Matrix* A, Matrix* B);

// ---- block copies -------------------------------------------------------------

// Copies source rows sr0..sr1 and columns sc0..sc1 (inclusive) so that source
// (sr0, sc0) lands at destination (r0, c0).  A start outside the destination
// is fatal ("matrix dimension error!\n" on standard output, status 1); a
// source block that starts or ends outside the source, is empty, or would
// overhang the destination is not copied at all.
void Mat_Copy(Matrix* dst, Matrix* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1);
void Mat_i_Copy(i_Matrix* dst, i_Matrix* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1);
void Mat_uc_Copy(uc_Matrix* dst, uc_Matrix* src, int r0, int c0, int sr0, int sc0, int sr1, int sc1);

// ---- products -----------------------------------------------------------------

// A = B * C; A distinct from B and C.
void Mat_A_equal_BxC(Matrix* A, Matrix* B, Matrix* C);
// A new matrix holding A * B, or a null pointer when the shapes do not chain.
Matrix* Mat_times_Mat(Matrix* A, Matrix* B);
// out[i] = sum_j v[j] * A[i][j] in double, stored as float.
void Mat_times_Vector(float* out, Matrix* A, float* v);

// ---- whole copies -------------------------------------------------------------

// Source first; the destination is at least as large (a smaller one ends the
// run: standard output, status 1).
void Copy_Mat(Matrix* src, Matrix* dst);
// Destination first; shapes must agree.
void Mat_EqualCopy(Matrix* dst, Matrix* src);

// ---- console printers ---------------------------------------------------------

void Mat_Print(Matrix* A);
void vector_Print(float* v, int n);

#endif

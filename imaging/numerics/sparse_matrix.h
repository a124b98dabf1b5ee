#ifndef IMAGING_NUMERICS_SPARSE_MATRIX_H
#define IMAGING_NUMERICS_SPARSE_MATRIX_H

// Sparse matrices as coordinate lists, and the sparse matrix of the
// one-level three-dimensional Haar synthesis on a voxel grid.
//
// An smatrix keeps its entries in the order they were made: neither sorted
// nor merged, and an entry may hold 0.0.  Every entry lies inside the shape.
// Voxel (x, y, z) of an X x Y x Z grid has the index (z Y + y) X + x.
//
// Haar synthesis: the value of a voxel is the combination of the eight
// subband coefficients of the 2 x 2 x 2 cube that holds it, each weighted by
// +-0.3536.  With p = (x mod 2) + 2 (y mod 2) + 4 (z mod 2) the voxel's
// parity and l the subband (a set bit marks the high band along x, y, z for
// bits 0, 1, 2), the sign is -1 raised to the number of bits set in l but
// not in p.  Column block l (columns l (V div 8) onwards, V = X Y Z) holds
// subband l of the cubes; a grid on which a column would reach V is refused.
//
// Failures print a message on standard output and end with status 1: a point
// outside the grid, shapes that do not chain, an entry outside its matrix's
// shape (the indexes and products check it once at entry), an index that
// does not belong to its matrix, a grid or product too large for int, an
// allocation failure ("no memory\n"), a sparse matrix file that cannot be
// opened, read, created or written, or that does not hold what it states.
//
// Sparse matrix file (text, written and read with the "C" conventions
// whatever the process locale):
//   "%d\n"          nnz
//   "%d,%d\n"       rows, cols
//   "%d,%d,%d\n"    the grid size X, Y, Z
//   "%d, %d, %f\n"  one line per entry, in entry order: row, col, value

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/points.h"

struct smatrix {
  int rows;
  int cols;
  int nnz;      // number of entries
  int* row;     // nnz row numbers, 0-based
  int* col;     // nnz column numbers, 0-based
  float* value; // nnz values
};

// Index of an smatrix by columns (or rows): for each of the n columns its
// entry count and, when it has entries, their entry numbers in ascending
// order (list[i] is null for an empty column).
struct sMCol {
  int n;
  int* num;
  int** list;
};

// A rows x cols matrix with nnz entries, all (0, 0, 0.0).
smatrix* new_smatrix(int rows, int cols, int nnz);
void free_smatrix(smatrix* S);
void free_sMCol(sMCol* index);

// The Haar synthesis matrix of the whole grid: V x V, eight entries per
// voxel, voxels in index order, subbands 0 to 7 within a voxel.
smatrix* determine_matrix(int X, int Y, int Z);
// Its rows for the listed points only, in list order (the shape stays V x V).
smatrix* determine_matrix_pts(points* pts, int X, int Y, int Z);
// Eight copies of S on the block diagonal, copy 0 first.
smatrix* combine_smatrix(smatrix* S);

sMCol* make_index(smatrix* S);      // over the columns of S
sMCol* make_row_index(smatrix* S);  // over the rows of S

// b ascending: the number of a[i] found in b (a scan stops at the first
// element greater than a[i]).  is_it_ok_cal also records the k-th match as
// ia[k] = i, ib[k] = j and stores the count in *cnt.
int is_it_ok(int* a, int* b);
int is_it_ok_cal(int* a, int* b, int* cnt, int* ia, int* ib);

// A times B, with index = make_index(B).  The entries of A come in groups of
// eight sharing one row (as the Haar builders make them); every column of B
// holds at most eight entries, in any order.  Each (group, column) pair that
// shares a number gives one entry, the single-precision sum of the products
// over the shared numbers in the group's order; a row that a column lists
// twice counts twice, as in the dense product.  Prints "i = %d/%d\n" per
// group and "number = %d\n" in each of its two passes.
smatrix* smatrix_time_smatrix(smatrix* A, smatrix* B, sMCol* index);

// The products of the non-empty rows of S (ascending) with M, packed from
// result row 0; a result of S.rows rows, the rows past the packed ones 0.
Matrix* smatrix_times_matrix(smatrix* S, Matrix* M);
// The same for M holding three interleaved components per column of S
// (rows 3c, 3c+1, 3c+2); the result has 3 rows per non-empty row of S.
Matrix* smatrix_times_matrix_scale3(smatrix* S, Matrix* M);

void write_smatrix(smatrix* S, const char* path, int X, int Y, int Z);
// Parses the file as it is read (through a buffer of at most 64 KiB) and
// stops parsing after the last entry its count announces.  A regular file must be long enough for that many entries
// before any is taken; a stream (a pipe) is refused when it ends short.  The
// matrix grows with the entries read, so memory follows what the file holds.
smatrix* read_smatrix(const char* path, int* X, int* Y, int* Z);

void display_smatrix(smatrix* S);
void display_sMCol(sMCol* index, smatrix* S);

// Coordinates of a voxel index (Z is not used); X or Y below 1 ends the run.
void return_xyz(int index, int X, int Y, int Z, int* x, int* y, int* z);

#endif

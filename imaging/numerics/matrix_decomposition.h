#ifndef IMAGING_NUMERICS_MATRIX_DECOMPOSITION_H
#define IMAGING_NUMERICS_MATRIX_DECOMPOSITION_H

// Decompositions of the dense matrix numerics: Gauss-Jordan elimination, the
// singular value decomposition, the eigen-decomposition built on it, and the
// inverse and pseudo-inverse of a Matrix.
//
// The kernels compute in single precision on one-based work arrays: a vector
// v[nl..nh] or a matrix m[nrl..nrh][ncl..nch] is allocated with nh + 1 (or
// nrh + 1 rows of nch + 1) elements, indices below the lower bound unused,
// so v[nh] is the last element and no pointer is ever moved outside its
// allocation.  Lower bounds are 0 or more; every routine of this unit uses
// lower bound 1.  The work arrays are zero-filled; the caller releases each
// with the matching free routine (the bounds are accepted for symmetry).  An
// allocation failure ends the process through nrerrorVESK.
//
// The Matrix routines copy their double input into such arrays and widen the
// results back to double.

#include "imaging/numerics/matrixVESK.h"

// ---- one-based work arrays ----------------------------------------------------

double* dvectorVESK(int nl, int nh);
void free_dvectorVESK(double* v, int nl, int nh);

float* vectorVESK(int nl, int nh);
void free_vectorVESK(float* v, int nl, int nh);

int* ivectorVESK(int nl, int nh);
void free_ivectorVESK(int* v, int nl, int nh);

float** matrixVESK(int nrl, int nrh, int ncl, int nch);
void free_matrixVESK(float** m, int nrl, int nrh, int ncl, int nch);

double** dmatrixVESK(int nrl, int nrh, int ncl, int nch);
void free_dmatrixVESK(double** m, int nrl, int nrh, int ncl, int nch);

// ---- kernels ------------------------------------------------------------------

// Gauss-Jordan elimination with full pivoting on a[1..n][1..n] and the m
// right-hand sides b[1..n][1..m].  Returns 1 with a replaced by its inverse
// and b by the solutions; returns 0 (silently) for a singular matrix, or when
// no admissible pivot exists (NaN entries), leaving a and b as the
// elimination left them.
int gaussj(float** a, int n, float** b, int m);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
float pythag(float a, float b);

// Singular value decomposition a = U diag(w) V^T of a[1..m][1..n] (either
// dimension may be the larger).  a is replaced by U (m x n), w[1..n] receives
// the singular values (non-negative, in the order the diagonalisation leaves
// them, not sorted) and v[1..n][1..n] receives V itself.  Ends the process
// through nrerrorVESK when a singular value does not converge in 30 passes.
void svdcmpVESK(float** a, int m, int n, float* w, float** v);

// Eigenvalues (descending, into evals[0..n-1]) and eigenvectors (the columns
// of evecs) of A (m x n, m >= n; meant for symmetric positive semidefinite
// matrices), through the singular value decomposition in single precision.
// With verbose exactly 1 the decomposition is printed on standard output.
// A is not changed.  evecs must have at least n rows and n columns.
void Mat_Calculate_EigenVectors_EigenValues(Matrix* A, float* evals, Matrix* evecs, int verbose);

// Source first.  The inverse of a square A, or the pseudo-inverse of a
// non-square one, into out (A's shape for a square A, its transposed shape
// otherwise).  A singular square A is not reported: out receives the state in
// which the elimination stopped.  The pseudo-inverse prints its intermediate
// matrices on standard output.
void Mat_Inverse(Matrix* A, Matrix* out);

// As Mat_Inverse, but a singular square A prints "singular matrix\n" and ends
// the process with status 1.  Returns 1 after a square inverse, 0 after a
// pseudo-inverse.
int Mat_Inverse_Singular(Matrix* A, Matrix* out);

#endif

#ifndef IMAGING_STATISTICS_PCA_H
#define IMAGING_STATISTICS_PCA_H

// Principal component analysis of a data Matrix held in memory.
//
// X has d = rows variables and n = cols samples (column j is sample j) and is
// only read.  The outputs are the sample mean (d values), the principal axes
// as the columns of P (column k belongs to eigenvalue k) and the eigenvalues,
// descending, widened from single precision to double.
//
// Two methods give the same axes:
//   - the Gram method (KIVPCA, KIVPCA_small_memory) decomposes the n x n
//     matrix of inner products of the centred samples and lifts its
//     eigenvectors into variable space: P is d x n, eig has n values;
//   - the covariance method (KIVPCA1) decomposes the d x d covariance
//     matrix: P is d x d, eig has d values.
// The two Gram routines give bit-identical results; KIVPCA_small_memory
// centres on the fly instead of holding a centred copy of X.
//
// Sums of products and the centring are in double; the eigen-decomposition
// works in single precision (eigenvectors are unit columns with no sign
// convention).  Every method needs at least two samples: with fewer, the
// process ends with "you have too small samples\n" on standard output and
// status 1.  A Gram axis of length 0 (the component that centring removes)
// is left all zero.  Output records smaller than the shapes below (P rows
// or columns, eig or mean values) are refused at entry with a message
// naming the routine, status 1; larger ones are accepted and only their
// leading part is written.

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/volume.h"

// Gram method with a centred copy of X.  The caller provides P (d x n),
// eig (n) and mean (d) with their arrays.
void KIVPCA(Matrix* X, Matrix* P, vector* eig, vector* mean);

// Gram method without the centred copy; same outputs and shapes.
void KIVPCA_small_memory(Matrix* X, Matrix* P, vector* eig, vector* mean);

// Covariance method.  The caller provides P (d x d), eig (d) and mean (d).
void KIVPCA1(Matrix* X, Matrix* P, vector* eig, vector* mean);

// Fills the three records with new arrays (whatever they held is
// overwritten, not released) and dispatches: d > n to KIVPCA_small_memory
// (P d x n, eig n), otherwise to KIVPCA1 (P d x d, eig d).  The caller owns
// the new arrays.
void PrincipalComponentAnalysis(Matrix* X, Matrix* P, vector* eig, vector* mean);

// The same dispatch on records whose arrays the caller already provides.
void PrincipalComponentAnalysis_NoNewMemory(Matrix* X, Matrix* P, vector* eig, vector* mean);

// The smallest number of leading components whose summed square roots of
// eigenvalues (standard deviations) reach the share frac of the total, at
// most eig->n.  0 when frac <= 0 or every eigenvalue is 0.
int clip(vector* eig, double frac);

// The smaller of a and b.
int return_small(int a, int b);

#endif

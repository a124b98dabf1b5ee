#ifndef IMAGING_STATISTICS_PCA_RECONSTRUCTION_H
#define IMAGING_STATISTICS_PCA_RECONSTRUCTION_H

// Reconstruction and projection with a PCA file set written by
// KIVPCA_ondisk or KIVPCA_ondisk_splitfile (imaging/statistics/pca_ondisk.h).
//
// name is the set's base name as the writer returned it; the readers open
// name + ".Phi" (or the parts name + ".Phi.%d"), name + ".EigenValue" and
// name + ".AX".  b holds the K coefficients (b->n must be the K the writer
// returned: every basis row is read as b->n floats) and X the D values of a
// sample (D = X->n).  Basis and mean values are read as floats and widened;
// sums are in double.  The split readers find the parts with the writer's
// split rule (see pca_part_size) and refuse a set too small to be split
// ("numberofphifiles is zero\n").
//
// Failures end the process with status 1: the basis, a basis part, the mean
// or the eigenvalue file cannot be opened (file_open_error, naming it); a
// file is shorter than the values read or cannot be read.  A regular file
// is measured before anything is allocated for it; a pipe is read as its
// data arrives.

#include "imaging/volumes/volume.h"

// X[d] = mean[d] + the sum over k < K of basis[d][k] * b[k].
void UsePCA_ondisk(const char* name, vector* b, vector* X);

// The same using only the components k < N (N limited to 0 .. K).
void UsePCA_ondisk_N(const char* name, vector* b, vector* X, int N);

// Reconstruction from the basis parts with min(K, maxpc) components, or,
// when ratio < 1, the components whose eigenvalues first pass the share
// ratio of their total; the coefficients are scaled by 0.9 until the mean
// of b[k]^2 / eigenvalue[k] is at most 2 (b is changed), or until a scaling
// changes no coefficient (an infinite coefficient keeps the mean above 2).
// Prints progress.
void UsePCA_ondisk_splitfile(const char* name, vector* b, vector* X, int maxpc, float ratio);

// Projection: b[k] = the sum over d of basis[d][k] * (X[d] - mean[d]).
// X is left holding X - mean.
void UsePCA_ondisk_calculatebX(const char* name, vector* b, vector* X);

// The same projection with the basis parts; X is left unchanged.  Prints b.
void UsePCA_ondisk_calculatebX_splitfile(const char* name, vector* b, vector* X);

// Prints "file open error : %s\n" with the name and ends with status 1.
[[noreturn]] void file_open_error(const char* name);

#endif

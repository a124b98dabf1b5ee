#ifndef IMAGING_FIELDS_AFFINE_FIT_H
#define IMAGING_FIELDS_AFFINE_FIT_H

// Least-squares affine fit of two corresponding point lists.

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"

// Finds the map x -> A x + t that carries src->items[i] onto tgt->items[i]
// (i < src->n) with the least sum of squared residuals: A = P Q^-1 with the
// centred cross moments P = sum d_i s_i^T and auto moments Q = sum s_i s_i^T,
// and t = mean(tgt) - A mean(src).  The means are single-precision sums
// divided by n; the moments add single-precision products into doubles; Q
// is inverted by Mat_Inverse.  A is a 3 x 3 matrix of the caller's; both A
// and *t are overwritten, the lists are left as they are, nothing is printed.
//
// The centred src points must span three dimensions (four points or more,
// not coplanar); a singular Q is not detected and A and t are then whatever
// the partial inverse gives.  An empty src, a tgt shorter than src, or an A
// that is not 3 x 3 ends the process with a message (status 1).
void affine_alignment(const fpoints* src, const fpoints* tgt, Matrix* A, fpoint* t);

#endif

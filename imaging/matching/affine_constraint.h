#ifndef IMAGING_MATCHING_AFFINE_CONSTRAINT_H
#define IMAGING_MATCHING_AFFINE_CONSTRAINT_H

// Pulling a deformation field of displacements (voxel v lies at
// p = v + u(v)) toward global affine maps fitted to point lists.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"

// Fits A1, t1 to the map of pts1 onto their current positions
// pts1[k] + u(pts1[k]) (all L1 points), and A2, t2 to the map of the
// positions pts2[k] + u2(pts2[k]) onto the current positions of pts1[k],
// k below min(L1, L2); lists of unequal length print a warning line first.
// Prints A1 and A2 with Mat_Print.  Then, for every voxel v (z outermost,
// x innermost), with p = v + u(v) and p2 = v + u2(v) read before v changes:
//   u(v) += a (A1 v + t1 - p) + b (A2 p2 + t2 - p),
// each affine image and its difference from p rounded to float before it
// is weighted; a term whose weight is 0 is left out, so that a failed fit
// cannot reach the field through it.  The new position is then clamped to
// [0, dimension] on each axis, x, y, z below first, then x, y, z above
// (a clamped coordinate becomes exactly 0 or exactly the dimension).
//
// u2 has u's dimensions and may be u itself.  A u2 of other dimensions, a
// point of either list outside its field's grid, or an empty list, ends the
// process with a message (status 1).  The grid, the list lengths and the
// points are checked before anything is printed, and the message names the
// routine; the points checked are those read: every point of pts1 and the
// first min(L1, L2) of pts2.  The fits need points spanning three
// dimensions.
void constrain_deformationfield(deformationfield* u, const deformationfield* u2, const points* pts1, const points* pts2,
                                float a, float b);

#endif

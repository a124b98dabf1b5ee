#ifndef IMAGING_MATCHING_AFFINE_CONSTRAINT_H
#define IMAGING_MATCHING_AFFINE_CONSTRAINT_H

// Pulling a deformation field of displacements (voxel v lies at
// p = v + u(v)) toward global affine maps fitted to point lists.

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"

// The difference (A x + t) - p of the affine image of x = (x0, x1, x2) and
// the position p, per component in double precision (the products summed in
// the order x0, x1, x2, then t added and p subtracted) and rounded to float.
// A is 3 x 3.
fpoint affine_image_offset(const Matrix* A, fpoint t, double x0, double x1, double x2, fpoint p);

// A sum of weighted offsets w * o, per component in single precision, in the
// order the terms are added; a term whose weight is 0 is left out (0 times a
// failed fit's NaN must not reach a field).  `any` tells whether a term was
// taken.
struct blend_sum {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  bool any = false;
};
inline void blend_add(blend_sum* s, float w, fpoint o) {
  if (w == 0.0f) return;
  if (!s->any) {
    *s = blend_sum{w * o.x, w * o.y, w * o.z, true};
  } else {
    s->x += w * o.x;
    s->y += w * o.y;
    s->z += w * o.z;
  }
}

// Adds the sum to v when a term was taken.
inline void blend_apply(Fvector3d* v, const blend_sum& s) {
  if (!s.any) return;
  v->x += s.x;
  v->y += s.y;
  v->z += s.z;
}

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
// process with a message (status 1).  The fits need points spanning three dimensions.
void constrain_deformationfield(deformationfield* u, const deformationfield* u2, const points* pts1, const points* pts2,
                                float a, float b);

#endif

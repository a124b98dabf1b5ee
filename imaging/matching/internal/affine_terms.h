#ifndef IMAGING_MATCHING_INTERNAL_AFFINE_TERMS_H
#define IMAGING_MATCHING_INTERNAL_AFFINE_TERMS_H

// The pieces that the affine constraint and the combined field update share
// to pull a field toward fitted affine maps: the offset of a position from
// an affine image, and weighted sums of such offsets.  The fits start from
// new_zero_3x3 (imaging/fields/internal/zero_3x3.h).

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"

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

#endif

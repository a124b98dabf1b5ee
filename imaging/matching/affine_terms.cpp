/*
 * Computes A·x + t − p row by row in double precision for a 3x3 matrix and narrows each component
 * to float.
 */
#include "imaging/matching/internal/affine_terms.h"

fpoint affine_image_offset(const Matrix* A, fpoint t, double x0, double x1, double x2, fpoint p) {
  const double* r0 = A->data[0];
  const double* r1 = A->data[1];
  const double* r2 = A->data[2];
  return fpoint{static_cast<float>(r0[0] * x0 + r0[1] * x1 + r0[2] * x2 + t.x - p.x),
                static_cast<float>(r1[0] * x0 + r1[1] * x1 + r1[2] * x2 + t.y - p.y),
                static_cast<float>(r2[0] * x0 + r2[1] * x1 + r2[2] * x2 + t.z - p.z)};
}

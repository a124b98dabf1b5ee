#ifndef IMAGING_FIELDS_INTERNAL_ZERO_3X3_H
#define IMAGING_FIELDS_INTERNAL_ZERO_3X3_H

// The zero 3 x 3 matrix that the linear part of an affine map starts from:
// the transformation record, the least-squares fit and, in the matching
// routines, the affine maps fitted to a field.

#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrixVESK.h"

// A new record holding a zero 3 x 3 matrix (released with FreeMatrix).  A
// failed allocation ends through nrerrorVESK with the message of
// CreateMatrix (the record) or of new_matrix (the rows).
inline Matrix* new_zero_3x3() {
  Matrix* m = AllocMatrixRecord();
  new_matrix(m, 3, 3);
  return m;
}

#endif

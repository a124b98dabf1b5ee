#ifndef IMAGING_NUMERICS_INTERNAL_MATRIX_RECORD_H
#define IMAGING_NUMERICS_INTERNAL_MATRIX_RECORD_H

// The record allocator that FreeMatrix and its twins pair with: a fresh
// zero-filled record from std::calloc, with no rows yet, for new_matrix to
// fill.  An allocation failure ends the process through nrerrorVESK with
// the message of CreateMatrix (or of its twin).

#include "imaging/numerics/matrixVESK.h"

Matrix* AllocMatrixRecord();
i_Matrix* Alloc_i_MatrixRecord();
uc_Matrix* Alloc_uc_MatrixRecord();

#endif

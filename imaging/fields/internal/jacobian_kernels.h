#ifndef IMAGING_FIELDS_INTERNAL_JACOBIAN_KERNELS_H
#define IMAGING_FIELDS_INTERNAL_JACOBIAN_KERNELS_H

// The row kernels of the Jacobian maps (jacobian.h), chosen by hand for the
// tests and benchmarks, and the row machinery the byte map of the shrinkplan
// build (byte_jacobian.h) shares with them.

#include <functional>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// The widest that the processor runs (automatic), one voxel at a time
// (plain), four voxels side by side, eight (with AVX2, else four) or
// sixteen (with AVX-512F, else eight).
enum JacobianKernel { JACOBIAN_AUTOMATIC, JACOBIAN_PLAIN, JACOBIAN_LANES4, JACOBIAN_LANES8, JACOBIAN_LANES16 };

// Calculate_Jakobian and calculate_jacobian_C with a chosen kernel; a value
// that is none of the above ends the process with a message (status 1).
void Calculate_Jakobian_with(const deformationfield* u, dbox* out, JacobianKernel kernel);
dbox* calculate_jacobian_C_with(const deformationfield* u, JacobianKernel kernel);

#ifdef IMAGING_SHRINKPLAN_BUILD
// Ends the process naming `routine` when u has voxels but a single one along
// some axis, which leaves no difference along it.
void require_jacobian_differences(const char* routine, const deformationfield* u);

// The determinants from forward differences (backward at the last index),
// row by row with the widest kernel: row(j, k, J) receives the u->x values
// of row (j, k).  Nothing is called for a grid without voxels; u has at
// least two voxels along every axis otherwise.
void forward_determinant_rows(const deformationfield* u, const std::function<void(int, int, const float*)>& row);
#endif

#endif

#ifndef IMAGING_FIELDS_BYTE_JACOBIAN_H
#define IMAGING_FIELDS_BYTE_JACOBIAN_H

// The byte Jacobian map of a deformation field of displacements (components
// along x, y, z in voxels), for viewing or storing beside label volumes.
// Found only in the shrinkplan build of the library.  The determinant is the
// one of jacobian.h, J = a0 (b1 d2 - b2 d1) - b0 (a1 d2 - a2 d1) +
// d0 (a1 b2 - a2 b1) with a, b, d the differences along x, y, z, but from
// one-sided differences; voxels are visited with z outermost, then y, then x.

#ifdef IMAGING_SHRINKPLAN_BUILD

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// The byte map of local volume change: the determinant at every voxel from
// the one-sided differences of P(w) = w + u(w), P(w + 1) - P(w) along each
// axis (P(w) - P(w - 1) at the last index), clamped to 0 .. 2.5 and stored in out (the field's size) as
// floor(100 J + 0.5), 100 = volume kept (a determinant that is not a number
// stores 0).  Then prints "max jacobian is %f\n" with the largest determinant
// before clamping (from 0).  An out smaller than the field, or a grid with
// voxels but a single one along some axis, ends the process with a message
// and status 1.
void calculate_Jakobian(const deformationfield* u, bbox* out);

#endif  // IMAGING_SHRINKPLAN_BUILD

#endif

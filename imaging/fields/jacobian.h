#ifndef IMAGING_FIELDS_JACOBIAN_H
#define IMAGING_FIELDS_JACOBIAN_H

// Jacobian maps of deformation fields: how a field changes local volume.
//
// Calculate_Jakobian works on a field of displacements (components along x,
// y, z in voxels) and gives the determinant of v -> v + u(v) at every voxel
// from difference quotients of the moved positions P(w) = w + u(w) (single
// precision): along each axis (P(above) - P(below)) / (above - below), the
// neighbours clamped to the grid, so central differences over 2 inside and
// one-sided ones over 1 at the first and the last index.  With a, b, d the
// quotients along x, y, z (each listing components 0, 1, 2):
//   J = a0 (b1 d2 - b2 d1) - b0 (a1 d2 - a2 d1) + d0 (a1 b2 - a2 b1).
//
// calculate_jacobian_C works on a field of positions in the order of the
// pipeline's field files read without exchange: component 0 along y,
// component 1 along x, component 2 along z.  Every cube of 2 x 2 x 2 voxels,
// named by its lowest corner, gets the mean of its eight corner
// determinants, the cube volume that cubefit fits: corner v of the cube is
// (x, y, z) offsets (v & 1, (v >> 1) & 1, v >> 2); its edges along y, x and
// z run towards increasing index; its determinant has the columns
// e_y, e_x, e_z (in the expansion above a = e_y, b = e_x, d = e_z); the
// cube's value is 0.125 times J0 + J1 + ... + J7 summed in that order in
// single precision.  A field of identity positions (y, x, z) gives 1 in every
// cube, one in the library's order (x, y, z) gives -1.
//
// Voxels and cubes are visited with z outermost, then y, then x.  The rows
// are computed several voxels at once where the processor allows, with the
// same operations in the same order as one voxel at a time, so the bits do
// not depend on the processor.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// Fills out (the field's size) with the determinant at every voxel and
// prints "max is %d\nmin is %d\n" with the largest determinant (from 0) and
// the smallest (from 1), truncated toward zero (saturated at the int
// limits).  The field is not changed.  An out smaller than the field ends
// the process with a message (status 1).  A grid with voxels but a single
// one along some axis has no differences: the process ends with a message
// and status 1.
void Calculate_Jakobian(const deformationfield* u, dbox* out);

// A new volume of (X - 1) x (Y - 1) x (Z - 1) cube values, owned by the
// caller (an axis of one voxel, or none, gives a dimension of 0).  Prints
// nothing.
dbox* calculate_jacobian_C(const deformationfield* u);

#endif

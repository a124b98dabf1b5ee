#ifndef IMAGING_FIELDS_FIELD_SMOOTHING_H
#define IMAGING_FIELDS_FIELD_SMOOTHING_H

// Smoothers of a deformation field of displacements, in place.  Each pulls
// every vector toward the mean of its neighbours inside the grid: the cube
// around the voxel from generate_hood_byIncreasingRadius (size, 1, 1, 1),
// its centre skipped, a neighbour counted when all three indices lie inside
// the grid.  Voxels are visited with z outermost, then y, then x; means are
// taken component by component in single precision, summed in the hood's
// order and divided by the neighbour count.
//
// A voxel without any neighbour (a grid of one voxel) prints
// "why? there is something wrong in smooth field\n" and ends the process
// with status 1 before that voxel changes.

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"

// In place over the 5 x 5 x 5 cube (3 x 3 x 3 in the shrinkplan build):
// neighbours visited earlier contribute their new vectors;
// u(v) += (mean - u(v)) * alpha per component (alpha = 1 replaces a vector
// by the mean).  Then the warped position is kept inside the grid, axis by
// axis in the order x, y, z: first every coordinate below 0 is set to 0
// (u = -index), then every coordinate that has reached the last index,
// dimension - 1, is set to it (u = dimension - 1 - index).
// Prints "smoothing ...\n" and, once the hood is built, "begin smoothing ...\n".
void Smooth_DeformationField(deformationfield* u, float alpha);

// The 3 x 3 x 3 mean of the unchanged field: new u(v) = (1 - alpha) * mean +
// alpha * u(v) (alpha = 1 leaves the field unchanged); no bound on warped
// positions.  Prints the same two lines as Smooth_DeformationField.
void Smooth_DeformationField_Without_BoundaryConstraints(deformationfield* u, float alpha);

// As Smooth_DeformationField over the 3 x 3 x 3 cube, with the step scaled
// per voxel by an edge weight: with P(v) = A.grd(v) * B.grd(p), p the nearest
// grid point to v + u(v) limited to B's grid (from above, then from below),
// W(v) = 1 - (P(v) - min P) / max P, and u(v) += (mean - u(v)) * alpha * W(v).
// The weight is 1 where the product is smallest and min / max where it is
// largest; when every product is 0 every weight is 1.  A's grid holds at
// least u's, and B has a voxel (otherwise the process ends with a message,
// status 1, before anything is printed).  Prints "smoothing with edge preserving\n" first and
// "begin smoothing ...\n" after the weights.
void Smooth_DeformationField_With_Edge_Preserving(deformationfield* u, float alpha, const favbox* A, const favbox* B);

#endif

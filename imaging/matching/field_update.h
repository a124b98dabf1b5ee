#ifndef IMAGING_MATCHING_FIELD_UPDATE_H
#define IMAGING_MATCHING_FIELD_UPDATE_H

// Moving a deformation field of displacements (voxel v lies at v + u(v))
// toward the targets that the correspondence search gives its model points.
//
// The local update of one model point m with residual r (target position
// minus the current position m + u(m), in single precision):
//   W = floor(|r| + 0.5), raised to 1 when below 1; then for every offset
//   (l, k, j) of the cube -W .. W (z offset outermost, x innermost) whose
//   voxel v = m + (l, k, j) lies inside the grid:
//     update = step * (r * g + (float)(0.05 * (mean - u(v))))
//   per component, where mean is the single-precision average of u over the
//   neighbours of v among the 26 around it (in the order of
//   generate_hood_byIncreasingRadius (3, 1, 1, 1)) that lie inside the grid,
//   (0, 0, 0) when none does, and g is Gaussian_1d ((|l| + |k| + |j|) / 3, W)
//   for the two list routines, Gaussian_Similarity (l, k, j, W) for the
//   single-point one.  W stays the Gaussian width; the loops run only over
//   the part of the cube inside the grid.  A finite residual whose W is
//   beyond int takes the int maximum as W; a point whose residual has a
//   component that is not finite is skipped.
//
// Model points lie inside u's grid, target lists hold at least P->n entries
// and work has u's dimensions: otherwise the process ends with a message
// naming the routine (status 1) before the routine prints anything.  The
// list routines read u at every model point and so check all of them; the
// single-point routine reads it at P[i] alone and checks that point only.
// A point outside is named as
// "<routine>: model point <index> (x, y, z) outside the field of X x Y x Z\n".

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"

// Target displacements: P[i] should move to P[i] + d[i].  Clears work,
// prints "generating hood\n" and "hood generated\n", accumulates the local
// updates of every model point (u as it was at the call) into work, printing
// "W = %d\n" for every W above 10, smooths work twice with
// Smooth_DeformationField (work, 0.5), prints "max_up = %f\n" with the
// largest work vector length and adds work to u.  work keeps the smoothed
// update.  In the shrinkplan build "%d, %d\n" (point index, d->n) is printed
// before each model point.
void update_deformationfield_modelptsdfm(deformationfield* u, const points* P, const fpoints* d, float step,
                                         deformationfield* work);

// Target positions: P[i] should move to target[i].  Prints
// "W = %d, sigma = %f\n" (floor(2 sigma + 0.5), sigma), fits A1, t1 to the
// map of the model points onto their current positions and A2, t2 to P3
// onto P4 (printing "calculating affine transformation\n", both matrices
// and "calcualting affine transformation end\n"), accumulates the local
// updates with step a into work and smooths it twice as above.  Then at
// every voxel, with p = v + u(v) before the change:
//   u(v) += (1 - b - c) work(v) + b (A1 v + t1 - p) + c (A2 p + t2 - p),
// each affine image and difference rounded to float before it is weighted;
// a term whose weight is 0 is left out.  Returns the largest work vector
// length (before the blend).  Fewer targets than model points, a work field
// not of u's size, a model point outside u's grid, an empty P or P3 and a P4
// shorter than P3 end the process with a message naming the routine
// (status 1) before anything is printed.
float update_deformationfield_allpoint_combined(deformationfield* u, const points* P, const fpoints* target,
                                                const fpoints* P3, const fpoints* P4, float sigma, float a, float b,
                                                float c, deformationfield* work);

// The local update of the single model point P[i] toward the position T,
// written into u at once (later voxels of the cube see the changed values
// in their means).  Prints nothing.  i outside 0 .. P->n - 1 or P[i]
// outside u's grid ends the process with a message (status 1); the other
// points of the list are not read.
void update_deformationfield(deformationfield* u, const points* P, int i, point T, float step);

#endif

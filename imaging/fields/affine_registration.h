#ifndef IMAGING_FIELDS_AFFINE_REGISTRATION_H
#define IMAGING_FIELDS_AFFINE_REGISTRATION_H

// Affine registration of two float volumes: a model voxel p corresponds to
// the subject position q = A p + t (A a 3 x 3 Matrix, t an fpoint, both
// voxel units of their volumes).  Three gradient descents estimate A and t
// from the model's voxels as sample points:
//   - on the intensity difference alone,
//   - with the difference of gradient magnitudes added,
//   - with the difference of two boundary maps added, with a full or a
//     diagonal matrix and an adaptive step.
// Around them stand the point mapping, the identity initialiser, the boundary
// map and the resampling of a volume through an affine map.
//
// Subject values at q are trilinear (interpolate_dbox: 0 outside the range it
// interpolates); subject derivatives are the central-difference volumes of
// calculate_3d_gradient_eachaxis, made once per call and read at q the same
// way.  Centroids are the mean coordinates of a volume's selected voxels,
// summed in double with an integer count and rounded to single precision.
// A model or subject without a selected voxel prints
// "no selected voxel in the model or the subject: identity returned\n" and
// sets A to the identity and t to 0 without iterating.
//
// The caller initialises A (for instance with set_I_matrix) and t; both hold
// the final estimate at return.  Every descent logs its iterations on
// standard output and ends with the matrix (Mat_Print) and "T:\n%f\n%f\n%f\n".
//
// Not part of the shrinkplan build.

#ifndef IMAGING_SHRINKPLAN_BUILD

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

// q_r = A[r][0] p_x + A[r][1] p_y + A[r][2] p_z + t_r, in double precision,
// rounded to single.  A has at least 3 rows and 3 columns.
//
// Every routine here that takes A reads its 3 x 3 block: a smaller A ends
// the process with "<routine>: the matrix must be at least 3 x 3, not
// R x C\n" (status 1); the descents check it once their centroids exist.
fpoint fpoint_affine_transform(Matrix* A, fpoint* t, fpoint p);

// A[i][j] = 1.0 where i == j and 0.0 elsewhere, over the whole matrix.
void set_I_matrix(Matrix* A);

// A new volume of v's size: 0 within two voxels of every face; elsewhere, with
// f the fraction (single precision) of the 5 x 5 x 5 cube around the voxel
// whose values are exactly 0.0, the tent 255 * f / 0.5 for f <= 0.5 and
// 255 * (1 - (f - 0.5) / 0.5) above: 0 inside tissue and deep in the
// background, close to 255 where half the cube is background.
dbox* calculate_brainboundary(const dbox* v);

// A new volume of v's dimensions with output(p) = v(A p + t): trilinear when
// interpolate is not 0, else v at the nearest voxel (each coordinate
// floor(q + 0.5)), or 0 when that voxel lies outside v (a coordinate that is
// NaN or beyond the int range counts as outside).
dbox* affine_transform_inverse(const dbox* v, Matrix* A, int interpolate, fpoint t);

// Intensity descent.  Voxels count where their value is not 0; t is set to
// c_S - c_M before the first iteration.  Up to 100 iterations, each printing
// "Iteration %d/100, energy function : %f\n": the energy and the gradient sum
// G (kept across iterations) over the model voxels with S(q) > 0 or M(p) not
// 0, then G divided by the model's Z, Y and X, A -= 2e-5 G and
// t = c_S - A c_M.  From the third iteration on, a rise of the energy or a
// relative change below 1e-5 stops the descent.
void determine_affine_transformation(const dbox* M, const dbox* S, Matrix* A, fpoint* t);

// As above with the gradient-magnitude difference added to energy and
// gradient; step 1e-5.  The caller's t is used in the first two iterations;
// from the third on, a rise of the energy takes the step back and stops with
// t unchanged, and otherwise t = c_S - A c_M.  Prints "A:\n" before the matrix.
void determine_affine_transformation_intensity_plus_gradient(const dbox* M, const dbox* S, Matrix* A, fpoint* t);

// Intensity plus boundary-map descent with 6 (scales only: the off-diagonal
// elements of A keep their values) or 12 degrees of freedom, initial step
// eps and weights wI (intensity) and wB (boundary).  Any other dof prints
// "dof = 6 or 12, error\n" and ends the process with status 1; otherwise it
// prints "dof = %d\n" and the two centroids of the voxels greater than 0.
// Energies are means over all model voxels.  An accepted step sets
// t = c_S - A c_M and grows eps by 1.001; a rise of the energy takes the step
// back, shrinks eps by 0.6 and repeats the iteration under the same number,
// or, once eps < 1e-7 (or eps is not finite, which 0.6 never shrinks), stops
// with t = c_S - A c_M of the restored matrix.
// A relative change below 5.1e-5 stops the descent.  eps is single precision
// and rounded at every change.
void determine_affine_transformation_intensity_plus_brainboundary(const dbox* M, const dbox* S, Matrix* A, fpoint* t,
                                                                  int dof, float eps, float wI, float wB);

#endif  // IMAGING_SHRINKPLAN_BUILD

#endif

#ifndef IMAGING_FIELDS_INTERNAL_AFFINE_REGISTRATION_SWEEPS_H
#define IMAGING_FIELDS_INTERNAL_AFFINE_REGISTRATION_SWEEPS_H

// The sweeps over the model that one iteration of each affine descent runs
// (affine_registration.h), which the tests and benchmarks call one by one.
// The callers guarantee what the descents check: A and G at least 3 x 3,
// and the magnitude and boundary volumes of M (gM, BM) of M's size.  Not
// part of the shrinkplan build.

#ifndef IMAGING_SHRINKPLAN_BUILD

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

// dS and the other derivative triples hold the volumes along x, y and z.  The
// gradient sums are added to G (3 x 3) without any division.

// The intensity descent: returns the energy and adds the gradient sum.
double affine_intensity_sweep(const dbox* M, const dbox* S, dbox* const dS[3], Matrix* A, fpoint t, Matrix* G);

// The gradient-magnitude descent: gM and gS are the magnitude volumes of M and
// S, dgS the derivatives of gS.
double affine_intensity_plus_gradient_sweep(const dbox* M, const dbox* S, const dbox* gM, const dbox* gS,
                                            dbox* const dS[3], dbox* const dgS[3], Matrix* A, fpoint t, Matrix* G);

// The boundary descent's gradient pass over every model voxel (BM and BS the
// boundary maps, dBS the derivatives of BS); dof 6 leaves the off-diagonal
// elements of G untouched.
void affine_boundary_gradient_sweep(const dbox* M, const dbox* S, const dbox* BM, const dbox* BS, dbox* const dS[3],
                                    dbox* const dBS[3], Matrix* A, fpoint t, int dof, float wI, float wB, Matrix* G);

// The boundary descent's energy pass: the sum (not the mean) over every model
// voxel of wI (S(q) - M(p))^2 + wB (BS(q) - BM(p))^2.
double affine_boundary_energy_sweep(const dbox* M, const dbox* S, const dbox* BM, const dbox* BS, Matrix* A,
                                    fpoint t, float wI, float wB);

#endif  // IMAGING_SHRINKPLAN_BUILD

#endif

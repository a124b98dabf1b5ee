#ifndef IMAGING_MATCHING_INTERNAL_MARKOV_SMOOTHING_STEP_H
#define IMAGING_MATCHING_INTERNAL_MARKOV_SMOOTHING_STEP_H

// One Jacobi step of the Markov smoothing (imaging/matching/markov_smoothing.h):
// E_t is returned, U moves by the step, which is left in `step`.  With
// weights not null, weights(v) takes lambda's place at each voxel.  D0, step
// and weights have U's dimensions, r >= 1 and the grid holds two voxels or
// more; otherwise the process ends with a message (status 1).  The smoothing
// routines make their own checks, with their own messages, before they call
// it.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

float markov_smoothing_step(const deformationfield* D0, deformationfield* U, float lambda, const dbox* weights, int r,
                            deformationfield* step);

#endif

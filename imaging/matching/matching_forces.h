#ifndef IMAGING_MATCHING_MATCHING_FORCES_H
#define IMAGING_MATCHING_MATCHING_FORCES_H

// Matching forces: the finite-difference slope of a matching energy per
// driving point, and the favbox dissimilarities it is built on.

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"

// 0.8 * (sum over B's D elements of |B_i - A_i| * w[i] / 255) / B's D
// + 0.1 * |dimg| / 255 + 0.1 * |dgrd| / 255: 0 for identical voxels, larger
// for less similar ones.  No flag is consulted; w holds B's D weights; a
// vector length of 0 leaves the vector term 0.  A voxel outside its box, a
// B whose D exceeds A's, or a voxel without its vector (a smallfavbox's),
// ends the process with a message (status 1).
float AV_similarity_FAVBox(const favbox* A, point a, const favbox* B, point b, const float* w);

// The dissimilarity of A at a with B at the non-integer position pos: the
// fourth roots of the dissimilarities at the eight corners of pos's voxel
// cell, blended trilinearly and capped at 1.  *valid = 0 (result 0) when a
// lies outside A or is unflagged, or when a corner lies outside B or is
// unflagged (or pos is NaN or beyond int).  B's D above A's, or a voxel
// compared without its vector, ends the process with a message (status 1).
float AV_similarity_FAVBox_inter(const favbox* A, point a, const float* w, fpoint pos, const favbox* B, int* valid);

// force[i] for every driving point P[i]: per axis, (E(+delta) - E(-delta)) /
// delta with E = lambda * (neighbour cost) + (1 - lambda) * (hood cost).  The
// hood cost is the Gaussian-weighted sum of AV_similarity_FAVBox_inter over
// a hood of size c (for c > 10 an 11^3 sample of the cube of half-width
// c / 2, each weight scaled by the volume its offset stands for); an axis
// whose usable hood weight at either shift is not above 0.5 gets 0.  The
// neighbour cost is the mean squared relative change of the distances to the
// neighbours of nbrs (neighbours at rest distance 0 are skipped).  A delta
// that is not positive is replaced by 1 with
// "delta should be positive, now new delta is %f\n".
// u, M and S share one grid, on which the driving points lie; nbrs is the
// neighbour table of P (its rest distances not negative); force holds
// P->n entries; w holds S's D weights.  A driving point outside u's grid, a
// table of fewer than P->n points or with an index outside P, an S whose
// D exceeds M's, or a voxel compared without its vector ends the process
// with a message (status 1).
void fast_matching_FAVBox_df(fpoint* force, const favbox* S, const favbox* M, const points* P, const all_npts* nbrs,
                             const float* w, const deformationfield* u, float delta, float lambda, int c);

#endif

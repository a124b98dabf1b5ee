#ifndef IMAGING_MATCHING_CORRESPONDENCE_H
#define IMAGING_MATCHING_CORRESPONDENCE_H

// Correspondence search between a model favbox M and a subject favbox S
// under the current field u on M's grid (model voxel m lies at m + u(m)).
//
// For model point m = P[i] the start position is s0 = floor(m + u(m) + 0.5)
// per axis; candidate k is s0 + search[k].  A candidate c is scored by its
// hood consistency: for every hood offset o_j with q = m + o_j inside M, the
// target t = floor(q + u(q) + (c - s0) * values[j] + 0.5) is compared with q
// where it lies inside S, and the consistency is the mean of those scores (0
// when none is counted).  The candidate with the highest consistency above 0
// wins, ties to the earlier one; found = 1 and best = its consistency, or
// found = 0, best = 0 and the result s0 when none is chosen.  A start
// position that is not representable (a NaN or huge field value) has no
// usable candidate, and m itself is returned.
//
// Every candidate and hood voxel is tested against its grid before it is
// read.  The inputs must agree, or the process ends with a message naming
// the routine (status 1): i names a point of P, which lies inside M (u is
// read at it even when it is not); u covers M's grid (it may be larger);
// and, where vectors are compared, M's groups fit S's vectors (a longer
// subject vector is read in its first elements).  A subject voxel p of
// get_corresponding_point_favbox lies inside S once its cube meets M.

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"

// Every stride-th search entry (stride max(1, n / 1000)); a candidate needs
// equal edge and tissue labels, both flags and av_similarity_showmap above
// 0.85; its hood is scored with av_similarity_showmap.  Stops at the first
// chosen candidate whose consistency exceeds 0.85.
point get_corresponding_point(const deformationfield* u, const favbox* M, const favbox* S, const points* P, int i,
                              const points* hood, const float* values, const struct signal* w,
                              const points* search, int* found, float* best);

// Every stride-th entry (stride max(1, floor(n / 1000.0 + 0.5))) with equal
// edge labels and both flags enters a map of av_similarity_switch values;
// up to five peaks of the map above thr (and above 0) are examined, each
// clearing its 3x3x3 surroundings, and their hoods are scored with
// av_similarity_switch.  Stops after a chosen peak above 0.99.
point get_corresponding_point_heart(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                    int i, const points* hood, const float* values, const struct signal* w,
                                    const points* search, int* found, float* best, float thr, int mode);

// Every search entry; a candidate needs both flags and av_similarity_moment
// above 0.9.  Its score is the values-weighted mean of av_similarity_moment
// over the hood pairs whose flags are both set; a weight sum of 0 is never
// chosen.
point get_corresponding_point_moment(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                     int i, const points* hood, const float* values, const struct signal* w,
                                     const points* search, int* found, float* best);

// One entry per search offset: (0, 0, 0) with degree 10.0, or, for a
// candidate inside S with equal edge and tissue labels and both flags, the
// candidate with the square of its hood consistency (av_similarity_showmap).
// Owned by the caller (free_degreepoints).
degreepoints* calculate_similarity_tove(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                        int i, const points* hood, const float* values, const struct signal* w,
                                        const points* search);

// From subject voxel p (inside S) to the model: the model voxels c of the
// cube of half-width b around p (z outermost, x innermost) with equal edge
// and tissue labels and av_similarity (M, c, S, p) above 0.85, scored by
// their hood consistency with the shift p - c (av_similarity).  Returns p
// with found = 0 when none is chosen.
point get_corresponding_point_favbox(const deformationfield* u, const favbox* M, const favbox* S, point p,
                                     const points* hood, const float* values, const struct signal* w, int b,
                                     int* found, float* best);

// The first voxel (z, y, x order) of the largest value above 0, with that
// value in *max; (0, 0, 0) with the value of voxel (0, 0, 0) when no voxel is
// positive (0.0 for an empty volume).
point find_maxposition_dbox(const dbox* d, float* max);

#endif

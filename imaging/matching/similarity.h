#ifndef IMAGING_MATCHING_SIMILARITY_H
#define IMAGING_MATCHING_SIMILARITY_H

// Attribute-vector normalisation and the similarity measures between two
// favbox voxels.  Every measure returns a float; larger means more similar.
//
// Group l of an attribute vector spans the elements s_l .. s_l + sizes[l] - 1
// with s_l the sum of the earlier sizes.  Every measure takes N, the group
// sizes and the weight check from its first favbox A and reads the second
// favbox B's vector at the same element indices.  A group of size 0
// contributes 0.  The level weights w weight the groups; a w whose length
// differs from A's N ends the process with
// "co->Size!=vb->N in av_similarity()!\n" (status 1).  A voxel outside its
// favbox, or, when the vectors are read, groups of A that do not fit A's or
// B's vectors (a negative size, sizes spanning more than a D) or a voxel
// without its vector (a smallfavbox's), end it with a message naming the
// measure (status 1).

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

// In place, per group: the four quarters of the group are divided by the
// largest value over the flagged voxels of the first quarter (quarters 1
// and 2) and of the third (quarters 3 and 4); the maxima start at 0, and a
// maximum of 0 leaves its two quarters unchanged.  Unflagged voxels are not
// touched.  Groups that do not fit the vectors (a negative size, sizes
// spanning more than D), or a flagged voxel without the vector that would
// be read, end the process with a message naming the routine (status 1)
// before anything changes.
void normalize_favbox(favbox* fb);

// In place: every element l of the flagged vectors becomes
// (v - lo_l) / (hi_l - lo_l), with hi_l the largest of 0 and the flagged
// values and lo_l the smallest of 100 and the flagged values; an element with
// hi_l == lo_l becomes 0.  A flagged voxel without its vector ends the
// process with a message naming the routine (status 1).
void normalize_favbox_moment(favbox* fb);

// 1 - (sum of |a_i - b_i|, i = start .. end) / (end - start + 1), in single
// precision; 0 for an empty range (end < start).
float vector_similarity(const float* a, const float* b, int start, int end);

// 0 unless both flags are set; else the scalar term (0 across edge classes)
// times the level-weighted vector similarity.
float av_similarity(const favbox* A, point p, const favbox* B, point q, const struct signal* w);

// av_similarity for mode 0; for any other mode the scalar term alone (no
// weight check, no vectors read).
float av_similarity_switch(const favbox* A, point p, const favbox* B, point q, const struct signal* w, int mode);

// 0.4 * mean of the intensity and gradient agreements + 0.6 * the
// level-weighted vector similarity (0 unless both flags are set).  Edge
// classes are not compared; the weight count is checked on every call.
float av_similarity_showmap(const favbox* A, point p, const favbox* B, point q, const struct signal* w);

// Level-weighted mean agreement 1 - |a_j - b_j| of two moment vectors.  No
// flag is consulted: callers test the flags first (an unflagged voxel of a
// smallfavbox has no vector and is refused).
float av_similarity_moment(const favbox* A, point p, const favbox* B, point q, const struct signal* w);

// Overlap of the normal densities N(m1, s1) and N(m2, s2), integrated in
// steps of 0.1 over the union of their 3-sigma ranges; 1 - |m1 - m2| when
// either deviation is 0.
float norm_similarity(float m1, float s1, float m2, float s2);

#endif

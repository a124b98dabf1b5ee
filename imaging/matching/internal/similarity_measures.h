#ifndef IMAGING_MATCHING_INTERNAL_SIMILARITY_MEASURES_H
#define IMAGING_MATCHING_INTERNAL_SIMILARITY_MEASURES_H

// The similarity measures of imaging/matching/similarity.h for the matching
// routines that check once, on entry, what the measures would check on every
// call: that the voxels lie inside their favboxes and that the first box's
// groups fit both boxes' vectors (require_groups_fit).  Same results, same
// weight count check; the av_similarity of (A, p, B, q, w) is the switch
// form with mode 0.

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

float av_similarity_switch_prechecked(const favbox* A, point p, const favbox* B, point q, const struct signal* w,
                                      int mode);
float av_similarity_showmap_prechecked(const favbox* A, point p, const favbox* B, point q, const struct signal* w);
float av_similarity_moment_prechecked(const favbox* A, point p, const favbox* B, point q, const struct signal* w);

#endif

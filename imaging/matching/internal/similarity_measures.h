#ifndef IMAGING_MATCHING_INTERNAL_SIMILARITY_MEASURES_H
#define IMAGING_MATCHING_INTERNAL_SIMILARITY_MEASURES_H

// The similarity measures of imaging/matching/similarity.h, and the
// dissimilarity AV_similarity_FAVBox of imaging/matching/matching_forces.h,
// for the matching routines that check once, on entry, what the measures
// would check on every call: that the voxels lie inside their favboxes and
// that the first box's groups fit both boxes' vectors (require_groups_fit),
// or, for the dissimilarity, that the second box's D fits the first box's
// vectors (require_length_fits).  Same results, same weight count check; the
// av_similarity of (A, p, B, q, w) is the switch form with mode 0.  What
// cannot be checked on entry is still refused on every call, under the
// calling routine's name `function`: a voxel without the vector that would
// be read (a smallfavbox's, see imaging/features/internal/favbox_vectors.h).

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

float av_similarity_switch_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                      const struct signal* w, int mode);
float av_similarity_showmap_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                       const struct signal* w);
float av_similarity_moment_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                      const struct signal* w);
float AV_similarity_FAVBox_prechecked(const char* function, const favbox* A, point a, const favbox* B, point b,
                                      const float* w);

#endif

#ifndef IMAGING_MATCHING_MATCHING_MAPS_H
#define IMAGING_MATCHING_MATCHING_MAPS_H

// Matching maps: how well voxel p of favbox B matches every voxel v of
// favbox A, comparing B around p with A around v over a weighted hood.  A
// hood offset o is usable at v when v + o lies inside A, p + o inside B, and
// both voxels are flagged; an offset that is not usable compares as 0.
// The vectors compared must fit each other (below), and every voxel compared
// must have its vector, or the process ends with a message naming the
// routine (status 1).

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"

// New dbox of A's size: at every flagged voxel of A the sum over the hood of
// hw[l] * AV_similarity_FAVBox (B, p + o_l, A, v + o_l, avw) (a dissimilarity:
// smaller is better), 1.0 at unflagged voxels.  A's D is at most B's.
dbox* get_matching_map_favbox(const favbox* A, const favbox* B, point p, const float* avw, const points* hood,
                              const float* hw);

// New image of A's X by Y: at every flagged pixel of slice z the hood-weighted
// mean of av_similarity_showmap (B, p + o_l, A, (x, y, z) + o_l, w), the
// weights of unusable offsets counting in the divisor; 0 where A is
// unflagged, where the weights do not sum above 0, and everywhere when z is
// not a slice of A.  B's groups fit A's vectors.
image* get_matching_map_favbox_z(const favbox* A, const favbox* B, point p, const struct signal* w,
                                 const points* hood, const float* hw, int z);

// The same with av_similarity_moment.
image* get_matching_map_favbox_z_moment(const favbox* A, const favbox* B, point p, const struct signal* w,
                                        const points* hood, const float* hw, int z);

#endif

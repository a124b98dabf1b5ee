#ifndef IMAGING_VOLUMES_INTERNAL_CONTENT_EXTENT_H
#define IMAGING_VOLUMES_INTERNAL_CONTENT_EXTENT_H

// The extent of a float volume's non-zero content, which the content boxes
// of contentbox.h widen by their margins.

#include "imaging/volumes/volume.h"

// The first and last index holding a non-zero voxel (any value other than
// 0.0, NaN included) on each axis, in the order x, y, z; false (and nothing
// stored) when the volume has none.
bool content_extent_dbox(const dbox* d, int first[3], int last[3]);

#endif

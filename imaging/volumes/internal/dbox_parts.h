#ifndef IMAGING_VOLUMES_INTERNAL_DBOX_PARTS_H
#define IMAGING_VOLUMES_INTERNAL_DBOX_PARTS_H

// Pieces of the float volume that the library's own code uses beside the
// dbox functions of volume.h.

#include "imaging/volumes/volume.h"

// The largest and smallest voxel, scanned in z, y, x order with the maximum
// starting at 0 (so never below 0) and the minimum at the largest float.
void dbox_max_min(const dbox* d, float* max, float* min);

#endif

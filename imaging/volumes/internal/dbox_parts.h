#ifndef IMAGING_VOLUMES_INTERNAL_DBOX_PARTS_H
#define IMAGING_VOLUMES_INTERNAL_DBOX_PARTS_H

// Pieces of the float volume that the library's own code uses beside the
// dbox functions of volume.h.

#include "imaging/volumes/volume.h"

// The largest and smallest voxel, scanned in z, y, x order with the maximum
// starting at 0 (so never below 0) and the minimum at the largest float.
void dbox_max_min(const dbox* d, float* max, float* min);

// A dbox made plane by plane, for a producer that fills each plane as soon
// as it exists: the record and plane table exactly as new_dbox makes them
// (the same allocators and names), every plane null until
// alloc_dbox_plane(d, k) makes its row table and zero-filled rows.  Once
// every plane is made it is the volume new_dbox would have given; free_dbox
// releases it at any stage.
dbox* new_dbox_without_planes(int x, int y, int z);
float** alloc_dbox_plane(dbox* d, int k);

#endif

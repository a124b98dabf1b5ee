#ifndef IMAGING_FEATURES_INTERNAL_ATTRIBUTE_WINDOWS_H
#define IMAGING_FEATURES_INTERNAL_ATTRIBUTE_WINDOWS_H

// The cubic windows that the attribute vectors cut out of a volume around one
// voxel, and the work volumes that hold them.
//
// A window of half side h around (x0, y0, z0) holds at its position p (per
// axis) the volume voxel x0 - h + p.  A block window holds a value only
// where that voxel and its successors x+1, y+1 and z+1 all lie inside the
// volume, and 0 elsewhere (so also on the last plane of the volume along
// each axis).

#include <cmath>
#include <cstdint>

#include "imaging/volumes/volume.h"

// A zeroed work volume of one call: the record, the [z][y][x] tables of a
// dbox and its values in one allocation.  It is a type of its own, released
// with free_work_dbox, so that it cannot be handed to free_dbox (nor a dbox
// to free_work_dbox); `box` is the volume the dbox routines read and write.
struct work_dbox {
  dbox box;
};
work_dbox* new_work_dbox(int x, int y, int z);
void free_work_dbox(work_dbox* w);

// The positions p in [0, count) whose coordinate origin + p lies in
// [0, limit): [*first, *end), empty when *first >= *end.
void window_span(std::int64_t origin, int count, std::int64_t limit, int* first, int* end);

// win at p = img at (x0 - h + p) for p in [0, count) along each axis, where
// the eight-voxel block at that voxel lies inside img; other positions are
// left as they are.
void copy_block_window(const dbox* img, int x0, int y0, int z0, int h, int count, dbox* win);

// The same with the mean of the eight voxels of the block (summed along z,
// then y, then x, divided by 8 in single precision).  Returns whether any
// voxel at which a mean was formed (the block's first corner) exceeds 0.5.
bool mean_block_window(const dbox* img, int x0, int y0, int z0, int h, int count, dbox* win);

// img(x, y, z) > 0, a voxel outside img counting as not above 0.
bool centre_above_zero(const dbox* img, int x, int y, int z);

// The share of the mask's voxels (byte not 255) whose value in v exceeds
// 0.5, in single precision, is above `threshold`, or the centre voxel of img
// is above 0.  The mask lies inside v (the caller checks it).
bool window_share_active(const bbox* mask, const dbox* v, double threshold, const dbox* img, int x0, int y0, int z0);

// Mean magnitude of the three single-high bands of a Haar level whose low
// cube has side t: (|w(t + x, y, z)| + |w(x, t + y, z)| + |w(x, y, t + z)|) / 3.
inline float single_high_detail(const dbox* w, int t, int x, int y, int z) {
  return (std::fabs(w->data[z][y][t + x]) + std::fabs(w->data[z][t + y][x]) + std::fabs(w->data[t + z][y][x])) / 3;
}

#endif

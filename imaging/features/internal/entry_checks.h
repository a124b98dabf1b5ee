#ifndef IMAGING_FEATURES_INTERNAL_ENTRY_CHECKS_H
#define IMAGING_FEATURES_INTERNAL_ENTRY_CHECKS_H

// The checks the feature routines make once at entry, where inputs that
// disagree in size would make them read or write outside an array.  Each
// refusal prints one line naming the routine on standard output and ends
// the process with status 1; a call that passes is not changed in any way.

#include <cstdint>

#include "imaging/volumes/volume.h"

// Dimensions of a volume, a mask or a box.
struct grid_size {
  int x, y, z;
};

template <typename Box>
grid_size size_of(const Box* b) {
  return {b->x, b->y, b->z};
}

// A companion volume walked over the whole of another one is checked by
// require_covering (imaging/volumes/internal/size_checks.h) in its
// CoverWording::Features wording.

// A companion volume read at the interior voxels of v only (those with
// 1 <= x <= X-2 and so on): ends with "<function>: the <what> (a x b x c) does
// not cover the interior of the <whom> (d x e x f)\n" unless it reaches X-1,
// Y-1, Z-1; nothing is needed when v has no interior voxel.  The same check
// in its CoverWording::FeatureInteriors wording.
void require_covering_interior(const char* function, const char* what, grid_size have, const char* whom,
                               grid_size v);

// Ends with "<function>: the box [x0, x1) x [y0, y1) x [z0, z1) lies outside
// the volume (a x b x c)\n" when a box that is not empty reaches outside v.
void require_box_inside(const char* function, const dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);

// Ends with "<function>: the segment [start, end) lies outside the signal of
// n elements\n" when a segment that is not empty reaches outside s.
void require_segment_inside(const char* function, const struct signal* s, int start, int end);

// Ends with "<function>: the mask (a x b x c) is larger than the volume
// (d x e x f)\n" when the mask reaches outside v.
void require_mask_inside(const bbox* mask, const dbox* v, const char* function);

// Ends with "<function>: the vector holds n elements, m needed\n" when av is
// shorter than `needed`.
void require_vector_length(const struct signal* av, std::int64_t needed, const char* function);

// Ends with "the size of wt_l and wt_h is different\n" unless the low and
// high bands of a level have the same dimensions.
void require_same_band_size(const dbox* low, const dbox* high);

#endif

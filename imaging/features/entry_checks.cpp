/*
 * Entry guards for feature routines: each checks a size or an index range against a volume or
 * signal and, on failure, ends the process through fatal_exit with status 1 and a message on
 * standard output, mostly naming the calling function.
 */
#include "imaging/features/internal/entry_checks.h"

#include <cstdio>

#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"

void require_covering_interior(const char* function, const char* what, grid_size have, const char* whom,
                               grid_size v) {
  // The interior voxels and their neighbours up to X-1; none below 3.
  const walked_part interior =
      v.x < 3 || v.y < 3 || v.z < 3 ? walked_part{0, 0, 0} : walked_part{v.x - 1, v.y - 1, v.z - 1};
  // For a 5 x 5 x 5 volume the walked part is 4 x 4 x 4; a volume under 3 on any axis walks
  // nothing.
  require_covering_grid(function, what, have.x, have.y, have.z, whom, v.x, v.y, v.z, interior,
                        CoverWording::FeatureInteriors);
}

void require_box_inside(const char* function, const dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  // An empty box passes even when its bounds are out of range, for example [7, 7) on a 5-wide
  // volume.
  if (x1 <= x0 || y1 <= y0 || z1 <= z0) return;
  // Bounds are half-open, so x1 may equal v->x.
  if (x0 < 0 || y0 < 0 || z0 < 0 || x1 > v->x || y1 > v->y || z1 > v->z)
    fatal_exit(1, stdout, "%s: the box [%d, %d) x [%d, %d) x [%d, %d) lies outside the volume (%d x %d x %d)\n",
               function, x0, x1, y0, y1, z0, z1, v->x, v->y, v->z);
}

void require_segment_inside(const char* function, const struct signal* s, int start, int end) {
  // An empty segment passes with any bounds, as boxes do.
  if (end <= start) return;
  if (start < 0 || end > s->n)
    fatal_exit(1, stdout, "%s: the segment [%d, %d) lies outside the signal of %d elements\n", function, start, end,
               s->n);
}

void require_mask_inside(const bbox* mask, const dbox* v, const char* function) {
  // Only the upper sizes are compared, so a mask equal to or smaller than the volume on every axis
  // passes.
  if (mask->x > v->x || mask->y > v->y || mask->z > v->z)
    fatal_exit(1, stdout, "%s: the mask (%d x %d x %d) is larger than the volume (%d x %d x %d)\n", function, mask->x,
               mask->y, mask->z, v->x, v->y, v->z);
}

void require_vector_length(const struct signal* av, std::int64_t needed, const char* function) {
  if (av->n < needed)
    fatal_exit(1, stdout, "%s: the vector holds %d elements, %lld needed\n", function, av->n,
               static_cast<long long>(needed));
}

// Exact equality on all three axes is needed, and the message names no function.
void require_same_band_size(const dbox* low, const dbox* high) {
  if (low->x != high->x || low->y != high->y || low->z != high->z)
    fatal_exit(1, stdout, "the size of wt_l and wt_h is different\n");
}

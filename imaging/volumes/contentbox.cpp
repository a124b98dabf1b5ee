/*
 * Finds the first and last non-zero plane on each axis in a single pass over the volume. The box
 * functions turn those extents into clamped bounds with margins, while content_extent_dbox returns
 * them raw. All three box functions share content_box and differ only in volume type and low y
 * margin; the square variant then equalises the x and y widths. image_similarity compares two
 * float volumes voxel by voxel.
 */
#include "imaging/volumes/contentbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/volumes/internal/content_extent.h"
#include "imaging/volumes/internal/size_checks.h"

namespace {

struct extent {
  int first, last;  // first and last index holding content; first > last when none
};

// The first and last plane with content on each axis.  The extremes of the
// content voxels' indices are exactly what the six plane scans find.
template <typename T>
bool content_extents(T*** data, int X, int Y, int Z, extent* ex, extent* ey, extent* ez) {
  *ex = {X, -1};
  *ey = {Y, -1};
  *ez = {Z, -1};
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y) {
      const T* row = data[z][y];
      // lo and hi are this row's first and last non-zero x; -1 marks a row with none, which then
      // changes no extent.
      int lo = -1, hi = -1;
      for (int x = 0; x < X; ++x)
        if (row[x] != T(0)) {
          if (lo < 0) lo = x;
          hi = x;
        }
      if (lo < 0) continue;
      ex->first = std::min(ex->first, lo);
      ex->last = std::max(ex->last, hi);
      ey->first = std::min(ey->first, y);
      ey->last = std::max(ey->last, y);
      ez->first = std::min(ez->first, z);
      ez->last = std::max(ez->last, z);
    }
  // z's last stays -1 only when no row had content, so the result says whether any voxel is
  // non-zero.
  return ez->last >= 0;
}

// The low margin comes from the caller and the high margin is always 4; int64 keeps first - margin
// and last + 4 from overflowing. Example: first 2, last 97, n 100, margin 4 gives lo 0 and hi 99.
void bounds(extent e, int n, int low_margin, int* lo, int* hi) {
  *lo = static_cast<int>(std::max<std::int64_t>(std::int64_t{e.first} - low_margin, 0));
  *hi = static_cast<int>(std::min<std::int64_t>(std::int64_t{e.last} + 4, std::int64_t{n} - 1));
}

template <typename T>
void content_box(T*** data, int X, int Y, int Z, int y_low_margin, int* x0, int* x1, int* y0, int* y1, int* z0,
                 int* z1) {
  extent ex, ey, ez;
  if (!content_extents(data, X, Y, Z, &ex, &ey, &ez)) {
    // nothing to bound: the whole volume
    *x0 = 0, *x1 = X - 1, *y0 = 0, *y1 = Y - 1, *z0 = 0, *z1 = Z - 1;
    return;
  }
  bounds(ex, X, 4, x0, x1);
  bounds(ey, Y, y_low_margin, y0, y1);
  bounds(ez, Z, 4, z0, z1);
}

}  // namespace

bool content_extent_dbox(const dbox* d, int first[3], int last[3]) {
  extent e[3];
  if (!content_extents(d->data, d->x, d->y, d->z, &e[0], &e[1], &e[2])) return false;
  for (int a = 0; a < 3; ++a) {
    first[a] = e[a].first;
    last[a] = e[a].last;
  }
  return true;
}

void get_a_smaller_size(const dbox* d, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1) {
  content_box(d->data, d->x, d->y, d->z, 4, x0, x1, y0, y1, z0, z1);
}

void get_a_smaller_size_bbox(const bbox* b, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1) {
  content_box(b->data, b->x, b->y, b->z, 2, x0, x1, y0, y1, z0, z1);
}

void get_a_smaller_size_bbox_samexysize(const bbox* b, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1) {
  content_box(b->data, b->x, b->y, b->z, 4, x0, x1, y0, y1, z0, z1);
  const int wx = *x1 - *x0 + 1;
  const int wy = *y1 - *y0 + 1;
  // Example: x 10..19 (wx 10) and y 0..15 (wy 16) give x0 = 10 - 3 = 7 and x1 = 22, so both
  // extents are 16. An odd difference puts the extra voxel on the high side, and equal widths
  // leave the else branch changing nothing.
  if (wx < wy) {
    *x0 = *x0 - (wy - wx) / 2;
    *x1 = *x0 + wy - 1;
  } else {
    *y0 = *y0 - (wx - wy) / 2;
    *y1 = *y0 + wx - 1;
  }
}

float image_similarity(const dbox* a, const dbox* b) {
  require_covering("image_similarity", "b", b, "a", a);
  float sum = 0.0f;
  std::int64_t count = 0;
  // Rows of b are indexed with a's sizes, which is why b must span at least a's dimensions.
  for (int z = 0; z < a->z; ++z)
    for (int y = 0; y < a->y; ++y) {
      const float* ra = a->data[z][y];
      const float* rb = b->data[z][y];
      for (int x = 0; x < a->x; ++x)
        if (ra[x] > 0.0f || rb[x] > 0.0f) {
          sum += std::fabs(ra[x] - rb[x]);
          ++count;
        }
    }
  if (count == 0) return 0.0f;
  return sum / static_cast<float>(count);
}

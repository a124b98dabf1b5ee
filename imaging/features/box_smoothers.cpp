/*
 * Three in-place 3 x 3 x 3 smoothers share smooth_with, which evaluates a per-voxel rule over the
 * interior and copies the result back, so every rule reads only the original values of v. cube_sum
 * gives the 27-value sum. The mask and weight variants first check that their extra volume reaches
 * the interior.
 */
#include "imaging/features/box_smoothers.h"

#include "imaging/features/internal/entry_checks.h"

namespace {

// The 27-value sum of the cube centred on an interior voxel.
inline float cube_sum(float*** d, int z, int y, int x) {
  float s = 0.0f;
  for (int k = -1; k <= 1; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) s += d[z + k][y + j][x + i];
  return s;
}

// Runs rule(z, y, x) for the interior voxels into a zero volume, then
// copies that volume over v, border included.
template <typename Rule>
void smooth_with(dbox* v, Rule&& rule) {
  dbox* r = new_dbox(v->x, v->y, v->z);
  for (int z = 1; z < v->z - 1; ++z)
    for (int y = 1; y < v->y - 1; ++y)
      for (int x = 1; x < v->x - 1; ++x) r->data[z][y][x] = rule(z, y, x);
  // Copying only after the loop keeps the neighbours read by later voxels unsmoothed; writing into
  // v directly would mix new values into later sums.
  copy_dbox(r, v);
  free_dbox(r);
}

}  // namespace

void smooth_dbox(dbox* v) {
  float*** d = v->data;
  smooth_with(v, [&](int z, int y, int x) {
    float s = cube_sum(d, z, y, x);
    s += d[z][y][x];
    // Centre 10 among 26 ones: S = 36, plus 10 gives 46, and 46 / 28 is about 1.64.
    return s / 28.0f;
  });
}

#ifndef IMAGING_SHRINKPLAN_BUILD
void strong_smooth_dbox_mask(dbox* v, const bbox* mask) {
  require_covering_interior("strong_smooth_dbox_mask", "mask", size_of(mask), "volume", size_of(v));
  float*** d = v->data;
  smooth_with(v, [&](int z, int y, int x) {
    // Masked-out voxels return 0 without reading their neighbours.
    if (mask->data[z][y][x] == 0) return 0.0f;
    return cube_sum(d, z, y, x) / 27.0f;
  });
}
#endif

void adaptive_smooth_dbox(dbox* v, const dbox* w) {
  require_covering_interior("adaptive_smooth_dbox", "weight volume", size_of(w), "volume", size_of(v));
  float*** d = v->data;
  smooth_with(v, [&](int z, int y, int x) {
    const float c = d[z][y][x];
    float s = cube_sum(d, z, y, x);
    s += c;
    const float wv = w->data[z][y][x];
    // w = 0 leaves c unchanged, and w = 1 gives the smooth_dbox value.
    const double smoothed = static_cast<double>(s) / 28.0 * wv;
    const float kept = (1.0f - wv) * c;
    return static_cast<float>(smoothed + kept);
  });
}

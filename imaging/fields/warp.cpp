/*
 * Warps float volumes through displacement fields by pulling, trilinearly or from the nearest
 * voxel. volume_transform allocates its output and skips long displacements.
 * volume_transform_interpolation and volume_transform_nointerpolation fill a caller's output after
 * require_covering has checked its size. volume_transformation works in place through a temporary
 * volume. The small helpers clamp indices so that border voxels and far displacements stay inside
 * the grid.
 */
#include "imaging/fields/warp.h"

#include <cmath>
#include <cstdio>

#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/internal/size_checks.h"
#include "imaging/volumes/weights.h"
#include "support/fatal.h"

namespace {

// The trilinear value of img at v + u(v).
inline float pulled_value(const dbox* img, int i, int j, int k, const Fvector3d& d) {
  // The warped coordinates are index + displacement, formed in float.
  return interpolate_dbox(img, static_cast<float>(i) + d.x, static_cast<float>(j) + d.y,
                          static_cast<float>(k) + d.z);
}

// An index clamped into [0, n - 1]: a negative one becomes 0, then one at or
// beyond n becomes n - 1.
inline int clamped(int index, int n) {
  // clamped(-1, 5) gives 0, and clamped(5, 5) gives 4.
  if (index < 0) index = 0;
  if (index >= n) index = n - 1;
  return index;
}

// The nearest index to index + d, the sum formed in double and floored as a
// float, clamped into [0, n - 1]; NaN gives 0.
inline int clamped_nearest(int index, float d, int n) {
  // Summing in double keeps a large index from rounding before the 0.5 is added. Index 3 with d =
  // 1.4 gives 4.9, floored to 4; d = -3.6 gives -0.1, floored to -1, which becomes 0. The range
  // tests come before the int cast, so a huge value never reaches the conversion.
  const float f = std::floor(static_cast<float>(static_cast<double>(index) + static_cast<double>(d) + 0.5));
  // NaN fails every comparison, so it takes index 0.
  if (!(f >= 0.0f)) return 0;
  if (f >= static_cast<float>(n)) return n - 1;
  return clamped(static_cast<int>(f), n);
}

// Whether every voxel of img in the 3 x 3 x 3 neighbourhood of (i, j, k),
// indices clamped into the grid, is 0.0.
bool neighbourhood_is_zero(const dbox* img, int i, int j, int k) {
  // At the border the clamped indices repeat edge voxels, so an edge voxel is tested against
  // copies of itself and its neighbours.
  for (int dz = -1; dz <= 1; ++dz) {
    const int kk = clamped(k + dz, img->z);
    for (int dy = -1; dy <= 1; ++dy) {
      const float* row = img->data[kk][clamped(j + dy, img->y)];
      for (int dx = -1; dx <= 1; ++dx)
        if (row[clamped(i + dx, img->x)] != 0.0f) return false;
    }
  }
  return true;
}

}  // namespace

dbox* volume_transform(const dbox* img, const deformationfield* u) {
  dbox* out = new_dbox(u->x, u->y, u->z);
  // Taking the distance from the origin gives the length of u(v). A voxel displaced 100 voxels or
  // more keeps the 0 that new_dbox starts with.
  const fpoint origin{0.0f, 0.0f, 0.0f};
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      const Fvector3d* row = u->data[k][j];
      float* dst = out->data[k][j];
      for (int i = 0; i < u->x; ++i)
        if (distance_3d_f(origin, fpoint{row[i].x, row[i].y, row[i].z}) < 100.0f)
          dst[i] = pulled_value(img, i, j, k, row[i]);
    }
  return out;
}

void volume_transform_interpolation(const dbox* img, const deformationfield* u, dbox* out) {
  require_covering("volume_transform_interpolation", "the output volume", out, "the field", u);
  if (u->x <= 0) return;  // no voxel: the output's rows are not even looked up
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      const Fvector3d* row = u->data[k][j];
      float* dst = out->data[k][j];
      for (int i = 0; i < u->x; ++i) dst[i] = pulled_value(img, i, j, k, row[i]);
    }
}

void volume_transform_nointerpolation(const dbox* img, const deformationfield* u, dbox* out) {
  require_covering("volume_transform_nointerpolation", "the output volume", out, "the field", u);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      const Fvector3d* row = u->data[k][j];
      for (int i = 0; i < u->x; ++i) {
        int x, y, z;
        // The first axis without a usable index skips the voxel, leaving out(v) as it was.
        if (!grid_steps::nearest_index(static_cast<float>(i) + row[i].x, &x) ||
            !grid_steps::nearest_index(static_cast<float>(j) + row[i].y, &y) ||
            !grid_steps::nearest_index(static_cast<float>(k) + row[i].z, &z))
          continue;
        // The target has to lie in both grids: u's grid, as the header requires, and img's, which
        // is the one read.
        if (!grid_steps::inside(x, y, z, u->x, u->y, u->z) || !grid_steps::inside(x, y, z, img->x, img->y, img->z))
          continue;
        out->data[k][j][i] = img->data[z][y][x];
      }
    }
}

void volume_transformation(dbox* img, const dbox* src, const deformationfield* u) {
  if (img->x != u->x || img->y != u->y || img->z != u->z || src->x != u->x || src->y != u->y || src->z != u->z)
    fatal_exit(1, stdout,
               "volume_transformation: the volumes (%d x %d x %d and %d x %d x %d) and the field (%d x %d x %d) "
               "differ in size\n",
               img->x, img->y, img->z, src->x, src->y, src->z, u->x, u->y, u->z);
  // Results go into temp so that every neighbourhood test reads img as it was before the call;
  // writing in place would let voxels changed earlier alter later tests. Skipped voxels keep
  // temp's 0.
  dbox* temp = new_dbox(img->x, img->y, img->z);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      const Fvector3d* row = u->data[k][j];
      for (int i = 0; i < u->x; ++i) {
        if (neighbourhood_is_zero(img, i, j, k)) continue;
        const int x = clamped_nearest(i, row[i].x, u->x);
        const int y = clamped_nearest(j, row[i].y, u->y);
        const int z = clamped_nearest(k, row[i].z, u->z);
        temp->data[k][j][i] = src->data[z][y][x];
      }
    }
  copy_dbox(temp, img);
  free_dbox(temp);
}

#ifndef TESTS_IMAGING_MATCHING_FIELD_UPDATE_REFERENCE_H
#define TESTS_IMAGING_MATCHING_FIELD_UPDATE_REFERENCE_H

// The field update from target displacements as plain loops, written
// straight from its description: the whole cube of every model point with
// each voxel and each neighbour tested against the grid, the Gaussian
// weight computed per voxel, and the plain smoother of the fields tests.
// The library's update must give the same bits.  Also the fixtures the
// matching tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/weights.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

namespace field_update_reference {

inline deformationfield* constant_field(int x, int y, int z, Fvector3d v) {
  deformationfield* f = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) f->data[k][j][i] = v;
  return f;
}

inline bool inside(const deformationfield* u, int x, int y, int z) {
  return x >= 0 && y >= 0 && z >= 0 && x < u->x && y < u->y && z < u->z;
}

// The local update of model point m with residual r into dst, means read
// from u (dst may be u).  similarity selects Gaussian_Similarity.
inline void local_update(const deformationfield* u, deformationfield* dst, point m, fpoint r, float step,
                         bool similarity) {
  points* hood = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  // A width beyond int is the int maximum.
  const double width = std::floor(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z) + 0.5);
  int W = width > 2147483647.0 ? 2147483647 : static_cast<int>(width);
  if (W < 1) W = 1;
  // The cube's offsets, from one voxel beyond the grid on each side at most
  // (everything further out fails the grid test as well).
  auto first = [W](int c) { return static_cast<int>(std::max<long long>(-W, -1LL - c)); };
  auto last = [W](int c, int size) {
    return static_cast<int>(std::min<long long>(W, static_cast<long long>(size) - c));
  };
  for (int j = first(m.z); j <= last(m.z, u->z); ++j)
    for (int k = first(m.y); k <= last(m.y, u->y); ++k)
      for (int l = first(m.x); l <= last(m.x, u->x); ++l) {
        const int x = m.x + l, y = m.y + k, z = m.z + j;
        if (!inside(u, x, y, z)) continue;
        float s[3] = {0.0f, 0.0f, 0.0f};
        int n = 0;
        for (int o = 1; o <= 26; ++o) {
          const int xx = x + hood->items[o].x, yy = y + hood->items[o].y, zz = z + hood->items[o].z;
          if (!inside(u, xx, yy, zz)) continue;
          s[0] += u->data[zz][yy][xx].x;
          s[1] += u->data[zz][yy][xx].y;
          s[2] += u->data[zz][yy][xx].z;
          ++n;
        }
        float mean[3] = {0.0f, 0.0f, 0.0f};
        if (n > 0)
          for (int c = 0; c < 3; ++c) mean[c] = s[c] / static_cast<float>(n);
        const float g = similarity ? Gaussian_Similarity(l, k, j, static_cast<float>(W))
                                   : Gaussian_1d(static_cast<float>(std::abs(l) + std::abs(k) + std::abs(j)) / 3.0f,
                                                 static_cast<float>(W));
        const Fvector3d uv = u->data[z][y][x];
        Fvector3d& out = dst->data[z][y][x];
        out.x += step * (r.x * g + static_cast<float>(0.05 * (mean[0] - uv.x)));
        out.y += step * (r.y * g + static_cast<float>(0.05 * (mean[1] - uv.y)));
        out.z += step * (r.z * g + static_cast<float>(0.05 * (mean[2] - uv.z)));
      }
  free_points(hood);
}

// update_deformationfield_modelptsdfm with the smoother's hood of
// smooth_size (5 in the library, 3 in the shrinkplan build).
inline void modelptsdfm(deformationfield* u, const points* P, const fpoints* d, float step, deformationfield* work,
                        int smooth_size) {
  for (int k = 0; k < work->z; ++k)
    for (int j = 0; j < work->y; ++j)
      for (int i = 0; i < work->x; ++i) work->data[k][j][i] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < P->n; ++i) {
    const point m = P->items[i];
    const Fvector3d um = u->data[m.z][m.y][m.x];
    const fpoint cur{m.x + um.x, m.y + um.y, m.z + um.z};
    const fpoint goal{m.x + d->items[i].x, m.y + d->items[i].y, m.z + d->items[i].z};
    local_update(u, work, m, fpoint{goal.x - cur.x, goal.y - cur.y, goal.z - cur.z}, step, false);
  }
  smoothing_reference::smooth_in_place(work, 0.5f, smooth_size, nullptr);
  smoothing_reference::smooth_in_place(work, 0.5f, smooth_size, nullptr);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        u->data[k][j][i].x += work->data[k][j][i].x;
        u->data[k][j][i].y += work->data[k][j][i].y;
        u->data[k][j][i].z += work->data[k][j][i].z;
      }
}

// Model points and target displacements: the cubes of the first two
// overlap, the third sits in a grid corner, the fourth has a residual long
// enough for a wide cube.
inline void sample_targets(points** P, fpoints** d) {
  *P = new_points(4);
  *d = new_fpoints(4);
  const point pts[4] = {{4, 4, 3}, {5, 4, 3}, {0, 0, 0}, {6, 3, 2}};
  const fpoint ds[4] = {{1.2f, -0.4f, 0.3f}, {-0.6f, 0.9f, 0.1f}, {0.5f, 0.5f, -0.2f}, {2.6f, -1.9f, 0.7f}};
  for (int i = 0; i < 4; ++i) {
    (*P)->items[i] = pts[i];
    (*d)->items[i] = ds[i];
  }
}

// Runs the library's update and the plain loops (smoother hood smooth_size)
// on the sample targets over a random 9 x 8 x 6 field; expects the same bits
// in u and work, and returns what the library's update printed.
template <typename Update>
std::string compare_with_plain_loops(Update update, int smooth_size) {
  points* P;
  fpoints* d;
  sample_targets(&P, &d);
  deformationfield* u = smoothing_reference::random_field(9, 8, 6, 0.4f, 7);
  deformationfield* expected = smoothing_reference::copy_of(u);
  deformationfield* work = new_deformationfield(9, 8, 6);
  deformationfield* expected_work = new_deformationfield(9, 8, 6);
  work->data[1][1][1] = {5.0f, 5.0f, 5.0f};  // cleared by the update
  modelptsdfm(expected, P, d, 0.7f, expected_work, smooth_size);
  const std::string out = capture_stdout([&] { update(u, P, d, 0.7f, work); });
  EXPECT_TRUE(smoothing_reference::same_bits(u, expected));
  EXPECT_TRUE(smoothing_reference::same_bits(work, expected_work));
  free_points(P);
  free_fpoints(d);
  free_deformationfield(u);
  free_deformationfield(expected);
  free_deformationfield(work);
  free_deformationfield(expected_work);
  return out;
}

}  // namespace field_update_reference

#endif

/*
 * Reads, composes, subtracts, merges, searches, copies and clears voxel displacement fields.
 * Fractional reads use a per-component trilinear blend, and composition is built on those reads.
 * Before any loop, every routine that writes checks that its output covers the walked grid. When
 * the output is the same storage as b, composition first works from a copy of b.
 */
#include "imaging/fields/field_arithmetic.h"

#include <cstdio>

#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/internal/size_checks.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// The blend of interpolate_dbox for one component: along x on rows j and
// j + 1 of both planes, then along y, then along z.
float blend(const Fvector3d* const rows[2][2], int i, float fx, float fy, float fz, float Fvector3d::*c) {
  const float gx = 1.0f - fx;
  const float gy = 1.0f - fy;
  const float gz = 1.0f - fz;
  float plane[2];
  for (int p = 0; p < 2; ++p) {
    const Fvector3d* row0 = rows[p][0];
    const Fvector3d* row1 = rows[p][1];
    // `row0` and `row1` are read at x indices i and i + 1. The caller has already checked that i +
    // 1 < X.
    float a = gx * (row0[i].*c) + fx * (row0[i + 1].*c);
    float b = gx * (row1[i].*c) + fx * (row1[i + 1].*c);
    plane[p] = gy * a + fy * b;
  }
  return gz * plane[0] + fz * plane[1];
}

}  // namespace

fpoint get_deformation_point(const deformationfield* u, point p) {
  // This check comes before any indexing, so no out-of-range voxel is ever read.
  if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= u->x || p.y >= u->y || p.z >= u->z)
    fatal_exit(1, stdout, "get_deformation_point: point (%d, %d, %d) outside the field of %d x %d x %d\n", p.x, p.y,
               p.z, u->x, u->y, u->z);
  const Fvector3d& v = u->data[p.z][p.y][p.x];
  return fpoint{static_cast<float>(p.x) + v.x, static_cast<float>(p.y) + v.y, static_cast<float>(p.z) + v.z};
}

fpoint get_deformation_fpoint(const deformationfield* u, fpoint p) {
  const fpoint zero{0.0f, 0.0f, 0.0f};
  // A NaN coordinate passes these comparisons. It is then rejected by checked_floor_int just
  // below.
  if (p.x < 0 || p.y < 0 || p.z < 0) return zero;
  int i, j, k;
  if (!checked_floor_int(p.x, &i) || !checked_floor_int(p.y, &j) || !checked_floor_int(p.z, &k)) return zero;
  // i >= X - 1 rather than i + 1 >= X: the same test without overflow.
  if (i >= u->x - 1 || j >= u->y - 1 || k >= u->z - 1) return zero;
  // Each fraction lies in [0, 1). For example, p.x = 2.25 gives i = 2 and fx = 0.25, which blends
  // 0.75 of column 2 with 0.25 of column 3.
  const float fx = p.x - static_cast<float>(i);
  const float fy = p.y - static_cast<float>(j);
  const float fz = p.z - static_cast<float>(k);
  const Fvector3d* const rows[2][2] = {{u->data[k][j], u->data[k][j + 1]}, {u->data[k + 1][j], u->data[k + 1][j + 1]}};
  return fpoint{blend(rows, i, fx, fy, fz, &Fvector3d::x), blend(rows, i, fx, fy, fz, &Fvector3d::y),
                blend(rows, i, fx, fy, fz, &Fvector3d::z)};
}

void add_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out) {
  require_covering("add_deformationfield", "field out", out, "field a", a);
  // Writing into b would change the values that later voxels look up.
  deformationfield* b_copy = nullptr;
  // Only b needs a copy. out may share storage with a because each voxel reads a only at its own
  // index, and that read comes before the write there.
  if (out->data == b->data) {
    b_copy = new_deformationfield(b->x, b->y, b->z);
    copy_deformationfield(b, b_copy);
    b = b_copy;
  }
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i) {
        const Fvector3d v = a->data[k][j][i];
        // The warped position of voxel (i, j, k) under a; b is sampled there and returns 0
        // wherever get_deformation_fpoint does.
        fpoint q{static_cast<float>(i) + v.x, static_cast<float>(j) + v.y, static_cast<float>(k) + v.z};
        fpoint d = get_deformation_fpoint(b, q);
        out->data[k][j][i] = Fvector3d{v.x + d.x, v.y + d.y, v.z + d.z};
      }
  if (b_copy != nullptr) free_deformationfield(b_copy);
}

void minus_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out) {
  require_covering("minus_deformationfield", "field b", b, "field a", a);
  require_covering("minus_deformationfield", "field out", out, "field a", a);
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i) {
        const Fvector3d va = a->data[k][j][i];
        const Fvector3d vb = b->data[k][j][i];
        const float fi = static_cast<float>(i), fj = static_cast<float>(j), fk = static_cast<float>(k);
        // Adding the index to both sides before subtracting keeps single-precision rounding tied
        // to the absolute positions. Each voxel reads a and b only at its own index before
        // writing, so out may alias either.
        out->data[k][j][i] = Fvector3d{(fi + va.x) - (fi + vb.x), (fj + va.y) - (fj + vb.y), (fk + va.z) - (fk + vb.z)};
      }
}

void combine_deformationfield(deformationfield* big, const deformationfield* small, point c) {
  // For n = 5 the offsets run from -2 to 2; for n = 4 they run from -2 to 1, so the centre voxel
  // sits at index 2.
  const int hx = small->x / 2, hy = small->y / 2, hz = small->z / 2;
  // Offsets and targets in 64 bits: a centre near the int limits must not wrap.
  for (long long oz = -hz; oz <= small->z - 1 - hz; ++oz) {
    const long long tz = c.z + oz;
    if (tz < 0 || tz >= big->z) continue;
    for (long long oy = -hy; oy <= small->y - 1 - hy; ++oy) {
      const long long ty = c.y + oy;
      if (ty < 0 || ty >= big->y) continue;
      for (long long ox = -hx; ox <= small->x - 1 - hx; ++ox) {
        const long long tx = c.x + ox;
        if (tx < 0 || tx >= big->x) continue;
        // hz + oz and the others stay within 0 .. n - 1, so small is never read out of range.
        const Fvector3d& s = small->data[hz + oz][hy + oy][hx + ox];
        Fvector3d& t = big->data[tz][ty][tx];
        t.x += s.x;
        t.y += s.y;
        t.z += s.z;
      }
    }
  }
}

point get_newmodelpoint(const deformationfield* u, point p) {
  point result = p;
  // Starting at 10 admits only distances below 10. The strict < in the test below keeps the first
  // voxel in grid order on a tie.
  float best = 10.0f;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        point w;
        // floor(index + u + 0.5) per axis, in single precision.
        if (!grid_steps::nearest_index(static_cast<float>(i) + v.x, &w.x) ||
            !grid_steps::nearest_index(static_cast<float>(j) + v.y, &w.y) ||
            !grid_steps::nearest_index(static_cast<float>(k) + v.z, &w.z))
          continue;
        float d = distance_3d(w, p);
        if (d < best) {
          result = w;
          best = d;
        }
      }
  return result;
}

void copy_deformationfield(const deformationfield* src, deformationfield* dst) {
  require_covering("copy_deformationfield", "field dst", dst, "field src", src);
  for (int k = 0; k < src->z; ++k)
    for (int j = 0; j < src->y; ++j)
      for (int i = 0; i < src->x; ++i) dst->data[k][j][i] = src->data[k][j][i];
}

void clear_deformationfield(deformationfield* u) {
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) u->data[k][j][i] = Fvector3d{0.0f, 0.0f, 0.0f};
}

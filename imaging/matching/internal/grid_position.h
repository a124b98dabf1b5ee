#ifndef IMAGING_MATCHING_INTERNAL_GRID_POSITION_H
#define IMAGING_MATCHING_INTERNAL_GRID_POSITION_H

// Grid tests and position conversions shared by the matching routines.
// Coordinates are tested in 64 bits (grid_steps::inside) so that a position
// plus an offset never overflows; a float position that is NaN or beyond int
// converts to no point at all and so lies outside every grid.

#include <cstdint>

#include "imaging/features/favbox.h"
#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "support/checked.h"

inline bool inside_favbox(const favbox* f, std::int64_t x, std::int64_t y, std::int64_t z) {
  return grid_steps::inside(x, y, z, f->X, f->Y, f->Z);
}

inline bool inside_favbox(const favbox* f, point p) { return inside_favbox(f, p.x, p.y, p.z); }

// Whether the voxel p (inside f) carries a valid attribute vector.
inline bool flagged(const favbox* f, point p) { return f->flag[p.z][p.y][p.x] != 0; }

inline bool inside_field(const deformationfield* u, point p) { return grid_steps::inside(p.x, p.y, p.z, u->x, u->y, u->z); }

// p + o when every coordinate fits in int, for positions about to be tested
// against a grid (a sum beyond int lies outside every grid).
inline bool offset_point(point p, point o, point* out) {
  std::int64_t x = static_cast<std::int64_t>(p.x) + o.x;
  std::int64_t y = static_cast<std::int64_t>(p.y) + o.y;
  std::int64_t z = static_cast<std::int64_t>(p.z) + o.z;
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX || z < INT32_MIN || z > INT32_MAX)
    return false;
  *out = point{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)};
  return true;
}

// floor of each coordinate as a point; false when one is NaN or beyond int.
inline bool floor_to_point(float x, float y, float z, point* out) {
  point p;
  if (!checked_floor_int(x, &p.x) || !checked_floor_int(y, &p.y) || !checked_floor_int(z, &p.z)) return false;
  *out = p;
  return true;
}

#endif

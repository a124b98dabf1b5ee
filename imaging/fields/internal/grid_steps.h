#ifndef IMAGING_FIELDS_INTERNAL_GRID_STEPS_H
#define IMAGING_FIELDS_INTERNAL_GRID_STEPS_H

// Small position helpers shared by the warps, the label warps, the field
// inversion and the affine resamplings: rounding a warped coordinate to a
// grid index and testing an index triple against a grid.  Indices are tested
// in 64 bits, so that an index plus an offset never wraps; a coordinate that
// is NaN or beyond int has no index and lies outside every grid.

#include <cstdint>

#include "support/checked.h"

namespace grid_steps {

inline bool inside(std::int64_t x, std::int64_t y, std::int64_t z, int X, int Y, int Z) {
  return x >= 0 && y >= 0 && z >= 0 && x < X && y < Y && z < Z;
}

// floorf(s) as an int; false when s is NaN or beyond int.
inline bool floor_index(float s, int* out) { return checked_floor_int(s, out); }

// The nearest index to the single-precision coordinate s: floorf(s + 0.5f).
//
// Some rules state this sum in double, rounded to float before the floor;
// it is the same float.  Both s and 0.5 are floats, and double carries more
// than twice float's 24 significant bits plus two (53 >= 2 * 24 + 2): a sum
// rounded to double and then to float is then always the correctly rounded
// float sum (no double rounding error is possible), for every s, subnormal,
// infinite and NaN included.  All 2^32 patterns of s agree.
inline bool nearest_index(float s, int* out) { return floor_index(s + 0.5f, out); }

}  // namespace grid_steps

#endif

#ifndef IMAGING_FIELDS_GRID_STEPS_H
#define IMAGING_FIELDS_GRID_STEPS_H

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

// The nearest index to the single-precision coordinate s: floorf(s + 0.5),
// the sum formed in double and rounded to float before the floor.
inline bool nearest_index(float s, int* out) {
  return floor_index(static_cast<float>(static_cast<double>(s) + 0.5), out);
}

// The nearest index to s as floorf(s + 0.5f), the sum formed in single
// precision.
inline bool nearest_index_in_float(float s, int* out) { return floor_index(s + 0.5f, out); }

}  // namespace grid_steps

#endif

#ifndef SUPPORT_CHECKED_H
#define SUPPORT_CHECKED_H

// Checked numeric conversions and size arithmetic.
//
// Float-to-int conversions of values that may be NaN or out of range go
// through checked_trunc_*; a false result means "not representable" and the
// caller treats the value as outside the grid (or applies its own rule).
// Sizes taken from files or the command line are multiplied with
// checked_mul so that products never overflow.

#include <cmath>
#include <cstdint>
#include <limits>

// Truncates toward zero, as a C cast does, when v is finite and the result
// fits in int; otherwise returns false and leaves *out untouched.
inline bool checked_trunc_int(double v, int* out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;  // NaN fails too
  *out = static_cast<int>(v);
  return true;
}

// The same for a 64-bit result.
inline bool checked_trunc_int64(double v, std::int64_t* out) {
  if (!(v >= -0x1p63 && v < 0x1p63)) return false;  // NaN fails too
  *out = static_cast<std::int64_t>(v);
  return true;
}

// The low 16 (or 8) bits of v truncated toward zero, as a C cast to a wide
// integer followed by a narrowing cast gives them: out-of-range values wrap.
// A finite value beyond the int64 range is a multiple of 2^16, so its low bits
// are 0; NaN and infinities give 0 as well.
inline std::uint16_t low16_of_trunc(double v) {
  std::int64_t t;
  if (!checked_trunc_int64(v, &t)) return 0;
  return static_cast<std::uint16_t>(t);
}

inline std::uint8_t low8_of_trunc(double v) {
  std::int64_t t;
  if (!checked_trunc_int64(v, &t)) return 0;
  return static_cast<std::uint8_t>(t);
}

// floor(v), checked as above.
inline bool checked_floor_int(double v, int* out) { return checked_trunc_int(std::floor(v), out); }

// a * b for non-negative sizes; false on overflow of int64.
inline bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// x * y * z for non-negative dimensions; false when a dimension is negative
// or the product overflows int64.
inline bool checked_volume(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t* out) {
  if (x < 0 || y < 0 || z < 0) return false;
  std::int64_t xy;
  return checked_mul(x, y, &xy) && checked_mul(xy, z, out);
}

#endif

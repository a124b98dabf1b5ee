#ifndef IMAGING_FEATURES_INTERNAL_FAVBOX_VECTORS_H
#define IMAGING_FEATURES_INTERNAL_FAVBOX_VECTORS_H

// The attribute vector of one favbox voxel, for a routine about to read or
// write its elements.  A full favbox has a vector at every voxel, flagged or
// not; a smallfavbox has none at the voxels that were unflagged when it was
// read, and a flag set there afterwards does not give it one.  The pointer
// is tested, not the flag: a missing vector from which elements would be
// read or written ends the process with "<function>: no attribute vector at
// voxel (x, y, z) of a X x Y x Z favbox\n" (status 1).

#include <cstdint>
#include <cstdio>

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "support/fatal.h"

[[noreturn, gnu::cold]] inline void no_favbox_vector(const char* function, const favbox* fb, int x, int y, int z) {
  fatal_exit(1, stdout, "%s: no attribute vector at voxel (%d, %d, %d) of a %d x %d x %d favbox\n", function, x, y, z,
             fb->X, fb->Y, fb->Z);
}

// The vector of voxel (x, y, z) of fb (a voxel inside it), of which `length`
// elements are to be read or written; with length 0 nothing is needed and
// the pointer is returned as it is.
inline float* favbox_vector_at(const char* function, const favbox* fb, int x, int y, int z, std::int64_t length) {
  float* v = fb->av[z][y][x];
  if (__builtin_expect(v == nullptr, 0) && length > 0) no_favbox_vector(function, fb, x, y, z);
  return v;
}

inline float* favbox_vector_at(const char* function, const favbox* fb, point p, std::int64_t length) {
  return favbox_vector_at(function, fb, p.x, p.y, p.z, length);
}

#endif

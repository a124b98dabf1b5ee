#ifndef IMAGING_FIELDS_INTERNAL_GRID_COVER_H
#define IMAGING_FIELDS_INTERNAL_GRID_COVER_H

// The entry checks of the routines that walk one grid and read or write
// another volume or field over it: the other one must reach every voxel the
// walk visits.  One that is larger is accepted (only the walked part is
// used); one that falls short on some axis would be read or written outside
// its arrays, so it ends the process with
// "<routine>: <what> of X x Y x Z is smaller than <walked> of X x Y x Z\n"
// (status 1).

#include <cstdio>

#include "support/fatal.h"

// A walk over X x Y x Z that touches only voxels: a grid without voxels
// needs nothing.
inline void require_grid_cover(const char* routine, const char* what, int x, int y, int z, const char* walked, int X,
                               int Y, int Z) {
  if (X <= 0 || Y <= 0 || Z <= 0) return;
  if (x < X || y < Y || z < Z)
    fatal_exit(1, stdout, "%s: %s of %d x %d x %d is smaller than %s of %d x %d x %d\n", routine, what, x, y, z, walked,
               X, Y, Z);
}

// The same for two records with lower-case dimensions x, y, z (volumes and
// fields).
template <typename Other, typename Walked>
inline void require_grid_cover(const char* routine, const char* what, const Other* other, const char* walked,
                               const Walked* grid) {
  require_grid_cover(routine, what, other->x, other->y, other->z, walked, grid->x, grid->y, grid->z);
}

#endif

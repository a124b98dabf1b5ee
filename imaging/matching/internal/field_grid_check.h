#ifndef IMAGING_MATCHING_INTERNAL_FIELD_GRID_CHECK_H
#define IMAGING_MATCHING_INTERNAL_FIELD_GRID_CHECK_H

// The field estimation routines read several fields and volumes over one
// grid; one of another size would be read outside its arrays, so it ends
// the process with a message naming the routine (status 1).

#include <cstdio>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"

// A grid of exactly u's size: "<function>: <what> of X x Y x Z for a field
// of X x Y x Z\n".
inline void require_field_grid(const char* function, const char* what, int x, int y, int z, const deformationfield* u) {
  if (x != u->x || y != u->y || z != u->z)
    fatal_exit(1, stdout, "%s: %s of %d x %d x %d for a field of %d x %d x %d\n", function, what, x, y, z, u->x, u->y,
               u->z);
}

// A field read at every voxel of a grid of X x Y x Z: u may be larger, not
// smaller, and anything goes with a grid without voxels, which is read
// nowhere.  "<function>: field <what> of X x Y x Z does not cover the <grid>
// of X x Y x Z\n".
inline void require_field_covers(const char* function, const char* what, const deformationfield* u, const char* grid,
                                 int X, int Y, int Z) {
  require_covering_grid(function, what, u->x, u->y, u->z, grid, X, Y, Z, CoverWording::Matching);
}

#endif

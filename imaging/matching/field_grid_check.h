#ifndef IMAGING_MATCHING_FIELD_GRID_CHECK_H
#define IMAGING_MATCHING_FIELD_GRID_CHECK_H

// The field estimation routines read several fields and volumes over one
// grid; one of another size would be read outside its arrays, so it ends
// the process with "<function>: <what> of X x Y x Z for a field of
// X x Y x Z\n" (status 1).

#include <cstdio>

#include "imaging/volumes/deformationfield.h"
#include "support/fatal.h"

inline void require_field_grid(const char* function, const char* what, int x, int y, int z, const deformationfield* u) {
  if (x != u->x || y != u->y || z != u->z)
    fatal_exit(1, stdout, "%s: %s of %d x %d x %d for a field of %d x %d x %d\n", function, what, x, y, z, u->x, u->y,
               u->z);
}

#endif

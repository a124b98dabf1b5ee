#ifndef IMAGING_MATCHING_INTERNAL_POINT_LIST_CHECK_H
#define IMAGING_MATCHING_INTERNAL_POINT_LIST_CHECK_H

// The field estimation routines read a field at the points of a list; a
// point outside the field's grid would be read outside its arrays, so it
// ends the process with a message naming the routine (status 1), before
// the routine prints anything:
//   "<function>: <what> <index> (x, y, z) outside the field of X x Y x Z\n".

#include <cstdio>

#include "imaging/matching/internal/grid_position.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"
#include "support/fatal.h"

// Point `index` of a list, read in u.
inline void require_point_in_field(const char* function, const char* what, int index, point p,
                                   const deformationfield* u) {
  if (!inside_field(u, p))
    fatal_exit(1, stdout, "%s: %s %d (%d, %d, %d) outside the field of %d x %d x %d\n", function, what, index, p.x,
               p.y, p.z, u->x, u->y, u->z);
}

// The first `count` points of P (count at most P->n), each read in u; the
// first one outside is named.
inline void require_points_in_field(const char* function, const char* what, const points* P, int count,
                                    const deformationfield* u) {
  for (int k = 0; k < count; ++k) require_point_in_field(function, what, k, P->items[k], u);
}

#endif

#ifndef IMAGING_VOLUMES_INTERNAL_SIZE_CHECKS_H
#define IMAGING_VOLUMES_INTERNAL_SIZE_CHECKS_H

// Entry checks of the routines that take two containers and walk the first
// one's extent in the second: a second container smaller than the first on
// some axis would be read or written outside its array.  A larger one is
// fine, and so is any second container when the first holds no element.

// Ends with "<routine>: <what> of X x Y x Z is smaller than <ref> of
// X x Y x Z" and status 1 when the grid rx x ry x rz holds a voxel and
// x x y x z is smaller on some axis.
void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx,
                           int ry, int rz);

// The same for lengths: "<routine>: <what> holds N, <ref> M".
void require_covering_length(const char* routine, const char* what, int n, const char* ref, int rn);

template <typename A, typename B>
void require_covering(const char* routine, const char* what, const A* a, const char* ref, const B* r) {
  require_covering_grid(routine, what, a->x, a->y, a->z, ref, r->x, r->y, r->z);
}

#endif

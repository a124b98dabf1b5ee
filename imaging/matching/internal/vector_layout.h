#ifndef IMAGING_MATCHING_INTERNAL_VECTOR_LAYOUT_H
#define IMAGING_MATCHING_INTERNAL_VECTOR_LAYOUT_H

// The similarity measures read two favboxes' attribute vectors at the same
// element indices: over the first one's groups, or over one box's D.  A
// vector of the other box that is shorter would be read past its end, so
// such a pair ends the process with a message naming the routine (status 1).
// A longer vector is read in its first elements only and stays accepted.

#include <cstdint>
#include <cstdio>

#include "imaging/features/favbox.h"
#include "imaging/volumes/point.h"
#include "support/fatal.h"

// The number of vector elements that A's N groups span (the sum of their
// sizes, a negative size counting as 0).
inline std::int64_t group_extent(const favbox* A) {
  std::int64_t n = 0;
  for (int l = 0; l < A->N; ++l)
    if (A->sizes[l] > 0) n += A->sizes[l];
  return n;
}

// A's N group sizes, each at least 0.  A negative group size would move the
// reading before a vector's start, and N groups without a sizes list have
// none to read; the readers and set_favbox_N refuse both, so only a record
// changed by hand can hold them.
inline void require_group_sizes(const char* function, const favbox* A) {
  if (A->N <= 0) return;
  if (A->sizes == nullptr) fatal_exit(1, stdout, "%s: %d groups without sizes\n", function, A->N);
  for (int l = 0; l < A->N; ++l)
    if (A->sizes[l] < 0) fatal_exit(1, stdout, "%s: group %d has the negative size %d\n", function, l, A->sizes[l]);
}

// A's groups read in A's own vectors.
inline void require_groups_fit(const char* function, const favbox* A) {
  if (A->N <= 0) return;
  require_group_sizes(function, A);
  const std::int64_t extent = group_extent(A);
  if (extent > A->D)
    fatal_exit(1, stdout, "%s: groups spanning %lld vector elements for vectors of D = %d\n", function,
               static_cast<long long>(extent), A->D);
}

// A's groups read in A's vectors and in B's.
inline void require_groups_fit(const char* function, const favbox* A, const favbox* B) {
  if (A->N <= 0) return;
  require_group_sizes(function, A);
  const std::int64_t extent = group_extent(A);
  if (extent > A->D || extent > B->D)
    fatal_exit(1, stdout, "%s: groups spanning %lld vector elements for vectors of D = %d and D = %d\n", function,
               static_cast<long long>(extent), A->D, B->D);
}

// `length` elements read in the vectors of A (B's D, the length read in
// both boxes, is at most A's D).
inline void require_length_fits(const char* function, int length, const favbox* A) {
  if (length > A->D)
    fatal_exit(1, stdout, "%s: %d vector elements read from vectors of D = %d\n", function, length, A->D);
}

// Voxel p of a favbox ("<function>: voxel (x, y, z) outside the <what> of
// X x Y x Z\n").
inline void require_voxel_in(const char* function, const char* what, const favbox* f, point p) {
  if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= f->X || p.y >= f->Y || p.z >= f->Z)
    fatal_exit(1, stdout, "%s: voxel (%d, %d, %d) outside the %s of %d x %d x %d\n", function, p.x, p.y, p.z, what,
               f->X, f->Y, f->Z);
}

// Voxel p of the first favbox and q of the second.
inline void require_voxels(const char* function, const favbox* A, point p, const favbox* B, point q) {
  require_voxel_in(function, "first favbox", A, p);
  require_voxel_in(function, "second favbox", B, q);
}

#endif

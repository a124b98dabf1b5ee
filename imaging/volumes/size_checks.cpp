#include "imaging/volumes/internal/size_checks.h"

#include <cstdio>

#include "support/fatal.h"

void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx,
                           int ry, int rz, CoverWording wording) {
  const bool has_voxels = rx > 0 && ry > 0 && rz > 0;
  if (!has_voxels || (x >= rx && y >= ry && z >= rz)) return;
  if (wording == CoverWording::Features)
    fatal_exit(1, stdout, "%s: the %s (%d x %d x %d) is smaller than the %s (%d x %d x %d)\n", routine, what, x, y, z,
               ref, rx, ry, rz);
  fatal_exit(1, stdout, "%s: %s of %d x %d x %d is smaller than %s of %d x %d x %d\n", routine, what, x, y, z, ref, rx,
             ry, rz);
}

void require_covering_length(const char* routine, const char* what, int n, const char* ref, int rn) {
  if (rn > 0 && n < rn) fatal_exit(1, stdout, "%s: %s holds %d, %s %d\n", routine, what, n, ref, rn);
}

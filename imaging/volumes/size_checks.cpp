/*
 * Guards that end the process when a destination grid or array is smaller than the reference it
 * must cover. The first require_covering_grid overload takes the whole reference grid as the
 * walked part and forwards to the second. The second compares the three sizes against that part
 * and picks one of five message wordings. require_covering_length does the same check for flat
 * arrays, and every failure goes through fatal_exit with status 1 on standard output.
 */
#include "imaging/volumes/internal/size_checks.h"

#include <cstdio>

#include "support/fatal.h"

void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx,
                           int ry, int rz, CoverWording wording) {
  // The walked part equals the reference, so x, y and z are compared against rx, ry and rz
  // directly.
  require_covering_grid(routine, what, x, y, z, ref, rx, ry, rz, walked_part{rx, ry, rz}, wording);
}

void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx, int ry,
                           int rz, walked_part part, CoverWording wording) {
  // A part with zero or negative extent on any axis walks no voxel, so any destination passes: a
  // part of 0 x 5 x 5 accepts a destination of 0 x 0 x 0.
  const bool has_voxels = part.x > 0 && part.y > 0 && part.z > 0;
  if (!has_voxels || (x >= part.x && y >= part.y && z >= part.z)) return;
  // Every message prints the reference's own sizes rx, ry and rz, not the walked part, even when
  // the part is smaller.
  switch (wording) {
    case CoverWording::Features:
      fatal_exit(1, stdout, "%s: the %s (%d x %d x %d) is smaller than the %s (%d x %d x %d)\n", routine, what, x, y, z,
                 ref, rx, ry, rz);
    case CoverWording::FeatureInteriors:
      fatal_exit(1, stdout, "%s: the %s (%d x %d x %d) does not cover the interior of the %s (%d x %d x %d)\n", routine,
                 what, x, y, z, ref, rx, ry, rz);
    case CoverWording::Favbox:
      fatal_exit(1, stdout, "%s: %s of %d x %d x %d for a %s of %d x %d x %d\n", routine, what, x, y, z, ref, rx, ry,
                 rz);
    case CoverWording::Matching:
      fatal_exit(1, stdout, "%s: field %s of %d x %d x %d does not cover the %s of %d x %d x %d\n", routine, what, x, y,
                 z, ref, rx, ry, rz);
    case CoverWording::Volumes:
      break;
  }
  // The Volumes wording breaks out of the switch and reaches this shared message.
  fatal_exit(1, stdout, "%s: %s of %d x %d x %d is smaller than %s of %d x %d x %d\n", routine, what, x, y, z, ref, rx,
             ry, rz);
}

void require_covering_length(const char* routine, const char* what, int n, const char* ref, int rn) {
  // An rn of zero or below never fails; n 3 against rn 5 prints "copy_signal: dst holds 3, src 5".
  if (rn > 0 && n < rn) fatal_exit(1, stdout, "%s: %s holds %d, %s %d\n", routine, what, n, ref, rn);
}

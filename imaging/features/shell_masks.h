#ifndef IMAGING_FEATURES_SHELL_MASKS_H
#define IMAGING_FEATURES_SHELL_MASKS_H

// Spherical shell masks: cubic byte volumes whose voxel holds 0 outside a
// ball and otherwise a shell label that grows by one for about every voxel
// of distance from the centre.  The attribute vectors summarise their
// windows shell by shell (or ring by ring, a ring being a run of shells),
// which makes them invariant to rotations of the window.
//
// Both generators return a new bbox that the caller releases with
// free_bbox.  A side of 0 gives an empty mask; a side whose labels would not
// fit in a byte (above 508) ends the process with a message (status 1).

#include "imaging/volumes/volume.h"

// n x n x n mask centred on the middle of the cube, c = (n - 1) / 2.  With d
// the single-precision distance of a voxel from (c, c, c), the voxels with
// d <= c + 1 get the label floor(0.5 + d) + 1 for odd n and
// max(1, floor(0.5 + d)) for even n; the others 0.  n = 1 gives the single
// voxel 1.  For odd n >= 3 every label from 1 to c + 2 occurs.
bbox* generate_rotation_invariant_mask(int n);

// n x n x n mask around the integer centre (sx + e, sy + e, sz + e), each
// truncated toward zero, e = (n - 1) / 2.  With d the distance from that
// centre, a voxel takes the label floor(h + 0.5) + 1 of the largest
// h = 0, 0.5, 1, ... below 1 + e with |d - h| < 0.4, and stays 0 when no h
// is that close.  n = 1 gives the single voxel 1.
bbox* generate_rotation_invariant_mask_shift(int n, int sx, int sy, int sz);

#endif

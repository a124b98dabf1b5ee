#ifndef IMAGING_FEATURES_MOMENT_INVARIANTS_H
#define IMAGING_FEATURES_MOMENT_INVARIANTS_H

// Moment-invariant attribute vectors: a masked cubic patch summarised by its
// total mass and the three invariants of its second-moment tensor about the
// patch centre, which do not change when the patch is rotated.
//
// Moment set of v over a mask (byte 255 outside, any other byte inside),
// with dx = x - (X - 1) / 2 and so on (X, Y, Z the mask's dimensions) and
// c = v(x, y, z), accumulated in single precision in z, y, x order:
//   m0 = sum c,  Sxx = sum dx dx c, ..., Sxy = sum dx dy c, Szx = sum dz dx c,
//   Syz = sum dy dz c;
//   J1 = Sxx + Syy + Szz,
//   J2 = Sxx Syy + Sxx Szz + Syy Szz - Szx^2 - Sxy^2 - Syz^2,
//   J3 = the determinant of [[Sxx, Sxy, Szx], [Sxy, Syy, Syz], [Szx, Syz, Szz]]
//        as Sxx Syy Szz - Szz Sxy^2 + 2 Sxy Szx Syz - Syy Szx^2 - Sxx Syz^2.
//
// Failures end the process with a message on standard output and status 1:
// a mask larger than the volume, low and high volumes of different
// dimensions ("the size of wt_l and wt_h is different\n"), a mask of the
// wrong side for sliding_3d_moments ("mask size is not the temp size\n"), a
// vector too short.

#include "imaging/volumes/volume.h"

void calculate_3_moments(const bbox* mask, const dbox* v, float* m0, float* J1, float* J2, float* J3);

// New signal of 8: the moment set of low, then of high.
struct signal* get_AV_moment_using_wtlh(const dbox* low, const dbox* high, const bbox* mask);

// New signal of 4: (m0, J1, J2, J3) of v.
struct signal* get_AV_moment(const dbox* v, const bbox* mask);

// The windows and levels of sliding_3ddwt (masks[0 .. L] the ring masks of
// favbox_attributes.h): 8 (L + 1) values, groups of 8 for level L, ..., 1
// and the full-resolution window, each the moment set of the level's low
// volume then of its high volume.  Active when more than 35% of the
// masks[0] voxels exceed 0.5 or img(x, y, z) > 0: *ok = 1; otherwise *ok = 0
// and av is untouched.
void sliding_3ddwt_moments(const dbox* img, int x, int y, int z, int W, int L, struct signal* av, unsigned char* ok,
                           bbox* const* masks);

// The moment set of the raw patch of side 2 (W / 2) + 1 around (x, y, z)
// (0 where the voxel's eight-voxel block leaves img) into av.data[0 .. 3].
// Active when more than 1% of the mask's voxels exceed 0.5 or
// img(x, y, z) > 0: *ok = 1; otherwise *ok = 0 and av is untouched.
void sliding_3d_moments(const dbox* img, int x, int y, int z, int W, struct signal* av, unsigned char* ok,
                        const bbox* mask);

#endif

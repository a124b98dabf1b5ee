#ifndef IMAGING_FEATURES_FAVBOX_ATTRIBUTES_H
#define IMAGING_FEATURES_FAVBOX_ATTRIBUTES_H

// The attribute vector that the favbox carries: at one voxel of a float
// volume, a cubic window of width W is decomposed with L levels of the 3-D
// Haar step wt_3d_base, and for the full-resolution window and every level
// two feature volumes are summarised over the rings of a ring mask:
//   - level 0: low = the raw window of side W + 1, high = its gradient
//     magnitude (calculate_3d_gradient_dd);
//   - level k >= 1: low = the LLL band, high = the mean magnitude of the
//     three single-high bands, both of side W >> k.
// Each group holds, over R rings, the R low means, the R low standard
// deviations, the R high means and the R high standard deviations.  Groups
// are written coarsest level first (level L, ..., 1, then level 0), matching
// the favbox's sizes list.
//
// Ring masks: a cubic bbox whose byte is a ring index inside the ball and
// 255 outside any ring.  masks[0] (side W + 1, radius r0) goes with level 0
// and masks[k] (side W >> k, radius (W / 2) >> L) with level k; with those
// radii every level has the single ring 0.  A mask is the shell mask of its
// side (generate_rotation_invariant_mask) with the labels 1 .. radius made
// ring 0 and every other voxel 255; get_AV_size prints the masks of this
// rule.
//
// Failures end the process with a message on standard output and status 1:
// a ring radius that is not positive (a window too small for L levels), a
// negative level count, a mask larger than the volume it summarises, a mask
// byte that is neither 255 nor a ring below the group's ring count, low and
// high volumes of different dimensions ("the size of wt_l and wt_h is
// different\n"), a vector or sizes list too short for the groups.

#include "imaging/volumes/volume.h"

// New signal of the L + 1 group lengths (index 0 the coarsest level).  For
// every level from L down to 0 prints "level = %d, radius = %d,
// delta_radius = %d\n", "nwidth = %d\n", "radius/delta_radius = %d\n" and the
// ring mask (display_bbox), then the list (display_signal).
struct signal* get_AV_size(int W, int L, int r0);

// The vector at (x, y, z) into av from element 0.  Active when more than 45%
// of the masks[0] voxels exceed 0.5 in the raw window, or when img(x, y, z)
// > 0 (a centre outside the volume is not): *ok = 1.  Otherwise *ok = 0 and
// av is untouched.  sizes.data[g] (truncated) is the length of group g.
void sliding_3ddwt(const dbox* img, int x, int y, int z, int W, int L, struct signal* av, unsigned char* ok,
                   bbox* const* masks, const struct signal* sizes);

// With t = s / 2: low(x, y, z) = d(x, y, z) and high(x, y, z) = the mean
// magnitude of the single-high bands at (x, y, z), for x, y, z < t.  d holds
// a cube of side s transformed by wt_3d_base; low and high have side >= t
// (smaller volumes end the process with a message, status 1).
void get_wt_low_high_featuresubimages(const dbox* d, int s, dbox* low, dbox* high);

// New signal of 4R ring statistics, R = len / 4: the low and high means and
// standard deviations over the voxels of the mask's dimensions whose byte is
// a ring index.  A ring without voxels has mean and deviation 0; the
// deviation of c values is sqrt(ss / (c - 1)) for c >= 2, else sqrt(ss).
struct signal* get_AV_using_wtlh(const dbox* low, const dbox* high, const bbox* mask, int len);

#endif

#ifndef IMAGING_FEATURES_INTERNAL_FAVBOX_WINDOWS_H
#define IMAGING_FEATURES_INTERNAL_FAVBOX_WINDOWS_H

// The ring masks and windows that the favbox vector (favbox_attributes.h)
// and the multi-level moment vector (moment_invariants.h) share.
//
// Ring masks: a cubic bbox whose byte is a ring index inside the ball and
// 255 outside any ring.  masks[0] (side W + 1, radius r0) goes with level 0,
// the raw window, and masks[k] (side W >> k, radius (W / 2) >> L) with
// level k; with those radii every level has the single ring 0.
//
// Failures end the process with a message on standard output and status 1.

#include <functional>

#include "imaging/volumes/volume.h"

// v halved `times` times (integer halvings).
int favbox_halved(int v, int times);

// The ring radius of the levels below the full-resolution window.
int favbox_level_radius(int W, int L);

// Side of the ring mask of level k.
int favbox_level_side(int W, int k);

// Ends with "<function>: the level count L is negative\n" when L < 0.
void require_level_count(int L, const char* function);

// Checks a window width W, level count L and radius r0 for the ring masks:
// W in 0 .. kLargestShellMaskSide - 1, r0 >= 1, and a radius of at least 1
// for the levels below the window.
void check_favbox_ring_plan(int W, int L, int r0, const char* function);

// The shell mask of `side` relabelled: shell labels 1 .. radius become ring
// 0, every other voxel 255.  radius >= 1.
bbox* favbox_ring_mask(int side, int radius);

// masks[0 .. L] for sliding_3ddwt and sliding_3ddwt_moments; released with
// free_favbox_ring_masks.
bbox** new_favbox_ring_masks(int W, int L, int r0);
void free_favbox_ring_masks(bbox** masks, int L);

// The per-level summary of a window: a new signal from the level's low and
// high volumes and its mask (level k = 0 the raw window and its gradient
// magnitude).
using favbox_group_summary = std::function<struct signal*(const dbox* low, const dbox* high, const bbox* mask, int k)>;

// The windows of sliding_3ddwt at (x0, y0, z0): returns whether the window
// is active (the share of masks[0]'s voxels, byte not 255, whose raw value
// exceeds 0.5 is above `threshold`, or img(x0, y0, z0) > 0).  When active,
// writes into av from element 0 the whole signals of summarise for level L,
// L - 1, ..., 1, 0 in turn; otherwise av is untouched.  masks[0] must fit
// the raw window of side W + 1 (a message naming `function` otherwise).
bool favbox_window_groups(const dbox* img, int x0, int y0, int z0, int W, int L, bbox* const* masks, double threshold,
                          const favbox_group_summary& summarise, struct signal* av, const char* function);

#endif

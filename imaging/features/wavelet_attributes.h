#ifndef IMAGING_FEATURES_WAVELET_ATTRIBUTES_H
#define IMAGING_FEATURES_WAVELET_ATTRIBUTES_H

// Sliding-window wavelet attribute vectors: at one voxel of a float volume,
// a cubic window of width e is decomposed with L levels of the 3-D Haar step
// wt_3d_base, and the detail energy of every level (the mean magnitude of
// its three single-high bands) and the final low band are summarised over
// spherical shells, which makes the vector invariant to rotations.
//
// The window: e x e x e, h = e / 2; its position p per axis holds the mean
// of the eight voxels at x0 - h + p .. x0 - h + p + 1 for p < 2h (the last
// plane of an odd e stays 0), 0 where that block leaves the volume.
//
// Two variants:
//   - ring statistics (sliding_wt_3d_notsimple, set_AV_new): per level and
//     for the low band, (mean, standard deviation) over each ring of two
//     shell labels (2r + 1 and 2r + 2 of the level's shell mask),
//     R = max(1, side / 4) rings, finest level first;
//   - whole-ball statistics (sliding_wt_3d_new, set_AV_new_simple): per
//     level and for the low band, the mean and (where more than one voxel)
//     the standard deviation over the whole ball.
// The last element is the fraction of the window's ball whose value exceeds
// 0.5.  The caller creates av with the length of the matching size
// function; a shorter av ends the process with a message (status 1).
//
// Failures end the process with status 1: a level whose ring or ball holds
// no voxel ("something wrong in set_av_new()\n", "number == 0, error\n"),
// an empty final band ("xx*yy*zz==0, error\n"), a window that is not a
// cube.

#include "imaging/volumes/volume.h"

// Ring-statistics vector of width e and L levels at (x, y, z).  Active when
// any window mean exceeds 0.5: decomposed and summarised, *ok = 1.
// Otherwise every element is 0 and *ok = 0.  In both cases the last element
// of av is the fraction.
void sliding_wt_3d_notsimple(const dbox* img, int x, int y, int z, int e, int L, struct signal* av,
                             unsigned char* ok);

// Ring statistics of a decomposed cubic window w into av from element 0:
// 2R values per level (finest first) and 2R for the low band.
void set_AV_new(struct signal* av, const dbox* w, int L);

// Length of the ring-statistics vector: sum over j = 1..L of
// 2 max(1, (e >> j) / 4), plus 2 max(1, (e >> L) / 4), plus 1.  Prints
// "level = %d, ok = %d\n" per level and "the size of AV: %d\n".
int return_AV_size(int e, int L);

// Whole-ball vector of width e and L levels at (x, y, z).  Active when an
// image voxel at which a window mean was formed (the first corner of its
// block) exceeds 0.5: decomposed, summarised, the fraction stored last,
// *ok = 1.  Otherwise the first return_AV_size_simple(e, L) elements are 0
// and *ok = 0.
void sliding_wt_3d_new(const dbox* img, int x, int y, int z, int e, int L, struct signal* av, unsigned char* ok);

// Whole-ball statistics of a decomposed cubic window w into av from element
// 0: per level the mean and, when the ball holds more than one voxel, the
// standard deviation; then the low band's mean and standard deviation (its
// single value when the band is one voxel).
void set_AV_new_simple(struct signal* av, const dbox* w, int L);

// Length of the whole-ball vector, fraction included.  A window too small
// for L levels prints "error\n" and gives the length without the fraction.
int return_AV_size_simple(int e, int L);

#endif

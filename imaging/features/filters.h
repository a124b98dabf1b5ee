#ifndef IMAGING_FEATURES_FILTERS_H
#define IMAGING_FEATURES_FILTERS_H

// Local differential and Gaussian operators on volumes: central-difference
// gradients (magnitude, vector or one axis), Gaussian kernels and images,
// Gaussian smoothing, smoothing with sub-sampling, correlation with a float
// mask, and the dot product of two volumes.
//
// Volumes are indexed [z][y][x] with x fastest.  An interior voxel has
// 1 <= x <= X-2, 1 <= y <= Y-2, 1 <= z <= Z-2; the central difference along an
// axis there is (v[+1] - v[-1]) / 2 and the gradient magnitude
// sqrt(gx*gx + gy*gy + gz*gz).  Every routine that returns a volume creates it
// zero-filled and hands it to the caller.
//
// Gaussian weights at integer offset d for standard deviation sigma (in the
// unit of the axis spacing s, 1 where none is given) are
// (0.3989423 / sigma) * exp(-(d*s)^2 / (2 sigma^2)), computed in double
// precision and stored as floats; the Gaussian image leaves out the factor
// 0.3989423 / sigma (peak 1).  The three kernels differ:
//   - smoothing: odd length n = floorf(6 sigma + 1.5) (+1 when even), centre
//     n/2, divided by the sum S of the whole n x n x n product cube;
//   - sub-sampling: even length (int)(1 + 6 sigma) (+1 when odd), offsets
//     -n/2 .. n/2-1, the two middle weights corrected so that they sum to 1;
//   - the mask generator: per axis, odd length floorf(6 sigma / s + 1.5),
//     the centre voxel corrected so that the mask sums to 1.

#include "imaging/features/vectorbox.h"
#include "imaging/volumes/volume.h"

// ---- gradients (border voxels stay 0) --------------------------------------------

// Gradient magnitude at every interior voxel.
dbox* calculate_3d_gradient_dd(const dbox* v);

#ifndef IMAGING_SHRINKPLAN_BUILD
// The central difference along x (axis 0), y (1) or z (2) at every interior
// voxel; any other axis gives an all-zero volume.
dbox* calculate_3d_gradient_eachaxis(const dbox* v, int axis);
#endif

// A vectorbox of vector length 3 holding (gx, gy, gz) at every interior
// voxel and, in map1, the rounded magnitude (int)(0.5 + magnitude) as a
// byte (its low eight bits; NaN and out-of-range magnitudes give 0); map2
// is not written.  Released with free_vectorbox.
vectorbox* calculate_3d_gradient_vector(const dbox* v);

// Rounded gradient magnitude (int)(0.5 + magnitude) of a byte volume: the
// differences of the byte values halved in double precision.
bbox* calculate_3d_gradient_bbox(const bbox* b);

// ---- Gaussian kernels and images -----------------------------------------------------

// A normalised 3-D Gaussian kernel of dimensions (n_x, n_y, n_z), one odd
// length per axis for the voxel spacings sx, sy, sz.  sigma or a spacing
// that is not positive ends the process with a message (status 1).
dbox* generate_3d_gaussian_mask(float sigma, float sx, float sy, float sz);

// Fills v with wz(z - cz) * wy(y - cy) * wx(x - cx), each factor the
// unnormalised weight of its axis and spacing (1 at the centre, which may lie
// anywhere).  sigma not positive ends the process with a message (status 1).
void generate_3d_gaussian_image(dbox* v, int cx, int cy, int cz, float sigma, float sx, float sy, float sz);

// ---- smoothing and filtering ---------------------------------------------------------------

// Gaussian smoothing into a new volume.  A sigma below 0.4 prints
// "sigma is small (<.4), I am using zero\n" and copies.  Otherwise it prints
// "Gaulen = %d\n" with the kernel length and "z = %d\n" before each slice;
// every output voxel is the sum over the in-bounds window of weight * value,
// in z, y, x order of the window, divided by the full-cube sum S (so the
// border is attenuated), and 0 where the sum of the raw window values is not
// greater than 0.  A sigma that gives no kernel length (NaN, infinite)
// ends the process with a message (status 1).
dbox* filtering_dbox(const dbox* v, float sigma);

// The same smoothing into the caller's dst without progress lines and without
// the positivity test.  dst's dimensions govern the loops; the window reads
// src only where src has a voxel (the small-sigma copy too, zero elsewhere).
void filtering_dbox_2(const dbox* src, float sigma, dbox* dst);
// The same with a byte source.
void filtering_bbox_2(const bbox* src, float sigma, dbox* dst);

// Smoothing and sampling by f = 2^power (power 0, 1 or 2; any other prints
// "Error in subsampling_dbox(): power should be 1 or 2\n", status 1) into a
// new volume of (X/f, Y/f, Z/f).  sigma 0 picks input (f z, f y, f x); a
// positive sigma samples the even kernel at positions 1, 1+f, 1+2f, ...
// (stored at position / f), so for power 0 the planes x, y, z = 0 stay 0.
// A negative (or NaN) sigma ends the process with a message (status 1).
dbox* subsampling_dbox(const dbox* v, int power, float sigma);

// Correlation with the mask (not mirrored) over a zero-padded copy: the
// window of voxel (z, y, x) covers offsets -m/2 .. m-1-m/2 along each axis
// (m the mask's size there); 0 where the sum of the window values is not
// greater than 0.  Prints "z =%d\n" before each slice.
dbox* filtering_dbox_with_mask(const dbox* v, const dbox* mask);

// The single-precision sum of a*b over all voxels in z, y, x order.  Unequal
// dimensions print "two images are not the same --- dot_product_dbox()\n" and
// end the process with status 1.
float dot_product_dbox(const dbox* a, const dbox* b);

#endif

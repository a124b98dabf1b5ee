#ifndef IMAGING_FEATURES_HISTOGRAM_H
#define IMAGING_FEATURES_HISTOGRAM_H

// Normalised intensity histograms of float and byte volumes, whole or under
// a mask, and the joint histogram of intensity and gradient magnitude.
//
// A float value v goes to bin (int) floorf(v + 0.5f), rounding half up in
// single precision (2.5 to bin 3, 0.49999997 to bin 1); a byte value is its
// own bin.  A value below the first bin, or NaN, counts in the first bin; a
// value above the last bin counts in the last.  Voxels are visited in z, y, x
// order; every bin is divided by the number of voxels counted, so a
// histogram sums to 1 (an empty selection leaves every bin NaN, 0/0).
//
// A mask smaller than the volume along any axis ends the process with a
// message naming the function (status 1); a larger one is read over the
// volume's dimensions.
//
// The arrays of 256 or 128 floats that these functions create are released
// with free(); the vector with free_vector and the image with free_image.

#include "imaging/volumes/volume.h"

// All voxels, 256 bins.
float* calculate_histogram(const dbox* v);
// All voxels into the caller's 256 floats (cleared first).
void calculate_histogram_void(const dbox* v, float* hist);
// Voxels whose mask byte is not 0; 256 bins.
float* calculate_histogram_mask(const dbox* v, const bbox* mask);
// Voxels whose mask byte is not 0; 128 bins.
float* calculate_histogram_mask128(const dbox* v, const bbox* mask);
// All voxels of a byte volume, 256 bins.
float* calculate_histogram_bbox(const bbox* b);
// The same into the caller's 256 floats (cleared first).
void calculate_histogram_bbox_void(const bbox* b, float* hist);

// Voxels whose float mask is greater than 0, into a vector of max(M + 1, 256)
// doubles, with M the rounded maximum over ALL voxels (masked or not; 0 when
// no value exceeds 0).  Each bin is divided by the count converted to single
// precision.  A maximum above 2^24 - 1 = 16777215 (beyond which floats no
// longer hold every integer) or infinite ends the process with a message
// (status 1).
vector* histogram_kiv(const dbox* img, const dbox* mask);

// Joint histogram of the voxels whose float mask is greater than 0: row (y)
// the intensity bin, column (x) the bin of the gradient magnitude of
// calculate_3d_gradient_dd (0 on the border); 256 x 256.
image* histogram_gi(const dbox* img, const dbox* mask);

#endif

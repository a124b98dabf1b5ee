#ifndef IMAGING_VOLUMES_CONTENTBOX_H
#define IMAGING_VOLUMES_CONTENTBOX_H

// Bounding boxes of the non-zero content of a volume, widened by a safety
// margin, and the mean absolute difference of two float volumes.
//
// A box is six inclusive bounds x0, x1, y0, y1, z0, z1.  With f and l the
// first and last plane of an axis that hold a non-zero voxel (for a float
// volume any value other than 0.0, NaN included) and N its dimension, the
// low bound is f - 4 raised to 0 and the high bound l + 4 lowered to N - 1.
// A volume without any non-zero voxel gives the whole volume, 0 .. N - 1 on
// every axis.

#include "imaging/volumes/volume.h"

void get_a_smaller_size(const dbox* d, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1);

// As get_a_smaller_size, except that the low y bound uses a margin of 2.
void get_a_smaller_size_bbox(const bbox* b, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1);

// The box with margins of 4, then widened about its middle on the narrower
// of x and y until both extents are equal.  The widened bounds are not
// clamped: they may lie outside the volume.  z is not changed.
void get_a_smaller_size_bbox_samexysize(const bbox* b, int* x0, int* x1, int* y0, int* y1, int* z0, int* z1);

// Over a's dimensions: the mean of |a - b| over the voxels where a > 0 or
// b > 0, in single precision; 0 when there is no such voxel.  b must be at
// least as large as a.
float image_similarity(const dbox* a, const dbox* b);

#endif

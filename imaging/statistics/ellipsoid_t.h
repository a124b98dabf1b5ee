#ifndef IMAGING_STATISTICS_ELLIPSOID_T_H
#define IMAGING_STATISTICS_ELLIPSOID_T_H

// Ellipsoidal neighbourhood masks and the two-group t value of mask means.
//
// An ellipsoid has three radii (voxels) and three rotation angles (degrees).
// With si = sin(ai), ci = cos(ai) its rotation matrix is
//     | c2*c3              c2*s3              -s2   |
//     | s1*s2*c3 - c1*s3   s1*s2*s3 + c1*c3   s1*c2 |
//     | c1*s2*c3 + s1*s3   c1*s2*s3 - s1*c3   c1*c2 |
// and a mask voxel at offset (x, y, z) from the centre is inside when
// p = inverse * (x, y, z) satisfies p0^2/rx^2 + p1^2/ry^2 + p2^2/rz^2 < 1.
// Masks are byte cubes whose centre voxel is the ellipsoid's centre; only
// whether a voxel is 0 matters to the t values.  Everything is in single
// precision.

#include "imaging/volumes/volume.h"

// A new mask of side 2R+1, R = the radius of the axis with the largest
// floor(1 + r); inside voxels hold 255.  A radius that gives a negative side
// (or none at all: NaN) is refused.  The caller releases it with free_bbox.
bbox* Generate_Eppipsoid_Neighborhood(float rx, float ry, float rz, float a1, float a2, float a3);

// The same mask into the caller's record (through calloc_bbox; what the
// record held before is not released).
void Generate_Eppipsoid_Neighborhood_GiveMask(bbox* mask, float rx, float ry, float rz, float a1, float a2,
                                              float a3);

// The t value of the mean of every volume of G1 and of G2 inside the mask
// placed with its centre at (cx, cy, cz).  Voxels outside a volume are left
// out of its mean; a volume with none inside has mean 0.
float Calculate_TValues_Of_Images(dbox** G1, int na, dbox** G2, int nb, bbox* mask, int cx, int cy, int cz);

// |Welch's t| of two samples; 0 when the variance term is 0.0001 or less.
// Fewer than two values in either group: "number too small\n", status 1.
float T_Value(float* a, int na, float* b, int nb);

// The orientation bank: nA * nB masks of one side c holding copies of the
// ellipsoid (1.5 s, 0.66 s, 0.66 s) turned to the angles (0, B, A), B and A
// stepping by 180/nB and 180/nA degrees below 175.  The unturned ellipsoid
// is written to "mask.img" (c^3 bytes, 0 or 1); when that file cannot be
// written a warning is printed and the bank is built all the same.  nA and
// nB must be at least 1.  The caller releases every mask with free_bbox and
// the array with free().
bbox** PreCalculationEppipsoid(int nA, int nB, float s);

#endif

#ifndef IMAGING_FIELDS_WARP_H
#define IMAGING_FIELDS_WARP_H

// Warping a float volume through a field of displacements by pulling: the
// output voxel v takes the value that the input holds at v + u(v).  The
// field's grid is the output grid; voxels are visited with z outermost, then
// y, then x, and warped coordinates are index + u(v) in single precision.
// Trilinear sampling is interpolate_dbox: 0 unless the floor of every
// coordinate lies in [0, dimension - 2] of the sampled volume (so the last
// plane of every axis reads 0).  Nothing here prints, apart from the
// refusal of an output volume smaller than u's grid: "<routine>: the output
// volume of X x Y x Z is smaller than the field of X x Y x Z\n" (status 1).

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// A new volume of u's dimensions, owned by the caller: the trilinear value
// of img at v + u(v) where the displacement is shorter than 100 voxels,
// 0 elsewhere.
dbox* volume_transform(const dbox* img, const deformationfield* u);

// out(v) = the trilinear value of img at v + u(v) for every voxel of u's
// grid, with no length test.  out has at least u's dimensions.
void volume_transform_interpolation(const dbox* img, const deformationfield* u, dbox* out);

// out(v) = img at the nearest voxel floorf(index + u + 0.5) per axis, when
// that voxel lies inside u's grid and inside img; otherwise out(v) keeps its
// value (so 2.5 selects 3, -0.5 selects 0 and -0.6 falls outside).  A
// coordinate that is NaN or beyond int falls outside.  out has at least u's
// dimensions.
void volume_transform_nointerpolation(const dbox* img, const deformationfield* u, dbox* out);

// In place on img, which, src and u must share one grid (otherwise the
// process ends with a message and status 1): a voxel whose 3 x 3 x 3
// neighbourhood in img (indices clamped into the grid) is all 0.0 becomes 0;
// every other voxel takes src at the nearest voxel to v + u(v), the sum
// formed in double, floored as a float and clamped into the grid (a NaN
// coordinate takes index 0).  The neighbourhood test reads img as it was
// before the call.
void volume_transformation(dbox* img, const dbox* src, const deformationfield* u);

#endif

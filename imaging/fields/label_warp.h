#ifndef IMAGING_FIELDS_LABEL_WARP_H
#define IMAGING_FIELDS_LABEL_WARP_H

// Forward warps of label volumes: every input voxel v pushes its value to
// v + u(v) of the output (the opposite of the pulling warps of warp.h).
// They are meant for volumes of a few tissue labels, 0, 10, 50, 150 and 250.
// img has at least u's dimensions (only u's part of it is used; a smaller
// one ends the process with a message, status 1); u's grid is the output grid; voxels are visited
// with z outermost, then y, then x, and warped coordinates are index + u(v)
// in single precision.  A coordinate that is NaN or beyond int sends its
// voxel nowhere.  The caller owns the returned volume.
//
// The trilinear splat of the two "marsk" forms: for every voxel v with
// q = v + u(v), f = floorf(q) and r = q - f, each of the eight grid points
// f + (a, b, c) (c outermost, a innermost) that lies inside the grid
// receives w * img(v) into the output and w into a weight sum W, with
// w = w_x * w_y * w_z, w_x = a r_x + (1 - r_x)(1 - a) and likewise along y
// and z.  Then every voxel whose weight sum exceeds 0.1 is divided by it;
// the others keep their unnormalised sums (0 where nothing arrived).

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// Nearest-voxel push keeping the smallest label: the output starts as img;
// each voxel with img(v) > 0 lowers the output at its rounded target
// floorf(index + u + 0.5) to img(v) when that is smaller.  Then two relabel
// passes (thresholds 160, then 100), each reading the previous result: an
// interior voxel (1 .. dimension - 2 on every axis) whose displacement is not
// zero and whose value lies below the threshold becomes 150 when the number
// of 150s in its 3 x 3 x 3 cube exceeds twice the number of values below
// 150, else 10.
dbox* volume_transform_forward(const dbox* img, const deformationfield* u);

// Trilinear splat; the voxels whose weight sum is 0.1 or less are holes.
// Holes are filled pass by pass: a hole with at least three positive face
// neighbours (outside the grid counts as 0) takes the third largest of its
// six face-neighbour values, otherwise 0; the new values take effect after
// the pass, and only at holes with at least one face neighbour that held a
// value.  Each pass prints "got = %d\n" with the holes that remain; the
// filling ends when none remains or when a pass fills none (a field that
// moves every voxel out of the grid leaves holes).  Then, when img holds at
// most five distinct values (one bin per integer 0 .. 255 of the truncated
// value, and one shared by all values outside it), every output
// value other than 0, 10, 50, 150 and 250 is snapped to the nearest of them
// (a tie goes to the earlier of 0, 10, 50, 150, 250).
dbox* volume_transform_forward_marsk(const dbox* img, const deformationfield* u);

// Trilinear splat without hole filling.  With snap != 0 every output value
// is then set to 0, 10, 150 or 250: 50 becomes 10, and any other value the
// nearest of 0, 10, 50, 150, 250 (ties to the earlier), 50 reading as 10.
dbox* volume_transform_forward_marsk_simple(const dbox* img, const deformationfield* u, int snap);

#endif

#ifndef IMAGING_FIELDS_FIELD_INVERSION_H
#define IMAGING_FIELDS_FIELD_INVERSION_H

// Building a field of displacements on the grid where another field lands,
// by scattering values to the grid points around each landing position and
// normalising by what each grid point received: the inverse of a field, and
// the subtraction of two fields.  All fields of a call share one grid (b and
// out of a subtraction must reach every voxel of a that it uses: a smaller
// one ends the process with a message, status 1); voxels
// are visited with z outermost, then y, then x.  A landing position that is
// NaN or beyond int reaches no grid point.

#include "imaging/volumes/deformationfield.h"

// A new field of u's dimensions, owned by the caller.  Every voxel v sends
// sub-samples q = v + (a, b, c) / 3 (a, b, c each 0, 1, 2) in single
// precision, d = get_deformation_fpoint(u, q), to the nearest voxel
// floorf(q + d + 0.5) (the sum formed in double), which collects -d; each
// voxel reached holds the mean of what it collected, the others (0, 0, 0).
// Prints "begin inverse deformationfield\n" first and "number = %d\n" with
// the number of voxels reached.
//
// In the shrinkplan build: 5 sub-samples per axis at 0, 1/5 .. 4/5, no
// "begin" line, and after "number = %d\n" the result is smoothed with
// Smooth_DeformationField(inv, 0.5).
deformationfield* inverse_deformationfield(const deformationfield* u);

// out (cleared first, a's dimensions) receives the pull field that takes
// each landing position q = v + b(v) to P = v + a(v): every grid point g of
// the window floorf(q) - 1 .. ceilf(q) + 1 per axis (z outermost) that lies
// inside the grid receives (P - g) * G with G = expf(-|g - q|), and G into
// a weight sum; then out(g) is divided by its weight sum where that exceeds
// 0.01 and set to (0, 0, 0) elsewhere.  The weight sums are written as raw
// floats to "test.img" in the working directory (replacing that file); when
// it cannot be written a warning is printed and the subtraction goes on.
void subtract_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out);

// The same over the box interior x0 + 1 .. x1 - 1, y0 + 1 .. y1 - 1,
// z0 + 1 .. z1 - 1 (inclusive, clipped to the grid): only voxels of the
// interior send, only grid points of the interior receive, out is (0, 0, 0)
// outside it.  "test.img" holds the weight sums of the whole grid.
void subtract_deformationfield_smallsize(const deformationfield* a, const deformationfield* b, deformationfield* out,
                                         int x0, int x1, int y0, int y1, int z0, int z1);

#endif

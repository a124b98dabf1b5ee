#ifndef IMAGING_FIELDS_FIELD_ARITHMETIC_H
#define IMAGING_FIELDS_FIELD_ARITHMETIC_H

// Small operations on deformation fields that hold displacements in voxels
// (components along x, y, z; voxel v corresponds to position v + u(v) of the
// other image): reading a field at a grid point or at a fractional position,
// composing and subtracting fields, adding a small field into a large one
// around a centre, finding the voxel whose warped position lies nearest to a
// point, copying and clearing.
//
// Grids are walked with z outermost, then y, then x.  A field that an
// operation writes (out, dst, big) is created by the caller and has at least
// the dimensions of the grid that is walked (as has b of the difference); a
// smaller one ends the process with "<routine>: field <name> of X x Y x Z is
// smaller than field <walked> of X x Y x Z\n" (status 1).  None of these
// operations creates or releases a field.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"

// The warped position p + u(p), component by component in single precision.
// A point outside u's grid ends the process with a message (status 1).
fpoint get_deformation_point(const deformationfield* u, point p);

// The trilinear displacement of u at p, blended along x, then y, then z, as
// interpolate_dbox does for one component, so that both give the same bits.
// (0, 0, 0) when a coordinate is negative, when its floor plus one reaches
// the dimension (the last plane of an axis and beyond read as zero), or when
// it is not a number.
fpoint get_deformation_fpoint(const deformationfield* u, fpoint p);

// Composition over a's grid: out(v) = a(v) + get_deformation_fpoint(b, v + a(v)),
// a pull field that first follows a, then b.  b may have any dimensions.  out
// may be a or b (or both): the result is the same as into a separate field.
void add_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out);

// Over a's grid, each component (index + a(v)) - (index + b(v)) in single
// precision.  out may be a or b.
void minus_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out);

// Adds small into big with small's voxel (n/2 per axis, n its dimension) on
// c: small(h + o) is added to big(c + o) for every offset o whose target lies
// inside big; the others are skipped.
void combine_deformationfield(deformationfield* big, const deformationfield* small, point c);

// The rounded warped position floor(v + u(v) + 0.5) closest to p among all
// voxels v whose rounded position lies closer than 10 voxels (the first in
// grid order wins a tie); p itself when there is none.  Positions that do
// not fit in int never qualify.
point get_newmodelpoint(const deformationfield* u, point p);

// Copies every vector of src into dst over src's extent.
void copy_deformationfield(const deformationfield* src, deformationfield* dst);

// Sets every component of every vector of u to 0.0.
void clear_deformationfield(deformationfield* u);

#endif

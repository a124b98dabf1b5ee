#ifndef IMAGING_FEATURES_FAVBOX_H
#define IMAGING_FEATURES_FAVBOX_H

// The favbox: the attribute-vector volume on which matching works.  Per
// voxel: intensity, tissue label, edge class and gradient magnitude bytes, a
// float, a gradient vector of three int16, a validity flag and an attribute
// vector of D floats made of N consecutive groups (coarsest wavelet level
// first).  A smallfavbox is the same record with a vector allocated only at
// flagged voxels; a flag set there later gives the voxel no vector.  The
// routines of the toolkit that read or write vector elements (here and in
// imaging/matching/) end with "<routine>: no attribute vector at voxel
// (x, y, z) of a X x Y x Z favbox\n" (status 1) at a voxel without one,
// whatever its flag says.  The one exception is write_favbox, which writes
// D zeros for a flagged voxel without a vector and goes on.
//
// The favbox file (host byte order, no magic): int32 X, Y, Z, D, N, the N
// int32 group lengths, then V = X*Y*Z bytes each of img, grd, tissue and
// edge (in that order), V float32 of fmap, V flag bytes, V triples of int16
// (x, y, z components), and the D float32 of every voxel whose flag byte is
// non-zero, in z, y, x order: 20 + 4N + 15V + 4DF bytes for F such voxels.
//
// Failures end the process with a message on standard output and status 1:
// a file that cannot be opened; a header with a non-positive dimension, a
// negative D or N, or (for N > 0) group lengths that are negative or do not
// add up to D; a file shorter than its header and flags announce; a read
// error; a write that does not complete.  Every check on the header is made
// before anything is allocated.
//
// From a pipe or another stream whose length cannot be measured, the body
// is read into memory as it arrives before the record is made, so that a
// stream that ends early is refused as too short holding only what arrived.

#include "imaging/features/vectorbox.h"
#include "imaging/volumes/volume.h"

struct favbox {
  int X, Y, Z;              // grid dimensions, x fastest
  int D;                    // length of every attribute vector
  int N;                    // number of groups in an attribute vector
  int* sizes;               // N group lengths (summing to D); null until set
  unsigned char*** img;     // [Z][Y][X] intensity
  unsigned char*** tissue;  // [Z][Y][X] tissue label
  unsigned char*** edge;    // [Z][Y][X] edge class 0..3
  unsigned char*** grd;     // [Z][Y][X] gradient magnitude
  float*** fmap;            // [Z][Y][X]
  short**** dxdydz;         // [Z][Y][X] -> 3 int16 (x, y, z); each plane a Salloc3d(3, X, Y)
  unsigned char*** flag;    // [Z][Y][X] non-zero where av is valid
  float**** av;             // [Z][Y][X] -> D floats; in a smallfavbox null where flag is 0
};

// New record with all planes and vectors zero, N = 0, no sizes.
favbox* new_favbox(int X, int Y, int Z, int D);
void free_favbox(favbox* fb);
// N = s->n; sizes = s->data truncated toward zero (replacing and releasing
// earlier sizes).  Ends with a message (status 1) unless every length is a
// non-negative int and, for N > 0, the lengths add up to D.
void set_favbox_N(favbox* fb, const struct signal* s);

// ---- planes from float volumes (volumes of the favbox's grid) ------------------
//
// A volume (or vectorbox) that does not hold every voxel a routine reads or
// writes ends the process with a message naming the routine, status 1,
// before anything changes; a larger one is taken.

// out = img as a float.
void get_img_from_favbox(const favbox* fb, dbox* out);
// The plane = low 8 bits of the integer part of (in + 0.5), in double
// precision: 254.6 gives 255, 255.5 gives 0, -0.4 gives 0; NaN gives 0.
void update_img_in_favbox(favbox* fb, const dbox* in);
void update_grd_in_favbox(favbox* fb, const dbox* in);
void update_edge_in_favbox(favbox* fb, const dbox* in);
// Interior voxels only: tissue = trunc(tissueImg); a tissue voxel whose six
// face neighbours sum (truncated) to at most 5 gets edge 1, else edge 2 where
// edgeImg > 0; a non-tissue voxel gets edge 3 where edgeImg > 0; otherwise
// edge keeps its value.
void update_edge_tissue_in_favbox(favbox* fb, const dbox* edgeImg, const dbox* tissueImg);
// edge = 0 everywhere; then at interior voxels tissue = trunc(tissueImg) and,
// where edgeImg > 0, edge = 1 for tissue and 2 for non-tissue.
void update_edge_tissue_in_favbox_separately(favbox* fb, const dbox* edgeImg, const dbox* tissueImg);
// dxdydz = low 16 bits of vb's first three elements truncated toward zero;
// vb needs at least 3 elements and at least the favbox's grid.
void update_dxdydzin_favbox(favbox* fb, const vectorbox* vb);

// ---- vectors ------------------------------------------------------------------------

// Both end with that message at a voxel that has no vector to read or write.

// flag = 1 where every element has magnitude at least 1e-5 (in double), else 0.
void recalculate_favbox_flag(favbox* fb);
// The fine favbox's vectors by trilinear interpolation of the coarse ones for
// an upsampling factor a >= 1; fine voxels that map outside the coarse grid's
// last interval keep their vectors.  At most min(coarse D, fine D) elements
// are written.
void interpolate_favbox(const favbox* coarse, int a, favbox* fine);

// ---- file ----------------------------------------------------------------------------

// Prints "flag no = %d" with the number of vectors written; returns 0.  A
// flagged voxel without a vector (a smallfavbox flagged after it was read)
// is written as D zeros, not refused.
int write_favbox(const favbox* fb, const char* path);
favbox* read_favbox(const char* path);
// The same record with vectors only at flagged voxels (null elsewhere).
favbox* read_smallfavbox(const char* path);
// Releases a smallfavbox, every vector it holds included.
void free_smallfavbox(favbox* sfb);

#endif

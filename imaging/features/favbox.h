#ifndef IMAGING_FEATURES_FAVBOX_H
#define IMAGING_FEATURES_FAVBOX_H

// The favbox: the attribute-vector volume on which matching works.  Per
// voxel: intensity, tissue label, edge class and gradient magnitude bytes, a
// float, a gradient vector of three int16, a validity flag and an attribute
// vector of D floats made of N consecutive groups (coarsest wavelet level
// first).  A smallfavbox is the same record with a vector allocated only at
// flagged voxels.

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
// True when N and D are not negative and, for N > 0, every group length is
// not negative and the lengths add up to D (computed without overflow).
bool favbox_sizes_valid(const int* sizes, int N, int D);

#endif

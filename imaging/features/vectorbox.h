#ifndef IMAGING_FEATURES_VECTORBOX_H
#define IMAGING_FEATURES_VECTORBOX_H

// The vectorbox: a float vector of D elements at every voxel of a grid, with
// two byte volumes.  It carries gradient vectors, the per-voxel input of the
// histogram attribute vector and the source of a favbox's gradient triples.

struct vectorbox {
  int X, Y, Z;           // grid dimensions, x fastest
  int D;                 // length of every vector
  unsigned char*** map1;  // [Z][Y][X] first byte per voxel
  unsigned char*** map2;  // [Z][Y][X] second byte per voxel
  float**** vec;          // [Z][Y][X] -> D floats (each plane a Falloc3d(D, X, Y))
};

// New record, both byte volumes and all vectors zero.
vectorbox* new_vectorbox(int X, int Y, int Z, int D);
void free_vectorbox(vectorbox* vb);

#endif

#ifndef IMAGING_FEATURES_VECTORBOX_H
#define IMAGING_FEATURES_VECTORBOX_H

// The vectorbox: a float vector of D elements at every voxel of a grid, with
// two byte volumes.  It carries gradient vectors, the per-voxel input of the
// histogram attribute vector and the source of a favbox's gradient triples.
//
// The vectorbox file (host byte order, no magic): int32 X, Y, Z, D, then for
// every voxel in z, y, x order (x fastest) its map1 byte, its map2 byte and
// its D float32 -- 16 + X*Y*Z*(2 + 4D) bytes.
//
// Failures end the process with a message on standard output and status 1:
// a file that cannot be opened, a header with a non-positive dimension or a
// negative D, a file shorter than its header announces, a read error, a
// write that does not complete.
//
// From a pipe or another stream whose length cannot be measured,
// read_new_vectorbox reads the body into memory as it arrives before it
// makes the record, so that a stream that ends early is refused as too short
// holding only what arrived; read_vectorbox fills its box as the data comes.

struct dbox;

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

// new_vectorbox(X, Y, Z, 8*L + 1): the image value and 8 elements per
// wavelet level.
vectorbox* init_attribute_vector(int X, int Y, int Z, int L);

// vec[z][y][x][0] = img[z][y][x] over the vectorbox's grid (nothing when D = 0);
// an img smaller than that grid ends with a message, status 1.
void set_first_av(vectorbox* vb, const dbox* img);

// In place z-score of every element over the voxels whose map1 byte is
// non-zero; prints "count = ", "mean:" and "variance:" (the standard
// deviations).  An element whose spread is 0 only loses its mean.  With one
// included voxel the spread is taken as 0; with none nothing changes and the
// means and spreads print as 0.
void normalize_attribute_vector(vectorbox* vb);

// New vectorbox of img's grid with D = 3: central differences along x, y, z
// at the interior voxels, zero on the border.
vectorbox* calculate_dxdydz(const dbox* img);

// Writes the file; returns 0 (the result of closing it).
int write_vectorbox(const vectorbox* vb, const char* path);
// X, Y, Z, D of the file's header in a new array of four ints (release with
// free()).
int* get_vectorboxsize(const char* path);
// Fills vb from a file whose header equals vb's X, Y, Z, D ("size different
// in read_vectorbox()" otherwise); returns 0.
int read_vectorbox(vectorbox* vb, const char* path);
vectorbox* read_new_vectorbox(const char* path);

#endif

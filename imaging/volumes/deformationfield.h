#ifndef IMAGING_VOLUMES_DEFORMATIONFIELD_H
#define IMAGING_VOLUMES_DEFORMATIONFIELD_H

// Deformation fields: a vector of three components per voxel of a grid, the
// 16-bit twin, and the field file in which the programs exchange fields.
//
// Field file: no header; vectors in grid order (x fastest, then y, then z);
// three little-endian float32 per voxel (x, y, z components), or two
// (x, y) per pixel for a grid of exactly one slice.  With the switch on the
// first two stored values of every vector are exchanged.
//
// Short field file (input only): the same grid order, one record per voxel
// named by a type word: "float" = three float32, "byte" = three int16.
//
// Readers take a directory for a file that cannot be opened and end on a
// read error with "file read error in read_deformationfield: <path>"; the end
// of the file is not an error.  Writers put the file in place only once it
// is complete (support/output_file.h): a failure leaves an existing file.

#include <cstdint>
#include <cstdio>

// One vector of a deformation field; 12 bytes, laid out as in the file.
struct Fvector3d {
  float x, y, z;
};

// One vector of a short deformation field; 6 bytes.
struct Svector3d {
  short x, y, z;
};

struct deformationfield {
  int x, y, z;          // grid dimensions, x fastest
  Fvector3d*** data;    // [z][y][x]; every row a separate allocation
};

struct short_deformationfield {
  int x, y, z;
  Svector3d*** data;    // [z][y][x]
};

// A field of x * y * z zero vectors, owned by the caller.  Allocation
// failures end through no_mem_exit("new_deformationfield"); a negative
// dimension ends with a message.
deformationfield* new_deformationfield(int x, int y, int z);
void free_deformationfield(deformationfield* f);

short_deformationfield* new_short_deformationfield(int x, int y, int z);
void free_short_deformationfield(short_deformationfield* f);

// Writes f to path with the switch off; prints nothing.
void write_deformationfield(const deformationfield* f, const char* path);

// Writes f to path, exchanging the first two components of every vector
// when sw is non-zero (printing "switching X<->Y" first), then prints
// "max df = %f" with the largest vector length.
void write_deformationfield_with_switch(const deformationfield* f, const char* path, int sw);

// Fills a field created at the file's grid size.  A file shorter than the
// grid leaves the vectors beyond its end as they were.
void read_deformationfield(deformationfield* f, const char* path);

// As read_deformationfield; with sw non-zero prints "switch X<->Y is ON"
// before opening and afterwards exchanges x and y of every vector.
void read_deformationfield_with_switch(deformationfield* f, const char* path, int sw);

// Reads the one 12-byte vector at byte `offset` of the caller's open field
// file into v, exchanging v[0] and v[1] when sw is non-zero.  A failed seek
// or short read leaves v as it was (still exchanged with the switch on).
void read_one_df_vector_with_switch(float v[3], std::int64_t offset, std::FILE* fp, int sw);

// Fill a short field from a short field file; `word` is "float" or "byte".
void read_short_deformationfield_with_switch(short_deformationfield* sf, const char* path,
                                             const char* word, int sw);
void read_short_deformationfield_with_switch_and_scale(short_deformationfield* sf, const char* path,
                                                       const char* word, int sw, float s);

#endif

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
#include <string>
#include <vector>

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

// Row-at-a-time access to a field file of an x * y * z grid, in the layout of
// the whole-field reader and writer (two floats per vector when z == 1), for
// fields that need not be held in memory at once.  Rows go in file order.
struct deformationfield_stream {
  std::FILE* fp;
  std::string path;
  int x, y, z;            // grid of the file
  int components;         // values stored per vector: 3, or 2 for one slice
  int sw;                 // writer: exchange the first two stored values
  int at_end;             // reader: the file has ended
  float max_sq;           // writer: largest squared vector length so far
  std::vector<float> row; // one row in file layout
  std::vector<char> buffer;
};

// Opens path for reading; ends with "file open error in read_deformationfield"
// when it cannot be opened.
void open_deformationfield_reader(deformationfield_stream* s, const char* path, int x, int y, int z);
// Reads the next row of s->x vectors into row.  Vectors that the file does
// not hold in full (it ended) are left as they were; returns 0 once the file
// has ended, 1 while whole rows are read.  For one slice, z is untouched.
int read_deformationfield_row(deformationfield_stream* s, Fvector3d* row);
void close_deformationfield_reader(deformationfield_stream* s);

// Opens path for writing (replacing it); ends with "file open failed in
// write_deformationfield()" when it cannot be created.  sw non-zero stores
// every vector with its first two values exchanged.
void open_deformationfield_writer(deformationfield_stream* s, const char* path, int x, int y, int z, int sw);
// Writes the next row of s->x vectors; a short write ends the process with
// a message naming the file.
void write_deformationfield_row(deformationfield_stream* s, const Fvector3d* row);
// Closes the file (a failed close is fatal, as a short write) and returns
// the largest vector length written, over all three components.
float close_deformationfield_writer(deformationfield_stream* s);

// Fill a short field from a short field file; `word` is "float" or "byte".
void read_short_deformationfield_with_switch(short_deformationfield* sf, const char* path,
                                             const char* word, int sw);
void read_short_deformationfield_with_switch_and_scale(short_deformationfield* sf, const char* path,
                                                       const char* word, int sw, float s);

#endif

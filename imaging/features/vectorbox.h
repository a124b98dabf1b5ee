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

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// vec[z][y][x][0] = img[z][y][x] over the vectorbox's grid (nothing when D = 0).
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

// ---- binary files of the attribute containers ---------------------------------
// Shared by the vectorbox, favbox and avbox files.  `function` names the
// caller in messages.

// Opens for reading; "file open failed: %s\n" and status 1 when it cannot.
std::FILE* open_box_input(const char* path);
// The length in bytes of a regular file; -1 for a stream whose length is not
// known in advance (a pipe, a device).
std::int64_t box_input_length(std::FILE* f);

enum class box_read { ok, short_file, failed };
// Reads exactly n bytes; tells a file that ended early from a read error.
box_read read_box_bytes(std::FILE* f, void* dst, std::size_t n);
// Closes f and ends with "<function>: file too short: <path>" or
// "<function>: file read failed: <path>", status 1.
[[noreturn]] void box_read_failed(std::FILE* f, box_read why, const char* function, const char* path);
// Ends (closing f) when the file is known to hold fewer than `needed` bytes.
void require_box_length(std::FILE* f, std::int64_t needed, const char* function, const char* path);
// Reads n bytes or ends through box_read_failed.
void read_box_bytes_or_exit(std::FILE* f, void* dst, std::size_t n, const char* function, const char* path);

// Opens through open_output; "file open failed: %s\n" and status 1 when it
// cannot.
std::FILE* open_box_output(const char* path);
// Writes n bytes; a short write abandons the file and ends with
// "<function>: file write failed: <path>", status 1.
void write_box_bytes(std::FILE* f, const void* src, std::size_t n, const char* function, const char* path);
// Closes and puts the file in place (returns 0); a failure ends as above.
int close_box_output(std::FILE* f, const char* function, const char* path);

#endif

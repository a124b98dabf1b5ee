#ifndef IMAGING_FEATURES_AVBOX_H
#define IMAGING_FEATURES_AVBOX_H

// The avbox: an attribute volume whose D values per voxel are bytes, kept as
// D byte volumes, with six further byte volumes and a list of N 4-byte
// entries that travel with the file as they are.
//
// The avbox file (host byte order, no magic): int32 X, Y, Z, D, N, the N
// entries, the six volumes in the order vol1, vol2, vol6, vol3, vol5, vol4,
// then av[0] ... av[D-1]; every volume V = X*Y*Z bytes in z, y, x order:
// 20 + 4N + (6 + D)V bytes.
//
// Failures end the process with a message on standard output and status 1:
// a file that cannot be opened, a header with a non-positive dimension or a
// negative D or N, a file shorter than its header announces, a read error, a
// write that does not complete.  The header is checked before anything is
// allocated.
//
// From a pipe or another stream whose length cannot be measured, the body
// is read into memory as it arrives before the record is made, so that a
// stream that ends early is refused as too short holding only what arrived.

struct avbox {
  int X, Y, Z;            // grid dimensions, x fastest
  int D;                  // number of attribute volumes
  int N;                  // number of entries in sizes
  int* sizes;             // N entries, stored as they are
  unsigned char*** vol1;  // six byte volumes [Z][Y][X]
  unsigned char*** vol2;
  unsigned char*** vol3;
  unsigned char*** vol4;
  unsigned char*** vol5;
  unsigned char*** vol6;
  unsigned char**** av;  // [D][Z][Y][X] attribute values
};

// New record: zeroed sizes (N entries), six zeroed volumes, D zeroed volumes.
avbox* new_avbox(int X, int Y, int Z, int D, int N);
void free_avbox(avbox* ab);

// Prints "file opened" once the file is open; returns 0.
int write_avbox(const avbox* ab, const char* path);
avbox* read_avbox(const char* path);

#endif

#ifndef IMAGING_VOLUMES_INTERNAL_FIELD_STREAM_H
#define IMAGING_VOLUMES_INTERNAL_FIELD_STREAM_H

// Row-at-a-time access to deformation field files, behind the whole-field
// reader and writer of deformationfield.h and used by programs that do not
// hold a whole field in memory.

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/volumes/deformationfield.h"

// Row-at-a-time access to a field file of an x * y * z grid, in the layout of
// the whole-field reader and writer (two floats per vector when z == 1), for
// fields that need not be held in memory at once.  Rows go in file order.
struct deformationfield_stream {
  deformationfield_stream() = default;
  // A reader's file still open is closed here, so a reader ended by a fatal
  // hook that leaves by throwing leaves no descriptor behind; a writer's
  // file is closed and removed by the fatal exit itself.
  ~deformationfield_stream();
  deformationfield_stream(const deformationfield_stream&) = delete;
  deformationfield_stream& operator=(const deformationfield_stream&) = delete;

  std::FILE* fp = nullptr;
  std::string path;
  int x = 0, y = 0, z = 0;  // grid of the file
  int components = 0;       // values stored per vector: 3, or 2 for one slice
  int sw = 0;               // writer: exchange the first two stored values
  int at_end = 0;           // reader: the file has ended
  float max_sq = 0.0f;      // writer: largest squared vector length so far
  bool reading = false;     // opened by open_deformationfield_reader
  std::vector<float> row;   // one row in file layout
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

#endif

#ifndef PROGRAMS_PADWARP_PADWARP_H
#define PROGRAMS_PADWARP_PADWARP_H

// padwarp: puts a field computed on a cropped grid back into the full grid.
//
//   padwarp input output -d X,Y,Z -s x0,x1,y0,y1,z0,z1 [-G]
//
// The full field is zero outside the box (box bounds inclusive, inside the
// grid) and equal to the small field inside it.  With -G every voxel outside
// the box takes the nearest box vector along each axis on which it lies
// outside, times single-precision weights that fall towards zero away from
// the box: x / x0 below the box, (X - x) / (X - x1) from x1 on.
//
// The full field is produced and written one row at a time; only one plane
// of the small field is held.  The output replaces its target only once it
// is complete, so it may name the input.

#include <vector>

#include "imaging/volumes/deformationfield.h"

// Weight, source index and outside mark of every index 0..n-1 of one axis
// whose box bounds are lo..hi.
struct padwarp_axis {
  std::vector<float> weight;
  std::vector<int> source;
  std::vector<unsigned char> outside;
};
void padwarp_axis_weights(padwarp_axis* a, int n, int lo, int hi);

struct padwarp_plan {
  int X, Y, Z;                    // full grid
  int x0, x1, y0, y1, z0, z1;     // box, inclusive
  int taper;                      // -G
  padwarp_axis ax, ay, az;
};
void padwarp_make_plan(padwarp_plan* p, int X, int Y, int Z, int x0, int x1, int y0, int y1, int z0, int z1,
                       int taper);

// The plane (z) and row (y) of the small field that output row (z, y)
// takes its values from, or -1 when the row is zero.
int padwarp_source_plane(const padwarp_plan* p, int z);
int padwarp_source_row(const padwarp_plan* p, int y);

// Output row (z, y), X vectors, from src: row padwarp_source_row(y) of plane
// padwarp_source_plane(z) of the small field (nullptr when either is -1).
void padwarp_build_row(const padwarp_plan* p, int z, int y, const Fvector3d* src, Fvector3d* out);

// The whole full field in memory: full is X x Y x Z, small the box's size.
void padwarp_fill(const padwarp_plan* p, const deformationfield* small, deformationfield* full);

// Reads the small field from `input` (switch off; the rest of the field is 0
// when the file is short; a read error is fatal) and writes the full field to `output` (switch
// off; it may name the input file), then prints "max df = %f".
void padwarp_files(const padwarp_plan* p, const char* input, const char* output);

// The program.  Returns the exit status of a completed run; failures end
// the process.
int padwarp_main(int argc, char** argv);

#endif

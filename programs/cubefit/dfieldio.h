#ifndef PROGRAMS_CUBEFIT_DFIELDIO_H
#define PROGRAMS_CUBEFIT_DFIELDIO_H

// cubefit's field files: no header, one record of three float32 (first,
// second, third component) per point, points in grid order (rows fastest),
// host byte order.

#include <cstdint>
#include <cstdio>

// Allocates three zero-filled arrays of r*c*s floats and hands them to the
// caller through x, y, z whatever happens (an allocation failure ends the
// process with status 1).  Reads records into point 0, 1, 2, ... until the
// file ends or every point is filled; a partial record at the end is dropped
// and points the file does not reach stay at (0, 0, 0).  Returns 0 (with its
// messages on standard error) when the file cannot be opened (a directory
// cannot), else 1.  A read error ends the process with status 1.
int LoadDeformationFieldCartesianComponents3D(const char* filename, float** x, float** y,
                                              float** z, int r, int c, int s);

// The two halves of the reader, for a caller that opens the file before it
// allocates the arrays.  OpenDeformationFieldFile prints the reader's two
// messages and returns nullptr when the file cannot be opened.
// ReadDeformationFieldRecords fills up to n points as above and closes f;
// it returns false after a read error, which the caller reports.
std::FILE* OpenDeformationFieldFile(const char* filename);
bool ReadDeformationFieldRecords(std::FILE* f, float* x, float* y, float* z, std::int64_t n);

// Writes the r*c*s records.  Returns 0 (with its messages on standard error)
// when the file cannot be created or fully written, else 1; the file then
// keeps what it held before (it is replaced only once complete).
int SaveDeformationFieldCartesianComponents3D(const char* filename, const float* x,
                                              const float* y, const float* z, int r, int c,
                                              int s);

// Allocates a zero-filled array of n floats; an allocation failure ends the
// process with status 1.
float* cubefit_alloc_floats(long long n, const char* what);

#endif

#ifndef IMAGING_VOLUMES_RAWVOLUME_H
#define IMAGING_VOLUMES_RAWVOLUME_H

// The raw volume file: the voxels of a volume (or the pixels of one 2-D
// image) one after another, x fastest, then y, then z, in host byte order
// (little-endian), with no header.  The element type is named by a type word
// compared exactly:
//
//   "float"    32-bit IEEE float, bit for bit
//   "unshort"  unsigned 16-bit integer
//   "short"    signed 16-bit integer (written only, by write_dbox)
//   "byte"     unsigned 8-bit integer
//
// Dimensions are never stored: a reader fills a container that the caller
// created at the file's size.  A file shorter than the container is not
// detected; the elements beyond its end keep the values they held.  Extra
// bytes at the end are ignored.
//
// Failures end the process with status 1 and a message on standard output:
// a file that cannot be opened (a directory counts as one), a read error
// ("file read failed: <path>"; the end of the file is not one), a type word
// (or write_dbox mode) that the function does not know, a write that does
// not complete.  A writer writes to a temporary file beside its target and
// renames it over the target only when the file is complete (see
// support/output_file.h), so a failed or refused call leaves an existing
// file as it was.

#include "imaging/volumes/volume.h"

// "float", "unshort" or "byte".
void read_dbox(dbox* d, const char* path, const char* type);

// "float" (any mode), "short" (any mode: low 16 bits of trunc(v)),
// "unshort" mode 0 (0 below zero, else rounded) or 1 (rounded magnitude),
// "byte" mode 0 (stretch of [min, max] to 0..255; a constant volume is fatal
// and leaves no file) or 1 (clamped to 0..255, rounded in
// single precision).  Integer elements keep the low bits of the converted
// value, so out-of-range values wrap; a value with no integer form (NaN,
// infinite) is written as 0.
void write_dbox(const dbox* d, const char* path, const char* type, int mode);

// One byte per voxel, copied unchanged.
void read_bbox(bbox* b, const char* path);
void write_bbox(const bbox* b, const char* path);

// One 2-D slice, y rows of x pixels.  Reading knows "float", "unshort" and
// "byte"; writing "float", and "unshort" and "byte" as the low bits of the
// rounded magnitude (no clamping).
void read_image(image* img, const char* path, const char* type);
void write_image(const image* img, const char* path, const char* type);

// A flat run of nx*ny*nz elements; only the product matters.  "float" and
// "byte" (written as the low 8 bits of floor(v + 0.5), single precision).
void read_image3d(float* buf, int nx, int ny, int nz, const char* path, const char* type);
void write_image3d(const float* buf, int nx, int ny, int nz, const char* path, const char* type);

#endif

#ifndef IMAGING_VOLUMES_SUBBOX_H
#define IMAGING_VOLUMES_SUBBOX_H

// Sub-box readers: load a whole byte volume, float volume or deformation
// field from its file and hand back only a box of it.
//
// Arguments: the destination, the path, the box as six inclusive bounds
// x0, x1, y0, y1, z0, z1, and the full dimensions X, Y, Z of what the file
// stores.  dst[z - z0][y - y0][x - x0] = full[z][y][x] inside the stored
// grid and 0 (the zero vector) outside it, so the box may reach beyond the
// stored volume on any side.  The destination must be at least as large as
// the box on every axis (otherwise a message and status 1); an empty box
// (x1 < x0, ...) copies nothing.  The full volume is held in memory for the
// duration of the call only.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// The file is a raw byte volume.
void read_small_bbox(bbox* dst, const char* path, int x0, int x1, int y0, int y1, int z0, int z1, int X, int Y,
                     int Z);

// The file is a raw byte volume, delivered as floats.
void read_small_dbox(dbox* dst, const char* path, int x0, int x1, int y0, int y1, int z0, int z1, int X, int Y,
                     int Z);

// The file is a deformation field file (switch off; two floats per pixel
// when Z is 1).
void read_small_deformationfield(deformationfield* dst, const char* path, int x0, int x1, int y0, int y1, int z0,
                                 int z1, int X, int Y, int Z);

#endif

#ifndef PROGRAMS_SHRINKPLAN_SHRINKPLAN_H
#define PROGRAMS_SHRINKPLAN_SHRINKPLAN_H

// shrinkplan: crops a segmented byte volume to its tissue plus a margin of
// two voxels and writes what cubefit needs to simulate a local atrophy
// around a chosen point: the crop box ("smallsize.txt"), the cropped volume,
// an identity field of positions on the cropped grid, and the target-volume
// map (one float per 2 x 2 x 2 cube: 1 for tissue, the atrophy rate for
// tissue inside the sphere, 0 elsewhere).

#include <string>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

struct shrinkplan_settings {
  std::string input;   // label volume, one byte per voxel
  std::string output;  // target-volume map
  int X = 256, Y = 256, Z = 196;  // full volume size
  point p = {0, 0, 0};             // centre, voxels of the full volume
  bool have_point = false;
  int radius = 10;  // millimetres
  float rate = 0.5f;
  float vx = 0.9375f, vy = 0.9375f, vz = 1.5f;  // voxel size, millimetres
  bool all_cubes = true;
  bool label150 = false;
  bool label250 = false;
};

// Inclusive bounds in the full volume.
struct crop_box {
  int x0, x1, y0, y1, z0, z1;
};

// Prints the help text (program name `name`).
void showUsage(const char* name);

// Reads the command line `shrinkplan input output [options]`.  Ends the
// process on the help text (status 1), a missing or incomplete -p and bad
// sizes (status 1).
void parse_shrinkplan_options(int argc, char** argv, shrinkplan_settings* s);

// The box of the non-zero voxels of I, two voxels wider on every side and
// clamped to the volume.  Returns false when I holds no non-zero voxel.
bool find_content_box(const dbox* I, crop_box* box);

// Q (created at the box's size) = I inside the box.
void crop_volume(const dbox* I, const crop_box* box, dbox* Q);

// T (one voxel fewer than Q along each axis): 1 for every cube with at least
// four corners above 10 whose lowest corner is above 10, else 0.
void mark_tissue_cubes(const dbox* Q, dbox* T);

// The sphere's centre cube for the point d in crop coordinates: d - 0.5
// truncated toward zero on each axis.
point sphere_centre(point d);

// Gives the tissue cubes of T within the sphere of radius s->radius
// millimetres around the point d (crop coordinates) the rate, in the mode
// the settings select.
void apply_atrophy_sphere(const dbox* Q, dbox* T, point d, const shrinkplan_settings* s);

// W[z][y][x] = (x, y, z).
void fill_identity_field(deformationfield* W);

// The whole run; returns the exit status of a completed run (0).
int run_shrinkplan(int argc, char** argv);

#endif

#ifndef IMAGING_VOLUMES_POINTS_H
#define IMAGING_VOLUMES_POINTS_H

// Lists of voxel positions: integer points, float points and integer points
// carrying a float degree, with their text files, console listings, copies
// and sorts; the neighbourhood offset list (hood) built shell by shell so
// that its first (2r+1)^3 entries are the cube of half-width r; and the
// neighbour table all_npts linking each point of a list to the points near
// it.
//
// Text files (every line ends in "\n"):
//   points:       "%d\n" count, then count lines "%d,%d,%d\n"
//   fpoints:      "%d\n" count, then count lines "%f,%f,%f\n"
//   degreepoints: "%d\n" count, then count lines "%d,%d,%d,%f\n"
// The readers parse as the bytes arrive (through a buffer of at most 64 KiB)
// and parse nothing beyond the last item.  They reject a count that does not scan or is negative, and a count
// larger than the rest of the file could hold (message, exit status 1): a
// regular file is measured before anything is built, any other input (a
// pipe, a device) ends where its data ends or at the first byte that cannot
// continue the file, and its count is checked against the bytes up to there.
// Reading stops at the first item that does not scan; it and every later item
// stay (0, 0, 0) (degree 0.0), as do the items a file with fewer lines leaves
// unread.  Extra lines are ignored.  Numbers are read and written with the
// "C" conventions (a decimal point) whatever the process locale.  Open
// failures (a directory is one), read errors and write failures end with
// status 1; a file is written in place only once complete, so a failed write
// leaves an existing file.

#include "imaging/volumes/point.h"

struct points {
  point* items;
  int n;
};

struct fpoints {
  fpoint* items;
  int n;
};

struct degreepoints {
  point* items;
  int n;
  float* degree;  // one per point
};

// Neighbours of one point: Num entries, the point itself first.
struct n_pts {
  int Num;
  int* index;   // indices into the point list
  float* dist;  // Euclidean distance from this point (0.0 for itself)
};

// Neighbour table of a point list.  Passed by value; copies share the arrays,
// and exactly one copy is released with free_all_neighbor_pts.
struct all_npts {
  int Num;               // number of points
  struct n_pts* n_pts;   // Num records
  float bound;           // the bound that defined the neighbours
};

// ---- integer points ----------------------------------------------------------

points* new_points(int n);  // n points (0, 0, 0)
void free_points(points* p);
// Copies src's n points into dst's first items; dst must hold at least src->n
// points (checked); dst's count is not changed.
void copy_points(const points* src, points* dst);
void display_points(const points* p);
points* read_points(const char* path);
void write_points(const points* p, const char* path);

// ---- float points ------------------------------------------------------------

fpoints* new_fpoints(int n);  // n points (0, 0, 0)
void free_fpoints(fpoints* p);
void copy_fpoints(const fpoints* src, fpoints* dst);  // as copy_points
void display_fpoints(const fpoints* p);
fpoints* read_fpoints(const char* path);
void write_fpoints(const fpoints* p, const char* path);

// Exchange sort into ascending (z, y, x) order: for i < j, points i and j are
// exchanged when point j comes first.  Returns 1 when any exchange happened.
int reorder_fpoints(fpoints* p);
// The same sort of p, applying every exchange to the same positions of q
// (which must hold at least p->n points, checked).
int reorder_fpoints_twosets(fpoints* p, fpoints* q);

// ---- degree points -----------------------------------------------------------

degreepoints* new_degreepoints(int n);  // n points (0, 0, 0), degrees 0.0
void free_degreepoints(degreepoints* d);
// Exchange sort by degree, largest first; points move with their degrees.
void queque_degreepoints(degreepoints* d);
void display_degreepoints(const degreepoints* d);
// "%d\n" with n, then only the lines of points whose x, y and z are all
// non-zero.
void display_degreepoints_nozero(const degreepoints* d);
degreepoints* read_degreepoints(const char* path);
void write_degreepoints(const degreepoints* d, const char* path);

// ---- hood and neighbour tables -----------------------------------------------

// Offsets around a centre voxel: (0, 0, 0), then the cube shells of radius
// 1 .. size/2, each offset (u, v, w) stored as floor(0.5 + u/sx) etc. in
// single precision.  A negative size counts as 0; a scale of 0 for a size of
// 2 or more (or a scale that gives offsets outside int) ends with a message
// and status 1.  Released with free_points.
points* generate_hood_byIncreasingRadius(int size, float sx, float sy, float sz);

// For every point: itself, then every other point (increasing index) whose
// per-axis differences and city-block distance are all at most a.
all_npts new_all_neighbor_pts(const points* p, int a);
void display_all_neighbor_pts(all_npts t);
void free_all_neighbor_pts(all_npts t);

#endif

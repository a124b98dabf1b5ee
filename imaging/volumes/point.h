#ifndef IMAGING_VOLUMES_POINT_H
#define IMAGING_VOLUMES_POINT_H

// The two small value records of voxel positions, passed and returned by
// value: an integer grid point and a single-precision point.

struct point {
  int x, y, z;
};

struct fpoint {
  float x, y, z;
};

#endif

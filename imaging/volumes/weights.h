#ifndef IMAGING_VOLUMES_WEIGHTS_H
#define IMAGING_VOLUMES_WEIGHTS_H

// Small numeric helpers called from inner loops: Euclidean distances of
// integer and float points (optionally scaled by a voxel size), one- and
// three-axis Gaussian weights, trilinear interpolation of float and byte
// volumes, uniform and Gaussian noise from the C library's generator, and a
// file-existence test.
//
// Precision is part of the contract: results are single precision except the
// two noise functions (double) and fileExists (int).

#include "imaging/volumes/point.h"
#include "imaging/volumes/volume.h"

// sqrt(dx^2 + dy^2 + dz^2) of two grid points: the squares and their sum are
// exact integers for any two int points (no overflow, however far apart), the
// sum rounded to the nearest float and the root single precision.
float distance_3d(point a, point b);

// The same for float points, all in single precision.
float distance_3d_f(fpoint a, fpoint b);

// The distance with every axis difference scaled by that axis's voxel size:
// sqrt(dx^2*vx*vx + dy^2*vy*vy + dz^2*vz*vz); each square is an exact integer
// rounded to the nearest float, the rest single precision.
float distance_3d_voxelsize(point a, point b, float vx, float vy, float vz);

// Unnormalised one-axis Gaussian exp(-a*a/2/sigma/sigma).  With sigma 0 it is
// 0 away from the centre and 1 at a == 0.
float Gaussian_1d(float a, float sigma);

// Normalised three-axis Gaussian density at the integer offset (a, b, c);
// 1 when sigma is 0.
float Gaussian(int a, int b, int c, float sigma);

// Unnormalised three-axis Gaussian: 1 at the centre, falling with distance;
// 1 when sigma is 0.
float Gaussian_Similarity(int a, int b, int c, float sigma);

// Gaussian(p) / Gaussian(0, 0, 0): 1 at the centre (and everywhere for sigma 0).
float weight(point p, float sigma);

// Gaussian(p.x, p.y, p.z, sigma): the weights of all offsets sum to 1.
float weight_sum2one(point p, float sigma);

// Trilinear interpolation at (x, y, z).  A position is interpolated only when
// the whole 2 x 2 x 2 block around it lies inside the volume; elsewhere
// (including exactly on the last index of an axis) the result is 0.
float interpolate_dbox(const dbox* d, float x, float y, float z);
float interpolate_bbox(const bbox* b, float x, float y, float z);

// rand() / 2^31: a value in [0, 1) from the C library's generator.
double uniform_noise();

// A normally distributed value (polar method) with the given mean and variance.
double gaussian_noise(float mean, float variance);

// 1 when stat() on the path succeeds (file, directory, anything), else 0.
int fileExists(const char* path);

#endif

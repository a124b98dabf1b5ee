#ifndef IMAGING_STATISTICS_ELLIPSOID_SEARCH_H
#define IMAGING_STATISTICS_ELLIPSOID_SEARCH_H

// Search of the ellipsoidal neighbourhood (three radii, three angles) inside
// which the mask means of two groups of volumes differ most by the t value
// of Calculate_TValues_Of_Images (imaging/statistics/ellipsoid_t.h), the
// masks centred at the voxel (cx, cy, cz).
//
// The search is a coordinate-wise pattern search: every iteration probes
// each parameter up and down by its probe step (2 for radii, 3 for angles at
// the start), moves each parameter by 1 (radius) or 3 (angle) towards the
// better probe unless both probes are worse, keeps radii in 1 .. 20 and
// angles in -89 .. 89, and accepts the candidate unless its t value is
// smaller (the probe steps then shrink by 0.8; after an accepted move they
// grow by 1.01).  It stops after 100 iterations, when the t value is 1e-5
// or less (returning 0), or when the candidate equals the current result.

#include "imaging/volumes/volume.h"

// Starts from (rx, ry, rz, a1, a2, a3) and leaves the result in the six
// pointers; returns its t value, or 0.
float Determine_EllipsoidParameters_Using_GradientDescent(dbox** G1, int na, dbox** G2, int nb, int cx, int cy,
                                                          float rx, float ry, float rz, float a1, float a2,
                                                          float a3, int cz, float* orx, float* ory, float* orz,
                                                          float* oa1, float* oa2, float* oa3);

// Picks the best of the 16 orientations of the bank PreCalculationEppipsoid
// (4, 4, s) (which writes "mask.img"), then searches from that ellipsoid;
// returns the final t value.
float optimize_filter_tscore(dbox** G1, int na, dbox** G2, int nb, int cx, int cy, float s, int cz);

// The same; the caller's record also receives the final ellipsoid's mask
// (through Generate_Eppipsoid_Neighborhood_GiveMask).
float optimize_filter_tscore_returnmask(dbox** G1, int na, dbox** G2, int nb, int cx, int cy, float s, int cz,
                                        bbox* mask);

#endif

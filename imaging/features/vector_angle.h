#ifndef IMAGING_FEATURES_VECTOR_ANGLE_H
#define IMAGING_FEATURES_VECTOR_ANGLE_H

// The angle between two 3-D vectors, used by the histogram attribute vector
// and by the deformation-field code.

#include "imaging/volumes/point.h"

// The angle between a and b in degrees, 0 to about 180 (degrees are radians
// times 180 / 3.1416, so a right angle reads 89.9998).  Found from the three
// lengths |a|, |b| and |a - b| through the foot of the perpendicular from the
// origin onto the line through the two tips.  0 when any of the three
// lengths is below 0.05 (a nearly zero vector, or two nearly equal ones).
float degree_between_two_3D_vectors(fpoint a, fpoint b);

#endif

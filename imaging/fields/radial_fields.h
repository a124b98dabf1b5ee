#ifndef IMAGING_FIELDS_RADIAL_FIELDS_H
#define IMAGING_FIELDS_RADIAL_FIELDS_H

// Small synthetic fields of displacements that shrink or expand a ball, to
// be added into a full-size field around a chosen point (for instance with
// combine_deformationfield).  As pull fields (output voxel v takes the value
// found at v + u(v)), the shrink law draws the content of radius R into
// radius r and the expansion law spreads radius r out to radius R: outside
// the ball a volume-preserving radial law, inside it a uniform scaling.
// Each field is n x n x n voxels, n = 2 l + 1, centred on voxel (l, l, l),
// just large enough to hold every voxel whose displacement reaches the
// threshold thr.  Powers are taken in single precision with the exponent
// 0.3333.  Voxels are visited with z outermost, then y, then x.  The caller
// owns the returned field.
//
// Parameters for which the size has no value (the square root of a negative
// number, a division by zero, a negative or unrepresentable size) end the
// process with a message and status 1.  In range: R > r >= 1 and
// 0 < thr <= R - r for the shrink fields; R >= r > 0 and thr < 0 for the
// expansion.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"

// The outward displacement of the shrink law at distance d:
// d >= r: (d^3 + (R^3 - r^3))^0.3333 - d, never below 0 when R >= r (the
// rounded exponent would otherwise pull the wrong way far out);
// d < r: (R - r) / r * d.
float calculate_dt(float R, float r, float d);

// The displacement of the expansion law (negative, toward the centre, for
// R > r): d >= R: (d^3 + (r^3 - R^3))^0.3333 - d; d < R: (r - R) / R * d.
float calculate_inverse_dt(float R, float r, float d);

fpoint subtract_fpoint(fpoint a, fpoint b);  // a - b
// v / |v|, or (0, 0, 0) when |v| is 0.
fpoint normalize_fpoint(fpoint v);
fpoint scale_fpoint(fpoint v, float s);  // v * s

// The shrink law along the direction away from the centre.  Prints
// "sdf size: %d\n" with n, and "I think r should be not less than 1\n" when
// r < 1 (the field is made all the same).
deformationfield* sphere_shrunk(float R, float r, float thr);

// The shrink law weakened by direction: at voxel p with e the unit vector
// from the centre to p, the displacement is e * cos(a / 2) * dt, with a the
// angle in degrees between -e and dir: full where the inward direction
// agrees with dir, nearly none where it is opposite.  Prints as
// sphere_shrunk; a negative weighted displacement (R < r) prints
// "dt < 0 !, degree = %f\n" with a / 2 and ends the process with status 1.
deformationfield* sphere_shrunk_directional(fpoint dir, float R, float r, float thr);

// The expansion law: prints "MMX = %d\n" with the half size m (1 unless
// thr > r - R), then "sdf size: %d\n" with n = 2 m + 1, and
// "why r>R? wrong\n" when R < r (the field is made all the same).
deformationfield* sphere_expand(float R, float r, float thr);

#endif

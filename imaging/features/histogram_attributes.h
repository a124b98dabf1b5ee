#ifndef IMAGING_FEATURES_HISTOGRAM_ATTRIBUTES_H
#define IMAGING_FEATURES_HISTOGRAM_ATTRIBUTES_H

// The histogram attribute vector: at one voxel, normalised 64-bin histograms
// over groups of spherical shells of a ball of radius r, of the intensity,
// of a per-voxel feature byte (a vectorbox's map1) and of the angle between
// each voxel's vector (the vectorbox's first three elements) and the
// direction from the voxel to the centre of the ball.  Each histogram is
// smoothed by c levels of wt_1d_same (on 64, 32, ... bins) and only its
// low-pass part, H = 64 >> c values, enters the vector.
//
// The ball: the shell mask of side 2r + 1 with labels 1 .. r + 1.  Group g
// of G = r / b holds the labels t with (t - 2) / b = g (truncating), that is
// labels 1 .. b + 1 for group 0 and g b + 2 .. (g + 1) b + 1 for g >= 1.
//
// Layout, 3GH values: the intensity histograms of groups 0 .. G - 1 (H
// values each), then the feature-byte histograms, then the angle histograms.
//
// Bins: an intensity v goes to bin (int) v / 4, values below 0 (and NaN) to
// bin 0 and values of 256 and above to bin 63; a feature byte f to f >> 2; an
// angle of d degrees to the bin of d / 180 * 255.  Voxels outside the volume
// count with value 0, feature 0 and vector 0 (angle 0).

#include "imaging/features/vectorbox.h"
#include "imaging/volumes/volume.h"

// The vector at (x, y, z) into av.data[0 .. 3GH - 1].  *ok = 1 when a ball
// voxel inside the volume exceeds 0.5; otherwise *ok = 0 and av is
// untouched.  Checked at entry (message and status 1 otherwise): b >= 2
// dividing r, r / b >= 1, r at most 253, 0 <= c <= 6 with the shortest
// smoothed length 64 >> (c - 1) at least the selected filter's length (a
// filter selected when c >= 1), vb
// at least as large as img with D >= 3, av of at least 3GH elements.
void sliding_pdf(const dbox* img, const vectorbox* vb, int x, int y, int z, int r, int b, int c, struct signal* av,
                 int* ok);

#endif

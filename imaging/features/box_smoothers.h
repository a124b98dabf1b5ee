#ifndef IMAGING_FEATURES_BOX_SMOOTHERS_H
#define IMAGING_FEATURES_BOX_SMOOTHERS_H

// In-place 3 x 3 x 3 smoothers of a float volume.  Each computes its result
// from the input values only (into a zero volume that then replaces the
// input), so every voxel the rule does not reach, the six faces included,
// becomes 0.  S is the single-precision sum of the 27 values of the cube
// centred on an interior voxel (z offset outermost, then y, then x, each
// -1 .. 1) and c the voxel's own value.  Masks and weight volumes are read
// at the interior voxels only: one that does not reach them (below
// X-1 x Y-1 x Z-1 when v has an interior) ends the process with a message
// naming the function (status 1).

#include "imaging/volumes/volume.h"

// Interior voxels become (S + c) / 28: the centre weighs 2/28.
void smooth_dbox(dbox* v);

#ifndef IMAGING_SHRINKPLAN_BUILD
// Interior voxels whose mask byte is not 0 become S / 27; all others 0.
void strong_smooth_dbox_mask(dbox* v, const bbox* mask);
#endif

// Interior voxels become (1 - w) c + w (S + c) / 28, with w the weight
// volume's value there: the first product in double precision, the second in
// single, the sum rounded to single precision.
void adaptive_smooth_dbox(dbox* v, const dbox* w);

#endif

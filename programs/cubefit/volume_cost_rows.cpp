// Row kernels for the baseline instruction set.
#include "programs/cubefit/volume_cost.h"

// Names the namespace, the vector width in bytes and the four exported function names for the
// shared row-kernel body included below.
#define ROWS_NS volume_rows_baseline
#define ROWS_VECTOR_BYTES 16
#define ROWS_COST_NAME VolumeMatchingCost3D_rows
#define ROWS_TRIAL_COST_NAME VolumeMatchingTrialCost3D_rows
#define ROWS_GRADS_NAME VolumeMatchingGrads3D_rows
#define ROWS_FRESH_GRADS_NAME VolumeMatchingFreshGrads3D_rows
#include "programs/cubefit/volume_cost_rows.inc"

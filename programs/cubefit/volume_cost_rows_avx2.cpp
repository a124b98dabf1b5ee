// Row kernels compiled for AVX2 (this file alone is built with -mavx2); they
// are entered only after the processor has been checked.
#include "programs/cubefit/volume_cost.h"

#define ROWS_NS volume_rows_avx2
#define ROWS_VECTOR_BYTES 32
#define ROWS_COST_NAME VolumeMatchingCost3D_rows_avx2
#define ROWS_TRIAL_COST_NAME VolumeMatchingTrialCost3D_rows_avx2
#define ROWS_GRADS_NAME VolumeMatchingGrads3D_rows_avx2
#define ROWS_FRESH_GRADS_NAME VolumeMatchingFreshGrads3D_rows_avx2
#include "programs/cubefit/volume_cost_rows.inc"

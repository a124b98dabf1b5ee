// Row kernels compiled for AVX-512 (this file alone is built with the AVX-512 options); they
// are entered only after the processor has been checked.
#include "programs/cubefit/volume_cost.h"

// GCC 12's AVX-512 conversion intrinsics start from an undefined register,
// which its uninitialised-use analysis reports after inlining.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define ROWS_NS volume_rows_avx512
#define ROWS_VECTOR_BYTES 64
#define ROWS_COST_NAME VolumeMatchingCost3D_rows_avx512
#define ROWS_TRIAL_COST_NAME VolumeMatchingTrialCost3D_rows_avx512
#define ROWS_GRADS_NAME VolumeMatchingGrads3D_rows_avx512
#define ROWS_FRESH_GRADS_NAME VolumeMatchingFreshGrads3D_rows_avx512
#include "programs/cubefit/volume_cost_rows.inc"

#ifndef IMAGING_FEATURES_INTERNAL_FILTER_KERNELS_H
#define IMAGING_FEATURES_INTERNAL_FILTER_KERNELS_H

// The code paths of the Gaussian smoothing and the mask correlation
// (filters.h), chosen by the tests and the benchmarks.

// Which code the Gaussian smoothing and the mask filter run.  The automatic
// choice takes the AVX code when the processor has AVX, the baseline
// (SSE2) code otherwise; every choice gives the same bits.
enum FilterKernel {
  FILTER_KERNEL_AUTOMATIC,
  FILTER_KERNEL_BASELINE,
  FILTER_KERNEL_AVX,  // falls back to FILTER_KERNEL_BASELINE without AVX
};
void set_filter_kernel(FilterKernel kernel);
// FILTER_KERNEL_BASELINE or FILTER_KERNEL_AVX: the code the next call runs.
FilterKernel filter_kernel_in_use();

#endif

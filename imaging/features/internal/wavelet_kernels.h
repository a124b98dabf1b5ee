#ifndef IMAGING_FEATURES_INTERNAL_WAVELET_KERNELS_H
#define IMAGING_FEATURES_INTERNAL_WAVELET_KERNELS_H

// The code paths of the separable periodic wavelet steps (wavelet.h),
// chosen by the tests and the benchmarks.

// Which code the separable periodic steps run on blocks of eight lines.  The
// automatic choice takes the AVX code when the processor has AVX, the
// baseline (SSE2) code otherwise; every choice gives the same bits.
enum WaveletKernel {
  WAVELET_KERNEL_AUTOMATIC,
  WAVELET_KERNEL_BASELINE,
  WAVELET_KERNEL_AVX,  // falls back to WAVELET_KERNEL_BASELINE without AVX
};
void set_wavelet_kernel(WaveletKernel kernel);
// WAVELET_KERNEL_BASELINE or WAVELET_KERNEL_AVX: the code the next call runs.
WaveletKernel wavelet_kernel_in_use();

#endif

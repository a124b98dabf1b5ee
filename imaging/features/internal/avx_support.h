#ifndef IMAGING_FEATURES_INTERNAL_AVX_SUPPORT_H
#define IMAGING_FEATURES_INTERNAL_AVX_SUPPORT_H

// Whether the processor runs AVX instructions, asked once per process.  The
// vector kernels of the filters and of the wavelet steps enter their AVX
// code only when it does.
inline bool processor_has_avx() {
  static const bool have = __builtin_cpu_supports("avx");
  return have;
}

#endif

#ifndef IMAGING_NUMERICS_INTERNAL_FFT_TABLE_H
#define IMAGING_NUMERICS_INTERNAL_FFT_TABLE_H

// Largest length FFT accepts: twice the entries of its twiddle table.
constexpr int FFT_MAX_LENGTH = 1024;

#endif

#ifndef IMAGING_NUMERICS_FFT_H
#define IMAGING_NUMERICS_FFT_H

// Radix-2 fast Fourier transforms, in two independent families.
//
//   FFT        single precision, in place, on an array of fcomplex; forward
//              (inverse 0) uses the exponent -2 pi i jk/n.  It keeps its
//              twiddles in a process-wide table of 512 entries, rewritten on
//              every call: the function is not reentrant.
//   four1      double precision, one dimension, one-based interleaved array.
//   four2      double precision, two dimensions, one-based matrices.
//   Mat_FFT2   the two-dimensional transform of a Matrix pair, exponent +1;
//   Mat_IFFT2  its inverse, exponent -1, divided by rows*cols.
//
// Lengths must be powers of two (FFT: 1 to 1024; the double family: up to
// 2^29, so that the interleaved arrays of twice the length fit in int).  Any
// other length ends the process through nrerrorVESK, saying whether it is not
// a power of two or too long, as do allocation failures of the work arrays.

#include "imaging/numerics/matrixVESK.h"

// One complex element of FFT's arrays: real part, then imaginary part.
struct fcomplex {
  float re;
  float im;
};

// In place over data[0..n-1].  inverse 0: X[k] = sum_j x[j] exp(-2 pi i jk/n),
// unscaled.  Any other value uses the exponent +2 pi i jk/n; exactly 1 also
// divides every result by n (so inverse 0 then 1 returns the input, while 2
// gives n times the input).
void FFT(fcomplex* data, int n, unsigned char inverse);

// data[1..2nn]: element k (1..nn) has its real part at 2k-1, its imaginary
// part at 2k.  Replaced by sum_j x[j] exp(isign 2 pi i jk/nn), unscaled;
// isign is +1 or -1.
void four1(double* data, int nn, int isign);

// One-based matrices [1..rows][1..cols].  Writes the two-dimensional
// transform with exponent sign isign, unscaled, into re_out and im_out;
// re_in and im_in are not changed.
void four2(double** re_out, double** im_out, double** re_in, double** im_in, int rows, int cols,
           int isign);

// Destination first; the shape is re_in's and the other three must share it.
// X[k1][k2] = sum x[j1][j2] exp(+2 pi i (j1 k1/rows + j2 k2/cols)), unscaled.
void Mat_FFT2(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in);
// The same with exponent -1, every result divided by rows*cols.
void Mat_IFFT2(Matrix* re_out, Matrix* im_out, Matrix* re_in, Matrix* im_in);

#endif

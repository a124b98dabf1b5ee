#ifndef IMAGING_MATCHING_MARKOV_SMOOTHING_H
#define IMAGING_MATCHING_MARKOV_SMOOTHING_H

// Markov-random-field smoothing of a displacement field U toward an observed
// field D0: U is changed in place, D0 is only read.  D0, U (and var, the
// weights, the step field) share their dimensions; one of another size ends
// the process with a message (status 1).
//
// The neighbours of voxel v are the voxels w != v of the cube of half-width
// r around it that lie inside the grid, visited with dz, then dy, then dx
// running from -r to r; n_v is their number.  With e(v) = U(v) - D0(v):
//   S_c(v) = sum (U_c(v) - U_c(w)),  Q(v) = sum |U(v) - U(w)|^2,
//   m_c(v) = (sum U_c(w)) / n_v,
// all in single precision.  Voxels are visited with z outermost.
//
// r < 1, or a grid of fewer than two voxels, has no neighbours: a message is
// printed and nothing changes.

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

// At most 30 Jacobi steps on the energy |e|^2 + lambda Q / n_v.  Step t:
// E_t = sum (|e|^2 + Q lambda / n_v); every voxel moves by
//   d_c = (float)((double)(1.0f / f) * g_c),
//   f = 2 + (lambda + lambda) / n_v,  g_c = -(S_c lambda / n_v + e_c),
// all computed from U as it was at the start of the step (f = 0 gives
// d = 0).  After the step "iteration: %d, value %f\n" is printed with t and
// E_t; the run stops when t > 1 and |E_t - E_(t-1)| / E_t < 1e-4.
void Markov_Smoothing(const deformationfield* D0, deformationfield* U, float lambda, int r);

// The same steps with lambda replaced at each voxel by
//   W(v) = lambda * expf(-var(v) / m2 / 9),
// m2 the square of the mean of sqrtf(var) over the voxels whose var is above
// 1e-4.  W is written as raw float32 (x fastest) to "temp.weight" in the
// working directory; when that file cannot be written a warning is printed
// and the smoothing goes on.  No var above 1e-4: a message, U unchanged and
// no file.  In the shrinkplan build a completed file is followed by
// "saved size: %d %d %d\n" with its dimensions, as write_dbox prints there.
void Markov_Smoothing_Weights(const deformationfield* D0, deformationfield* U, float lambda, int r, const dbox* var);

// Gradient descent with an adaptive step on
//   E = sum |U - D0|^2 + lambda sum_c exp(-d_c^2 / (2 var)),  d_c = U_c - m_c.
// Every var at or below 0.005 is first raised to 0.005, in the caller's
// volume.  Each pass computes the energy E_t of the accepted state and the
// step G_c = s * -(2 e_c - (lambda d_c / var) / p_c), p_c = expf(d_c^2 h),
// h = (1.0 / var) / 2.0; the first pass applies it; later passes accept the
// candidate U + G when its energy is below E_(t-1) (s grows by 1 %) and
// otherwise halve s, stopping after a rejection when t > 1 and
// |E_t - E_(t-1)| / E_t < 1e-4, after eleven rejections in a row, or once
// 30 energies are recorded.  Prints nothing.
void Markov_Smoothing_Prior(const deformationfield* D0, deformationfield* U, float lambda, int r, dbox* var);

#endif

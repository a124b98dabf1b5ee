#ifndef IMAGING_FEATURES_WAVELET_H
#define IMAGING_FEATURES_WAVELET_H

// Discrete wavelet transforms over a process-wide Daubechies filter bank.
//
// select_filter(order) installs the extremal-phase filter of that order
// (1 = Haar .. 10, length 2*order) in the bank below; every 1-D step reads the
// bank afresh on each call.  Until a filter is selected the length is 0 and
// the 1-D steps zero their segment.  The 3-D Haar transforms read no tap.
//
// Every transform works in place.  A 1-D segment is the elements
// [start, end) of a signal; a sub-box is six ints x0, x1, y0, y1, z0, z1,
// half-open ranges of a dbox (0 <= x0 <= x1 <= x and so on).  A segment or
// box that is not empty and reaches outside its container ends the process
// with a message naming the routine (status 1); an empty one changes
// nothing.  Band layout of every
// one-level step: along each transformed axis of length m the low-pass half
// comes first (positions 0 .. m/2-1 from the start) and the high-pass half
// follows (m/2 .. 2*(m/2)-1); for an odd m the last position becomes 0.
//
// Multi-level decompositions call a one-level step again on the low-pass
// corner.
//
// The bank is unguarded process-wide state: selecting a filter while a
// transform runs is not supported.
//
// A work buffer that cannot be allocated ends the process with status 1:
// the analysis steps (wt_1d_same, wt_3d_same) print "no mem error, wt_1d()\n",
// every other routine "Error : Could not allocate memory: <routine>" (no
// newline), on standard output.

#include "imaging/volumes/volume.h"

// ---- the filter bank ----------------------------------------------------------

extern int dwt_filter_length;  // L = 2 * order; 0 until a filter is selected
extern float* dwt_h;           // analysis low-pass: dwt_h[k] = c_(L-1-k)
extern float* dwt_g;           // analysis high-pass: dwt_g[L-1-i] = (-1)^i dwt_h[i]
extern float* dwt_hi;          // synthesis low-pass: dwt_hi[i] = dwt_h[L-1-i] = c_i
extern float* dwt_gi;          // synthesis high-pass: dwt_gi[i] = dwt_g[L-1-i]
// Tap positions recorded per order; nothing in the library reads them.
extern int peak_pos_h;
extern int peak_pos_g;

// Installs the filter of `order` (1 .. 10), releasing the bank it replaces.
// Any other order prints "This is an invalid choice...\a\n" on standard
// output and ends the process with status 255.
void select_filter(int order);

// ---- periodic 1-D steps ---------------------------------------------------------

// One analysis level on s[start, end), periodic extension.  With n = end -
// start and h = n/2 the low band goes to [start, start+h) and the high band to
// [start+h, start+2h).  For an even n >= L:
//   low_m  = sum_k c_k * x[(2m + k - 2*floor(L/4)) mod n]
//   high_m = sum_k (-1)^k c_(L-1-k) * x[(2m + k - 2*floor(L/4)) mod n]
// summed in single precision in the order of the analysis taps.  A segment
// shorter than the filter reads its periodic extension modulo n; a segment
// of length 0 or 1 (or no filter selected) is set to 0.
void wt_1d_same(struct signal* s, int start, int end);

// One synthesis level on s[start, end): low band first, high band second,
// each extended periodically modulo its length n/2.  It does not realign the
// phase of wt_1d_same: for an even n >= L the pair returns the segment
// circularly delayed by one sample (L = 2, 6, 10, 14, 18) or by two
// (L = 4, 8, 12, 16, 20).  Length 0 or 1, or no filter: the segment is set to 0.
void iwt_1d_same(struct signal* s, int start, int end);

// ---- separable 3-D periodic steps ------------------------------------------------

// wt_1d_same on every line of the sub-box along x, then along y, then along z.
void wt_3d_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);
// iwt_1d_same on every line of the sub-box along x, then along y, then along z.
void iwt_3d_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);

// ---- 3-D Haar transforms -------------------------------------------------------------

// One level of the orthonormal 3-D Haar transform of the sub-box: along x,
// then y, then z, each pair (even, odd) becomes the sum (low half) and odd
// minus even (high half); the z pass multiplies every value by 0.35355338.
// The band low along all three axes holds the eight-voxel sums * 0.35355338.
void wt_3d_base_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);

// select_filter(2), then wt_3d_base_same (the bank is changed as a side effect).
void wt_3d_base_same_db2(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);

// Inverse of wt_3d_base_same (exact up to rounding for even lengths): along
// z, then y, then x, out[2k] = (low_k - high_k) * 0.70710677 and
// out[2k+1] = (low_k + high_k) * 0.70710677.
void iwt_3d_base_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1);

// One Haar level on the corner region [0, nx) x [0, ny) x [0, nz) that
// computes only the four bands LLL, LLH, HLL and LHL (letters: low or high
// along x, y, z), each equal to the band of wt_3d_base_same on the region;
// with hx = nx/2 etc: LLL at x < hx, y < hy, z < hz; LLH at z in [hz, 2hz);
// HLL at x in [hx, 2hx); LHL at y in [hy, 2hy) (the other two coordinates in
// their low halves).  Every other position holds intermediate values.
void wt_3d_base(dbox* v, int nx, int ny, int nz);

// ---- undecimated steps ---------------------------------------------------------------

// Undecimated Haar-like step with spacing a >= 0: with r = min(i+a, n-1) and
// l = max(i-a, 0) (both kept inside [0, n-1]),
//   low_i  = 0.70710678118655 * (s_i + 0.5 s_r + 0.5 s_l)
//   high_i = 0.70710678118655 * (0.5 s_r - 0.5 s_l)
// in double precision from the values before the step.  s becomes the low
// output; high (at least s->n elements, a message and status 1 otherwise)
// receives the high output.
void wt_1d_same_no_downsampling(struct signal* s, struct signal* high, int a);

// The undecimated step along the three axes: out (at least v's dimensions,
// a message and status 1 otherwise) receives
// sqrt(Hx^2 + Hy^2 + Hz^2) of the high outputs of the step applied to the
// original v along x, y and z; v becomes the separable low-pass (x, then y,
// then z).
void wt_3d_same_no_downsampling(dbox* v, dbox* out, int a);

#endif

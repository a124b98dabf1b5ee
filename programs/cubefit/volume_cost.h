#ifndef PROGRAMS_CUBEFIT_VOLUME_COST_H
#define PROGRAMS_CUBEFIT_VOLUME_COST_H

// Cube-volume cost and its analytic gradient.
//
// The grid has r rows (fastest), c columns and s slices; point (row, column,
// slice) has index row + r * (column + c * slice).  A field is three arrays of
// r*c*s floats, the first, second and third component of every point's
// position.  Every 2 x 2 x 2 block of points (a cube, named by its lowest
// corner) has the eight corner Jacobian determinants J_v; the cube volume is
// their mean.  T holds one prescribed volume per cube, cube m =
// row + (r-1) * (column + (c-1) * slice); T(m) > 0 prescribes the volume,
// anything else (0, negative, NaN) leaves the cube to the folding barrier.
//
// cost = sum over cubes, in cube order, of
//        0.5 * ([T > 0] (S - 8T)^2 + sum over corners with J_v < 0.001 of 100 (J_v - 0.001)^2)
// with S the float sum of the eight J_v.  The running total is a float.
//
// Neither function allocates, prints or keeps state; both assume every array
// has the size the grid gives.

// The cost of the field.  0 when the grid has no cube (an extent below 2).
float VolumeMatchingCost3D(const float* first, const float* second, const float* third,
                           const float* T, int r, int c, int s);

// Adds the partial derivatives of the cost to *g1, *g2, *g3 (one array per
// component, never cleared here).  A cube's contribution to a corner point is
// w dS/dp (w = S - 8T in double, the product in double) when T > 0, then the
// barrier terms of its corners below the threshold (in double), rounded to
// float.  For every slice of cubes, each point of its two point planes adds
// up in float, in cube order, what the cubes of that slice containing it
// contribute, and that sum is added to the point's element once.  (The
// vectorised paths leave unwritten an element to which only -0.0 would be
// added, which changes nothing unless the caller left a signalling NaN there.)
void VolumeMatchingGrads3D(const float* first, const float* second, const float* third,
                           const float* T, int r, int c, int s,
                           float** g1, float** g2, float** g3);

// The descent's passes.  Neither is part of the cost's interface above; both
// give the bits of the steps they stand for.
//
// VolumeMatchingFreshGrads3D writes the gradient into g1, g2, g3 whatever
// they held: the bits that VolumeMatchingGrads3D adds to arrays of +0.0,
// every element written.  With t1, t2, t3 (all three or none), it also forms
// the trial field t = field - step * gradient (the product, then the
// difference, in float) for every point, each as soon as its gradient is
// complete.
//
// VolumeMatchingTrialCost3D forms the same trial field from the field and g1,
// g2, g3 and returns VolumeMatchingCost3D of it; each row of t is formed just
// before the cost first reads it.
//
// form_trial_field forms it alone, for n points.
void VolumeMatchingFreshGrads3D(const float* first, const float* second, const float* third,
                                const float* T, int r, int c, int s, float* g1, float* g2, float* g3,
                                float step, float* t1, float* t2, float* t3);
float VolumeMatchingTrialCost3D(const float* first, const float* second, const float* third,
                                const float* g1, const float* g2, const float* g3, float step,
                                float* t1, float* t2, float* t3, const float* T, int r, int c, int s);
void form_trial_field(const float* first, const float* second, const float* third, const float* g1,
                      const float* g2, const float* g3, float step, float* t1, float* t2, float* t3,
                      long long n);

// The reference implementations, written for clarity: the cost one cube at a
// time, the gradient one point at a time.  The functions above give the same
// bits (a NaN cost is always the default quiet NaN); they work on runs of
// cubes along a row so that the per-cube arithmetic runs in vector lanes.
float VolumeMatchingCost3D_plain(const float* first, const float* second, const float* third,
                                 const float* T, int r, int c, int s);
void VolumeMatchingGrads3D_plain(const float* first, const float* second, const float* third,
                                 const float* T, int r, int c, int s,
                                 float** g1, float** g2, float** g3);

// The row kernels for the baseline instruction set, for AVX2 and for AVX-512
// (F, DQ, VL, BW).  The AVX2 and AVX-512 ones may only be called when
// volume_cost_have_avx2() or volume_cost_have_avx512() is true.
float VolumeMatchingCost3D_rows(const float* first, const float* second, const float* third,
                                const float* T, int r, int c, int s);
void VolumeMatchingGrads3D_rows(const float* first, const float* second, const float* third,
                                const float* T, int r, int c, int s,
                                float* g1, float* g2, float* g3);
float VolumeMatchingCost3D_rows_avx2(const float* first, const float* second, const float* third,
                                     const float* T, int r, int c, int s);
void VolumeMatchingGrads3D_rows_avx2(const float* first, const float* second, const float* third,
                                     const float* T, int r, int c, int s,
                                     float* g1, float* g2, float* g3);
float VolumeMatchingCost3D_rows_avx512(const float* first, const float* second, const float* third,
                                       const float* T, int r, int c, int s);
void VolumeMatchingGrads3D_rows_avx512(const float* first, const float* second, const float* third,
                                       const float* T, int r, int c, int s,
                                       float* g1, float* g2, float* g3);
float VolumeMatchingTrialCost3D_rows(const float* first, const float* second, const float* third,
                                     const float* g1, const float* g2, const float* g3, float step,
                                     float* t1, float* t2, float* t3, const float* T, int r, int c, int s);
float VolumeMatchingTrialCost3D_rows_avx2(const float* first, const float* second, const float* third,
                                          const float* g1, const float* g2, const float* g3, float step,
                                          float* t1, float* t2, float* t3, const float* T, int r, int c,
                                          int s);
float VolumeMatchingTrialCost3D_rows_avx512(const float* first, const float* second, const float* third,
                                            const float* g1, const float* g2, const float* g3, float step,
                                            float* t1, float* t2, float* t3, const float* T, int r, int c,
                                            int s);
void VolumeMatchingFreshGrads3D_rows(const float* first, const float* second, const float* third,
                                     const float* T, int r, int c, int s, float* g1, float* g2, float* g3,
                                     float step, float* t1, float* t2, float* t3);
void VolumeMatchingFreshGrads3D_rows_avx2(const float* first, const float* second, const float* third,
                                          const float* T, int r, int c, int s, float* g1, float* g2,
                                          float* g3, float step, float* t1, float* t2, float* t3);
void VolumeMatchingFreshGrads3D_rows_avx512(const float* first, const float* second, const float* third,
                                            const float* T, int r, int c, int s, float* g1, float* g2,
                                            float* g3, float step, float* t1, float* t2, float* t3);
bool volume_cost_have_avx2();
bool volume_cost_have_avx512();

// Which implementation VolumeMatchingCost3D and VolumeMatchingGrads3D use.
// The automatic choice takes the widest row kernels the processor can run;
// all choices give the same bits.
enum VolumeCostKernel {
  VOLUME_COST_AUTOMATIC,
  VOLUME_COST_PLAIN,
  VOLUME_COST_ROWS,
  VOLUME_COST_ROWS_AVX2,    // falls back to VOLUME_COST_ROWS without AVX2
  VOLUME_COST_ROWS_AVX512,  // falls back to VOLUME_COST_ROWS_AVX2 without AVX-512
};
void set_volume_cost_kernel(VolumeCostKernel kernel);

#endif

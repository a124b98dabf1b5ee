/*
 * Routes the cube-volume cost, its gradient and the descent's two fused passes to one
 * implementation per call. kernel_in_use picks it from the kernel set with set_volume_cost_kernel
 * and from the processor's features. The reference versions are built here from the per-cube
 * helpers, and the plain fused passes are composed from them and form_trial_field. The only shared
 * state is the selected kernel and the two cached processor checks.
 */
#include "programs/cubefit/volume_cost.h"

#include <cstring>
#include <initializer_list>

#include "programs/cubefit/volume_cost_cube.h"

using cubefit_detail::index_t;

float VolumeMatchingCost3D_plain(const float* first, const float* second, const float* third,
                                 const float* T, int r, int c, int s) {
  float total = 0.0f;
  if (r < 2 || c < 2 || s < 2) return total;
  const float* const p[3] = {first, second, third};
  const index_t sc = r, ss = static_cast<index_t>(r) * c;
  // m counts cubes in cube order, matching T's layout, because the loops run rows fastest over
  // r-1, c-1, s-1 cubes; base is the point index of the cube's lowest corner.
  index_t m = 0;
  for (int sl = 0; sl + 1 < s; ++sl)
    for (int col = 0; col + 1 < c; ++col)
      for (int row = 0; row + 1 < r; ++row, ++m) {
        const index_t base = row + col * sc + sl * ss;
        // Each cube's term is added to the float total in double, so the running sum is rounded to
        // float after every cube.
        total = cubefit_detail::add_to_total(total, cubefit_detail::cube_term(p, T, m, base, sc, ss));
      }
  return cubefit_detail::returned_cost(total);
}

// Slice of cubes by slice of cubes, every point of the slice's two point
// planes gathers what the (up to four) cubes of that slice containing it
// contribute, each rounded to float and added up in float in cube order, and
// the sum is added to the point's element once.  A point of an inner plane is
// so updated twice per call: by the slice of cubes below it, then by the one
// above.
void VolumeMatchingGrads3D_plain(const float* first, const float* second, const float* third,
                                 const float* T, int r, int c, int s,
                                 float** g1, float** g2, float** g3) {
  if (r < 2 || c < 2 || s < 2) return;
  const float* const p[3] = {first, second, third};
  float* const g[3] = {*g1, *g2, *g3};
  const index_t sc = r, ss = static_cast<index_t>(r) * c;
  for (int sl = 0; sl + 1 < s; ++sl)
    for (int si = 0; si < 2; ++si)
      for (int C = 0; C < c; ++C)
        for (int R = 0; R < r; ++R) {
          // Starting from -0.0, the additive identity, a point that no cube of this slice touches
          // adds nothing, not even changing the sign of a zero already stored.
          float A[3] = {-0.0f, -0.0f, -0.0f};
          // Descending ci and ri visit the up to four cubes containing the point in cube order:
          // for point (R, C) the cube at column C-1 before the one at C, and within each, row R-1
          // before R.
          for (int ci = 1; ci >= 0; --ci) {
            const int col = C - ci;
            // A cube's lowest corner needs room for its upper corner, so column c-1 and row r-1
            // start no cube; points on the grid's edges get fewer contributions.
            if (col < 0 || col + 1 >= c) continue;
            for (int ri = 1; ri >= 0; --ri) {
              const int row = R - ri;
              if (row < 0 || row + 1 >= r) continue;
              const index_t m = row + static_cast<index_t>(r - 1) * (col + static_cast<index_t>(c - 1) * sl);
              double contrib[8][3];
              // Each cube's eight contributions are recomputed for every point it touches, so
              // every cube is evaluated eight times per call.
              cubefit_detail::cube_contributions(p, T, m, row + col * sc + sl * ss, sc, ss, contrib);
              // k is the point's corner index within the cube, its offset (ri, ci, si) from the
              // lowest corner with rows fastest; e.g. ri=1, ci=0, si=1 gives corner 5.
              const int k = ri + 2 * ci + 4 * si;
              for (int comp = 0; comp < 3; ++comp) A[comp] = A[comp] + static_cast<float>(contrib[k][comp]);
            }
          }
          const index_t at = R + C * sc + (sl + si) * ss;
          for (int comp = 0; comp < 3; ++comp) g[comp][at] = g[comp][at] + A[comp];
        }
}

bool volume_cost_have_avx2() {
  // The processor is queried once, on the first call; later calls return the stored answer.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool volume_cost_have_avx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  return have;
}

namespace {

// Read on every dispatch, so a new choice applies from the next call on.
VolumeCostKernel selected_kernel = VOLUME_COST_AUTOMATIC;

VolumeCostKernel kernel_in_use() {
  if (selected_kernel == VOLUME_COST_PLAIN) return VOLUME_COST_PLAIN;
  if (selected_kernel == VOLUME_COST_ROWS) return VOLUME_COST_ROWS;
  // AUTOMATIC, ROWS_AVX512 or any other value takes AVX-512 when all four extensions are present,
  // otherwise AVX2 when present, else the baseline rows; e.g. ROWS_AVX512 on an AVX2-only
  // processor runs ROWS_AVX2.
  if (selected_kernel != VOLUME_COST_ROWS_AVX2 && volume_cost_have_avx512())
    return VOLUME_COST_ROWS_AVX512;
  return volume_cost_have_avx2() ? VOLUME_COST_ROWS_AVX2 : VOLUME_COST_ROWS;
}

}  // namespace

void set_volume_cost_kernel(VolumeCostKernel kernel) { selected_kernel = kernel; }

float VolumeMatchingCost3D(const float* first, const float* second, const float* third,
                           const float* T, int r, int c, int s) {
  switch (kernel_in_use()) {
    case VOLUME_COST_PLAIN:
      return VolumeMatchingCost3D_plain(first, second, third, T, r, c, s);
    case VOLUME_COST_ROWS_AVX2:
      return VolumeMatchingCost3D_rows_avx2(first, second, third, T, r, c, s);
    case VOLUME_COST_ROWS_AVX512:
      return VolumeMatchingCost3D_rows_avx512(first, second, third, T, r, c, s);
    default:
      return VolumeMatchingCost3D_rows(first, second, third, T, r, c, s);
  }
}

void VolumeMatchingGrads3D(const float* first, const float* second, const float* third,
                           const float* T, int r, int c, int s,
                           float** g1, float** g2, float** g3) {
  switch (kernel_in_use()) {
    case VOLUME_COST_PLAIN:
      VolumeMatchingGrads3D_plain(first, second, third, T, r, c, s, g1, g2, g3);
      break;
    case VOLUME_COST_ROWS_AVX2:
      VolumeMatchingGrads3D_rows_avx2(first, second, third, T, r, c, s, *g1, *g2, *g3);
      break;
    case VOLUME_COST_ROWS_AVX512:
      VolumeMatchingGrads3D_rows_avx512(first, second, third, T, r, c, s, *g1, *g2, *g3);
      break;
    default:
      VolumeMatchingGrads3D_rows(first, second, third, T, r, c, s, *g1, *g2, *g3);
      break;
  }
}

void form_trial_field(const float* first, const float* second, const float* third, const float* g1,
                      const float* g2, const float* g3, float step, float* t1, float* t2, float* t3,
                      long long n) {
  const float* const p[3] = {first, second, third};
  const float* const g[3] = {g1, g2, g3};
  float* const t[3] = {t1, t2, t3};
  for (int k = 0; k < 3; ++k)
    for (long long i = 0; i < n; ++i) t[k][i] = p[k][i] - step * g[k][i];
}

namespace {

long long point_count(int r, int c, int s) {
  // Any extent of 0 or less gives 0, so the memset below clears nothing; the product is formed in
  // long long, e.g. 256 * 256 * 198 = 12976128.
  return r > 0 && c > 0 && s > 0 ? static_cast<long long>(r) * c * s : 0;
}

}  // namespace

void VolumeMatchingFreshGrads3D(const float* first, const float* second, const float* third,
                                const float* T, int r, int c, int s, float* g1, float* g2, float* g3,
                                float step, float* t1, float* t2, float* t3) {
  switch (kernel_in_use()) {
    case VOLUME_COST_PLAIN: {
      const std::size_t bytes = static_cast<std::size_t>(point_count(r, c, s)) * sizeof(float);
      // All-zero bytes are +0.0, so the result is what VolumeMatchingGrads3D adds to arrays of
      // +0.0, whatever they held.
      for (float* g : {g1, g2, g3}) std::memset(g, 0, bytes);
      VolumeMatchingGrads3D_plain(first, second, third, T, r, c, s, &g1, &g2, &g3);
      // Only t1 is tested because the trial arrays come all three or none; here the trial field is
      // formed after the whole gradient.
      if (t1 != nullptr) form_trial_field(first, second, third, g1, g2, g3, step, t1, t2, t3, point_count(r, c, s));
      break;
    }
    case VOLUME_COST_ROWS_AVX2:
      VolumeMatchingFreshGrads3D_rows_avx2(first, second, third, T, r, c, s, g1, g2, g3, step, t1, t2, t3);
      break;
    case VOLUME_COST_ROWS_AVX512:
      VolumeMatchingFreshGrads3D_rows_avx512(first, second, third, T, r, c, s, g1, g2, g3, step, t1, t2, t3);
      break;
    default:
      VolumeMatchingFreshGrads3D_rows(first, second, third, T, r, c, s, g1, g2, g3, step, t1, t2, t3);
      break;
  }
}

float VolumeMatchingTrialCost3D(const float* first, const float* second, const float* third,
                                const float* g1, const float* g2, const float* g3, float step,
                                float* t1, float* t2, float* t3, const float* T, int r, int c, int s) {
  switch (kernel_in_use()) {
    case VOLUME_COST_PLAIN:
      // The whole trial field is formed before its cost is computed, so t1, t2 and t3 must each
      // hold r*c*s points.
      form_trial_field(first, second, third, g1, g2, g3, step, t1, t2, t3, point_count(r, c, s));
      return VolumeMatchingCost3D_plain(t1, t2, t3, T, r, c, s);
    case VOLUME_COST_ROWS_AVX2:
      return VolumeMatchingTrialCost3D_rows_avx2(first, second, third, g1, g2, g3, step, t1, t2, t3, T, r, c, s);
    case VOLUME_COST_ROWS_AVX512:
      return VolumeMatchingTrialCost3D_rows_avx512(first, second, third, g1, g2, g3, step, t1, t2, t3, T, r, c,
                                                   s);
    default:
      return VolumeMatchingTrialCost3D_rows(first, second, third, g1, g2, g3, step, t1, t2, t3, T, r, c, s);
  }
}

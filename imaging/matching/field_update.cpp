/*
 * Pulls model points of a deformation field toward target positions. Each point's residual between
 * its target and its current deformed position sets a width, and the residual is spread over a
 * cube around the point with Gaussian weights. A small pull toward the neighbour mean is added at
 * each voxel of that cube. The two batch routines accumulate these updates into a cleared work
 * field, smooth it twice and add it to u, one of them blended with two affine fits. The
 * single-point routine writes into u directly.
 */
#include "imaging/matching/field_update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "imaging/fields/affine_fit.h"
#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/field_smoothing.h"
#include "imaging/fields/internal/grid_steps.h"
#include "imaging/fields/internal/zero_3x3.h"
#include "imaging/matching/internal/affine_terms.h"
#include "imaging/matching/internal/field_grid_check.h"
#include "imaging/matching/internal/point_list_check.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// The 26 neighbour offsets of the 3 x 3 x 3 hood, in the hood's order.
struct NeighbourOffsets {
  int dx[26], dy[26], dz[26];
};

// Skips hood item 0 and copies items 1..26, so the hood must hold at least 27 items.
NeighbourOffsets neighbour_offsets(const points* hood) {
  NeighbourOffsets h;
  for (int o = 0; o < 26; ++o) {
    h.dx[o] = hood->items[o + 1].x;
    h.dy[o] = hood->items[o + 1].y;
    h.dz[o] = hood->items[o + 1].z;
  }
  return h;
}

// The mean of u over the neighbours of (i, j, k) inside the grid, summed in
// the hood's order; (0, 0, 0) when there is none.
inline Fvector3d neighbour_mean(const deformationfield* u, const NeighbourOffsets& h, int i, int j, int k) {
  // Interior voxels skip the bounds test because every offset is within ±1.
  const bool interior = i > 0 && j > 0 && k > 0 && i < u->x - 1 && j < u->y - 1 && k < u->z - 1;
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  int n = 0;
  for (int o = 0; o < 26; ++o) {
    const int ii = i + h.dx[o], jj = j + h.dy[o], kk = k + h.dz[o];
    if (!interior && !grid_steps::inside(ii, jj, kk, u->x, u->y, u->z)) continue;
    const Fvector3d& w = u->data[kk][jj][ii];
    sx += w.x;
    sy += w.y;
    sz += w.z;
    ++n;
  }
  // Guards against dividing by zero when no neighbour lies inside the grid.
  if (n == 0) return Fvector3d{0.0f, 0.0f, 0.0f};
  const float fn = static_cast<float>(n);
  return Fvector3d{sx / fn, sy / fn, sz / fn};
}

// W = floor(|r| + 0.5), saturated at the int maximum for a finite residual
// whose width is beyond int (its cube covers the grid either way); false
// when a component of r is not finite.
bool residual_width(fpoint r, int* W) {
  // A non-finite residual makes its caller skip the point.
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return false;
  const float length = distance_3d_f(r, fpoint{0.0f, 0.0f, 0.0f});
  // Example: r = (3, 4, 0) has length 5, so W = floor(5.5) = 5; r = (0.2, 0, 0) gives W = 0, which
  // callers raise to 1.
  if (!checked_floor_int(static_cast<double>(length) + 0.5, W)) *W = std::numeric_limits<int>::max();
  return true;
}

enum class Falloff { kCityBlock, kSimilarity };

// The local update of the model point m with residual r and width W >= 1:
// means read from u, updates added into dst (u itself or a work field).
// table: scratch for the Gaussian weights by city-block distance, reserved by
// the caller for the grid's largest distance.
void local_update(const deformationfield* u, deformationfield* dst, const NeighbourOffsets& h, point m, fpoint r, int W,
                  float step, Falloff falloff, std::vector<float>* table) {
  // Offsets are clipped to the grid: m.x = 2, W = 5 and u->x = 10 give l from −2 to 5.
  const int l0 = std::max(-W, -m.x), l1 = std::min(W, u->x - 1 - m.x);
  const int k0 = std::max(-W, -m.y), k1 = std::min(W, u->y - 1 - m.y);
  const int j0 = std::max(-W, -m.z), j1 = std::min(W, u->z - 1 - m.z);
  const float sigma = static_cast<float>(W);
  if (falloff == Falloff::kCityBlock) {
    // The largest city-block distance within the clipped cube, and so the largest table index used
    // below.
    const int reach = std::max(-l0, l1) + std::max(-k0, k1) + std::max(-j0, j1);
    // Stays within the capacity that weight_table reserves, since reach never exceeds (x − 1) + (y
    // − 1) + (z − 1).
    table->resize(static_cast<std::size_t>(reach) + 1);
    // The weight for city-block distance s is the Gaussian of s / 3 with sigma W.
    for (int s = 0; s <= reach; ++s) (*table)[s] = Gaussian_1d(static_cast<float>(s) / 3.0f, sigma);
  }
  for (int j = j0; j <= j1; ++j)
    for (int k = k0; k <= k1; ++k)
      for (int l = l0; l <= l1; ++l) {
        const int x = m.x + l, y = m.y + k, z = m.z + j;
        // The similarity falloff needs no table, which is why the single-point update passes
        // nullptr.
        const float g = falloff == Falloff::kCityBlock ? (*table)[std::abs(l) + std::abs(k) + std::abs(j)]
                                                       : Gaussian_Similarity(l, k, j, sigma);
        // Means are read from u; when dst is u, voxels already updated in this call feed later
        // means.
        const Fvector3d mean = neighbour_mean(u, h, x, y, z);
        const Fvector3d uv = u->data[z][y][x];
        // 0.05 of the gap to the neighbour mean pulls each voxel toward its neighbours.
        const float tx = static_cast<float>(0.05 * static_cast<double>(mean.x - uv.x));
        const float ty = static_cast<float>(0.05 * static_cast<double>(mean.y - uv.y));
        const float tz = static_cast<float>(0.05 * static_cast<double>(mean.z - uv.z));
        Fvector3d& out = dst->data[z][y][x];
        // step scales both the residual term and the smoothing term.
        out.x += step * (r.x * g + tx);
        out.y += step * (r.y * g + ty);
        out.z += step * (r.z * g + tz);
      }
}

// Extra targets are allowed and ignored.
void require_targets(const char* function, int targets, int model_points) {
  if (targets < model_points)
    fatal_exit(1, stdout, "%s: %d targets for %d model points\n", function, targets, model_points);
}

std::vector<float> weight_table(const deformationfield* u) {
  std::vector<float> t;
  t.reserve(static_cast<std::size_t>(u->x) + u->y + u->z);
  return t;
}

// Returns 0 for an empty field; NaN lengths never replace the best.
float largest_length(const deformationfield* f) {
  float best = 0.0f;
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int i = 0; i < f->x; ++i) {
        const Fvector3d& v = f->data[k][j][i];
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (len > best) best = len;
      }
  return best;
}

fpoint as_fpoint(point p) { return fpoint{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; }

fpoint difference(fpoint a, fpoint b) { return fpoint{a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

void update_deformationfield_modelptsdfm(deformationfield* u, const points* P, const fpoints* d, float step,
                                         deformationfield* work) {
  require_targets("update_deformationfield_modelptsdfm", d->n, P->n);
  require_field_grid("update_deformationfield_modelptsdfm", "work field", work->x, work->y, work->z, u);
  require_points_in_field("update_deformationfield_modelptsdfm", "model point", P, P->n, u);
  // Clearing leaves only this call's updates to add to u.
  clear_deformationfield(work);
  std::printf("generating hood\n");
  // The hood is used only for its neighbour offsets.
  points* hood = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  std::printf("hood generated\n");
  const NeighbourOffsets h = neighbour_offsets(hood);
  std::vector<float> table = weight_table(u);

  for (int i = 0; i < P->n; ++i) {
#ifdef IMAGING_SHRINKPLAN_BUILD
    std::printf("%d, %d\n", i, d->n);
#endif
    const point m = P->items[i];
    const fpoint cur = get_deformation_point(u, m);
    // The goal is m + d[i], so d holds displacements from the grid position, not from the current
    // deformed position.
    const fpoint goal{static_cast<float>(m.x) + d->items[i].x, static_cast<float>(m.y) + d->items[i].y,
                      static_cast<float>(m.z) + d->items[i].z};
    // Example: m.x = 10, d.x = 3 and a deformed x of 12 give r.x = 1.
    const fpoint r = difference(goal, cur);
    int W;
    if (!residual_width(r, &W)) continue;
    if (W > 10) std::printf("W = %d\n", W);
    if (W < 1) W = 1;
    // u is unchanged during this loop, so every point's means come from the same field whatever
    // the order.
    local_update(u, work, h, m, r, W, step, Falloff::kCityBlock, &table);
  }

  // The accumulated update is smoothed twice before it reaches u.
  Smooth_DeformationField(work, 0.5f);
  Smooth_DeformationField(work, 0.5f);
  std::printf("max_up = %f\n", static_cast<double>(largest_length(work)));

  // Adds the smoothed update into u voxel by voxel.
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        Fvector3d& v = u->data[k][j][i];
        const Fvector3d& w = work->data[k][j][i];
        v.x += w.x;
        v.y += w.y;
        v.z += w.z;
      }
  free_points(hood);
}

float update_deformationfield_allpoint_combined(deformationfield* u, const points* P, const fpoints* target,
                                                const fpoints* P3, const fpoints* P4, float sigma, float a, float b,
                                                float c, deformationfield* work) {
  require_targets("update_deformationfield_allpoint_combined", target->n, P->n);
  require_field_grid("update_deformationfield_allpoint_combined", "work field", work->x, work->y, work->z, u);
  require_points_in_field("update_deformationfield_allpoint_combined", "model point", P, P->n, u);
  // The two affine fits below need a point to fit and a target for each.
  if (P->n < 1) fatal_exit(1, stdout, "update_deformationfield_allpoint_combined: no model points to fit\n");
  // P4 must supply a target for every point of P3.
  if (P3->n < 1) fatal_exit(1, stdout, "update_deformationfield_allpoint_combined: no points in P3 to fit\n");
  if (P4->n < P3->n)
    fatal_exit(1, stdout, "update_deformationfield_allpoint_combined: %d points in P4 for %d points in P3\n", P4->n,
               P3->n);
  int width = 0;  // printed only; 0 when 2 sigma has no int value
  // width is only printed, never used for the update.
  if (!checked_floor_int(static_cast<double>(2 * sigma) + 0.5, &width)) width = 0;
  std::printf("W = %d, sigma = %f\n", width, static_cast<double>(sigma));
  clear_deformationfield(work);
  points* hood = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  const NeighbourOffsets h = neighbour_offsets(hood);
  std::vector<float> table = weight_table(u);

  // cur holds the deformed positions of the model points and src their grid positions.
  fpoints* cur = new_fpoints(P->n);
  fpoints* src = new_fpoints(P->n);
  for (int i = 0; i < P->n; ++i) {
    cur->items[i] = get_deformation_point(u, P->items[i]);
    src->items[i] = as_fpoint(P->items[i]);
  }

  Matrix* A1 = new_zero_3x3();
  Matrix* A2 = new_zero_3x3();
  fpoint t1{0.0f, 0.0f, 0.0f}, t2{0.0f, 0.0f, 0.0f};
  std::printf("calculating affine transformation\n");
  // Fits the affine map that best takes the grid positions to the deformed ones.
  affine_alignment(src, cur, A1, &t1);
  Mat_Print(A1);
  // The second fit maps P3 onto P4.
  affine_alignment(P3, P4, A2, &t2);
  Mat_Print(A2);
  std::printf("calcualting affine transformation end\n");

  for (int i = 0; i < P->n; ++i) {
    // Here the target is an absolute position, unlike the displacement d of
    // update_deformationfield_modelptsdfm.
    const fpoint r = difference(target->items[i], cur->items[i]);
    int W;
    if (!residual_width(r, &W)) continue;
    if (W < 1) W = 1;
    // a serves as the step of the local updates.
    local_update(u, work, h, P->items[i], r, W, a, Falloff::kCityBlock, &table);
  }

  Smooth_DeformationField(work, 0.5f);
  Smooth_DeformationField(work, 0.5f);
  // Measured after smoothing and before blending, so it ignores the affine terms.
  const float e = largest_length(work);

  // Example: b = 0.2 and c = 0.1 give keep = 0.7.
  const float keep = 1 - b - c;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        Fvector3d& v = u->data[k][j][i];
        const Fvector3d& w = work->data[k][j][i];
        // The voxel's current deformed position.
        const fpoint p{static_cast<float>(i) + v.x, static_cast<float>(j) + v.y, static_cast<float>(k) + v.z};
        blend_sum s;
        blend_add(&s, keep, fpoint{w.x, w.y, w.z});
        // The first fit is applied to the grid position, and each affine term is taken relative to
        // p.
        if (b != 0.0f) blend_add(&s, b, affine_image_offset(A1, t1, i, j, k, p));
        // The second fit is applied to the deformed position itself; a zero weight skips its
        // computation.
        if (c != 0.0f) blend_add(&s, c, affine_image_offset(A2, t2, p.x, p.y, p.z, p));
        blend_apply(&v, s);
      }

  FreeMatrix(A1);
  FreeMatrix(A2);
  free_fpoints(cur);
  free_fpoints(src);
  free_points(hood);
  // Returns the largest smoothed update length.
  return e;
}

void update_deformationfield(deformationfield* u, const points* P, int i, point T, float step) {
  // Checked before P->items[i] is read.
  if (i < 0 || i >= P->n) fatal_exit(1, stdout, "update_deformationfield: point %d of a list of %d\n", i, P->n);
  // Only P[i] is read.
  require_point_in_field("update_deformationfield", "model point", i, P->items[i], u);
  points* hood = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  const NeighbourOffsets h = neighbour_offsets(hood);
  const point m = P->items[i];
  // T is an absolute target position.
  const fpoint r = difference(as_fpoint(T), get_deformation_point(u, m));
  int W;
  if (residual_width(r, &W)) {
    if (W < 1) W = 1;
    // Writes straight into u, so later voxels in the cube see earlier updates in their neighbour
    // means.
    local_update(u, u, h, m, r, W, step, Falloff::kSimilarity, nullptr);
  }
  free_points(hood);
}

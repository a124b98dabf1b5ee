/*
 * Computes, for each driving point, a per-axis finite-difference force from a matching energy,
 * along with the favbox dissimilarities that energy is built on. fast_matching_FAVBox_df first
 * validates the points and the neighbour table and builds one weighted hood. It then evaluates
 * each axis at a shift of +delta and -delta. Each evaluation sums interpolated_dissimilarity over
 * the hood (hood_cost_at) and adds a neighbour-distance term (neighbour_cost_at) computed from a
 * snapshot of the displaced positions. The public AV_similarity entry points run their checks once
 * and then share the unchecked helpers.
 */
#include "imaging/matching/matching_forces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/features/internal/favbox_vectors.h"
#include "imaging/matching/internal/grid_position.h"
#include "imaging/matching/internal/similarity_measures.h"
#include "imaging/matching/internal/vector_layout.h"
#include "support/fatal.h"
#include "imaging/volumes/weights.h"

namespace {

// Pulls a hood voxel back onto the grid edge: m.x = 1 with o.x = -3 gives -2, which becomes 0, so
// border points reuse their edge voxels instead of losing offsets.
int clamp_index(std::int64_t v, int size) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, size - 1)); }

// Clamps a sampling position into [0, size - 1], so a shifted hood near the border is sampled at
// the edge rather than refused.
float clamp_coordinate(float v, int size) {
  const float hi = static_cast<float>(size - 1);
  if (v < 0.0f) return 0.0f;
  if (v > hi) return hi;
  return v;  // NaN stays NaN and is refused as a position later
}

fpoint clamp_position(fpoint p, const deformationfield* u) {
  return fpoint{clamp_coordinate(p.x, u->x), clamp_coordinate(p.y, u->y), clamp_coordinate(p.z, u->z)};
}

// The hood and its weights: for c <= 10 the cube of half-width c / 2; above
// it an 11^3 sample of the cube of half-width about c / 2, whose weights are
// scaled by the volume (1 / k)^3 that each sample stands for.
struct force_hood {
  points* offsets;
  std::vector<float> weights;
};

// Sigma is c / 4 in both branches. For c = 20: sigma = 5, k = 0.5, the 10-sized hood is scaled by
// 0.5, and each weight is multiplied by 2^3 = 8, the volume each sample stands for.
force_hood make_force_hood(int c) {
  force_hood h;
  const float sigma = static_cast<float>(c / 2.0 / 2.0);
  double volume = 1.0;
  if (c <= 10) {
    h.offsets = generate_hood_byIncreasingRadius(c, 1, 1, 1);
  } else {
    const float k = static_cast<float>(10.0 / c);
    h.offsets = generate_hood_byIncreasingRadius(10, k, k, k);
    const double spacing = 1.0 / k;
    volume = spacing * spacing * spacing;
  }
  h.weights.resize(h.offsets->n);
  for (int j = 0; j < h.offsets->n; ++j)
    h.weights[j] = static_cast<float>(weight_sum2one(h.offsets->items[j], sigma) * volume);
  return h;
}

// The dissimilarity of A at a and B at b, both inside their boxes, over B's
// D elements (at most A's D).  A voxel without its vector is refused under
// `function`.
float dissimilarity(const char* function, const favbox* A, point a, const favbox* B, point b, const float* w) {
  // Both vectors are fetched at B's length, so a voxel that lacks its vector ends the process
  // here, before anything is summed.
  const float* va = favbox_vector_at(function, A, a, B->D);
  const float* vb = favbox_vector_at(function, B, b, B->D);
  float sum = 0.0f;
  for (int i = 0; i < B->D; ++i)
    sum = static_cast<float>(sum + std::fabs(static_cast<double>(vb[i] - va[i])) * w[i] / 255.0);
  const float d = B->D > 0 ? sum / static_cast<float>(B->D) : 0.0f;
  const int dI = B->img[b.z][b.y][b.x] - A->img[a.z][a.y][a.x];
  const int dG = B->grd[b.z][b.y][b.x] - A->grd[a.z][a.y][a.x];
  return static_cast<float>(0.8 * d + 0.1 * std::abs(dI) / 255.0 + 0.1 * std::abs(dG) / 255.0);
}

// AV_similarity_FAVBox_inter, B's D being at most A's.
float interpolated_dissimilarity(const char* function, const favbox* A, point a, const float* w, fpoint pos,
                                 const favbox* B, int* valid) {
  *valid = 0;
  point f;
  // Fails for NaN or out-of-int positions; *valid stays 0 and the result is 0.
  if (!floor_to_point(pos.x, pos.y, pos.z, &f)) return 0.0f;
  if (!inside_favbox(A, a) || A->flag[a.z][a.y][a.x] == 0) return 0.0f;
  const float fx = pos.x - static_cast<float>(f.x);
  const float fy = pos.y - static_cast<float>(f.y);
  const float fz = pos.z - static_cast<float>(f.z);
  float root[8];
  // Bits 0, 1 and 2 of k choose the +1 corner along x, y and z, matching the weight products
  // below.
  for (int k = 0; k < 8; ++k) {
    const std::int64_t x = static_cast<std::int64_t>(f.x) + (k & 1);
    const std::int64_t y = static_cast<std::int64_t>(f.y) + ((k >> 1) & 1);
    const std::int64_t z = static_cast<std::int64_t>(f.z) + ((k >> 2) & 1);
    if (!inside_favbox(B, x, y, z) || B->flag[z][y][x] == 0) return 0.0f;  // later corners are not evaluated
    const point corner{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)};
    const float d = dissimilarity(function, A, a, B, corner, w);
    // Blending fourth roots rather than raw values. Example: fx = 0.25 with fy = fz = 0 gives 0.75
    // * root[0] + 0.25 * root[1].
    root[k] = std::sqrt(std::sqrt(d));
  }
  *valid = 1;
  const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
  const float r = gx * gy * gz * root[0] + fx * gy * gz * root[1] + gx * fy * gz * root[2] + fx * fy * gz * root[3] +
                  gx * gy * fz * root[4] + fx * gy * fz * root[5] + gx * fy * fz * root[6] + fx * fy * fz * root[7];
  return r > 1.0f ? 1.0f : r;
}

struct hood_cost {
  float cost = 0.0f;    // weighted sum of the usable dissimilarities
  float weight = 0.0f;  // sum of the usable weights
};

hood_cost hood_cost_at(const favbox* S, const favbox* M, const float* w, const deformationfield* u, point m,
                       fpoint here, fpoint shift, const force_hood& h) {
  hood_cost r;
  for (int j = 0; j < h.offsets->n; ++j) {
    const point& o = h.offsets->items[j];
    // q is the hood voxel of M, clamped onto u's grid. Because M shares that grid, the flag check
    // on M's side only rejects unflagged voxels.
    const point q{clamp_index(static_cast<std::int64_t>(m.x) + o.x, u->x),
                  clamp_index(static_cast<std::int64_t>(m.y) + o.y, u->y),
                  clamp_index(static_cast<std::int64_t>(m.z) + o.z, u->z)};
    // m + u(m) + o_j + shift, in that order.
    const fpoint x = clamp_position(fpoint{here.x + static_cast<float>(o.x) + shift.x,
                                           here.y + static_cast<float>(o.y) + shift.y,
                                           here.z + static_cast<float>(o.z) + shift.z},
                                    u);
    int valid;
    // M plays A and S plays B here, so S's D must not exceed M's; the caller checks this.
    const float d = interpolated_dissimilarity("fast_matching_FAVBox_df", M, q, w, x, S, &valid);
    if (valid == 1) {
      r.cost += h.weights[j] * d;
      r.weight += h.weights[j];
    }
  }
  return r;
}

// Mean squared relative change of the distances from `at` to the unmoved
// neighbours of point i; neighbours at rest distance 0 are skipped.
float neighbour_cost_at(const all_npts* nbrs, int i, const std::vector<fpoint>& cur, fpoint at) {
  const n_pts& list = nbrs->n_pts[i];
  float sum = 0.0f;
  int count = 0;
  // Entry 0 of each list is not counted. Example: rest 2 and current 2.2 give e = 0.1, which adds
  // 0.01.
  for (int k = 1; k < list.Num; ++k) {
    const float rest = list.dist[k];
    if (rest == 0.0f) continue;
    const float e = (distance_3d_f(cur[list.index[k]], at) - rest) / rest;
    sum += e * e;
    ++count;
  }
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

// Every driving point lies in u's grid (its displacement is read), and the
// neighbour table lists every driving point with indices into P.
void require_driving_points(const char* function, const points* P, const all_npts* nbrs, const deformationfield* u) {
  // Runs before any displacement or neighbour index is read, so the loops below can index u->data
  // and cur directly.
  for (int k = 0; k < P->n; ++k) {
    const point& p = P->items[k];
    if (!inside_field(u, p))
      fatal_exit(1, stdout, "%s: driving point %d (%d, %d, %d) outside the field of %d x %d x %d\n", function, k, p.x,
                 p.y, p.z, u->x, u->y, u->z);
  }
  if (P->n > 0 && nbrs->Num < P->n)
    fatal_exit(1, stdout, "%s: a neighbour table of %d points for %d driving points\n", function, nbrs->Num, P->n);
  for (int i = 0; i < P->n; ++i) {
    const n_pts& list = nbrs->n_pts[i];
    for (int k = 1; k < list.Num; ++k)
      if (list.index[k] < 0 || list.index[k] >= P->n)
        fatal_exit(1, stdout, "%s: neighbour %d of driving point %d is point %d of a list of %d\n", function, k, i,
                   list.index[k], P->n);
  }
}

}  // namespace

float AV_similarity_FAVBox(const favbox* A, point a, const favbox* B, point b, const float* w) {
  require_voxels("AV_similarity_FAVBox", A, a, B, b);
  require_length_fits("AV_similarity_FAVBox", B->D, A);
  return dissimilarity("AV_similarity_FAVBox", A, a, B, b, w);
}

float AV_similarity_FAVBox_prechecked(const char* function, const favbox* A, point a, const favbox* B, point b,
                                      const float* w) {
  return dissimilarity(function, A, a, B, b, w);
}

float AV_similarity_FAVBox_inter(const favbox* A, point a, const float* w, fpoint pos, const favbox* B, int* valid) {
  require_length_fits("AV_similarity_FAVBox_inter", B->D, A);
  return interpolated_dissimilarity("AV_similarity_FAVBox_inter", A, a, w, pos, B, valid);
}

void fast_matching_FAVBox_df(fpoint* force, const favbox* S, const favbox* M, const points* P, const all_npts* nbrs,
                             const float* w, const deformationfield* u, float delta, float lambda, int c) {
  require_driving_points("fast_matching_FAVBox_df", P, nbrs, u);
  require_length_fits("fast_matching_FAVBox_df", S->D, M);
  force_hood h = make_force_hood(c);
  // Every displaced position is taken before any force is computed, so each point's neighbour cost
  // uses unmoved neighbours. A negative count yields an empty vector.
  std::vector<fpoint> cur(P->n > 0 ? P->n : 0);
  for (int k = 0; k < P->n; ++k) {
    const point& p = P->items[k];
    const Fvector3d& v = u->data[p.z][p.y][p.x];
    cur[k] = fpoint{static_cast<float>(p.x) + v.x, static_cast<float>(p.y) + v.y, static_cast<float>(p.z) + v.z};
  }
  if (!(delta > 0.0f)) {
    std::printf("delta should be positive, now new delta is %f\n", 1.0);
    delta = 1.0f;
  }

  // force[i] is written for every i in [0, P->n), so force must hold that many entries.
  for (int i = 0; i < P->n; ++i) {
    const point m = P->items[i];
    const fpoint here = cur[i];  // m + u(m)
    float component[3];
    for (int axis = 0; axis < 3; ++axis) {
      component[axis] = 0.0f;
      float energy[2];
      bool usable = true;
      for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? delta : -delta;
        const fpoint shift{axis == 0 ? s : 0.0f, axis == 1 ? s : 0.0f, axis == 2 ? s : 0.0f};
        // Both shifts reuse the same hood and the same clamped voxels q; only the sampling
        // position moves.
        const hood_cost hc = hood_cost_at(S, M, w, u, m, here, shift, h);
        // At least half a unit of usable hood weight is needed on each side; otherwise the axis is
        // left at 0 and the -delta side is never evaluated.
        if (!(hc.weight > 0.5f)) {
          usable = false;
          break;
        }
        const float nc = neighbour_cost_at(nbrs, i, cur, clamp_position(fpoint{here.x + shift.x, here.y + shift.y, here.z + shift.z}, u));
        energy[side] = lambda * nc + (1.0f - lambda) * hc.cost;
      }
      // Example: delta = 1, E(+1) = 0.3 and E(-1) = 0.1 give 0.2. The difference is divided by
      // delta, not 2 * delta.
      if (usable) component[axis] = (energy[0] - energy[1]) / delta;
    }
    force[i] = fpoint{component[0], component[1], component[2]};
  }
  // The hood offsets are allocated in make_force_hood and released once every point is done.
  free_points(h.offsets);
}

/*
 * Finds, for each flagged subject point, the model point it matches best, and turns the matches
 * into per-model-point displacements. new_index_map first maps each voxel of uM's grid to the
 * model point there. The main search then walks sampled search offsets from each subject point's
 * mapped position, scores each candidate by its hood, and adds the winning residual to that model
 * point's disp entry. A last pass averages each entry over its matches and clamps it to maxdisp.
 * ShiftByGuassianWeight shares the process-wide Gaussian table with its callers, built on its
 * first call and reused after.
 */
#include "imaging/matching/subject_model_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/matching/internal/field_grid_check.h"
#include "imaging/matching/internal/grid_position.h"
#include "imaging/matching/internal/similarity_measures.h"
#include "imaging/matching/internal/vector_layout.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

// Row i holds exp(-j^2 / (2 i^2)) for j = 0 .. 49; row 0 stays all zero.
float GuassianAtLevelSigma[20][50];
// Nonzero until the table has been built; ShiftByGuassianWeight clears it on its first call.
int regist_CompGuassianOnce = 1;

namespace {

// Index of the model point at each voxel of uM's grid, -1 where there is
// none; a later point at the same voxel replaces an earlier one.
struct index_map {
  int X, Y, Z;
  int* index;
  // Row-major with x fastest: on a 10 x 20 grid, (x 3, y 2, z 1) lands at (1 * 20 + 2) * 10 + 3 =
  // 223, in 64 bits so large grids do not overflow int.
  std::int64_t slot(point p) const { return (static_cast<std::int64_t>(p.z) * Y + p.y) * X + p.x; }
  int at(point p) const { return index[slot(p)]; }
};

index_map new_index_map(const deformationfield* uM, const points* P) {
  const char* name = "get_corresponding_points_from_subject_to_model";
  index_map map{uM->x, uM->y, uM->z, nullptr};
  std::int64_t voxels;
  if (!checked_volume(map.X, map.Y, map.Z, &voxels)) no_mem_exit(name);
  map.index = static_cast<int*>(checked_calloc(voxels, sizeof(int), name));
  // calloc's zeros would read as model point 0, so every slot is set to -1 (no point) before any
  // point is stored.
  std::fill(map.index, map.index + voxels, -1);
  for (int k = 0; k < P->n; ++k) {
    const point& p = P->items[k];
    // Points outside uM's grid are left out, so they are never chosen; the later of two points on
    // one voxel wins.
    if (inside_field(uM, p)) map.index[map.slot(p)] = k;
  }
  return map;
}

}  // namespace

void get_corresponding_points_from_subject_to_model(const deformationfield* uM, const deformationfield* uS,
                                                    const favbox* M, const favbox* S, const points* P,
                                                    const points* Q, const points* hood, float sigma,
                                                    const struct signal* w, const points* search, float maxdisp,
                                                    fpoints* disp, float thr, int mode) {
  static const char* const function = "get_corresponding_points_from_subject_to_model";
  // disp is indexed by model point, so it must hold at least P->n entries before any residual is
  // added.
  if (disp->n < P->n)
    fatal_exit(1, stdout, "get_corresponding_points_from_subject_to_model: disp holds %d entries for %d model points\n",
               disp->n, P->n);
  // uM is read over M's grid (the candidates and their hoods) and uS at
  // every subject point inside S; mode 0 compares M's groups with S's.
  require_field_covers(function, "uM", uM, "model", M->X, M->Y, M->Z);
  require_field_covers(function, "uS", uS, "subject", S->X, S->Y, S->Z);
  if (mode == 0) require_groups_fit(function, M, S);
  index_map map = new_index_map(uM, P);
  // Matches per model point, used to average the summed residuals at the end.
  int* count = static_cast<int*>(checked_calloc(P->n, sizeof(int), function));

  // The share of the residual that each hood offset follows: a Gaussian of
  // its city-block length / 3.
  std::vector<float> follow(hood->n > 0 ? hood->n : 0);
  for (int j = 0; j < hood->n; ++j) {
    const point& o = hood->items[j];
    // The city-block length is summed in 64 bits; offset (1, -2, 0) gives 3, so its weight is the
    // Gaussian at 1.
    std::int64_t city = std::llabs(o.x) + std::llabs(o.y) + std::llabs(o.z);
    follow[j] = Gaussian_1d(static_cast<float>(city) / 3.0f, sigma);
  }

  // Sampling keeps the search near 1000 offsets: 2500 offsets give stride 2, and fewer than 2000
  // give 1.
  const std::int64_t stride = std::max(1, search->n / 1000);
  const int progress_step = std::max(1, Q->n / 10);
  for (int i = 0; i < Q->n; ++i) {
    if (i % progress_step == 0)
      std::printf("%4.0f%% completed (finding correspondences from subject to model)\n",
                  static_cast<double>(static_cast<float>(i) / static_cast<float>(Q->n) * 100));
    const point D = Q->items[i];
    // Only flagged subject points inside S are matched; the others leave disp unchanged.
    if (!inside_favbox(S, D) || !flagged(S, D)) continue;
    const Fvector3d& vS = uS->data[D.z][D.y][D.x];

    float best = 0.0f;  // only a score above 0 replaces it
    fpoint best_r{0, 0, 0};
    int best_L = -1;
    for (std::int64_t k = 0; k < search->n; k += stride) {
      const point& o = search->items[k];
      point K;
      // Adding 0.5 before flooring rounds each coordinate to the nearest voxel, halves upward: 4.5
      // goes to 5 and -0.5 to 0.
      if (!floor_to_point(static_cast<float>(static_cast<std::int64_t>(D.x) + o.x) + vS.x + 0.5f,
                          static_cast<float>(static_cast<std::int64_t>(D.y) + o.y) + vS.y + 0.5f,
                          static_cast<float>(static_cast<std::int64_t>(D.z) + o.z) + vS.z + 0.5f, &K) ||
          !inside_favbox(M, K))
        continue;
      const int L = map.at(K);
      if (L < 0) continue;
      if (M->edge[K.z][K.y][K.x] != S->edge[D.z][D.y][D.x] || !flagged(M, K) ||
          M->tissue[K.z][K.y][K.x] != S->tissue[D.z][D.y][D.x])
        continue;
      // The negated comparison also rejects a NaN score, which never compares above thr.
      if (!(av_similarity_switch_prechecked(function, M, K, S, D, w, mode) > thr)) continue;

      const Fvector3d& uK = uM->data[K.z][K.y][K.x];
      // r is what the subject point D lies beyond K's current mapped position K + uM(K).
      const fpoint r{static_cast<float>(D.x) - (static_cast<float>(K.x) + uK.x),
                     static_cast<float>(D.y) - (static_cast<float>(K.y) + uK.y),
                     static_cast<float>(D.z) - (static_cast<float>(K.z) + uK.z)};
      float sum = 0.0f;
      int counted = 0;
      for (int j = 0; j < hood->n; ++j) {
        point N, T;
        if (!offset_point(K, hood->items[j], &N) || !inside_favbox(M, N)) continue;
        const Fvector3d& uN = uM->data[N.z][N.y][N.x];
        const float g = follow[j];
        // Each hood voxel follows the residual in part: an offset with weight 0.5 moves by half of
        // r before its target in S is read.
        if (!floor_to_point(static_cast<float>(N.x) + uN.x + r.x * g + 0.5f,
                            static_cast<float>(N.y) + uN.y + r.y * g + 0.5f,
                            static_cast<float>(N.z) + uN.z + r.z * g + 0.5f, &T) ||
            !inside_favbox(S, T))
          continue;
        if (!flagged(S, T) || !flagged(M, N)) continue;
        sum += av_similarity_switch_prechecked(function, M, N, S, T, w, mode);
        ++counted;
      }
      // A candidate with no usable hood pair scores 0 and so can never become best.
      const float score = counted > 0 ? sum / static_cast<float>(counted) : 0.0f;
      // Strictly greater, so on a tie the earlier sampled offset keeps the match.
      if (score > best) {
        best = score;
        best_r = r;
        best_L = L;
      }
    }
    if (best > 0.4f) {
      fpoint& d = disp->items[best_L];
      d.x += best_r.x;
      d.y += best_r.y;
      d.z += best_r.z;
      ++count[best_L];
    }
  }
  std::printf("correspondence found\n");

  int matched = 0;
  // Model points without a match keep their disp entry as passed in.
  for (int k = 0; k < P->n; ++k) {
    if (count[k] < 1) continue;
    fpoint& d = disp->items[k];
    const float c = static_cast<float>(count[k]);
    d = fpoint{d.x / c, d.y / c, d.z / c};
    ++matched;
    const float len = distance_3d_f(fpoint{0, 0, 0}, d);
    // Example: d = (3, 4, 0) has length 5; with maxdisp 2 it becomes (1.2, 1.6, 0), the same
    // direction.
    if (len > maxdisp) d = fpoint{d.x / len * maxdisp, d.y / len * maxdisp, d.z / len * maxdisp};
  }
  std::printf("total model points matched is %d\n", matched);
  std::free(count);
  std::free(map.index);
}

void ShiftByGuassianWeight(fpoint p, fpoint* out, fpoint shift, float distance, float sigma) {
  // The table is built once; later calls only read it.
  if (regist_CompGuassianOnce != 0) {
    regist_CompGuassianOnce = 0;
    for (int j = 0; j < 50; ++j) GuassianAtLevelSigma[0][j] = 0.0f;
    for (int i = 1; i < 20; ++i)
      for (int j = 0; j < 50; ++j)
        GuassianAtLevelSigma[i][j] = static_cast<float>(std::exp(-static_cast<double>(j * j) / (2.0 * i * i)));
  }
  float g;
  // Indices truncate toward zero, so anything above -1 reads row or column 0.
  if (sigma < 20 && distance < 50 && sigma > -1 && distance > -1) {
    g = GuassianAtLevelSigma[static_cast<int>(sigma)][static_cast<int>(distance)];
  } else {
    // Outside the table the weight is computed directly, with a printed warning for each such
    // call.
    g = Gaussian_1d(distance, sigma);
    std::printf("\n\n\n\nWatch here!!!\n\n\n");
  }
  *out = fpoint{p.x + shift.x * g, p.y + shift.y * g, p.z + shift.z * g};
}

// Gives each hood offset's position relative to the centre after both are displaced by u, so a
// field that is constant over the hood returns the plain offsets.
void calculating_hoodfield(point c, const points* hood, const deformationfield* u, fpoints* out) {
  if (out->n < hood->n)
    fatal_exit(1, stdout, "calculating_hoodfield: out holds %d entries for %d hood offsets\n", out->n, hood->n);
  if (!inside_field(u, c))
    fatal_exit(1, stdout, "calculating_hoodfield: centre (%d, %d, %d) outside the field of %d x %d x %d\n", c.x, c.y,
               c.z, u->x, u->y, u->z);
  const Fvector3d& uc = u->data[c.z][c.y][c.x];
  for (int j = 0; j < hood->n; ++j) {
    const point& o = hood->items[j];
    point q;
    // Offsets whose voxel falls outside u's grid keep their undisplaced value.
    fpoint r{static_cast<float>(o.x), static_cast<float>(o.y), static_cast<float>(o.z)};
    if (offset_point(c, o, &q) && inside_field(u, q)) {
      const Fvector3d& uq = u->data[q.z][q.y][q.x];
      r = fpoint{r.x + uq.x - uc.x, r.y + uq.y - uc.y, r.z + uq.z - uc.z};
    }
    out->items[j] = r;
  }
}

/*
 * Searches for subject voxels that correspond to model points under a deformation field, or, in
 * one routine, for model voxels that correspond to a subject voxel. Each model-to-subject search
 * validates its inputs, rounds m + u(m) to a start voxel and walks the search offsets from there.
 * Candidates are filtered by labels, flags and a point-similarity threshold, then scored by hood
 * consistency. The choice struct keeps the running best candidate and reports it. The map-based
 * variant first fills a volume of similarities and examines its highest peaks through
 * find_maxposition_dbox; the list variant instead returns a score for every offset.
 */
#include "imaging/matching/correspondence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/matching/internal/field_grid_check.h"
#include "imaging/matching/internal/grid_position.h"
#include "imaging/matching/internal/similarity_measures.h"
#include "imaging/matching/internal/vector_layout.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// floor(m + u(m) + 0.5) per axis, in single precision.
bool start_position(const deformationfield* u, point m, point* s0) {
  // The field is read at m unchecked; callers first confirm through require_search_inputs that m
  // lies inside u.
  const Fvector3d& v = u->data[m.z][m.y][m.x];
  // Adding 0.5 before floor rounds to the nearest voxel: m.x = 4 and v.x = 1.6 give floor(6.1) =
  // 6.
  return floor_to_point(static_cast<float>(m.x) + v.x + 0.5f, static_cast<float>(m.y) + v.y + 0.5f,
                        static_cast<float>(m.z) + v.z + 0.5f, s0);
}

// The voxel that hood voxel q (inside u's grid) reaches when it follows the
// share v of the shift d: floor(q + u(q) + d * v + 0.5) per axis.
bool hood_target(const deformationfield* u, point q, point d, float v, point* t) {
  // Safe to read only because callers have tested q against M and M's grid lies within u.
  const Fvector3d& f = u->data[q.z][q.y][q.x];
  // Example: q.x = 2, f.x = 0.3, d.x = 4 and v = 0.5 give floor(2 + 0.3 + 2 + 0.5) = floor(4.8) =
  // 4.
  return floor_to_point(static_cast<float>(q.x) + f.x + static_cast<float>(d.x) * v + 0.5f,
                        static_cast<float>(q.y) + f.y + static_cast<float>(d.y) * v + 0.5f,
                        static_cast<float>(q.z) + f.z + static_cast<float>(d.z) * v + 0.5f, t);
}

// Mean of score(q, t) over the hood voxels q = centre + o_j inside M whose
// targets t lie inside S; 0 when none is counted.
template <class Score>
float hood_consistency(const deformationfield* u, const favbox* M, const favbox* S, point centre, const points* hood,
                       const float* values, point d, Score score) {
  float sum = 0.0f;
  int count = 0;
  // values must hold at least hood->n entries, one share per hood offset.
  for (int j = 0; j < hood->n; ++j) {
    point q, t;
    // Offsets that overflow or leave M are skipped before u is read at q.
    if (!offset_point(centre, hood->items[j], &q) || !inside_favbox(M, q)) continue;
    // The target must be representable and inside S before score reads S at t.
    if (!hood_target(u, q, d, values[j], &t) || !inside_favbox(S, t)) continue;
    sum += score(q, t);
    ++count;
  }
  // Example: two counted scores of 0.9 and 0.7 give 0.8.
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

point difference(point a, point b) { return point{a.x - b.x, a.y - b.y, a.z - b.z}; }

// Both voxels must already be inside their boxes; the comparison is symmetric, so the argument
// order does not matter.
bool same_labels(const favbox* M, point m, const favbox* S, point c) {
  return S->edge[c.z][c.y][c.x] == M->edge[m.z][m.y][m.x] && S->tissue[c.z][c.y][c.x] == M->tissue[m.z][m.y][m.x];
}

// Candidate s0 + o when it lies inside S.
bool candidate_in(const favbox* S, point s0, point o, point* c) { return offset_point(s0, o, c) && inside_favbox(S, *c); }

// Running choice of a search: strictly better consistencies replace it.
// It starts at the fallback position with nothing found.
struct choice {
  // Left unset here; every caller assigns it before the first offer.
  point at;
  // Starting at 0 means a consistency of 0 or less is never accepted.
  float best = 0.0f;
  int found = 0;
  bool offer(point c, float consistency) {
    // The negated test also rejects NaN, and rejects ties, so an equal consistency keeps the
    // earlier candidate.
    if (!(consistency > best)) return false;
    at = c;
    best = consistency;
    found = 1;
    return true;
  }
  point report(int* found_out, float* best_out) const {
    *found_out = found;
    *best_out = best;
    return at;
  }
};

// The inputs of a model-to-subject search agree: i names a point of P, u is
// read over M's grid and at the point, and, when the search compares
// vectors, M's groups fit S's vectors.
void require_search_inputs(const char* function, const deformationfield* u, const favbox* M, const favbox* S,
                           const points* P, int i, bool vectors) {
  // Checked before P->items is indexed.
  if (i < 0 || i >= P->n) fatal_exit(1, stdout, "%s: point %d of a list of %d\n", function, i, P->n);
  require_field_covers(function, "u", u, "model", M->X, M->Y, M->Z);
  const point m = P->items[i];
  // Field membership is checked separately from M membership because u is read at m before m is
  // checked in M.
  if (!inside_field(u, m))
    fatal_exit(1, stdout, "%s: model point (%d, %d, %d) outside the field of %d x %d x %d\n", function, m.x, m.y, m.z,
               u->x, u->y, u->z);
  // Groups are compared only for searches whose scores read feature vectors.
  if (vectors) require_groups_fit(function, M, S);
}

// The start of a model-to-subject search for model point m: found and best
// cleared and the choice at s0.  False when s0 is not representable; the
// choice then stays at m.  Otherwise m is read in M, which must hold it.
bool start_search(const char* function, const deformationfield* u, const favbox* M, point m, int* found, float* best,
                  choice* chosen) {
  *found = 0;
  *best = 0.0f;
  // Set before start_position so that m is the reported position when the start fails.
  chosen->at = m;
  if (!start_position(u, m, &chosen->at)) return false;
  // Reached only for a representable start, so an unrepresentable one returns m without m being
  // checked in M.
  require_voxel_in(function, "model", M, m);
  return true;
}

// The largest of |offset| along one axis over the visited entries, as a
// map half-width.
std::int64_t half_width(std::int64_t current, int offset) { return std::max({current, std::int64_t{offset}, -std::int64_t{offset}}); }

}  // namespace

point get_corresponding_point(const deformationfield* u, const favbox* M, const favbox* S, const points* P, int i,
                              const points* hood, const float* values, const struct signal* w,
                              const points* search, int* found, float* best) {
  // Names this routine in every fatal message raised below.
  static const char* const function = "get_corresponding_point";
  require_search_inputs(function, u, M, S, P, i, true);
  const point m = P->items[i];
  choice chosen;
  // Returns m with found and best already cleared.
  if (!start_search(function, u, M, m, found, best, &chosen)) return m;
  const point s0 = chosen.at;
  // An unflagged model point has no search; s0 is returned with found = 0.
  if (!flagged(M, m)) return s0;
  // Integer division: n = 2500 gives stride 2, and n = 999 gives stride 1.
  const std::int64_t stride = std::max(1, search->n / 1000);
  for (std::int64_t k = 0; k < search->n; k += stride) {
    point c;
    // The candidate is tested against S first, because labels and flags are read at c.
    if (!candidate_in(S, s0, search->items[k], &c) || !same_labels(M, m, S, c) || !flagged(S, c)) continue;
    // The cheap point similarity gates the costlier hood scoring.
    if (!(static_cast<double>(av_similarity_showmap_prechecked(function, M, m, S, c, w)) > 0.85)) continue;
    float consistency = hood_consistency(u, M, S, m, hood, values, difference(c, s0),
                                         [&](point q, point t) {
                                           return av_similarity_showmap_prechecked(function, M, q, S, t, w);
                                         });
    // Stops only when the offer is accepted and exceeds 0.85, so later entries are not examined.
    if (chosen.offer(c, consistency) && static_cast<double>(consistency) > 0.85) break;
  }
  return chosen.report(found, best);
}

point get_corresponding_point_heart(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                    int i, const points* hood, const float* values, const struct signal* w,
                                    const points* search, int* found, float* best, float thr, int mode) {
  static const char* const function = "get_corresponding_point_heart";
  // av_similarity_switch compares vectors only in mode 0, so the group check is needed only then.
  require_search_inputs(function, u, M, S, P, i, mode == 0);
  const point m = P->items[i];
  choice chosen;
  if (!start_search(function, u, M, m, found, best, &chosen)) return m;
  const point s0 = chosen.at;
  const int n = search->n;
  // Rounded rather than truncated: n = 2500 gives stride 3 here but 2 in get_corresponding_point,
  // and n = 1499 gives 1.
  const std::int64_t stride = std::max(1, static_cast<int>(std::floor(n / 1000.0 + 0.5)));

  // Half widths are taken over exactly the entries the map loop visits, so every visited offset
  // indexes inside the map; x offsets from −3 to 5 give ex = 5 and width 11.
  std::int64_t ex = 0, ey = 0, ez = 0;
  for (std::int64_t k = 0; k < n; k += stride) {
    const point& o = search->items[k];
    ex = half_width(ex, o.x);
    ey = half_width(ey, o.y);
    ez = half_width(ez, o.z);
  }
  std::int64_t voxels;
  // The widths must fit int for new_dbox, and their product must not overflow; otherwise the
  // process ends through no_mem_exit.
  if (!checked_volume(2 * ex + 1, 2 * ey + 1, 2 * ez + 1, &voxels) || 2 * ex + 1 > INT32_MAX ||
      2 * ey + 1 > INT32_MAX || 2 * ez + 1 > INT32_MAX)
    no_mem_exit(function);
  dbox* map = new_dbox(static_cast<int>(2 * ex + 1), static_cast<int>(2 * ey + 1), static_cast<int>(2 * ez + 1));

  // For an unflagged model point no entry is written, so the peak loop sees only what new_dbox
  // left.
  if (flagged(M, m)) {
    const unsigned char edge = M->edge[m.z][m.y][m.x];
    for (std::int64_t k = 0; k < n; k += stride) {
      const point& o = search->items[k];
      point c;
      if (!candidate_in(S, s0, o, &c)) continue;
      // Only the edge label is compared here, not the tissue label.
      if (S->edge[c.z][c.y][c.x] != edge || !flagged(S, c)) continue;
      // Adding the half widths shifts offsets from [−e, e] to map indices [0, 2e].
      map->data[o.z + ez][o.y + ey][o.x + ex] = av_similarity_switch_prechecked(function, M, m, S, c, w, mode);
    }
  }

  // At most five peaks are examined.
  for (int peak = 0; peak < 5; ++peak) {
    float value;
    const point p = find_maxposition_dbox(map, &value);
    // A value of 0 or less is no peak: it may be a voxel that no candidate set.
    if (!(value > thr) || !(value > 0.0f)) break;
    // Clears the 3x3x3 block around the peak, clipped to the map, so the next search finds a
    // different peak.
    for (int z = std::max(0, p.z - 1); z <= std::min(map->z - 1, p.z + 1); ++z)
      for (int y = std::max(0, p.y - 1); y <= std::min(map->y - 1, p.y + 1); ++y)
        for (int x = std::max(0, p.x - 1); x <= std::min(map->x - 1, p.x + 1); ++x) map->data[z][y][x] = 0.0f;
    // Converts the map index back to a shift from s0.
    const point d{p.x - static_cast<int>(ex), p.y - static_cast<int>(ey), p.z - static_cast<int>(ez)};
    const point c{s0.x + d.x, s0.y + d.y, s0.z + d.z};  // a candidate that entered the map
    float consistency = hood_consistency(u, M, S, m, hood, values, d,
                                         [&](point q, point t) {
                                           return av_similarity_switch_prechecked(function, M, q, S, t, w, mode);
                                         });
    // Stops only when an accepted peak exceeds 0.99.
    if (chosen.offer(c, consistency) && static_cast<double>(consistency) > 0.99) break;
  }
  // The map is freed on every path past its allocation.
  free_dbox(map);
  return chosen.report(found, best);
}

point get_corresponding_point_moment(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                     int i, const points* hood, const float* values, const struct signal* w,
                                     const points* search, int* found, float* best) {
  static const char* const function = "get_corresponding_point_moment";
  require_search_inputs(function, u, M, S, P, i, true);
  const point m = P->items[i];
  choice chosen;
  if (!start_search(function, u, M, m, found, best, &chosen)) return m;
  const point s0 = chosen.at;
  if (!flagged(M, m)) return s0;
  // Every entry is visited with no stride, and there is no label test.
  for (int k = 0; k < search->n; ++k) {
    point c;
    if (!candidate_in(S, s0, search->items[k], &c) || !flagged(S, c)) continue;
    if (!(static_cast<double>(av_similarity_moment_prechecked(function, M, m, S, c, w)) > 0.9)) continue;
    const point d = difference(c, s0);
    float sum = 0.0f, weights = 0.0f;
    for (int j = 0; j < hood->n; ++j) {
      point q, t;
      if (!offset_point(m, hood->items[j], &q) || !inside_favbox(M, q)) continue;
      if (!hood_target(u, q, d, values[j], &t) || !inside_favbox(S, t)) continue;
      // Hood pairs also need both flags set, which the shared hood_consistency does not require.
      if (!flagged(M, q) || !flagged(S, t)) continue;
      // Example: shares 1 and 0.5 with scores 0.8 and 0.6 give (0.8 + 0.3) / 1.5 ≈ 0.733.
      sum += values[j] * av_similarity_moment_prechecked(function, M, q, S, t, w);
      weights += values[j];
    }
    // Skips candidates with no counted hood pair instead of dividing by zero.
    if (weights == 0.0f) continue;
    // There is no early stop; the highest weighted mean over all entries wins.
    chosen.offer(c, sum / weights);
  }
  return chosen.report(found, best);
}

degreepoints* calculate_similarity_tove(const deformationfield* u, const favbox* M, const favbox* S, const points* P,
                                        int i, const points* hood, const float* values, const struct signal* w,
                                        const points* search) {
  static const char* const function = "calculate_similarity_tove";
  require_search_inputs(function, u, M, S, P, i, true);
  const point m = P->items[i];
  point s0;
  // Unlike the other searches, this one keeps going after an unrepresentable start so that it can
  // return the default list.
  const bool started = start_position(u, m, &s0);
  if (started) require_voxel_in(function, "model", M, m);
  const int n = search->n;
  // The caller owns the list, which has one slot per search entry.
  degreepoints* list = new_degreepoints(n);
  for (int k = 0; k < n; ++k) {
    // Defaults mark entries that were never scored; 10.0 lies outside the range of a squared
    // consistency.
    list->items[k] = point{0, 0, 0};
    list->degree[k] = 10.0f;
  }
  // Without a start or a model flag, every entry keeps its default.
  if (!started || !flagged(M, m)) return list;
  for (int k = 0; k < n; ++k) {
    point c;
    if (!candidate_in(S, s0, search->items[k], &c)) continue;
    if (!same_labels(M, m, S, c) || !flagged(S, c)) continue;
    float consistency = hood_consistency(u, M, S, m, hood, values, difference(c, s0),
                                         [&](point q, point t) {
                                           return av_similarity_showmap_prechecked(function, M, q, S, t, w);
                                         });
    // Slot k stays aligned with search entry k, so rejected candidates keep (0, 0, 0).
    list->items[k] = c;
    // Example: a consistency of 0.9 gives 0.81; a consistency of 0 gives 0, unlike the 10.0
    // default.
    list->degree[k] = consistency * consistency;
  }
  return list;
}

point get_corresponding_point_favbox(const deformationfield* u, const favbox* M, const favbox* S, point p,
                                     const points* hood, const float* values, const struct signal* w, int b,
                                     int* found, float* best) {
  static const char* const function = "get_corresponding_point_favbox";
  // No point list is involved here, so only the field and the groups are validated.
  require_field_covers(function, "u", u, "model", M->X, M->Y, M->Z);
  require_groups_fit(function, M, S);
  *found = 0;
  *best = 0.0f;
  choice chosen;
  // p is reported when no model voxel is chosen.
  chosen.at = p;
  // The cube of half-width b around p, limited to M's grid (voxels outside
  // it are never usable).
  auto range = [b](int centre, int size, std::int64_t* lo, std::int64_t* hi) {
    *lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(centre) - b);
    *hi = std::min<std::int64_t>(size - 1, static_cast<std::int64_t>(centre) + b);
  };
  std::int64_t x0, x1, y0, y1, z0, z1;
  // The 64-bit bounds avoid overflow of centre ± b; p.x = 2, b = 5 and X = 100 give 0..7.
  range(p.x, M->X, &x0, &x1);
  range(p.y, M->Y, &y0, &y1);
  range(p.z, M->Z, &z0, &z1);
  // The labels of p are read as soon as the cube meets M.
  if (x0 <= x1 && y0 <= y1 && z0 <= z1) require_voxel_in(function, "subject", S, p);
  // Visits z outermost, so ties keep the first voxel in z, y, x order.
  for (std::int64_t z = z0; z <= z1; ++z)
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        const point c{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)};
        // Compares S's labels at p with M's labels at c.
        if (!same_labels(S, p, M, c)) continue;
        // Mode 0 is used for both this test and the hood scores.
        if (!(static_cast<double>(av_similarity_switch_prechecked(function, M, c, S, p, w, 0)) > 0.85)) continue;
        // The hood is centred on model voxel c with shift p − c, so the hood targets follow u
        // toward p.
        float consistency = hood_consistency(u, M, S, c, hood, values, difference(p, c),
                                             [&](point q, point t) {
                                               return av_similarity_switch_prechecked(function, M, q, S, t, w, 0);
                                             });
        // There is no early stop; the whole cube is scored.
        chosen.offer(c, consistency);
      }
  return chosen.report(found, best);
}

point find_maxposition_dbox(const dbox* d, float* max) {
  point at{0, 0, 0};
  // An empty volume has no voxel to read.
  if (d->x <= 0 || d->y <= 0 || d->z <= 0) {
    *max = 0.0f;
    return at;
  }
  // The running maximum starts at voxel (0, 0, 0), so a positive first voxel that is never
  // exceeded stays the answer.
  float m = d->data[0][0][0];
  for (int z = 0; z < d->z; ++z)
    for (int y = 0; y < d->y; ++y)
      for (int x = 0; x < d->x; ++x) {
        const float v = d->data[z][y][x];
        // Requiring v > 0 means a negative first voxel is reported as the maximum when no voxel is
        // positive, and NaN never wins.
        if (v > 0.0f && v > m) {
          m = v;
          at = point{x, y, z};
        }
      }
  *max = m;
  return at;
}

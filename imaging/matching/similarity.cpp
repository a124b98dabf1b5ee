#include "imaging/matching/similarity.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/features/internal/favbox_vectors.h"
#include "imaging/matching/internal/similarity_measures.h"
#include "imaging/matching/internal/vector_layout.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

void check_weight_count(const favbox* A, const struct signal* w) {
  if (w->n != A->N) fatal_exit(1, stdout, "co->Size!=vb->N in av_similarity()!\n");
}

// Voxel p of A or q of B has no vector: A's groups (which fit both, as the
// caller checked) are about to be read there, so the process ends under
// `function` unless they span no element.
[[gnu::cold, gnu::noinline]] void missing_vector(const char* function, const favbox* A, point p, const favbox* B,
                                                 point q) {
  const std::int64_t read = group_extent(A);
  favbox_vector_at(function, A, p, read);
  favbox_vector_at(function, B, q, read);
}

// The vectors of voxel p of A and q of B, of which A's groups are about to
// be read.
inline void vectors_to_compare(const char* function, const favbox* A, point p, const favbox* B, point q,
                               const float** a, const float** b) {
  *a = A->av[p.z][p.y][p.x];
  *b = B->av[q.z][q.y][q.x];
  if (__builtin_expect(*a == nullptr || *b == nullptr, 0)) missing_vector(function, A, p, B, q);
}

// The vectors a and b a measure reads (of voxel p of A and q of B):
// sum over A's groups of w[l] * vector_similarity of group l, in group order.
float level_weighted_similarity(const favbox* A, const float* a, const float* b, const struct signal* w) {
  float v = 0.0f;
  int start = 0;
  for (int l = 0; l < A->N; ++l) {
    int size = A->sizes[l];
    if (size > 0) v += w->data[l] * vector_similarity(a, b, start, start + size - 1);
    start += size;
  }
  return v;
}

// The product of the tissue, fmap, intensity and gradient agreements when
// the edge classes agree, else 0.
float scalar_term(const favbox* A, point p, const favbox* B, point q) {
  if (A->edge[p.z][p.y][p.x] != B->edge[q.z][q.y][q.x]) return 0.0f;
  int dT = A->tissue[p.z][p.y][p.x] - B->tissue[q.z][q.y][q.x];
  float dF = A->fmap[p.z][p.y][p.x] - B->fmap[q.z][q.y][q.x];
  int dI = A->img[p.z][p.y][p.x] - B->img[q.z][q.y][q.x];
  int dG = A->grd[p.z][p.y][p.x] - B->grd[q.z][q.y][q.x];
  double t = (1.0 - std::abs(dT)) * (1.0 - std::fabs(static_cast<double>(dF))) * (1.0 - std::abs(dI) / 255.0) *
             (1.0 - std::abs(dG) / 255.0);
  return static_cast<float>(t);
}

bool both_flagged(const favbox* A, point p, const favbox* B, point q) {
  return A->flag[p.z][p.y][p.x] != 0 && B->flag[q.z][q.y][q.x] != 0;
}

// Largest of `start` and element e of every flagged vector, for e in [lo, hi).
float flagged_max(const char* function, const favbox* fb, int lo, int hi, float start) {
  float m = start;
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y)
      for (int x = 0; x < fb->X; ++x) {
        if (fb->flag[z][y][x] == 0) continue;
        const float* v = favbox_vector_at(function, fb, x, y, z, hi - lo);
        for (int e = lo; e < hi; ++e)
          if (v[e] > m) m = v[e];
      }
  return m;
}

// Divides element e of every flagged vector by d, for e in [lo, hi).
void divide_flagged(const char* function, favbox* fb, int lo, int hi, float d) {
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y)
      for (int x = 0; x < fb->X; ++x) {
        if (fb->flag[z][y][x] == 0) continue;
        float* v = favbox_vector_at(function, fb, x, y, z, hi - lo);
        for (int e = lo; e < hi; ++e) v[e] /= d;
      }
}

}  // namespace

void normalize_favbox(favbox* fb) {
  static const char* const function = "normalize_favbox";
  // Every group lies inside the vectors: the quarters below stay in [0, D].
  require_groups_fit(function, fb);
  int s = 0;
  for (int l = 0; l < fb->N; ++l) {
    const int S = fb->sizes[l];
    const int q1 = s, q2 = s + S / 4, q3 = s + S / 2, end = s + S;
    const int q4 = s + static_cast<int>(3 * static_cast<std::int64_t>(S) / 4);
    const float m1 = flagged_max(function, fb, q1, q2, 0.0f);
    const float m3 = flagged_max(function, fb, q3, q4, 0.0f);
    // A band whose largest mean is 0 has nothing to scale by.
    if (m1 != 0.0f) divide_flagged(function, fb, q1, q3, m1);
    if (m3 != 0.0f) divide_flagged(function, fb, q3, end, m3);
    s = end;
  }
}

void normalize_favbox_moment(favbox* fb) {
  const int D = fb->D;
  std::vector<float> hi(D > 0 ? D : 0, 0.0f), lo(D > 0 ? D : 0, 100.0f);
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y)
      for (int x = 0; x < fb->X; ++x) {
        if (fb->flag[z][y][x] == 0) continue;
        const float* v = favbox_vector_at("normalize_favbox_moment", fb, x, y, z, D);
        for (int l = 0; l < D; ++l) {
          if (v[l] > hi[l]) hi[l] = v[l];
          if (v[l] < lo[l]) lo[l] = v[l];
        }
      }
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y)
      for (int x = 0; x < fb->X; ++x) {
        if (fb->flag[z][y][x] == 0) continue;
        float* v = favbox_vector_at("normalize_favbox_moment", fb, x, y, z, D);
        for (int l = 0; l < D; ++l) v[l] = hi[l] == lo[l] ? 0.0f : (v[l] - lo[l]) / (hi[l] - lo[l]);
      }
}

float vector_similarity(const float* a, const float* b, int start, int end) {
  if (end < start) return 0.0f;
  float sum = 0.0f;
  for (int i = start; i <= end; ++i) sum += std::fabs(a[i] - b[i]);
  std::int64_t count = static_cast<std::int64_t>(end) - start + 1;
  return 1.0f - sum / static_cast<float>(count);
}

namespace {

// The measures, refusing under the name `function`.  With `check` they
// make the voxel and group checks themselves; without it the caller has
// made them at entry.  A missing vector is refused on every call.
float switch_measure(const char* function, bool check, const favbox* A, point p, const favbox* B, point q,
                     const struct signal* w, int mode) {
  if (check) require_voxels(function, A, p, B, q);
  if (!both_flagged(A, p, B, q)) return 0.0f;
  float t = scalar_term(A, p, B, q);
  if (mode != 0) return t;
  check_weight_count(A, w);
  if (check) require_groups_fit(function, A, B);
  const float *a, *b;
  vectors_to_compare(function, A, p, B, q, &a, &b);
  return level_weighted_similarity(A, a, b, w) * t;
}

float showmap_measure(const char* function, bool check, const favbox* A, point p, const favbox* B, point q,
                      const struct signal* w) {
  if (check) require_voxels(function, A, p, B, q);
  int dI = A->img[p.z][p.y][p.x] - B->img[q.z][q.y][q.x];
  int dG = A->grd[p.z][p.y][p.x] - B->grd[q.z][q.y][q.x];
  float t = static_cast<float>(((1.0 - std::abs(dI) / 255.0) + (1.0 - std::abs(dG) / 255.0)) / 2.0);
  check_weight_count(A, w);
  float v = 0.0f;
  if (both_flagged(A, p, B, q)) {
    if (check) require_groups_fit(function, A, B);
    const float *a, *b;
    vectors_to_compare(function, A, p, B, q, &a, &b);
    v = level_weighted_similarity(A, a, b, w);
  }
  return static_cast<float>(0.4 * t + 0.6 * v);
}

float moment_measure(const char* function, bool check, const favbox* A, point p, const favbox* B, point q,
                     const struct signal* w) {
  if (check) require_voxels(function, A, p, B, q);
  check_weight_count(A, w);
  if (check) require_groups_fit(function, A, B);
  const float *a, *b;
  vectors_to_compare(function, A, p, B, q, &a, &b);
  float result = 0.0f;
  int start = 0;
  for (int l = 0; l < A->N; ++l) {
    const int size = A->sizes[l];
    if (size > 0) {
      float sum = 0.0f;
      for (int j = start; j < start + size; ++j) sum += 1.0f - std::fabs(a[j] - b[j]);
      result += sum / static_cast<float>(size) * w->data[l];
    }
    start += size;
  }
  return result;
}

}  // namespace

float av_similarity(const favbox* A, point p, const favbox* B, point q, const struct signal* w) {
  return switch_measure("av_similarity", true, A, p, B, q, w, 0);
}

float av_similarity_switch(const favbox* A, point p, const favbox* B, point q, const struct signal* w, int mode) {
  return switch_measure("av_similarity_switch", true, A, p, B, q, w, mode);
}

float av_similarity_showmap(const favbox* A, point p, const favbox* B, point q, const struct signal* w) {
  return showmap_measure("av_similarity_showmap", true, A, p, B, q, w);
}

float av_similarity_moment(const favbox* A, point p, const favbox* B, point q, const struct signal* w) {
  return moment_measure("av_similarity_moment", true, A, p, B, q, w);
}

float av_similarity_switch_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                      const struct signal* w, int mode) {
  return switch_measure(function, false, A, p, B, q, w, mode);
}

float av_similarity_showmap_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                       const struct signal* w) {
  return showmap_measure(function, false, A, p, B, q, w);
}

float av_similarity_moment_prechecked(const char* function, const favbox* A, point p, const favbox* B, point q,
                                      const struct signal* w) {
  return moment_measure(function, false, A, p, B, q, w);
}

float norm_similarity(float m1, float s1, float m2, float s2) {
  if (s1 == 0.0f || s2 == 0.0f) return 1.0f - std::fabs(m1 - m2);
  const float lo = std::fmin(m1 - 3 * s1, m2 - 3 * s2);
  const float hi = std::fmax(m1 + 3 * s1, m2 + 3 * s2);
  int K;
  if (!checked_floor_int(0.5f + (hi - lo) * 10, &K)) K = 0;  // NaN or unbounded range: nothing to integrate
  // The single-precision square root of 6.28318.
  const double root = static_cast<double>(static_cast<float>(std::sqrt(6.28318)));
  auto density = [root](float x, float m, float s) {
    double d = static_cast<double>(x) - m;
    return static_cast<float>(std::exp(-0.5 * d * d / (static_cast<double>(s) * s)) / root / s);
  };
  float sum = 0.0f;
  for (int i = 0; i < K; ++i) {
    float x = static_cast<float>(lo + i / 10.0);
    float p1 = density(x, m1, s1);
    float p2 = density(x, m2, s2);
    sum = static_cast<float>(0.1 * std::fmin(p1, p2) + sum);
  }
  return sum;
}

/*
 * Finds the ellipsoid (three radii, three angles) whose two-group t value at a fixed centre voxel
 * is largest. Every score goes through t_of, which builds a fresh mask, scores it and frees it, so
 * each search iteration costs twelve probe masks plus one candidate mask. search keeps its working
 * point in q and mirrors every accepted point into the caller's result array. optimize first
 * scores a 16-mask orientation bank to choose the starting angles, then runs search. The three
 * exported functions wrap these two and copy the parameters out.
 */
#include "imaging/statistics/ellipsoid_search.h"

#include <cmath>
#include <cstdlib>

#include "imaging/statistics/ellipsoid_t.h"

namespace {

constexpr int kParameters = 6;  // rx, ry, rz, a1, a2, a3
constexpr int kIterations = 100;

// The two volume groups and the mask centre, passed unchanged to every t evaluation of one search.
struct Groups {
  dbox** G1;
  int na;
  dbox** G2;
  int nb;
  int cx, cy, cz;
};

// Builds and releases a whole mask per call, so nothing is cached between evaluations, not even
// for a point scored before.
float t_of(const Groups& g, const float* q) {
  bbox* mask = Generate_Eppipsoid_Neighborhood(q[0], q[1], q[2], q[3], q[4], q[5]);
  const float t = Calculate_TValues_Of_Images(g.G1, g.na, g.G2, g.nb, mask, g.cx, g.cy, g.cz);
  free_bbox(mask);
  return t;
}

// Parameters 0..2 are radii, kept in 1..20; parameters 3..5 are angles, kept in -89..89. For
// example, a radius of 25 becomes 20.
float clamp_parameter(int p, float v) {
  const float low = p < 3 ? 1.0f : -89.0f;
  const float high = p < 3 ? 20.0f : 89.0f;
  if (v > high) return high;
  if (v < low) return low;
  return v;
}

// The search, with its result in `result`.
float search(const Groups& g, const float* start, float* result) {
  float q[kParameters];
  for (int p = 0; p < kParameters; ++p) q[p] = result[p] = start[p];
  // Probe distances only: they decide the direction of a move, while the move itself is a fixed 1
  // or 3 (see the candidate loop).
  float radius_step = 2.0f, angle_step = 3.0f;
  // t0 is always the score of q: q only ever takes an accepted candidate,
  // whose score is already known.
  float t0 = t_of(g, q);
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    // The negated comparison also catches a NaN score, which then returns 0 like a score of 1e-5
    // or less.
    if (!(std::fabs(static_cast<double>(t0)) > 1e-5)) return 0.0f;

    float up[kParameters], down[kParameters];
    for (int p = 0; p < kParameters; ++p) {
      const float step = p < 3 ? radius_step : angle_step;
      float probe[kParameters];
      for (int r = 0; r < kParameters; ++r) probe[r] = q[r];
      probe[p] = q[p] + step;
      up[p] = t_of(g, probe);
      probe[p] = q[p] - step;
      down[p] = t_of(g, probe);
    }

    float candidate[kParameters];
    for (int p = 0; p < kParameters; ++p) {
      candidate[p] = q[p];
      // A parameter stays put when q beats both probes or when the probes differ by 1e-4 or less.
      // With t0 = 3, up = 3.5 and down = 2.9, a radius moves up by 1.
      if (!(t0 > up[p] && t0 > down[p]) && std::fabs(static_cast<double>(up[p]) - down[p]) > 1e-4) {
        const float move = p < 3 ? 1.0f : 3.0f;
        if (up[p] > down[p])
          candidate[p] = q[p] + move;
        else if (down[p] > up[p])
          candidate[p] = q[p] - move;
      }
      // Clamps unmoved parameters too, so a start outside the ranges is pulled inside on the first
      // candidate.
      candidate[p] = clamp_parameter(p, candidate[p]);
    }

    const float t1 = t_of(g, candidate);
    // The comparison is strict: a candidate with an equal score is accepted. On rejection, q stays
    // and the probe steps shrink, for example 2 to 1.6.
    if (t0 > t1) {
      radius_step = static_cast<float>(radius_step * 0.8);
      angle_step = static_cast<float>(angle_step * 0.8);
      continue;
    }
    bool unchanged = true;
    // result always equals q here, so an unchanged candidate means the search has stopped moving.
    for (int p = 0; p < kParameters; ++p) unchanged = unchanged && candidate[p] == result[p];
    if (unchanged) return t0;
    for (int p = 0; p < kParameters; ++p) q[p] = result[p] = candidate[p];
    t0 = t1;
    radius_step = static_cast<float>(radius_step * 1.01);
    angle_step = static_cast<float>(angle_step * 1.01);
  }
  return t0;
}

// The bank's best orientation, then the search from it.
float optimize(const Groups& g, float s, float* result) {
  bbox** bank = PreCalculationEppipsoid(4, 4, s);
  float best = 0.0f, best_a = 0.0f, best_b = 0.0f;
  int i = 0;
  // i counts 0..15 with A outer and B inner in 45-degree steps, matching the bank's build order
  // for nA = nB = 4 (180 / 4 = 45). If no mask scores above 0, both angles stay 0.
  for (int A = 0; A <= 135; A += 45)
    for (int B = 0; B <= 135; B += 45, ++i) {
      const float t = Calculate_TValues_Of_Images(g.G1, g.na, g.G2, g.nb, bank[i], g.cx, g.cy, g.cz);
      if (t > best) {
        best = t;
        // Through radians and back, as the angles are kept.
        const float ra = static_cast<float>(A / 180.0 * 3.1415927);
        const float rb = static_cast<float>(B / 180.0 * 3.1415927);
        best_a = ra * 180.0f / 3.1415927f;
        best_b = rb * 180.0f / 3.1415927f;
      }
    }
  const float radius = 1.5f * s;
  const float minor = static_cast<float>(0.66 * s);
  // The angles go in as (0, B, A), the order the bank turns its masks. With s = 4 the radii start
  // at 6, 2.64 and 2.64.
  const float start[kParameters] = {radius, minor, minor, 0.0f, best_b, best_a};
  const float t = search(g, start, result);
  // The bank holds 4 * 4 masks; each is freed before the array itself.
  for (int m = 0; m < 16; ++m) free_bbox(bank[m]);
  std::free(bank);
  return t;
}

}  // namespace

float Determine_EllipsoidParameters_Using_GradientDescent(dbox** G1, int na, dbox** G2, int nb, int cx, int cy,
                                                          float rx, float ry, float rz, float a1, float a2,
                                                          float a3, int cz, float* orx, float* ory, float* orz,
                                                          float* oa1, float* oa2, float* oa3) {
  const Groups g{G1, na, G2, nb, cx, cy, cz};
  const float start[kParameters] = {rx, ry, rz, a1, a2, a3};
  float result[kParameters];
  const float t = search(g, start, result);
  *orx = result[0];
  *ory = result[1];
  *orz = result[2];
  *oa1 = result[3];
  *oa2 = result[4];
  *oa3 = result[5];
  return t;
}

float optimize_filter_tscore(dbox** G1, int na, dbox** G2, int nb, int cx, int cy, float s, int cz) {
  float result[kParameters];
  // The final parameters are discarded; only the score is returned.
  return optimize(Groups{G1, na, G2, nb, cx, cy, cz}, s, result);
}

float optimize_filter_tscore_returnmask(dbox** G1, int na, dbox** G2, int nb, int cx, int cy, float s, int cz,
                                        bbox* mask) {
  float result[kParameters];
  const float t = optimize(Groups{G1, na, G2, nb, cx, cy, cz}, s, result);
  // The mask is drawn from the parameters search accepted last, so it matches the returned score's
  // ellipsoid.
  Generate_Eppipsoid_Neighborhood_GiveMask(mask, result[0], result[1], result[2], result[3], result[4], result[5]);
  return t;
}

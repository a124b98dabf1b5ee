#ifndef PROGRAMS_CUBEFIT_VOLUME_COST_CUBE_H
#define PROGRAMS_CUBEFIT_VOLUME_COST_CUBE_H

// One cube of the cube-volume cost, computed on its own.  Shared by the
// reference functions and by the row kernels (which fall back to it for runs
// of cubes that touch the folding barrier).  Everything here has internal
// linkage so that each translation unit, whatever instruction set it is
// compiled for, keeps its own copy.
//
// Corner v of a cube is (ri, ci, si) = (v & 1, (v >> 1) & 1, v >> 2): rows
// vary fastest.  Edge directions: 0 = column, 1 = row, 2 = slice.

#include <cstddef>

namespace cubefit_detail {
namespace {

typedef std::ptrdiff_t index_t;

// Below this a corner determinant is pushed back by the barrier.
static const double kBarrier = 0.001;
static const double kBarrierWeight = 100.0;

// Offset of corner (ri, ci, si) from the cube's lowest corner.
static inline index_t corner_offset(int ri, int ci, int si, index_t sc, index_t ss) {
  return ri + ci * sc + si * ss;
}

// The determinant of the matrix whose columns are a (column edge), b (row
// edge) and d (slice edge), expanded along its first row.  V is float, or a
// vector of floats in the row kernels (the same operations lane by lane).
template <class V>
__attribute__((always_inline)) inline V det_columns(V a0, V a1, V a2, V b0, V b1, V b2, V d0, V d1, V d2) {
  return a0 * (b1 * d2 - b2 * d1) - b0 * (a1 * d2 - a2 * d1) + d0 * (a1 * b2 - a2 * b1);
}

static inline float corner_det(const float a[3], const float b[3], const float d[3]) {
  return det_columns(a[0], a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2]);
}

// out = u x w.
template <class V>
__attribute__((always_inline)) inline void cross_product(V u0, V u1, V u2, V w0, V w1, V w2, V* o0, V* o1, V* o2) {
  *o0 = u1 * w2 - u2 * w1;
  *o1 = u2 * w0 - u0 * w2;
  *o2 = u0 * w1 - u1 * w0;
}

// +y for the point at the upper end of an edge, -y for the lower end.
template <class V>
__attribute__((always_inline)) inline V signed_term(bool upper, V y) {
  return upper ? y : -y;
}

// The three edge vectors through every corner, always oriented towards
// increasing index.  e[v][dir][component].
static inline void cube_edges(const float* const p[3], index_t base, index_t sc, index_t ss,
                              float e[8][3][3]) {
  for (int v = 0; v < 8; ++v) {
    const int ri = v & 1, ci = (v >> 1) & 1, si = v >> 2;
    const index_t col0 = base + corner_offset(ri, 0, si, sc, ss);
    const index_t row0 = base + corner_offset(0, ci, si, sc, ss);
    const index_t sl0 = base + corner_offset(ri, ci, 0, sc, ss);
    for (int k = 0; k < 3; ++k) {
      e[v][0][k] = p[k][col0 + sc] - p[k][col0];
      e[v][1][k] = p[k][row0 + 1] - p[k][row0];
      e[v][2][k] = p[k][sl0 + ss] - p[k][sl0];
    }
  }
}

static inline void cube_determinants(const float e[8][3][3], float J[8]) {
  for (int v = 0; v < 8; ++v) J[v] = corner_det(e[v][0], e[v][1], e[v][2]);
}

// S: the float sum of the eight determinants, in corner order.
static inline float corner_sum(const float J[8]) {
  float S = J[0];
  for (int v = 1; v < 8; ++v) S = S + J[v];
  return S;
}

// The cube's volume term (S - 8T)^2, in float; 0 unless T > 0.
static inline float volume_term(float S, float T) {
  float q = 0.0f;
  if (T > 0.0f) {
    const float d = S - 8.0f * T;
    q = d * d;
  }
  return q;
}

static inline bool below_barrier(float J) { return static_cast<double>(J) < kBarrier; }

// Adds the barrier terms of the corners below the threshold to q: each term
// in double, the sum stored back in float.
static inline float add_barrier_terms(float q, const float J[8]) {
  for (int v = 0; v < 8; ++v) {
    if (below_barrier(J[v])) {
      const double t = static_cast<double>(J[v]) - kBarrier;
      q = static_cast<float>(static_cast<double>(q) + kBarrierWeight * t * t);
    }
  }
  return q;
}

// total + 0.5 q: the product and the sum in double, the total kept in float.
static inline float add_to_total(float total, float q) {
  return static_cast<float>(static_cast<double>(total) + 0.5 * static_cast<double>(q));
}

// The cube's whole term q (before the factor 0.5).
static inline float cube_term(const float* const p[3], const float* T, index_t m, index_t base,
                              index_t sc, index_t ss) {
  float e[8][3][3];
  float J[8];
  cube_edges(p, base, sc, ss, e);
  cube_determinants(e, J);
  return add_barrier_terms(volume_term(corner_sum(J), T[m]), J);
}

// Derivatives of one determinant with respect to its three edges:
// X[0] = dJ/de_col = e_row x e_slice, X[1] = dJ/de_row = e_slice x e_col,
// X[2] = dJ/de_slice = e_col x e_row.
static inline void cross(const float u[3], const float w[3], float out[3]) {
  cross_product(u[0], u[1], u[2], w[0], w[1], w[2], &out[0], &out[1], &out[2]);
}

static inline void corner_derivatives(const float e[3][3], float X[3][3]) {
  cross(e[1], e[2], X[0]);
  cross(e[2], e[0], X[1]);
  cross(e[0], e[1], X[2]);
}

// Whether corner v is at the upper end of its edge along dir; the point at
// the upper end of an edge receives +dJ/de, the lower end -dJ/de.
static inline bool upper_end(int v, int dir) {
  return (dir == 0 ? (v >> 1) & 1 : dir == 1 ? v & 1 : v >> 2) != 0;
}

static inline int neighbour(int v, int dir) { return v ^ (dir == 0 ? 2 : dir == 1 ? 1 : 4); }

// The corner determinant as the gradient forms it from the derivatives:
// (a0 X_col,0 + b0 X_row,0) + d0 X_slice,0, the expansion of det_columns with
// its middle minor written as -X_row,0 (the two can differ only in the sign
// of a zero).
template <class V>
__attribute__((always_inline)) inline V det_from_derivatives(V a0, V b0, V d0, V xc0, V xr0, V xs0) {
  return a0 * xc0 + b0 * xr0 + d0 * xs0;
}

// dS/dp of corner point k, component by component:
// the sum over its three edges of +-(X of the edge at its lower corner +
// X of the edge at its upper corner), in the order column, row, slice.
static inline void volume_derivative(const float X[8][3][3], int k, float out[3]) {
  for (int comp = 0; comp < 3; ++comp) {
    float acc = 0.0f;
    for (int dir = 0; dir < 3; ++dir) {
      const int lo = k & ~(dir == 0 ? 2 : dir == 1 ? 1 : 4);
      const int hi = lo | (dir == 0 ? 2 : dir == 1 ? 1 : 4);
      const float y = X[lo][dir][comp] + X[hi][dir][comp];
      const float term = signed_term(upper_end(k, dir), y);
      acc = dir == 0 ? term : acc + term;
    }
    out[comp] = acc;
  }
}

// What one cube contributes to the gradient of each of its eight corner
// points, c[k][component], in double:
//   the volume term w dS/dp_k (w = S - 8T in double, dS/dp_k in float) when
//   T > 0, else -0.0 (which adds nothing);
//   then, for every corner v below the barrier threshold in corner order,
//   w_v = 100 (J_v - 0.001) times +-dJ_v/dp: first for v itself (the signed
//   sum of its three edge derivatives, in float), then for its column, row
//   and slice neighbours.
static inline void cube_contributions(const float* const p[3], const float* T, index_t m,
                                      index_t base, index_t sc, index_t ss, double c[8][3]) {
  float e[8][3][3];
  float X[8][3][3];
  float J[8];
  cube_edges(p, base, sc, ss, e);
  for (int v = 0; v < 8; ++v) {
    corner_derivatives(e[v], X[v]);
    J[v] = det_from_derivatives(e[v][0][0], e[v][1][0], e[v][2][0], X[v][0][0], X[v][1][0], X[v][2][0]);
  }
  const float Tm = T[m];
  if (Tm > 0.0f) {
    const double w = static_cast<double>(corner_sum(J)) - 8.0 * static_cast<double>(Tm);
    for (int k = 0; k < 8; ++k) {
      float dS[3];
      volume_derivative(X, k, dS);
      for (int comp = 0; comp < 3; ++comp) c[k][comp] = w * static_cast<double>(dS[comp]);
    }
  } else {
    for (int k = 0; k < 8; ++k)
      for (int comp = 0; comp < 3; ++comp) c[k][comp] = -0.0;
  }
  for (int v = 0; v < 8; ++v) {
    if (!below_barrier(J[v])) continue;
    const double wv = kBarrierWeight * (static_cast<double>(J[v]) - kBarrier);
    for (int comp = 0; comp < 3; ++comp) {
      float own = signed_term(upper_end(v, 0), X[v][0][comp]);
      own = own + signed_term(upper_end(v, 1), X[v][1][comp]);
      own = own + signed_term(upper_end(v, 2), X[v][2][comp]);
      c[v][comp] = c[v][comp] + wv * static_cast<double>(own);
    }
    for (int dir = 0; dir < 3; ++dir) {
      const int n = neighbour(v, dir);
      const bool n_upper = !upper_end(v, dir);
      for (int comp = 0; comp < 3; ++comp)
        c[n][comp] = c[n][comp] + wv * static_cast<double>(signed_term(n_upper, X[v][dir][comp]));
    }
  }
}

// The cost as returned: a NaN total becomes the one default quiet NaN, so
// that every path prints and compares alike.
static inline float returned_cost(float total) {
  return total != total ? __builtin_nanf("") : total;
}

}  // namespace
}  // namespace cubefit_detail

#endif

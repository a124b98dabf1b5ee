#include "imaging/matching/markov_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/matching/internal/field_grid_check.h"
#include "imaging/matching/internal/markov_smoothing_step.h"
#include "imaging/volumes/internal/raw_writer.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

constexpr int kMaxEnergies = 30;

// The neighbour offsets along one axis that stay inside the grid.
struct Span {
  int lo, hi;
};
inline Span clipped(int index, int r, int dim) { return Span{std::max(-r, -index), std::min(r, dim - 1 - index)}; }

inline float neighbour_count(Span x, Span y, Span z) {
  const std::int64_t n = static_cast<std::int64_t>(x.hi - x.lo + 1) * (y.hi - y.lo + 1) * (z.hi - z.lo + 1) - 1;
  return static_cast<float>(n);
}

bool has_no_neighbours(const char* function, const deformationfield* U, int r) {
  std::int64_t voxels = 0;
  if (r < 1) {
    std::printf("%s: a radius of %d gives no neighbours; the field is left unchanged\n", function, r);
    return true;
  }
  if (!checked_volume(U->x, U->y, U->z, &voxels) || voxels < 2) {
    std::printf("%s: a grid of %d x %d x %d voxels gives no neighbours; the field is left unchanged\n", function, U->x,
                U->y, U->z);
    return true;
  }
  return false;
}

// Visits the neighbours w of (i, j, k) in the order dz, dy, dx, calling
// visit(U(w)).
template <typename Visit>
inline void for_each_neighbour(const deformationfield* U, int i, int j, int k, Span sx, Span sy, Span sz, Visit visit) {
  for (int dz = sz.lo; dz <= sz.hi; ++dz)
    for (int dy = sy.lo; dy <= sy.hi; ++dy) {
      const Fvector3d* row = U->data[k + dz][j + dy] + i;
      if (dz == 0 && dy == 0) {
        for (int dx = sx.lo; dx < 0; ++dx) visit(row[dx]);
        for (int dx = 1; dx <= sx.hi; ++dx) visit(row[dx]);
      } else {
        for (int dx = sx.lo; dx <= sx.hi; ++dx) visit(row[dx]);
      }
    }
}

// The component planes k - r .. k + r of a field, one float array per
// component and row, so that the neighbour sums of interior voxels run over
// contiguous rows.  Planes are loaded in increasing order; plane kk lives in
// slot kk % slots.
class PlaneRing {
 public:
  PlaneRing(const deformationfield* U, int r)
      : U_(U),
        slots_(std::min<std::int64_t>(2 * static_cast<std::int64_t>(r) + 1, U->z)),
        data_(static_cast<std::size_t>(slots_) * 3 * U->y * U->x) {}

  // Loads every plane up to `last` not loaded yet.
  void load_through(int last) {
    for (; next_ <= last; ++next_)
      for (int j = 0; j < U_->y; ++j) {
        const Fvector3d* src = U_->data[next_][j];
        float* x = row(0, next_, j);
        float* y = row(1, next_, j);
        float* z = row(2, next_, j);
        for (int i = 0; i < U_->x; ++i) {
          x[i] = src[i].x;
          y[i] = src[i].y;
          z[i] = src[i].z;
        }
      }
  }

  float* row(int c, int k, int j) {
    return &data_[((static_cast<std::size_t>(k % slots_) * 3 + c) * U_->y + j) * U_->x];
  }

 private:
  const deformationfield* U_;
  int slots_;
  std::vector<float> data_;
  int next_ = 0;
};

// The interior voxels of a sweep (those whose whole cube of half-width r
// lies inside the grid) take their neighbour sums a row at a time from the
// plane ring, into `arrays` row accumulators.
class InteriorRows {
 public:
  InteriorRows(const deformationfield* U, int r, int arrays)
      : U_(U),
        r_(r),
        any_(U->x > 2 * static_cast<std::int64_t>(r) && U->y > 2 * static_cast<std::int64_t>(r) &&
             U->z > 2 * static_cast<std::int64_t>(r)) {
    if (!any_) return;
    ring_ = std::make_unique<PlaneRing>(U, r);
    sums_.resize(static_cast<std::size_t>(arrays) * U->x);
    count_ = neighbour_count(Span{-r, r}, Span{-r, r}, Span{-r, r});
  }

  // Called once per plane k, in increasing order, before its rows.
  void start_plane(int k) {
    if (any_) ring_->load_through(std::min(U_->z - 1, k + r_));
  }

  // The interior voxels lo .. hi - 1 of row (j, k); lo = hi = X when none.
  void range(int j, int k, int* lo, int* hi) const {
    const bool row = any_ && k >= r_ && k < U_->z - r_ && j >= r_ && j < U_->y - r_;
    *lo = row ? r_ : U_->x;
    *hi = row ? U_->x - r_ : U_->x;
  }

  PlaneRing* ring() { return ring_.get(); }
  // Row accumulator a (null when there is no interior voxel).
  float* sums(int a) { return any_ ? sums_.data() + static_cast<std::size_t>(a) * U_->x : nullptr; }
  float count() const { return count_; }

 private:
  const deformationfield* U_;
  int r_;
  bool any_;
  std::unique_ptr<PlaneRing> ring_;
  std::vector<float> sums_;
  float count_ = 0.0f;
};

// Adds the differences to one neighbour w of the voxels lo .. hi - 1 of a
// row: S_c += u_c - w_c, Q += |u - w|^2, in single precision.
void add_neighbour_differences(int lo, int hi, const float* __restrict ux, const float* __restrict uy,
                               const float* __restrict uz, const float* __restrict wx, const float* __restrict wy,
                               const float* __restrict wz, float* __restrict Sx, float* __restrict Sy,
                               float* __restrict Sz, float* __restrict Q) {
  for (int i = lo; i < hi; ++i) {
    const float ax = ux[i] - wx[i], ay = uy[i] - wy[i], az = uz[i] - wz[i];
    Sx[i] += ax;
    Sy[i] += ay;
    Sz[i] += az;
    Q[i] += ax * ax + ay * ay + az * az;
  }
}

// Calls add(wx, wy, wz) for every neighbour offset of an interior row
// (j, k) in the order dz, dy, dx, with the neighbour component rows shifted
// so that element i belongs to voxel i of the row.
template <typename Add>
void for_each_neighbour_row(PlaneRing* ring, int r, int j, int k, Add add) {
  for (int dz = -r; dz <= r; ++dz)
    for (int dy = -r; dy <= r; ++dy) {
      const float* nx = ring->row(0, k + dz, j + dy);
      const float* ny = ring->row(1, k + dz, j + dy);
      const float* nz = ring->row(2, k + dz, j + dy);
      for (int dx = -r; dx <= r; ++dx)
        if (dz != 0 || dy != 0 || dx != 0) add(nx + dx, ny + dx, nz + dx);
    }
}

// Row sums of the interior voxels lo .. hi - 1 of row (j, k): S_c and Q over
// the neighbours, each voxel's sums formed in the same order as the
// per-voxel loop forms them.
void interior_difference_sums(PlaneRing* ring, int r, int j, int k, int lo, int hi, float* Sx, float* Sy, float* Sz,
                              float* Q) {
  const float* ux = ring->row(0, k, j);
  const float* uy = ring->row(1, k, j);
  const float* uz = ring->row(2, k, j);
  for (int i = lo; i < hi; ++i) Sx[i] = Sy[i] = Sz[i] = Q[i] = 0.0f;
  for_each_neighbour_row(ring, r, j, k, [&](const float* wx, const float* wy, const float* wz) {
    add_neighbour_differences(lo, hi, ux, uy, uz, wx, wy, wz, Sx, Sy, Sz, Q);
  });
}

// Adds one neighbour w to the sums of the voxels lo .. hi - 1 of a row.
void add_neighbour_values(int lo, int hi, const float* __restrict wx, const float* __restrict wy,
                          const float* __restrict wz, float* __restrict Mx, float* __restrict My,
                          float* __restrict Mz) {
  for (int i = lo; i < hi; ++i) {
    Mx[i] += wx[i];
    My[i] += wy[i];
    Mz[i] += wz[i];
  }
}

// Row sums of the neighbour components of the interior voxels lo .. hi - 1
// of row (j, k).
void interior_value_sums(PlaneRing* ring, int r, int j, int k, int lo, int hi, float* Mx, float* My, float* Mz) {
  for (int i = lo; i < hi; ++i) Mx[i] = My[i] = Mz[i] = 0.0f;
  for_each_neighbour_row(ring, r, j, k, [&](const float* wx, const float* wy, const float* wz) {
    add_neighbour_values(lo, hi, wx, wy, wz, Mx, My, Mz);
  });
}

// Walks the rows of a sweep in z, y order, loading the plane ring as it
// goes: row(j, k, sy, sz, lo, hi) with the clipped y and z spans and the
// row's interior voxels lo .. hi - 1.
template <typename Row>
void for_each_row(const deformationfield* U, int r, InteriorRows* rows, Row row) {
  for (int k = 0; k < U->z; ++k) {
    const Span sz = clipped(k, r, U->z);
    rows->start_plane(k);
    for (int j = 0; j < U->y; ++j) {
      int lo, hi;
      rows->range(j, k, &lo, &hi);
      row(j, k, clipped(j, r, U->y), sz, lo, hi);
    }
  }
}

// One Jacobi sweep of the quadratic energy: returns E and writes every
// voxel's step into d, all from U as it is.  The neighbour weight is lambda,
// or weights(v) when weights is not null.  Interior voxels take their sums
// from interior_difference_sums, the others from the per-voxel loop; both
// give the same bits.
float jacobi_sweep(const deformationfield* D0, const deformationfield* U, float lambda, const dbox* weights, int r,
                   deformationfield* d) {
  InteriorRows rows(U, r, 4);
  float* const rsx = rows.sums(0);
  float* const rsy = rows.sums(1);
  float* const rsz = rows.sums(2);
  float* const rq = rows.sums(3);
  float E = 0.0f;
  for_each_row(U, r, &rows, [&](int j, int k, Span sy, Span sz, int lo, int hi) {
    if (lo < hi) interior_difference_sums(rows.ring(), r, j, k, lo, hi, rsx, rsy, rsz, rq);
    const Fvector3d* urow = U->data[k][j];
    const Fvector3d* drow = D0->data[k][j];
    const float* wrow = weights != nullptr ? weights->data[k][j] : nullptr;
    Fvector3d* out = d->data[k][j];
    for (int i = 0; i < U->x; ++i) {
      const Fvector3d uv = urow[i];
      float Sx, Sy, Sz, Q, fn;
      if (i >= lo && i < hi) {
        Sx = rsx[i];
        Sy = rsy[i];
        Sz = rsz[i];
        Q = rq[i];
        fn = rows.count();
      } else {
        const Span sx = clipped(i, r, U->x);
        Sx = Sy = Sz = Q = 0.0f;
        for_each_neighbour(U, i, j, k, sx, sy, sz, [&](const Fvector3d& w) {
          const float ax = uv.x - w.x, ay = uv.y - w.y, az = uv.z - w.z;
          Sx += ax;
          Sy += ay;
          Sz += az;
          Q += ax * ax + ay * ay + az * az;
        });
        fn = neighbour_count(sx, sy, sz);
      }
      const float lam = wrow != nullptr ? wrow[i] : lambda;
      const float ex = uv.x - drow[i].x, ey = uv.y - drow[i].y, ez = uv.z - drow[i].z;
      E += ex * ex + ey * ey + ez * ez + Q * lam / fn;
      // The inverse of diag(f, f, f) by Gauss-Jordan elimination is the
      // single-precision reciprocal of the pivot on the diagonal (a zero
      // pivot stops the elimination and leaves the zero matrix); the step
      // is that inverse times g in double precision.
      const float f = 2 + (lam + lam) / fn;
      const double inv = f == 0.0f ? 0.0 : static_cast<double>(1.0f / f);
      out[i].x = static_cast<float>(inv * static_cast<double>(-(Sx * lam / fn + ex)));
      out[i].y = static_cast<float>(inv * static_cast<double>(-(Sy * lam / fn + ey)));
      out[i].z = static_cast<float>(inv * static_cast<double>(-(Sz * lam / fn + ez)));
    }
  });
  return E;
}

void add_into(deformationfield* U, const deformationfield* d) {
  for (int k = 0; k < U->z; ++k)
    for (int j = 0; j < U->y; ++j) {
      Fvector3d* u = U->data[k][j];
      const Fvector3d* s = d->data[k][j];
      for (int i = 0; i < U->x; ++i) {
        u[i].x += s[i].x;
        u[i].y += s[i].y;
        u[i].z += s[i].z;
      }
    }
}

inline bool converged(const float* E, int t) {
  return t > 1 && static_cast<double>(std::fabs(E[t] - E[t - 1]) / E[t]) < 1e-4;
}

void jacobi_steps(const deformationfield* D0, deformationfield* U, float lambda, const dbox* weights, int r) {
  deformationfield* d = new_deformationfield(U->x, U->y, U->z);
  float E[kMaxEnergies];
  for (int t = 0; t < kMaxEnergies; ++t) {
    E[t] = markov_smoothing_step(D0, U, lambda, weights, r, d);
    std::printf("iteration: %d, value %f\n", t, static_cast<double>(E[t]));
    if (converged(E, t)) break;
  }
  free_deformationfield(d);
}

// Writes the weights as raw float32; a file that cannot be written is
// reported and skipped.
void write_weights(const dbox* W, const char* path) {
  switch (try_write_dbox_float(W, path)) {
    case raw_write_result::not_created:
      std::printf("Markov_Smoothing_Weights: cannot create %s; going on without it\n", path);
      break;
    case raw_write_result::not_written:
      std::printf("Markov_Smoothing_Weights: cannot write %s; going on without it\n", path);
      break;
    case raw_write_result::written:
      break;
  }
}

// The prior energy of X and, with G not null, the step s * -(dE/dX(v)) of
// every voxel with the neighbour means held fixed.
float prior_sweep(const deformationfield* D0, const deformationfield* X, float lambda, int r, const dbox* var, float s,
                  deformationfield* G) {
  InteriorRows rows(X, r, 3);
  float* const rmx = rows.sums(0);
  float* const rmy = rows.sums(1);
  float* const rmz = rows.sums(2);
  float E = 0.0f;
  for_each_row(X, r, &rows, [&](int j, int k, Span sy, Span sz, int lo, int hi) {
    if (lo < hi) interior_value_sums(rows.ring(), r, j, k, lo, hi, rmx, rmy, rmz);
    const Fvector3d* xrow = X->data[k][j];
    const Fvector3d* drow = D0->data[k][j];
    const float* vrow = var->data[k][j];
    for (int i = 0; i < X->x; ++i) {
      float Mx, My, Mz, fn;
      if (i >= lo && i < hi) {
        Mx = rmx[i];
        My = rmy[i];
        Mz = rmz[i];
        fn = rows.count();
      } else {
        const Span sx = clipped(i, r, X->x);
        Mx = My = Mz = 0.0f;
        for_each_neighbour(X, i, j, k, sx, sy, sz, [&](const Fvector3d& w) {
          Mx += w.x;
          My += w.y;
          Mz += w.z;
        });
        fn = neighbour_count(sx, sy, sz);
      }
      const Fvector3d xv = xrow[i];
      const float dx = xv.x - Mx / fn, dy = xv.y - My / fn, dz = xv.z - Mz / fn;
      const float v = vrow[i];
      const double h = (1.0 / v) / 2.0;
      const float px = std::exp(static_cast<float>(dx * dx * h));
      const float py = std::exp(static_cast<float>(dy * dy * h));
      const float pz = std::exp(static_cast<float>(dz * dz * h));
      const float ex = xv.x - drow[i].x, ey = xv.y - drow[i].y, ez = xv.z - drow[i].z;
      E += lambda / px + lambda / py + lambda / pz + (ex * ex + ey * ey + ez * ez);
      if (G != nullptr) {
        Fvector3d& g = G->data[k][j][i];
        g.x = s * -(2 * ex - (lambda * dx / v) / px);
        g.y = s * -(2 * ey - (lambda * dy / v) / py);
        g.z = s * -(2 * ez - (lambda * dz / v) / pz);
      }
    }
  });
  return E;
}

void sum_into(const deformationfield* U, const deformationfield* G, deformationfield* C) {
  for (int k = 0; k < U->z; ++k)
    for (int j = 0; j < U->y; ++j) {
      const Fvector3d* u = U->data[k][j];
      const Fvector3d* g = G->data[k][j];
      Fvector3d* c = C->data[k][j];
      for (int i = 0; i < U->x; ++i) c[i] = Fvector3d{u[i].x + g[i].x, u[i].y + g[i].y, u[i].z + g[i].z};
    }
}

}  // namespace

float markov_smoothing_step(const deformationfield* D0, deformationfield* U, float lambda, const dbox* weights, int r,
                            deformationfield* step) {
  require_field_grid("markov_smoothing_step", "D0", D0->x, D0->y, D0->z, U);
  require_field_grid("markov_smoothing_step", "step field", step->x, step->y, step->z, U);
  if (weights != nullptr) require_field_grid("markov_smoothing_step", "weights", weights->x, weights->y, weights->z, U);
  std::int64_t voxels = 0;
  if (r < 1 || !checked_volume(U->x, U->y, U->z, &voxels) || voxels < 2)
    fatal_exit(1, stdout, "markov_smoothing_step: a radius of %d on a grid of %d x %d x %d gives no neighbours\n", r,
               U->x, U->y, U->z);
  const float E = jacobi_sweep(D0, U, lambda, weights, r, step);
  add_into(U, step);
  return E;
}

void Markov_Smoothing(const deformationfield* D0, deformationfield* U, float lambda, int r) {
  require_field_grid("Markov_Smoothing", "D0", D0->x, D0->y, D0->z, U);
  if (has_no_neighbours("Markov_Smoothing", U, r)) return;
  jacobi_steps(D0, U, lambda, nullptr, r);
}

void Markov_Smoothing_Weights(const deformationfield* D0, deformationfield* U, float lambda, int r, const dbox* var) {
  require_field_grid("Markov_Smoothing_Weights", "D0", D0->x, D0->y, D0->z, U);
  require_field_grid("Markov_Smoothing_Weights", "var", var->x, var->y, var->z, U);
  if (has_no_neighbours("Markov_Smoothing_Weights", U, r)) return;
  float s = 0.0f;
  std::int64_t count = 0;
  for (int k = 0; k < var->z; ++k)
    for (int j = 0; j < var->y; ++j)
      for (int i = 0; i < var->x; ++i) {
        const float v = var->data[k][j][i];
        if (static_cast<double>(v) > 1e-4) {
          s += std::sqrt(v);
          ++count;
        }
      }
  if (count == 0) {
    std::printf("Markov_Smoothing_Weights: no variance above 1e-4; the field is left unchanged\n");
    return;
  }
  const float mean = s / static_cast<float>(count);
  const float m2 = mean * mean;
  dbox* W = new_dbox(var->x, var->y, var->z);
  for (int k = 0; k < var->z; ++k)
    for (int j = 0; j < var->y; ++j)
      for (int i = 0; i < var->x; ++i) W->data[k][j][i] = lambda * std::exp(-var->data[k][j][i] / m2 / 9);
  write_weights(W, "temp.weight");
  jacobi_steps(D0, U, lambda, W, r);
  free_dbox(W);
}

void Markov_Smoothing_Prior(const deformationfield* D0, deformationfield* U, float lambda, int r, dbox* var) {
  require_field_grid("Markov_Smoothing_Prior", "D0", D0->x, D0->y, D0->z, U);
  require_field_grid("Markov_Smoothing_Prior", "var", var->x, var->y, var->z, U);
  if (has_no_neighbours("Markov_Smoothing_Prior", U, r)) return;
  for (int k = 0; k < var->z; ++k)
    for (int j = 0; j < var->y; ++j)
      for (int i = 0; i < var->x; ++i)
        if (static_cast<double>(var->data[k][j][i]) <= 0.005) var->data[k][j][i] = 0.005f;

  deformationfield* G = new_deformationfield(U->x, U->y, U->z);
  deformationfield* C = new_deformationfield(U->x, U->y, U->z);
  float E[kMaxEnergies];
  float s = 0.05f;
  int t = 0, q = 0;
  while (t < kMaxEnergies) {
    const int before = t;
    E[t] = prior_sweep(D0, U, lambda, r, var, s, G);
    if (t == 0) {
      add_into(U, G);
      t = 1;
    } else {
      sum_into(U, G, C);
      const float candidate = prior_sweep(D0, C, lambda, r, var, s, nullptr);
      if (candidate < E[t - 1]) {
        copy_deformationfield(C, U);
        s = static_cast<float>(s * 1.01);
        ++t;
      } else {
        s = static_cast<float>(s * 0.5);
        if (converged(E, t)) break;
      }
    }
    q = t == before ? q + 1 : 0;
    if (q > 10) break;
  }
  free_deformationfield(G);
  free_deformationfield(C);
}

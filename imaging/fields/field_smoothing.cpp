#include "imaging/fields/field_smoothing.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/volumes/internal/size_checks.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

#ifdef IMAGING_SHRINKPLAN_BUILD
constexpr int kInPlaceHoodSize = 3;
#else
constexpr int kInPlaceHoodSize = 5;
#endif

// The offsets of a cubic hood without its centre, in the hood's order.
struct Neighbourhood {
  int radius = 0;
  int count = 0;
  std::vector<int> dx, dy, dz;
};

Neighbourhood build_neighbourhood(int size) {
  points* hood = generate_hood_byIncreasingRadius(size, 1.0f, 1.0f, 1.0f);
  Neighbourhood h;
  h.radius = size / 2;
  h.count = hood->n - 1;
  for (int o = 1; o < hood->n; ++o) {
    h.dx.push_back(hood->items[o].x);
    h.dy.push_back(hood->items[o].y);
    h.dz.push_back(hood->items[o].z);
  }
  free_points(hood);
  return h;
}

[[noreturn]] void no_neighbour() { fatal_exit(1, stdout, "why? there is something wrong in smooth field\n"); }

// For row (j, k): the row of every neighbour offset, or null where that row
// lies outside the grid.
void neighbour_rows(const deformationfield* f, const Neighbourhood& h, int j, int k,
                    std::vector<const Fvector3d*>* rows) {
  for (int o = 0; o < h.count; ++o) {
    const int jj = j + h.dy[o];
    const int kk = k + h.dz[o];
    (*rows)[o] = (jj >= 0 && jj < f->y && kk >= 0 && kk < f->z) ? f->data[kk][jj] : nullptr;
  }
}

// Sums the neighbours of voxel i of the row in the hood's order and returns
// their count.  kInterior: every neighbour lies inside the grid, so none is
// tested (the sums are the same as with the tests).  The rows are read as
// they are at the time of the call, so an in-place pass sees the new values
// of the voxels it has already visited.
template <bool kInterior>
inline int neighbour_sum(const Fvector3d* const* rows, const int* dx, int count, int i, int X, float s[3]) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  int n = 0;
  for (int o = 0; o < count; ++o) {
    const int ii = i + dx[o];
    if (!kInterior && (rows[o] == nullptr || ii < 0 || ii >= X)) continue;
    const Fvector3d& v = rows[o][ii];
    sx += v.x;
    sy += v.y;
    sz += v.z;
    ++n;
  }
  s[0] = sx;
  s[1] = sy;
  s[2] = sz;
  return kInterior ? count : n;
}

// Lower bounds on all three axes first, then the upper ones, at the last
// index of each axis.
inline void keep_inside(Fvector3d* v, int i, int j, int k, int X, int Y, int Z) {
  const float fi = static_cast<float>(i), fj = static_cast<float>(j), fk = static_cast<float>(k);
  // -index as an int, so that index 0 gives +0.0.
  if (fi + v->x < 0.0f) v->x = static_cast<float>(-i);
  if (fj + v->y < 0.0f) v->y = static_cast<float>(-j);
  if (fk + v->z < 0.0f) v->z = static_cast<float>(-k);
  if (fi + v->x >= static_cast<float>(X - 1)) v->x = static_cast<float>(X - 1 - i);
  if (fj + v->y >= static_cast<float>(Y - 1)) v->y = static_cast<float>(Y - 1 - j);
  if (fk + v->z >= static_cast<float>(Z - 1)) v->z = static_cast<float>(Z - 1 - k);
}

// The step of one voxel toward its mean, then the bounds.  With weights the
// step is (mean - u) * alpha * W(v).
template <bool kWeighted>
inline void step_toward(Fvector3d* v, const float s[3], float fn, float alpha, float w, int i, int j, int k, int X,
                        int Y, int Z) {
  const float mx = s[0] / fn, my = s[1] / fn, mz = s[2] / fn;
  if (kWeighted) {
    v->x = v->x + (mx - v->x) * alpha * w;
    v->y = v->y + (my - v->y) * alpha * w;
    v->z = v->z + (mz - v->z) * alpha * w;
  } else {
    v->x = v->x + (mx - v->x) * alpha;
    v->y = v->y + (my - v->y) * alpha;
    v->z = v->z + (mz - v->z) * alpha;
  }
  keep_inside(v, i, j, k, X, Y, Z);
}

// A border voxel of the in-place pass: every neighbour tested.
template <bool kWeighted>
inline void smooth_border_voxel(deformationfield* u, const std::vector<const Fvector3d*>& rows,
                                const Neighbourhood& h, float alpha, const float* weights, int i, int j, int k) {
  float s[3];
  const int n = neighbour_sum<false>(rows.data(), h.dx.data(), h.count, i, u->x, s);
  if (n == 0) no_neighbour();
  step_toward<kWeighted>(&u->data[k][j][i], s, static_cast<float>(n), alpha, kWeighted ? weights[i] : 0.0f, i, j,
                         k, u->x, u->y, u->z);
}

// The interior voxels lo .. hi - 1 of a row, whose every neighbour lies
// inside the grid.  starts[o] is neighbour o of voxel lo, so neighbour o of
// voxel i is starts[o][i - lo].  kCount: the neighbour count when known at
// compile time (0: count).
template <int kCount, bool kWeighted>
void smooth_interior(Fvector3d* row, const Fvector3d* const* starts, int count, int lo, int hi, float alpha,
                     const float* weights, int j, int k, int X, int Y, int Z) {
  const int n = kCount != 0 ? kCount : count;
  const float fn = static_cast<float>(n);
  for (int i = lo; i < hi; ++i) {
    const int at = i - lo;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (int o = 0; o < n; ++o) {
      const Fvector3d& v = starts[o][at];
      sx += v.x;
      sy += v.y;
      sz += v.z;
    }
    const float s[3] = {sx, sy, sz};
    step_toward<kWeighted>(&row[i], s, fn, alpha, kWeighted ? weights[i] : 0.0f, i, j, k, X, Y, Z);
  }
}

// The in-place pass: one walk in z, y, x order; a row is split into its
// left border, its interior (every neighbour inside the grid, no tests) and
// its right border.
template <bool kWeighted>
void smooth_in_place(deformationfield* u, float alpha, const Neighbourhood& h, float*** weights) {
  const int X = u->x, Y = u->y, Z = u->z, R = h.radius;
  std::vector<const Fvector3d*> rows(h.count), starts(h.count);
  for (int k = 0; k < Z; ++k)
    for (int j = 0; j < Y; ++j) {
      neighbour_rows(u, h, j, k, &rows);
      const float* w = kWeighted ? weights[k][j] : nullptr;
      const bool interior_row = k >= R && k < Z - R && j >= R && j < Y - R;
      const int lo = interior_row && R < X ? R : X;
      const int hi = interior_row && X - R > lo ? X - R : lo;
      int i = 0;
      for (; i < lo; ++i) smooth_border_voxel<kWeighted>(u, rows, h, alpha, w, i, j, k);
      if (lo < hi) {
        for (int o = 0; o < h.count; ++o) starts[o] = rows[o] + (lo + h.dx[o]);
        Fvector3d* row = u->data[k][j];
        if (h.count == 124)
          smooth_interior<124, kWeighted>(row, starts.data(), h.count, lo, hi, alpha, w, j, k, X, Y, Z);
        else if (h.count == 26)
          smooth_interior<26, kWeighted>(row, starts.data(), h.count, lo, hi, alpha, w, j, k, X, Y, Z);
        else
          smooth_interior<0, kWeighted>(row, starts.data(), h.count, lo, hi, alpha, w, j, k, X, Y, Z);
        i = hi;
      }
      for (; i < X; ++i) smooth_border_voxel<kWeighted>(u, rows, h, alpha, w, i, j, k);
    }
}

// floor(index + u + 0.5) limited to [0, dim - 1], from above and then from
// below; a position beyond int counts as beyond that end, one that is not a
// number as 0.
int nearest_clamped(int index, float u, int dim) {
  const float q = std::floor(static_cast<float>(index) + u + 0.5f);
  int p;
  if (!checked_trunc_int(q, &p)) p = q > 0.0f ? INT_MAX : 0;
  if (p >= dim) p = dim - 1;
  if (p < 0) p = 0;
  return p;
}

}  // namespace

void Smooth_DeformationField(deformationfield* u, float alpha) {
  std::printf("smoothing ...\n");
  const Neighbourhood h = build_neighbourhood(kInPlaceHoodSize);
  std::printf("begin smoothing ...\n");
  smooth_in_place<false>(u, alpha, h, nullptr);
}

void Smooth_DeformationField_Without_BoundaryConstraints(deformationfield* u, float alpha) {
  deformationfield* work = new_deformationfield(u->x, u->y, u->z);
  std::printf("smoothing ...\n");
  const Neighbourhood h = build_neighbourhood(3);
  std::printf("begin smoothing ...\n");
  const int X = u->x, Y = u->y, Z = u->z, R = h.radius;
  const float keep = 1.0f - alpha;
  std::vector<const Fvector3d*> rows(h.count);
  for (int k = 0; k < Z; ++k)
    for (int j = 0; j < Y; ++j) {
      neighbour_rows(u, h, j, k, &rows);
      const bool interior_row = k >= R && k < Z - R && j >= R && j < Y - R;
      for (int i = 0; i < X; ++i) {
        float s[3];
        const bool interior = interior_row && i >= R && i < X - R;
        const int n = interior ? neighbour_sum<true>(rows.data(), h.dx.data(), h.count, i, X, s)
                               : neighbour_sum<false>(rows.data(), h.dx.data(), h.count, i, X, s);
        if (n == 0) {
          free_deformationfield(work);
          no_neighbour();
        }
        const float fn = static_cast<float>(n);
        const Fvector3d& v = u->data[k][j][i];
        work->data[k][j][i] =
            Fvector3d{keep * (s[0] / fn) + alpha * v.x, keep * (s[1] / fn) + alpha * v.y, keep * (s[2] / fn) + alpha * v.z};
      }
    }
  copy_deformationfield(work, u);
  free_deformationfield(work);
}

void Smooth_DeformationField_With_Edge_Preserving(deformationfield* u, float alpha, const favbox* A, const favbox* B) {
  // A is read at every voxel of u, B at the nearest voxel of its own grid.
  const char* routine = "Smooth_DeformationField_With_Edge_Preserving";
  require_covering_grid(routine, "favbox A", A->X, A->Y, A->Z, "the field", u->x, u->y, u->z);
  if (u->x > 0 && u->y > 0 && u->z > 0 && (B->X < 1 || B->Y < 1 || B->Z < 1))
    fatal_exit(1, stdout, "%s: favbox B of %d x %d x %d has no voxel for the field of %d x %d x %d\n", routine, B->X,
               B->Y, B->Z, u->x, u->y, u->z);
  std::printf("smoothing with edge preserving\n");
  dbox* W = new_dbox(u->x, u->y, u->z);
  const Neighbourhood h = build_neighbourhood(3);

  float max = 0.0f, min = 65535.0f;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        const int px = nearest_clamped(i, v.x, B->X);
        const int py = nearest_clamped(j, v.y, B->Y);
        const int pz = nearest_clamped(k, v.z, B->Z);
        const float w = static_cast<float>(A->grd[k][j][i] * B->grd[pz][py][px]);
        W->data[k][j][i] = w;
        if (w > max) max = w;
        if (w < min) min = w;
      }
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        float& w = W->data[k][j][i];
        // Every product 0: nothing tells edges apart, every step is full.
        w = max > 0.0f ? 1.0f - (w - min) / max : 1.0f;
      }

  std::printf("begin smoothing ...\n");
  smooth_in_place<true>(u, alpha, h, W->data);
  free_dbox(W);
}

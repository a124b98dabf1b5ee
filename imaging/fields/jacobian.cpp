#include "imaging/fields/jacobian.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "imaging/fields/internal/jacobian_kernels.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/dbox_parts.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// Kernels run on V = float (one voxel) or on a vector of floats (several
// voxels side by side): the same operations in the same order, lane by lane.
// They are always inlined, so that the eight- and sixteen-lane rows compile
// for AVX2 and AVX-512F inside the functions marked for them; their vector arguments never cross a
// call, whatever the warning about the vector ABI says.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));
#define KERNEL inline __attribute__((always_inline))

template <class V>
KERNEL V load(const float* p) {
  if constexpr (sizeof(V) == sizeof(float)) {
    return *p;
  } else {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

template <class V>
KERNEL void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// The determinant with the components as rows and a, b, d as columns,
// expanded along the first row.
template <class V>
KERNEL V determinant(V a0, V a1, V a2, V b0, V b1, V b2, V d0, V d1, V d2) {
  return a0 * (b1 * d2 - b2 * d1) - b0 * (a1 * d2 - a2 * d1) + d0 * (a1 * b2 - a2 * b1);
}

// The rows below read W vectors as 3 W consecutive floats.
static_assert(sizeof(Fvector3d) == 3 * sizeof(float), "a field vector is three packed floats");

// Component c of W consecutive field vectors from the 3 W floats in v0, v1,
// v2: lane m is float c + 3 m, picked in two steps (from v0 and v1, then the
// rest from v2).
constexpr int from_first_pair(int c, int m, int W) { return c + 3 * m < 2 * W ? c + 3 * m : 0; }
constexpr int then_from_third(int c, int m, int W) { return c + 3 * m < 2 * W ? m : W + c + 3 * m - 2 * W; }

template <int C, class V, int... M>
KERNEL V component(V v0, V v1, V v2, std::integer_sequence<int, M...>) {
  constexpr int W = sizeof...(M);
  const V t = __builtin_shufflevector(v0, v1, from_first_pair(C, M, W)...);
  return __builtin_shufflevector(t, v2, then_from_third(C, M, W)...);
}

// Splits the field vectors src[0 .. X - 1] into the component rows p[0],
// p[1], p[2]; with `moved` adds (i, fj, fk) to vector i first.
template <class V>
KERNEL void split_row(const Fvector3d* src, int X, float* const p[3], bool moved, float fj, float fk) {
  constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
  int i = 0;
  if constexpr (W > 1)
    for (; i + W <= X; i += W) {
      const float* f = &src[i].x;
      const V v0 = load<V>(f), v1 = load<V>(f + W), v2 = load<V>(f + 2 * W);
      using Lane = std::make_integer_sequence<int, W>;
      V x = component<0>(v0, v1, v2, Lane{});
      V y = component<1>(v0, v1, v2, Lane{});
      V z = component<2>(v0, v1, v2, Lane{});
      if (moved) {
        V fi;
        for (int m = 0; m < W; ++m) fi[m] = static_cast<float>(i + m);
        x = fi + x;
        y = fj + y;
        z = fk + z;
      }
      store(p[0] + i, x);
      store(p[1] + i, y);
      store(p[2] + i, z);
    }
  for (; i < X; ++i) {
    const Fvector3d& v = src[i];
    p[0][i] = moved ? static_cast<float>(i) + v.x : v.x;
    p[1][i] = moved ? fj + v.y : v.y;
    p[2][i] = moved ? fk + v.z : v.z;
  }
}

using SplitRow = void (*)(const Fvector3d*, int, float* const[3], bool, float, float);

template <class V>
void split_row_of(const Fvector3d* src, int X, float* const p[3], bool moved, float fj, float fk) {
  split_row<V>(src, X, p, moved, fj, fk);
}

__attribute__((target("avx2"))) void split_row_avx2(const Fvector3d* src, int X, float* const p[3], bool moved,
                                                    float fj, float fk) {
  split_row<Lanes8>(src, X, p, moved, fj, fk);
}

__attribute__((target("avx512f"))) void split_row_avx512(const Fvector3d* src, int X, float* const p[3], bool moved,
                                                        float fj, float fk) {
  split_row<Lanes16>(src, X, p, moved, fj, fk);
}

// Planes of the field's three components, one array per component and row
// (x fastest), kept for a few consecutive z at a time.  With `moved` the
// planes hold the moved positions P(w) = w + u(w) in single precision,
// otherwise the field's values themselves.
class PlaneCache {
 public:
  PlaneCache(const deformationfield* u, int slots, bool moved, SplitRow split)
      : u_(u), slots_(slots), moved_(moved), split_(split) {
    plane_ = static_cast<std::ptrdiff_t>(u->x) * u->y * 3;
    without_bad_alloc("jacobian", [&] {
      data_.resize(static_cast<std::size_t>(plane_) * slots);
      loaded_.assign(static_cast<std::size_t>(slots), -1);
      filled_.assign(static_cast<std::size_t>(slots), 0);
    });
  }

  // Component c of row j of plane k; k must be one of `slots` consecutive
  // planes in use.  Rows are filled as they are first asked for, in order,
  // so that reading the field keeps pace with the work on it.
  const float* row(int k, int j, int c) {
    const int slot = k % slots_;
    if (loaded_[slot] != k) {
      loaded_[slot] = k;
      filled_[slot] = 0;
    }
    while (filled_[slot] <= j) fill(k, filled_[slot]++, slot);
    return data_.data() + slot * plane_ + (static_cast<std::ptrdiff_t>(c) * u_->y + j) * u_->x;
  }

 private:
  void fill(int k, int j, int slot) {
    float* base = data_.data() + slot * plane_;
    float* p[3];
    for (int c = 0; c < 3; ++c) p[c] = base + (static_cast<std::ptrdiff_t>(c) * u_->y + j) * u_->x;
    split_(u_->data[k][j], u_->x, p, moved_, moved_ ? static_cast<float>(j) : 0.0f,
           moved_ ? static_cast<float>(k) : 0.0f);
  }

  const deformationfield* u_;
  int slots_;
  bool moved_;
  SplitRow split_;
  std::ptrdiff_t plane_ = 0;
  std::vector<float> data_;
  std::vector<int> loaded_;  // the plane each slot holds
  std::vector<int> filled_;  // how many of its rows are filled
};

// The rows of moved positions around one row of voxels, per component.
struct Neighbourhood {
  const float* here[3];
  const float* below_y[3];
  const float* above_y[3];
  const float* below_z[3];
  const float* above_z[3];
  float scale_y, scale_z;  // 1 / index distance: exactly 1 or 0.5
};

// Determinants of voxels i0 .. i1 - 1 of a row, with the x neighbours at
// i + lo and i + hi and quotients scaled by scale_x.  Quotients are
// multiplied by the reciprocal of the index distance (1 or 2), which gives
// the same bits as dividing by it.
template <class V>
KERNEL int determinants(const Neighbourhood& n, int i0, int i1, int lo, int hi, float scale_x, float* out) {
  const int W = static_cast<int>(sizeof(V) / sizeof(float));
  int i = i0;
  for (; i + W <= i1; i += W) {
    V a[3], b[3], d[3];
    for (int c = 0; c < 3; ++c) {
      a[c] = (load<V>(n.here[c] + i + hi) - load<V>(n.here[c] + i + lo)) * scale_x;
      b[c] = (load<V>(n.above_y[c] + i) - load<V>(n.below_y[c] + i)) * n.scale_y;
      d[c] = (load<V>(n.above_z[c] + i) - load<V>(n.below_z[c] + i)) * n.scale_z;
    }
    store(out + i, determinant(a[0], a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2]));
  }
  return i;
}

template <class V>
KERNEL void determinant_range(const Neighbourhood& n, int i0, int i1, int lo, int hi, float scale_x, float* out) {
  const int i = determinants<V>(n, i0, i1, lo, hi, scale_x, out);
  determinants<float>(n, i, i1, lo, hi, scale_x, out);
}

// The lower and upper neighbour of index along an axis of n >= 2 indices:
// clamped central (kCentral) or forward, backward at the last index.
template <bool kCentral>
void neighbours(int index, int n, int* lo, int* hi) {
  if (kCentral) {
    *lo = std::max(index - 1, 0);
    *hi = std::min(index + 1, n - 1);
  } else {
    *lo = index == n - 1 ? index - 1 : index;
    *hi = *lo + 1;
  }
}

[[noreturn]] void too_thin(const char* name, const deformationfield* u) {
  fatal_exit(1, stdout, "%s: the field needs at least two voxels along every axis (%d x %d x %d)\n", name, u->x,
             u->y, u->z);
}

bool has_voxels(const deformationfield* u) { return u->x > 0 && u->y > 0 && u->z > 0; }
bool too_thin_for_differences(const deformationfield* u) {
  return has_voxels(u) && (u->x < 2 || u->y < 2 || u->z < 2);
}

// The determinants of one row of voxels (kCentral: clamped central
// differences; otherwise forward ones, backward at the last index).
template <bool kCentral, class V>
KERNEL void voxel_row(const Neighbourhood& n, int X, float* out) {
  if (kCentral) {
    determinant_range<float>(n, 0, 1, 0, 1, 1.0f, out);
    determinant_range<V>(n, 1, X - 1, -1, 1, 0.5f, out);
  } else {
    determinant_range<V>(n, 0, X - 1, 0, 1, 1.0f, out);
  }
  determinant_range<float>(n, X - 1, X, -1, 0, 1.0f, out);
}

using VoxelRow = void (*)(const Neighbourhood&, int, float*);

template <bool kCentral, class V>
void voxel_row_of(const Neighbourhood& n, int X, float* out) {
  voxel_row<kCentral, V>(n, X, out);
}

__attribute__((target("avx2"))) void voxel_row_central_avx2(const Neighbourhood& n, int X, float* out) {
  voxel_row<true, Lanes8>(n, X, out);
}

__attribute__((target("avx2"))) void voxel_row_forward_avx2(const Neighbourhood& n, int X, float* out) {
  voxel_row<false, Lanes8>(n, X, out);
}

__attribute__((target("avx512f"))) void voxel_row_central_avx512(const Neighbourhood& n, int X, float* out) {
  voxel_row<true, Lanes16>(n, X, out);
}

__attribute__((target("avx512f"))) void voxel_row_forward_avx512(const Neighbourhood& n, int X, float* out) {
  voxel_row<false, Lanes16>(n, X, out);
}

bool have_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool have_avx512() {
  static const bool have = __builtin_cpu_supports("avx512f");
  return have;
}

// The kernel that runs: the widest asked for that the processor has.
JacobianKernel resolved(JacobianKernel kernel) {
  if (kernel == JACOBIAN_AUTOMATIC) kernel = JACOBIAN_LANES16;
  if (kernel == JACOBIAN_LANES16 && !have_avx512()) kernel = JACOBIAN_LANES8;
  if (kernel == JACOBIAN_LANES8 && !have_avx2()) kernel = JACOBIAN_LANES4;
  return kernel;
}

SplitRow split_row_kernel(JacobianKernel kernel) {
  switch (resolved(kernel)) {
    case JACOBIAN_PLAIN:
      return split_row_of<float>;
    case JACOBIAN_LANES4:
      return split_row_of<Lanes4>;
    case JACOBIAN_LANES8:
      return split_row_avx2;
    default:
      return split_row_avx512;
  }
}

template <bool kCentral>
VoxelRow voxel_row_kernel(JacobianKernel kernel) {
  switch (resolved(kernel)) {
    case JACOBIAN_PLAIN:
      return voxel_row_of<kCentral, float>;
    case JACOBIAN_LANES4:
      return voxel_row_of<kCentral, Lanes4>;
    case JACOBIAN_LANES8:
      return kCentral ? voxel_row_central_avx2 : voxel_row_forward_avx2;
    default:
      return kCentral ? voxel_row_central_avx512 : voxel_row_forward_avx512;
  }
}

// The determinant map of u (at least two voxels on every axis), row by row:
// for every row (j, k) writes the determinants of the row where
// destination(j, k, scratch row) points (an output row, or the scratch row
// of u->x floats), then calls store(j, k, that row).
template <bool kCentral, typename Destination, typename Store>
void determinant_rows(const deformationfield* u, JacobianKernel kernel, Destination destination, Store store) {
  const VoxelRow row = voxel_row_kernel<kCentral>(kernel);
  PlaneCache planes(u, 3, true, split_row_kernel(kernel));
  std::vector<float> J;
  without_bad_alloc("jacobian", [&] { J.resize(static_cast<std::size_t>(u->x)); });
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      int jl, jh, kl, kh;
      neighbours<kCentral>(j, u->y, &jl, &jh);
      neighbours<kCentral>(k, u->z, &kl, &kh);
      Neighbourhood n;
      for (int c = 0; c < 3; ++c) {
        n.here[c] = planes.row(k, j, c);
        n.below_y[c] = planes.row(k, jl, c);
        n.above_y[c] = planes.row(k, jh, c);
        n.below_z[c] = planes.row(kl, j, c);
        n.above_z[c] = planes.row(kh, j, c);
      }
      n.scale_y = 1.0f / static_cast<float>(jh - jl);
      n.scale_z = 1.0f / static_cast<float>(kh - kl);
      float* dst = destination(j, k, J.data());
      row(n, u->x, dst);
      store(j, k, static_cast<const float*>(dst));
    }
}

// The cube values of cubes i0 .. i1 - 1 of a row of cubes: p[ci][si][c] is
// component c of the position row (j + ci, k + si).  Corner v = (ri, ci, si)
// has e_y = p[1][si] - p[0][si] at x + ri, e_x = p[ci][si] at x + 1 minus at
// x, e_z = p[ci][1] - p[ci][0] at x + ri; S = J0 + J1 + ... + J7.  Each edge
// is one subtraction of the same two values whichever corner uses it.
template <class V>
KERNEL int cube_values(const float* const p[2][2][3], int i0, int i1, float* out) {
  const int W = static_cast<int>(sizeof(V) / sizeof(float));
  int i = i0;
  for (; i + W <= i1; i += W) {
    // The twelve edges of the cube: ey[si][ri], ex[ci][si], ez[ci][ri].
    V ey[2][2][3], ex[2][2][3], ez[2][2][3];
#pragma GCC unroll 2
    for (int s = 0; s < 2; ++s)
#pragma GCC unroll 2
      for (int t = 0; t < 2; ++t)
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
          ey[s][t][c] = load<V>(p[1][s][c] + i + t) - load<V>(p[0][s][c] + i + t);
          ex[s][t][c] = load<V>(p[s][t][c] + i + 1) - load<V>(p[s][t][c] + i);
          ez[s][t][c] = load<V>(p[s][1][c] + i + t) - load<V>(p[s][0][c] + i + t);
        }
    V S;
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
      const int ri = v & 1, ci = (v >> 1) & 1, si = v >> 2;
      const V* a = ey[si][ri];
      const V* b = ex[ci][si];
      const V* d = ez[ci][ri];
      const V J = determinant(a[0], a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2]);
      S = v == 0 ? J : S + J;
    }
    store(out + i, S * 0.125f);
  }
  return i;
}

template <class V>
KERNEL void cube_row(const float* const p[2][2][3], int n, float* out) {
  const int i = cube_values<V>(p, 0, n, out);
  cube_values<float>(p, i, n, out);
}

using CubeRow = void (*)(const float* const p[2][2][3], int, float*);

template <class V>
void cube_row_of(const float* const p[2][2][3], int n, float* out) {
  cube_row<V>(p, n, out);
}

__attribute__((target("avx2"))) void cube_row_avx2(const float* const p[2][2][3], int n, float* out) {
  cube_row<Lanes8>(p, n, out);
}

__attribute__((target("avx512f"))) void cube_row_avx512(const float* const p[2][2][3], int n, float* out) {
  cube_row<Lanes16>(p, n, out);
}

CubeRow cube_row_kernel(JacobianKernel kernel) {
  switch (resolved(kernel)) {
    case JACOBIAN_PLAIN:
      return cube_row_of<float>;
    case JACOBIAN_LANES4:
      return cube_row_of<Lanes4>;
    case JACOBIAN_LANES8:
      return cube_row_avx2;
    default:
      return cube_row_avx512;
  }
}

// A kernel that is none of the enumeration's would select code the
// processor may not have.
void require_kernel(const char* routine, JacobianKernel kernel) {
  if (kernel != JACOBIAN_AUTOMATIC && kernel != JACOBIAN_PLAIN && kernel != JACOBIAN_LANES4 &&
      kernel != JACOBIAN_LANES8 && kernel != JACOBIAN_LANES16)
    fatal_exit(1, stdout, "%s: unknown kernel %d\n", routine, static_cast<int>(kernel));
}

// v truncated toward zero, saturated at the int limits (NaN gives 0).
int saturated_int(float v) {
  int n;
  if (checked_trunc_int(static_cast<double>(v), &n)) return n;
  if (v != v) return 0;
  return v > 0 ? INT_MAX : INT_MIN;
}

}  // namespace

void Calculate_Jakobian(const deformationfield* u, dbox* out) { Calculate_Jakobian_with(u, out, JACOBIAN_AUTOMATIC); }

void Calculate_Jakobian_with(const deformationfield* u, dbox* out, JacobianKernel kernel) {
  if (too_thin_for_differences(u)) too_thin("Calculate_Jakobian", u);
  require_kernel("Calculate_Jakobian", kernel);
  require_covering("Calculate_Jakobian", "the output volume", out, "the field", u);
  // Extremes lane by lane, then over the lanes: the same values as one
  // running maximum and minimum (at most the sign of a zero differs, which
  // the truncated report does not show).
  const int W = static_cast<int>(sizeof(Lanes4) / sizeof(float));
  Lanes4 max_lanes = Lanes4{} + 0.0f, min_lanes = Lanes4{} + 1.0f;
  float max = 0.0f, min = 1.0f;
  if (has_voxels(u))
    determinant_rows<true>(
        u, kernel, [&](int j, int k, float*) { return out->data[k][j]; }, [&](int, int, const float* J) {
      int i = 0;
      for (; i + W <= u->x; i += W) {
        const Lanes4 v = load<Lanes4>(J + i);
        max_lanes = v > max_lanes ? v : max_lanes;
        min_lanes = v < min_lanes ? v : min_lanes;
      }
      for (; i < u->x; ++i) {
        if (J[i] > max) max = J[i];
        if (J[i] < min) min = J[i];
      }
    });
  for (int l = 0; l < W; ++l) {
    if (max_lanes[l] > max) max = max_lanes[l];
    if (min_lanes[l] < min) min = min_lanes[l];
  }
  std::printf("max is %d\nmin is %d\n", saturated_int(max), saturated_int(min));
}

dbox* calculate_jacobian_C(const deformationfield* u) { return calculate_jacobian_C_with(u, JACOBIAN_AUTOMATIC); }

dbox* calculate_jacobian_C_with(const deformationfield* u, JacobianKernel kernel) {
  require_kernel("calculate_jacobian_C", kernel);
  const int cx = std::max(u->x - 1, 0), cy = std::max(u->y - 1, 0), cz = std::max(u->z - 1, 0);
  if (cx == 0 || cy == 0 || cz == 0) return new_dbox(cx, cy, cz);
  const CubeRow row = cube_row_kernel(kernel);
  PlaneCache planes(u, 2, false, split_row_kernel(kernel));
  // Each plane is allocated just before it is computed, so that its fresh
  // rows are overwritten while they are still in the cache rather than
  // zero-filled for the whole volume first.
  dbox* out = new_dbox_without_planes(cx, cy, cz);
  for (int k = 0; k < cz; ++k) {
    float** plane = alloc_dbox_plane(out, k);
    for (int j = 0; j < cy; ++j) {
      const float* p[2][2][3];
      for (int ci = 0; ci < 2; ++ci)
        for (int si = 0; si < 2; ++si)
          for (int c = 0; c < 3; ++c) p[ci][si][c] = planes.row(k + si, j + ci, c);
      row(p, cx, plane[j]);
    }
  }
  return out;
}

#ifdef IMAGING_SHRINKPLAN_BUILD
void require_jacobian_differences(const char* routine, const deformationfield* u) {
  if (too_thin_for_differences(u)) too_thin(routine, u);
}

void forward_determinant_rows(const deformationfield* u, const std::function<void(int, int, const float*)>& row) {
  if (!has_voxels(u)) return;
  determinant_rows<false>(
      u, JACOBIAN_AUTOMATIC, [](int, int, float* scratch) { return scratch; },
      [&](int j, int k, const float* J) { row(j, k, J); });
}
#endif

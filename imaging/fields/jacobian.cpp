#include "imaging/fields/jacobian.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "support/checked.h"
#include "support/fatal.h"

namespace {

// The determinant with the components as rows and a, b, d as columns,
// expanded along the first row.
inline float determinant(float a0, float a1, float a2, float b0, float b1, float b2, float d0, float d1, float d2) {
  return a0 * (b1 * d2 - b2 * d1) - b0 * (a1 * d2 - a2 * d1) + d0 * (a1 * b2 - a2 * b1);
}

// Three component arrays of one row, x fastest.
struct Row3 {
  std::vector<float> c[3];
  void resize(int n) {
    without_bad_alloc("jacobian", [&] {
      for (auto& v : c) v.resize(static_cast<std::size_t>(n));
    });
  }
};

// The moved positions P(w) = w + u(w) of row (j, k), in single precision.
void moved_positions(const deformationfield* u, int j, int k, Row3* p) {
  const Fvector3d* row = u->data[k][j];
  const float fj = static_cast<float>(j), fk = static_cast<float>(k);
  float* p0 = p->c[0].data();
  float* p1 = p->c[1].data();
  float* p2 = p->c[2].data();
  for (int i = 0; i < u->x; ++i) {
    p0[i] = static_cast<float>(i) + row[i].x;
    p1[i] = fj + row[i].y;
    p2[i] = fk + row[i].z;
  }
}

// The difference quotient of two rows of positions, voxel by voxel:
// (hi - lo) / step, or hi - lo without a step.
template <bool kDivide>
void row_quotient(const Row3& hi, const Row3& lo, float step, int n, Row3* q) {
  for (int c = 0; c < 3; ++c) {
    const float* h = hi.c[c].data();
    const float* l = lo.c[c].data();
    float* o = q->c[c].data();
    for (int i = 0; i < n; ++i) o[i] = kDivide ? (h[i] - l[i]) / step : h[i] - l[i];
  }
}

// The quotient along x within one row of positions: central inside over 2,
// one-sided at the ends over 1 (kCentral), or forward differences with a
// backward one at the last index (one-sided).  n >= 2.
template <bool kCentral>
void x_quotient(const Row3& p, int n, Row3* q) {
  for (int c = 0; c < 3; ++c) {
    const float* s = p.c[c].data();
    float* o = q->c[c].data();
    if (kCentral) {
      o[0] = (s[1] - s[0]) / 1.0f;
      for (int i = 1; i < n - 1; ++i) o[i] = (s[i + 1] - s[i - 1]) / 2.0f;
      o[n - 1] = (s[n - 1] - s[n - 2]) / 1.0f;
    } else {
      for (int i = 0; i < n - 1; ++i) o[i] = s[i + 1] - s[i];
      o[n - 1] = s[n - 1] - s[n - 2];
    }
  }
}

void determinant_row(const Row3& a, const Row3& b, const Row3& d, int n, float* out) {
  const float *a0 = a.c[0].data(), *a1 = a.c[1].data(), *a2 = a.c[2].data();
  const float *b0 = b.c[0].data(), *b1 = b.c[1].data(), *b2 = b.c[2].data();
  const float *d0 = d.c[0].data(), *d1 = d.c[1].data(), *d2 = d.c[2].data();
  for (int i = 0; i < n; ++i)
    out[i] = determinant(a0[i], a1[i], a2[i], b0[i], b1[i], b2[i], d0[i], d1[i], d2[i]);
}

[[noreturn]] void too_thin(const char* name, const deformationfield* u) {
  fatal_exit(1, stdout, "%s: the field needs at least two voxels along every axis (%d x %d x %d)\n", name, u->x,
             u->y, u->z);
}

bool has_voxels(const deformationfield* u) { return u->x > 0 && u->y > 0 && u->z > 0; }
bool too_thin_for_differences(const deformationfield* u) {
  return has_voxels(u) && (u->x < 2 || u->y < 2 || u->z < 2);
}

// The determinant map of u, row by row: for every row (j, k) calls
// store(j, k, determinants).  kCentral: clamped central differences;
// otherwise forward differences (backward at the last index).
template <bool kCentral, typename Store>
void determinant_rows(const deformationfield* u, Store store) {
  const int X = u->x;
  Row3 here, below_y, above_y, below_z, above_z, a, b, d;
  for (Row3* r : {&here, &below_y, &above_y, &below_z, &above_z, &a, &b, &d}) r->resize(X);
  std::vector<float> J;
  without_bad_alloc("jacobian", [&] { J.resize(static_cast<std::size_t>(X)); });
  auto neighbours = [](int index, int n, int* lo, int* hi) {
    if (kCentral) {
      *lo = std::max(index - 1, 0);
      *hi = std::min(index + 1, n - 1);
    } else {
      *lo = index == n - 1 ? index - 1 : index;
      *hi = *lo + 1;
    }
  };
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      int jl, jh, kl, kh;
      neighbours(j, u->y, &jl, &jh);
      neighbours(k, u->z, &kl, &kh);
      moved_positions(u, j, k, &here);
      moved_positions(u, jl, k, &below_y);
      moved_positions(u, jh, k, &above_y);
      moved_positions(u, j, kl, &below_z);
      moved_positions(u, j, kh, &above_z);
      x_quotient<kCentral>(here, X, &a);
      row_quotient<kCentral>(above_y, below_y, static_cast<float>(jh - jl), X, &b);
      row_quotient<kCentral>(above_z, below_z, static_cast<float>(kh - kl), X, &d);
      determinant_row(a, b, d, X, J.data());
      store(j, k, J.data());
    }
}

// v truncated toward zero, saturated at the int limits (NaN gives 0).
int saturated_int(float v) {
  int n;
  if (checked_trunc_int(static_cast<double>(v), &n)) return n;
  if (v != v) return 0;
  return v > 0 ? INT_MAX : INT_MIN;
}

}  // namespace

void Calculate_Jakobian(const deformationfield* u, dbox* out) {
  if (too_thin_for_differences(u)) too_thin("Calculate_Jakobian", u);
  float max = 0.0f, min = 1.0f;
  if (has_voxels(u))
    determinant_rows<true>(u, [&](int j, int k, const float* J) {
      float* dst = out->data[k][j];
      for (int i = 0; i < u->x; ++i) {
        dst[i] = J[i];
        if (J[i] > max) max = J[i];
        if (J[i] < min) min = J[i];
      }
    });
  std::printf("max is %d\nmin is %d\n", saturated_int(max), saturated_int(min));
}

dbox* calculate_jacobian_C(const deformationfield* u) {
  const int cx = std::max(u->x - 1, 0), cy = std::max(u->y - 1, 0), cz = std::max(u->z - 1, 0);
  dbox* out = new_dbox(cx, cy, cz);
  if (cx == 0 || cy == 0 || cz == 0) return out;
  const int X = u->x;
  // pos[ci][si]: the positions of row (j + ci, k + si).
  Row3 pos[2][2];
  // ey[si]: edges along y at every x; ez[ci]: edges along z at every x;
  // ex[ci][si]: edges along x from x to x + 1.
  Row3 ey[2], ez[2], ex[2][2];
  for (int s = 0; s < 2; ++s) {
    ey[s].resize(X);
    ez[s].resize(X);
    for (int t = 0; t < 2; ++t) {
      pos[s][t].resize(X);
      ex[s][t].resize(X);
    }
  }
  for (int k = 0; k < cz; ++k)
    for (int j = 0; j < cy; ++j) {
      for (int ci = 0; ci < 2; ++ci)
        for (int si = 0; si < 2; ++si) {
          const Fvector3d* row = u->data[k + si][j + ci];
          float* p0 = pos[ci][si].c[0].data();
          float* p1 = pos[ci][si].c[1].data();
          float* p2 = pos[ci][si].c[2].data();
          for (int i = 0; i < X; ++i) {
            p0[i] = row[i].x;
            p1[i] = row[i].y;
            p2[i] = row[i].z;
          }
        }
      for (int s = 0; s < 2; ++s) {
        row_quotient<false>(pos[1][s], pos[0][s], 1.0f, X, &ey[s]);
        row_quotient<false>(pos[s][1], pos[s][0], 1.0f, X, &ez[s]);
        for (int t = 0; t < 2; ++t)
          for (int c = 0; c < 3; ++c) {
            const float* p = pos[s][t].c[c].data();
            float* e = ex[s][t].c[c].data();
            for (int i = 0; i < cx; ++i) e[i] = p[i + 1] - p[i];
          }
      }
      float* dst = out->data[k][j];
      for (int i = 0; i < cx; ++i) {
        float S = 0.0f;
        for (int v = 0; v < 8; ++v) {
          const int ri = v & 1, ci = (v >> 1) & 1, si = v >> 2;
          const Row3& a = ey[si];
          const Row3& b = ex[ci][si];
          const Row3& d = ez[ci];
          const int at = i + ri;
          const float Jv = determinant(a.c[0][at], a.c[1][at], a.c[2][at], b.c[0][i], b.c[1][i], b.c[2][i],
                                       d.c[0][at], d.c[1][at], d.c[2][at]);
          S = v == 0 ? Jv : S + Jv;
        }
        dst[i] = 0.125f * S;
      }
    }
  return out;
}

#ifdef IMAGING_SHRINKPLAN_BUILD
void calculate_Jakobian(const deformationfield* u, bbox* out) {
  if (too_thin_for_differences(u)) too_thin("calculate_Jakobian", u);
  float max = 0.0f;
  if (has_voxels(u))
    determinant_rows<false>(u, [&](int j, int k, const float* J) {
      unsigned char* dst = out->data[k][j];
      for (int i = 0; i < u->x; ++i) {
        float v = J[i];
        if (v > max) max = v;
        if (v > 2.5f) v = 2.5f;
        if (v < 0.0f) v = 0.0f;
        int byte;
        if (!checked_trunc_int(std::floor(static_cast<double>(100.0f * v) + 0.5), &byte)) byte = 0;
        dst[i] = static_cast<unsigned char>(byte);
      }
    });
  std::printf("max jacobian is %f\n", max);
}
#endif

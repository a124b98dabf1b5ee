#include "imaging/features/filters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/features/internal/avx_support.h"
#include "imaging/features/internal/filter_kernels.h"
#include "imaging/volumes/internal/allocation.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// 1 / sqrt(2 pi) in single precision.
constexpr double kNormalDensity = 0.3989423;

// A Gaussian weight (0.3989423 / sigma) * exp(-(d s)^2 / (2 sigma^2)).
float normal_weight(double d, double spacing, float sigma) {
  const double ds = d * spacing;
  const double s = sigma;
  return static_cast<float>((kNormalDensity / s) * std::exp(-(ds * ds) / (2.0 * s * s)));
}

// Length of a kernel from its floating-point form; a value that gives no
// usable length (NaN, infinite, beyond int, a cube beyond int64) ends the
// process with a message naming the routine.
int kernel_length(double value, const char* routine) {
  int n = 0;
  std::int64_t cube = 0;
  if (!checked_trunc_int(value, &n) || n < 1 || !checked_volume(n, n, n, &cube)) {
    fatal_exit(1, stdout, "%s: sigma gives no usable kernel length\n", routine);
  }
  return n;
}

float* new_floats(std::int64_t count, const char* name) {
  return static_cast<float*>(checked_calloc(count, sizeof(float), name));
}

// ---- the correlation engine ----------------------------------------------------------
//
// An output voxel is the sum over a list of (i, j) window rows, in list
// order, of sum over l = 0 .. nl-1 of w[p][l] * src[p][x + l], accumulated
// in single precision term by term; every row holds the columns that the
// outputs read (the callers pad them with zeros).  The vector path computes
// 8, 32 or 64 neighbouring outputs at once, one lane per output, each lane
// with exactly the terms and the order of the scalar path.

typedef float v8f __attribute__((vector_size(32)));

// Vectors are loaded and stored through memcpy (rows carry no alignment)
// and never passed or returned by value, so the default and the AVX code
// agree on every call.

struct WindowRows {
  const float** src;  // one row pointer per in-bounds (i, j) pair, in window order
  const float** w;    // the weights of each row (nl values)
  int count;          // number of pairs
  int nl;             // window length along x
};

// Scalar output at x.
template <bool kPositivity>
__attribute__((always_inline)) inline float correlate_one(const WindowRows& r, int x, float divisor) {
  float acc = 0.0f;
  float raw = 0.0f;
  for (int p = 0; p < r.count; ++p) {
    const float* s = r.src[p] + x;
    const float* w = r.w[p];
    for (int l = 0; l < r.nl; ++l) {
      acc += w[l] * s[l];
      if (kPositivity) raw += s[l];
    }
  }
  if (kPositivity && !(raw > 0.0f)) return 0.0f;
  return acc / divisor;
}

template <bool kPositivity, int kVectors>
__attribute__((always_inline)) inline void correlate_block(const WindowRows& r, int x, float divisor, float* out) {
  v8f acc[kVectors];
  v8f raw[kVectors];
  for (int b = 0; b < kVectors; ++b) acc[b] = raw[b] = v8f{};
  for (int p = 0; p < r.count; ++p) {
    const float* s = r.src[p] + x;
    const float* w = r.w[p];
    for (int l = 0; l < r.nl; ++l) {
      const float wl = w[l];
      const v8f wv = {wl, wl, wl, wl, wl, wl, wl, wl};
      for (int b = 0; b < kVectors; ++b) {
        v8f v;
        std::memcpy(&v, s + l + 8 * b, sizeof v);
        acc[b] += wv * v;
        if (kPositivity) raw[b] += v;
      }
    }
  }
  const v8f zero = v8f{};
  for (int b = 0; b < kVectors; ++b) {
    v8f result = acc[b] / divisor;
    if (kPositivity) result = (raw[b] > zero) ? result : zero;
    std::memcpy(out + x + 8 * b, &result, sizeof result);
  }
}

// Outputs [xa, xb).
template <bool kPositivity>
__attribute__((always_inline)) inline void correlate_span_impl(const WindowRows& r, int xa, int xb, float divisor, float* out) {
  // Enough independent sums to hide the latency of the additions: eight
  // vectors, or four of each kind with the positivity test.
  constexpr int kWide = kPositivity ? 4 : 8;
  int x = xa;
  for (; x + 8 * kWide <= xb; x += 8 * kWide) correlate_block<kPositivity, kWide>(r, x, divisor, out);
  if (kWide > 4)
    for (; x + 32 <= xb; x += 32) correlate_block<kPositivity, 4>(r, x, divisor, out);
  for (; x + 8 <= xb; x += 8) correlate_block<kPositivity, 1>(r, x, divisor, out);
  for (; x < xb; ++x) out[x] = correlate_one<kPositivity>(r, x, divisor);
}

// The spans compiled twice: for the baseline instruction set (the eight-lane
// vectors as pairs of SSE registers) and for AVX, entered only after the
// processor has been checked.  Both run the same float operations in the
// same order, so they give the same bits.
void correlate_span_baseline(const WindowRows& r, int xa, int xb, float divisor, float* out) {
  correlate_span_impl<false>(r, xa, xb, divisor, out);
}

void correlate_span_positive_baseline(const WindowRows& r, int xa, int xb, float divisor, float* out) {
  correlate_span_impl<true>(r, xa, xb, divisor, out);
}

__attribute__((target("avx"))) void correlate_span_avx(const WindowRows& r, int xa, int xb, float divisor,
                                                       float* out) {
  correlate_span_impl<false>(r, xa, xb, divisor, out);
}

__attribute__((target("avx"))) void correlate_span_positive_avx(const WindowRows& r, int xa, int xb,
                                                                float divisor, float* out) {
  correlate_span_impl<true>(r, xa, xb, divisor, out);
}

FilterKernel selected_kernel = FILTER_KERNEL_AUTOMATIC;

// Outputs [0, nx) of one row.
void correlate_row(const WindowRows& r, int nx, bool positivity, float divisor, float* out) {
  if (nx <= 0) return;
  if (filter_kernel_in_use() == FILTER_KERNEL_AVX) {
    if (positivity)
      correlate_span_positive_avx(r, 0, nx, divisor, out);
    else
      correlate_span_avx(r, 0, nx, divisor, out);
  } else {
    if (positivity)
      correlate_span_positive_baseline(r, 0, nx, divisor, out);
    else
      correlate_span_baseline(r, 0, nx, divisor, out);
  }
}

// ---- Gaussian smoothing -----------------------------------------------------------------

struct SmoothingKernel {
  int n = 0;
  int c = 0;
  float* cube = nullptr;  // n*n*n weights (k[i]*k[j])*k[l], [i][j][l]
  float sum = 0.0f;       // S, the single-precision sum of the cube
};

SmoothingKernel smoothing_kernel(float sigma, const char* routine) {
  SmoothingKernel k;
  int n = kernel_length(std::floor(6.0f * sigma + 1.0f + 0.5f), routine);
  if (n % 2 == 0) ++n;
  k.n = n;
  k.c = n / 2;
  float* w = new_floats(n, routine);
  for (int i = 0; i < n; ++i) w[i] = normal_weight(i - k.c, 1.0, sigma);
  k.cube = new_floats(static_cast<std::int64_t>(n) * n * n, routine);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) {
        const float v = w[i] * w[j] * w[l];
        k.cube[(static_cast<std::int64_t>(i) * n + j) * n + l] = v;
        k.sum += v;
      }
  std::free(w);
  return k;
}

// The source's rows widened by c zeros on the left and enough zeros on the
// right for every output column of a destination dst_x wide.  A zero added
// to a sum leaves it unchanged (a single-precision sum that starts at +0 is
// never -0, and the weights are finite), so reading the zeros gives the same
// bits as leaving the window positions outside the source out; the rows need
// no test on the border along x.
template <typename T>
float*** widened_rows(T*** data, int sx, int sy, int sz, int dst_x, int c, int* width) {
  const std::int64_t wide = static_cast<std::int64_t>(sx > dst_x ? sx : dst_x) + 2LL * c;
  if (wide > 2147483647LL) no_mem_exit("smoothing rows");
  *width = static_cast<int>(wide);
  float*** rows = Falloc3d(*width, sy, sz);
  for (int z = 0; z < sz; ++z)
    for (int y = 0; y < sy; ++y)
      for (int x = 0; x < sx; ++x) rows[z][y][c + x] = static_cast<float>(data[z][y][x]);
  return rows;
}

// Smooths the source (sx x sy x sz) into dst, whose dimensions govern the
// loops.  Window rows outside the source along y and z are left out of each
// output row's list; along x the widened rows supply zeros.
template <typename T>
void smooth(T*** data, int sx, int sy, int sz, dbox* dst, const SmoothingKernel& k, bool positivity,
            bool print_slices) {
  const int n = k.n, c = k.c;
  int width = 0;
  float*** rows = widened_rows(data, sx, sy, sz, dst->x, c, &width);
  WindowRows r;
  r.src = static_cast<const float**>(checked_calloc(static_cast<std::int64_t>(n) * n, sizeof(float*), "smooth"));
  r.w = static_cast<const float**>(checked_calloc(static_cast<std::int64_t>(n) * n, sizeof(float*), "smooth"));
  r.nl = n;  // widened column x + l is source column x + l - c
  for (int z = 0; z < dst->z; ++z) {
    if (print_slices) std::printf("z = %d\n", z);
    const int i0 = c - z > 0 ? c - z : 0;
    const int i1 = sz - z + c < n ? sz - z + c : n;
    for (int y = 0; y < dst->y; ++y) {
      const int j0 = c - y > 0 ? c - y : 0;
      const int j1 = sy - y + c < n ? sy - y + c : n;
      r.count = 0;
      for (int i = i0; i < i1; ++i)
        for (int j = j0; j < j1; ++j) {
          r.src[r.count] = rows[z + i - c][y + j - c];
          r.w[r.count] = k.cube + (static_cast<std::int64_t>(i) * n + j) * n;
          ++r.count;
        }
      correlate_row(r, dst->x, positivity, k.sum, dst->data[z][y]);
    }
  }
  std::free(r.src);
  std::free(r.w);
  Ffree3d(rows, sz, sy);
}

const char* kSmallSigma = "sigma is small (<.4), I am using zero\n";

// The small-sigma path: dst takes src where src has a voxel, 0 elsewhere.
template <typename T>
void copy_into(T*** src, int sx, int sy, int sz, dbox* dst) {
  for (int z = 0; z < dst->z; ++z)
    for (int y = 0; y < dst->y; ++y)
      for (int x = 0; x < dst->x; ++x)
        dst->data[z][y][x] = (z < sz && y < sy && x < sx) ? static_cast<float>(src[z][y][x]) : 0.0f;
}

}  // namespace

void set_filter_kernel(FilterKernel kernel) { selected_kernel = kernel; }

FilterKernel filter_kernel_in_use() {
  if (selected_kernel == FILTER_KERNEL_BASELINE || !processor_has_avx()) return FILTER_KERNEL_BASELINE;
  return FILTER_KERNEL_AVX;
}

// ---- gradients ----------------------------------------------------------------------------

namespace {

// Calls fn(z, y, x) for every interior voxel of an X x Y x Z grid.
template <typename Fn>
void for_each_interior(int X, int Y, int Z, Fn&& fn) {
  for (int z = 1; z < Z - 1; ++z)
    for (int y = 1; y < Y - 1; ++y)
      for (int x = 1; x < X - 1; ++x) fn(z, y, x);
}

struct Differences {
  float gx, gy, gz;
};

inline Differences central_differences(float*** v, int z, int y, int x) {
  return {(v[z][y][x + 1] - v[z][y][x - 1]) / 2, (v[z][y + 1][x] - v[z][y - 1][x]) / 2,
          (v[z + 1][y][x] - v[z - 1][y][x]) / 2};
}

inline float magnitude(const Differences& g) { return std::sqrt(g.gx * g.gx + g.gy * g.gy + g.gz * g.gz); }

}  // namespace

dbox* calculate_3d_gradient_dd(const dbox* v) {
  dbox* out = new_dbox(v->x, v->y, v->z);
  for_each_interior(v->x, v->y, v->z,
                    [&](int z, int y, int x) { out->data[z][y][x] = magnitude(central_differences(v->data, z, y, x)); });
  return out;
}

#ifndef IMAGING_SHRINKPLAN_BUILD
dbox* calculate_3d_gradient_eachaxis(const dbox* v, int axis) {
  dbox* out = new_dbox(v->x, v->y, v->z);
  if (axis < 0 || axis > 2) return out;
  for_each_interior(v->x, v->y, v->z, [&](int z, int y, int x) {
    const Differences g = central_differences(v->data, z, y, x);
    out->data[z][y][x] = axis == 0 ? g.gx : (axis == 1 ? g.gy : g.gz);
  });
  return out;
}
#endif

vectorbox* calculate_3d_gradient_vector(const dbox* v) {
  vectorbox* vb = new_vectorbox(v->x, v->y, v->z, 3);
  for_each_interior(v->x, v->y, v->z, [&](int z, int y, int x) {
    const Differences g = central_differences(v->data, z, y, x);
    float* vec = vb->vec[z][y][x];
    vec[0] = g.gx;
    vec[1] = g.gy;
    vec[2] = g.gz;
    vb->map1[z][y][x] = low8_of_trunc(0.5 + magnitude(g));
  });
  return vb;
}

bbox* calculate_3d_gradient_bbox(const bbox* b) {
  bbox* out = new_bbox(b->x, b->y, b->z);
  unsigned char*** d = b->data;
  for_each_interior(b->x, b->y, b->z, [&](int z, int y, int x) {
    const double gx = (d[z][y][x + 1] - d[z][y][x - 1]) / 2.0;
    const double gy = (d[z][y + 1][x] - d[z][y - 1][x]) / 2.0;
    const double gz = (d[z + 1][y][x] - d[z - 1][y][x]) / 2.0;
    // At most sqrt(3) * 127.5 rounded, 221: always a byte.
    out->data[z][y][x] = static_cast<unsigned char>(static_cast<int>(0.5 + std::sqrt(gx * gx + gy * gy + gz * gz)));
  });
  return out;
}

// ---- Gaussian kernels and images ------------------------------------------------------------

dbox* generate_3d_gaussian_mask(float sigma, float sx, float sy, float sz) {
  if (!(sigma > 0.0f) || !(sx > 0.0f) || !(sy > 0.0f) || !(sz > 0.0f)) {
    fatal_exit(1, stdout, "generate_3d_gaussian_mask(): sigma and voxel spacings must be positive\n");
  }
  const float spacing[3] = {sx, sy, sz};
  int len[3];
  float* w[3];
  for (int a = 0; a < 3; ++a) {
    const double sum = 6.0 * sigma / spacing[a] + 1.0 + 0.5;
    int n = kernel_length(std::floor(static_cast<float>(sum)), "generate_3d_gaussian_mask()");
    if (n % 2 == 0) ++n;
    len[a] = n;
    w[a] = new_floats(n, "generate_3d_gaussian_mask");
    for (int i = 0; i < n; ++i) w[a][i] = normal_weight(i - n / 2, spacing[a], sigma);
  }
  dbox* m = new_dbox(len[0], len[1], len[2]);
  float total = 0.0f;
  for (int z = 0; z < len[2]; ++z)
    for (int y = 0; y < len[1]; ++y)
      for (int x = 0; x < len[0]; ++x) {
        const float v = w[2][z] * w[1][y] * w[0][x];
        m->data[z][y][x] = v;
        total += v;
      }
  m->data[len[2] / 2][len[1] / 2][len[0] / 2] += 1.0f - total;
  for (float* a : w) std::free(a);
  return m;
}

void generate_3d_gaussian_image(dbox* v, int cx, int cy, int cz, float sigma, float sx, float sy, float sz) {
  if (!(sigma > 0.0f)) fatal_exit(1, stdout, "generate_3d_gaussian_image(): sigma must be positive\n");
  const int dims[3] = {v->x, v->y, v->z};
  const int centre[3] = {cx, cy, cz};
  const float spacing[3] = {sx, sy, sz};
  float* w[3];
  for (int a = 0; a < 3; ++a) {
    w[a] = new_floats(dims[a], "generate_3d_gaussian_image");
    const double s = sigma;
    for (int i = 0; i < dims[a]; ++i) {
      const double ds = (static_cast<double>(i) - centre[a]) * spacing[a];
      w[a][i] = static_cast<float>(std::exp(-(ds * ds) / (2.0 * s * s)));
    }
  }
  for (int z = 0; z < v->z; ++z)
    for (int y = 0; y < v->y; ++y)
      for (int x = 0; x < v->x; ++x) v->data[z][y][x] = w[2][z] * w[1][y] * w[0][x];
  for (float* a : w) std::free(a);
}

// ---- smoothing and filtering ---------------------------------------------------------------

dbox* filtering_dbox(const dbox* v, float sigma) {
  dbox* out = new_dbox(v->x, v->y, v->z);
  if (sigma < 0.4) {
    std::printf("%s", kSmallSigma);
    copy_into(v->data, v->x, v->y, v->z, out);
    return out;
  }
  SmoothingKernel k = smoothing_kernel(sigma, "filtering_dbox()");
  std::printf("Gaulen = %d\n", k.n);
  smooth(v->data, v->x, v->y, v->z, out, k, true, true);
  std::free(k.cube);
  return out;
}

namespace {

// The smoothing without progress lines and positivity test, for a float or
// a byte source.
template <typename T>
void smooth_into(T*** data, int sx, int sy, int sz, float sigma, dbox* dst, const char* routine) {
  if (sigma < 0.4) {
    std::printf("%s", kSmallSigma);
    copy_into(data, sx, sy, sz, dst);
    return;
  }
  SmoothingKernel k = smoothing_kernel(sigma, routine);
  smooth(data, sx, sy, sz, dst, k, false, false);
  std::free(k.cube);
}

}  // namespace

void filtering_dbox_2(const dbox* src, float sigma, dbox* dst) {
  smooth_into(src->data, src->x, src->y, src->z, sigma, dst, "filtering_dbox_2()");
}

void filtering_bbox_2(const bbox* src, float sigma, dbox* dst) {
  smooth_into(src->data, src->x, src->y, src->z, sigma, dst, "filtering_bbox_2()");
}

dbox* subsampling_dbox(const dbox* v, int power, float sigma) {
  if (power < 0 || power > 2) fatal_exit(1, stdout, "Error in subsampling_dbox(): power should be 1 or 2\n");
  if (!(sigma >= 0.0f)) fatal_exit(1, stdout, "Error in subsampling_dbox(): sigma should be 0 or positive\n");
  const int f = 1 << power;
  dbox* out = new_dbox(v->x / f, v->y / f, v->z / f);
  if (sigma == 0.0f) {
    for (int z = 0; z < out->z; ++z)
      for (int y = 0; y < out->y; ++y)
        for (int x = 0; x < out->x; ++x) out->data[z][y][x] = v->data[f * z][f * y][f * x];
    return out;
  }
  int n = kernel_length(1.0f + 6.0f * sigma, "subsampling_dbox()");
  if (n % 2 == 1) ++n;
  const int c = n / 2;
  float* k = new_floats(n, "subsampling_dbox");
  float total = 0.0f;
  for (int i = 0; i < n; ++i) {
    k[i] = normal_weight(i - c, 1.0, sigma);
    total += k[i];
  }
  const float correction = (1.0f - total) / 2;
  k[c] += correction;
  k[c - 1] += correction;
  // Window index range [lo, hi) of position p inside [0, size).
  auto window = [&](int p, int size, int* lo, int* hi) {
    *lo = c - p > 0 ? c - p : 0;
    *hi = size - p + c < n ? size - p + c : n;
  };
  for (int pz = 1; pz < out->z * f; pz += f) {
#ifdef IMAGING_SHRINKPLAN_BUILD
    std::printf("z = %d\n", pz);
#endif
    int i0, i1;
    window(pz, v->z, &i0, &i1);
    for (int py = 1; py < out->y * f; py += f) {
      int j0, j1;
      window(py, v->y, &j0, &j1);
      for (int px = 1; px < out->x * f; px += f) {
        int l0, l1;
        window(px, v->x, &l0, &l1);
        float acc = 0.0f;
        for (int i = i0; i < i1; ++i)
          for (int j = j0; j < j1; ++j) {
            const float* row = v->data[pz + i - c][py + j - c] + px - c;
            const float kij = k[i] * k[j];
            for (int l = l0; l < l1; ++l) acc += kij * k[l] * row[l];
          }
        out->data[pz / f][py / f][px / f] = acc;
      }
    }
  }
  std::free(k);
  return out;
}

dbox* filtering_dbox_with_mask(const dbox* v, const dbox* mask) {
  const int mx = mask->x, my = mask->y, mz = mask->z;
  const int hx = mx / 2, hy = my / 2, hz = mz / 2;
  dbox* padded = new_dbox(v->x + 2 * hx, v->y + 2 * hy, v->z + 2 * hz);
  for (int z = 0; z < v->z; ++z)
    for (int y = 0; y < v->y; ++y)
      for (int x = 0; x < v->x; ++x) padded->data[z + hz][y + hy][x + hx] = v->data[z][y][x];
  dbox* out = new_dbox(v->x, v->y, v->z);
  WindowRows r;
  const std::int64_t pairs = static_cast<std::int64_t>(mz) * my;
  r.src = static_cast<const float**>(checked_calloc(pairs, sizeof(float*), "filtering_dbox_with_mask"));
  r.w = static_cast<const float**>(checked_calloc(pairs, sizeof(float*), "filtering_dbox_with_mask"));
  r.nl = mx;
  r.count = static_cast<int>(pairs);
  for (int z = 0; z < v->z; ++z) {
    std::printf("z =%d\n", z);
    for (int y = 0; y < v->y; ++y) {
      int p = 0;
      for (int i = 0; i < mz; ++i)
        for (int j = 0; j < my; ++j, ++p) {
          r.src[p] = padded->data[z + i][y + j];
          r.w[p] = mask->data[i][j];
        }
      correlate_row(r, v->x, true, 1.0f, out->data[z][y]);
    }
  }
  std::free(r.src);
  std::free(r.w);
  free_dbox(padded);
  return out;
}

float dot_product_dbox(const dbox* a, const dbox* b) {
  if (a->x != b->x || a->y != b->y || a->z != b->z) {
    fatal_exit(1, stdout, "two images are not the same --- dot_product_dbox()\n");
  }
  float sum = 0.0f;
  for (int z = 0; z < a->z; ++z)
    for (int y = 0; y < a->y; ++y)
      for (int x = 0; x < a->x; ++x) sum += a->data[z][y][x] * b->data[z][y][x];
  return sum;
}

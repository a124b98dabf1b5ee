#include "imaging/features/wavelet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/features/internal/avx_support.h"
#include "imaging/features/internal/daubechies_taps.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/wavelet_kernels.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"

int dwt_filter_length = 0;
float* dwt_h = nullptr;
float* dwt_g = nullptr;
float* dwt_hi = nullptr;
float* dwt_gi = nullptr;
int peak_pos_h = 0;
int peak_pos_g = 0;

namespace {

// Tap positions recorded for each order (index order - 1).
constexpr int kPeakPosH[kDaubechiesMaxOrder] = {1, 2, 4, 6, 7, 9, 11, 13, 14, 16};
constexpr int kPeakPosG[kDaubechiesMaxOrder] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3};

// Haar scale of the last of the three passes: 1 / (2 sqrt 2) in single precision.
constexpr float kHaarScale3d = 0.35355338f;
// 1 / sqrt 2 in single precision: the scale of each inverse pass.
constexpr float kHaarScale1d = 0.70710677f;

// i mod n in [0, n) for n > 0.
inline int wrap(long long i, int n) {
  long long r = i % n;
  return static_cast<int>(r < 0 ? r + n : r);
}

// How a routine of this unit ends when a buffer cannot be allocated: the
// analysis steps with their own message, every other routine with the
// library's out-of-memory message naming it.  Status 1 either way.
struct NoMem {
  const char* routine;  // nullptr: the analysis step's message

  [[noreturn]] void operator()() const {
    if (routine == nullptr) fatal_exit(1, stdout, "no mem error, wt_1d()\n");
    no_mem_exit(routine);
  }
};

constexpr NoMem kAnalysisNoMem{nullptr};

// Uninitialised float buffer; on failure the process ends through `fail`.
float* alloc_floats(long long count, NoMem fail) {
  float* p = static_cast<float*>(std::malloc(static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(float)));
  if (p == nullptr) fail();
  return p;
}

// Work space of the periodic steps, sized once for the longest line: short
// lines (the histograms and patches of the attribute vectors) use the
// record's own storage, longer ones the heap.
struct PeriodicWork {
  float* ext = nullptr;   // analysis: n + 2L; synthesis: the low band buffer, 2M
  float* ext2 = nullptr;  // synthesis: the high band buffer, 2M
  float* out = nullptr;   // n
  float* heap = nullptr;
  float local[1024];
};

// Synthesis padding p = ceil(ceil((L - 1) / 2) / 2), the halvings in floating point.
int synthesis_pad(int L) {
  return static_cast<int>(std::ceil(std::ceil((L - 1) / 2.0) / 2.0));
}

// Points ext, ext2 and out at sizes a, b and c of one block.
void place(PeriodicWork& w, long long a, long long b, long long c, NoMem fail) {
  const long long total = a + b + c;
  float* base = w.local;
  if (total > static_cast<long long>(sizeof w.local / sizeof(float))) base = w.heap = alloc_floats(total, fail);
  w.ext = base;
  w.ext2 = base + a;
  w.out = base + a + b;
}

void analysis_work(PeriodicWork& w, int n) {
  place(w, static_cast<long long>(n) + 2LL * dwt_filter_length, 0, n, kAnalysisNoMem);
}

void synthesis_work(PeriodicWork& w, int n, NoMem fail) {
  const long long M = n / 2 + 2LL * synthesis_pad(dwt_filter_length);
  place(w, 2 * M, 2 * M, n, fail);
}

void release(PeriodicWork& w) {
  std::free(w.heap);
  w.heap = nullptr;
}

// Eight neighbouring lines side by side: element i of the block holds
// element i of each line, one lane per line.  Every lane goes through exactly
// the single-precision operations of a line of its own.
typedef float v8f __attribute__((vector_size(32)));

// Blocks travel by pointer only (no vector is passed or returned by value,
// so the default and the AVX code agree on every call).

template <typename T>
void zero_line(T* x, int n) {
  for (int i = 0; i < n; ++i) x[i] = T{};
}

// One periodic analysis level of the n contiguous values x, in place
// (E: n + 2L values, out: n values of work space).
template <typename T>
__attribute__((always_inline)) inline void analysis_line(T* x, int n, T* E, T* out) {
  const int L = dwt_filter_length;
  if (L == 0 || n <= 1) {
    zero_line(x, n);
    return;
  }
  const int h = n / 2;
  // Periodic extension: L values before the segment, the segment, L after.
  const int ext_len = n + 2 * L;
  if (n >= L) {
    for (int i = 0; i < L; ++i) E[i] = x[n - L + i];
    for (int i = 0; i < n; ++i) E[L + i] = x[i];
    for (int i = 0; i < L; ++i) E[L + n + i] = x[i];
  } else {
    for (int t = 0; t < ext_len; ++t) E[t] = x[wrap(static_cast<long long>(t) - L, n)];
  }
  // First filter position; every index j - k below lies inside the extension.
  const int a = 2 * ((((n + 3 * L - 1) / 2) - h) / 2) + 1;
  for (int m = 0; m < h; ++m) {
    const T* e = E + a + 2 * m;  // e[-k] = E[j - k]
    T low = T{};
    T high = T{};
    for (int k = 0; k < L; ++k) {
      low += dwt_h[k] * e[-k];
      high += dwt_g[k] * e[-k];
    }
    out[m] = low;
    out[h + m] = high;
  }
  for (int i = 0; i < 2 * h; ++i) x[i] = out[i];
  if (2 * h < n) x[n - 1] = T{};
}

// One periodic synthesis level of the n contiguous values x, in place
// (U, V: 2M values each, out: n values of work space).
template <typename T>
__attribute__((always_inline)) inline void synthesis_line(T* x, int n, T* U, T* V, T* out) {
  const int L = dwt_filter_length;
  if (L == 0 || n <= 1) {
    zero_line(x, n);
    return;
  }
  const int h = n / 2;
  const int p = synthesis_pad(L);
  const int M = h + 2 * p;
  // Only odd positions carry band values, each band extended by p values
  // on both sides, periodically modulo its length h.
  for (int j = 0; j < M; ++j) {
    const int b = wrap(static_cast<long long>(j) - p, h);
    U[2 * j] = T{};
    V[2 * j] = T{};
    U[2 * j + 1] = x[b];
    V[2 * j + 1] = x[h + b];
  }
  const int d = (2 * M + L - 1 - n) / 2;
  for (int j = d; j < d + n; ++j) {
    T acc = T{};
    const int kmax = j < L - 1 ? j : L - 1;  // terms with j - k >= 0 only
    for (int k = 0; k <= kmax; ++k) acc += dwt_hi[k] * U[j - k] + dwt_gi[k] * V[j - k];
    out[j - d] = acc;
  }
  for (int i = 0; i < n; ++i) x[i] = out[i];
}

// Haar pairing of the n contiguous values v through the buffer b: sums to
// the low half, odd minus even to the high half, a last odd position 0.
void haar_line(float* v, int n, float* b, bool scaled) {
  const int h = n / 2;
  if (scaled) {
    for (int k = 0; k < h; ++k) {
      b[k] = (v[2 * k] + v[2 * k + 1]) * kHaarScale3d;
      b[h + k] = (v[2 * k + 1] - v[2 * k]) * kHaarScale3d;
    }
  } else {
    for (int k = 0; k < h; ++k) {
      b[k] = v[2 * k] + v[2 * k + 1];
      b[h + k] = v[2 * k + 1] - v[2 * k];
    }
  }
  for (int i = 0; i < 2 * h; ++i) v[i] = b[i];
  if (2 * h < n) v[n - 1] = 0.0f;
}

void inverse_haar_line(float* v, int n, float* b) {
  const int m = n / 2;
  for (int k = 0; k < m; ++k) {
    b[2 * k] = (v[k] - v[m + k]) * kHaarScale1d;
    b[2 * k + 1] = (v[k] + v[m + k]) * kHaarScale1d;
  }
  for (int i = 0; i < 2 * m; ++i) v[i] = b[i];
  if (2 * m < n) v[n - 1] = 0.0f;
}

// Work space of for_each_line: one line of values and the row pointers of
// the line's elements.
struct LineWork {
  float* line = nullptr;
  float** rows = nullptr;
};

LineWork line_work(int n, NoMem fail) {
  LineWork w;
  w.line = alloc_floats(n, fail);
  w.rows = static_cast<float**>(std::malloc(static_cast<std::size_t>(n > 0 ? n : 1) * sizeof(float*)));
  if (w.rows == nullptr) fail();
  return w;
}

void release(LineWork& w) {
  std::free(w.rows);
  std::free(w.line);
  w.rows = nullptr;
  w.line = nullptr;
}

// Applies line_fn to every line of the box along one axis (0 = x, 1 = y,
// 2 = z), gathering strided lines into w.line and scattering them back; the
// rows that hold a line's elements are looked up once for all the lines
// that share them.
template <typename LineFn>
void for_each_line(dbox* v, int axis, int x0, int x1, int y0, int y1, int z0, int z1, LineWork& w,
                   LineFn&& line_fn) {
  float*** d = v->data;
  float* const line = w.line;
  float** const rows = w.rows;
  if (axis == 0) {
    const int n = x1 - x0;
    for (int z = z0; z < z1; ++z)
      for (int y = y0; y < y1; ++y) line_fn(d[z][y] + x0, n);
  } else if (axis == 1) {
    const int n = y1 - y0;
    for (int z = z0; z < z1; ++z) {
      for (int i = 0; i < n; ++i) rows[i] = d[z][y0 + i];
      for (int x = x0; x < x1; ++x) {
        for (int i = 0; i < n; ++i) line[i] = rows[i][x];
        line_fn(line, n);
        for (int i = 0; i < n; ++i) rows[i][x] = line[i];
      }
    }
  } else {
    const int n = z1 - z0;
    for (int y = y0; y < y1; ++y) {
      for (int i = 0; i < n; ++i) rows[i] = d[z0 + i][y];
      for (int x = x0; x < x1; ++x) {
        for (int i = 0; i < n; ++i) line[i] = rows[i][x];
        line_fn(line, n);
        for (int i = 0; i < n; ++i) rows[i][x] = line[i];
      }
    }
  }
}

int longest(int a, int b, int c) {
  int m = a > b ? a : b;
  return m > c ? m : c;
}

bool empty_box(int x0, int x1, int y0, int y1, int z0, int z1) {
  return x1 <= x0 || y1 <= y0 || z1 <= z0;
}

}  // namespace

// ---- filter bank ------------------------------------------------------------------

void select_filter(int order) {
  if (order < 1 || order > kDaubechiesMaxOrder) {
    fatal_exit(255, stdout, "This is an invalid choice...\a\n");
  }
  const int L = 2 * order;
  const NoMem fail{"select_filter"};
  float* h = alloc_floats(L, fail);
  float* g = alloc_floats(L, fail);
  float* hi = alloc_floats(L, fail);
  float* gi = alloc_floats(L, fail);
  for (int k = 0; k < L; ++k) h[k] = kDaubechiesTaps[order - 1][k];
  for (int i = 0; i < L; ++i) g[L - 1 - i] = (i % 2 == 0) ? h[i] : -h[i];
  for (int i = 0; i < L; ++i) {
    hi[i] = h[L - 1 - i];
    gi[i] = g[L - 1 - i];
  }
  std::free(dwt_h);
  std::free(dwt_g);
  std::free(dwt_hi);
  std::free(dwt_gi);
  dwt_h = h;
  dwt_g = g;
  dwt_hi = hi;
  dwt_gi = gi;
  dwt_filter_length = L;
  peak_pos_h = kPeakPosH[order - 1];
  peak_pos_g = kPeakPosG[order - 1];
}

// ---- periodic 1-D steps ----------------------------------------------------------------

void wt_1d_same(struct signal* s, int start, int end) {
  require_segment_inside("wt_1d_same", s, start, end);
  const int n = end - start;
  if (n <= 0) return;
  PeriodicWork w;
  analysis_work(w, n);
  analysis_line(s->data + start, n, w.ext, w.out);
  release(w);
}

void iwt_1d_same(struct signal* s, int start, int end) {
  require_segment_inside("iwt_1d_same", s, start, end);
  const int n = end - start;
  if (n <= 0) return;
  PeriodicWork w;
  synthesis_work(w, n, NoMem{"iwt_1d_same"});
  synthesis_line(s->data + start, n, w.ext, w.ext2, w.out);
  release(w);
}

// ---- separable 3-D periodic steps -----------------------------------------------------

namespace {

// The lines of the box along one axis, eight neighbouring lines at a time,
// one lane per line.  Along y (axis 1) and z (axis 2) the eight lines at
// x .. x+7 have each element in one run of eight floats; along x (axis 0)
// the block gathers the rows y .. y+7 of a slice.  Returns the first x (for
// axis 1 and 2) or y (for axis 0) left for single lines.
__attribute__((always_inline)) inline int periodic_step_blocks_impl(dbox* v, int axis, int x0, int x1, int y0,
                                                                   int y1, int z0, int z1, bool inverse,
                                                                   v8f* work) {
  float*** d = v->data;
  const int n = axis == 0 ? x1 - x0 : (axis == 1 ? y1 - y0 : z1 - z0);
  const long long M = n / 2 + 2LL * synthesis_pad(dwt_filter_length);
  v8f* line = work;
  v8f* ext = line + n;
  v8f* ext2 = ext + 2 * M + n + 2LL * dwt_filter_length;  // room for either step
  v8f* out = ext2 + 2 * M;
  auto step = [&] {
    if (inverse)
      synthesis_line(line, n, ext, ext2, out);
    else
      analysis_line(line, n, ext, out);
  };
  if (axis == 0) {
    int y = y0;
    for (; y + 8 <= y1; y += 8)
      for (int z = z0; z < z1; ++z) {
        float* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = d[z][y + k] + x0;
        float lanes[8];
        for (int i = 0; i < n; ++i) {
          for (int k = 0; k < 8; ++k) lanes[k] = rows[k][i];
          std::memcpy(&line[i], lanes, sizeof(v8f));
        }
        step();
        for (int i = 0; i < n; ++i) {
          std::memcpy(lanes, &line[i], sizeof(v8f));
          for (int k = 0; k < 8; ++k) rows[k][i] = lanes[k];
        }
      }
    return y;
  }
  const int outer0 = axis == 1 ? z0 : y0, outer1 = axis == 1 ? z1 : y1;
  int x = x0;
  for (; x + 8 <= x1; x += 8)
    for (int o = outer0; o < outer1; ++o) {
      // o is z for lines along y and y for lines along z.
      auto row = [&](int i) { return axis == 1 ? d[o][y0 + i] + x : d[z0 + i][o] + x; };
      for (int i = 0; i < n; ++i) std::memcpy(&line[i], row(i), sizeof(v8f));
      step();
      for (int i = 0; i < n; ++i) std::memcpy(row(i), &line[i], sizeof(v8f));
    }
  return x;
}

// The blocks compiled twice: for the baseline instruction set (each block
// as pairs of SSE registers) and for AVX, entered only after the processor
// has been checked.  Both run the same float operations in the same order,
// so they give the same bits.
int periodic_step_blocks_baseline(dbox* v, int axis, int x0, int x1, int y0, int y1, int z0, int z1, bool inverse,
                                  v8f* work) {
  return periodic_step_blocks_impl(v, axis, x0, x1, y0, y1, z0, z1, inverse, work);
}

__attribute__((target("avx"))) int periodic_step_blocks_avx(dbox* v, int axis, int x0, int x1, int y0, int y1,
                                                            int z0, int z1, bool inverse, v8f* work) {
  return periodic_step_blocks_impl(v, axis, x0, x1, y0, y1, z0, z1, inverse, work);
}

WaveletKernel selected_kernel = WAVELET_KERNEL_AUTOMATIC;

int periodic_step_blocks(dbox* v, int axis, int x0, int x1, int y0, int y1, int z0, int z1, bool inverse,
                         v8f* work) {
  if (wavelet_kernel_in_use() == WAVELET_KERNEL_AVX)
    return periodic_step_blocks_avx(v, axis, x0, x1, y0, y1, z0, z1, inverse, work);
  return periodic_step_blocks_baseline(v, axis, x0, x1, y0, y1, z0, z1, inverse, work);
}

// The periodic analysis or synthesis step on every line of the sub-box
// along x, then y, then z.
void periodic_step_3d(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1, bool inverse) {
  if (empty_box(x0, x1, y0, y1, z0, z1)) return;
  const int n = longest(x1 - x0, y1 - y0, z1 - z0);
  const NoMem fail = inverse ? NoMem{"iwt_3d_same"} : kAnalysisNoMem;
  PeriodicWork w;
  if (inverse)
    synthesis_work(w, n, fail);
  else
    analysis_work(w, n);
  LineWork line = line_work(n, fail);
  // Work space of the eight-line blocks: the block, then either step's buffers.
  const long long M = n / 2 + 2LL * synthesis_pad(dwt_filter_length);
  const long long blocks = n + (2 * M + n + 2LL * dwt_filter_length) + 2 * M + n;
  // 32-byte alignment as the AVX code assumes it (GCC's alignof gives 16 for
  // this type outside AVX code); the size a multiple of it.
  const std::size_t bytes = static_cast<std::size_t>(blocks) * sizeof(v8f);
  v8f* work = static_cast<v8f*>(std::aligned_alloc(32, bytes));
  if (work == nullptr) fail();
  auto step = [&](float* x, int len) {
    if (inverse)
      synthesis_line(x, len, w.ext, w.ext2, w.out);
    else
      analysis_line(x, len, w.ext, w.out);
  };
  const int rest_y = periodic_step_blocks(v, 0, x0, x1, y0, y1, z0, z1, inverse, work);
  for_each_line(v, 0, x0, x1, rest_y, y1, z0, z1, line, step);
  for (int axis = 1; axis < 3; ++axis) {
    const int rest_x = periodic_step_blocks(v, axis, x0, x1, y0, y1, z0, z1, inverse, work);
    for_each_line(v, axis, rest_x, x1, y0, y1, z0, z1, line, step);
  }
  std::free(work);
  release(line);
  release(w);
}

}  // namespace

void set_wavelet_kernel(WaveletKernel kernel) { selected_kernel = kernel; }

WaveletKernel wavelet_kernel_in_use() {
  if (selected_kernel == WAVELET_KERNEL_BASELINE || !processor_has_avx()) return WAVELET_KERNEL_BASELINE;
  return WAVELET_KERNEL_AVX;
}

void wt_3d_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  require_box_inside("wt_3d_same", v, x0, x1, y0, y1, z0, z1);
  periodic_step_3d(v, x0, x1, y0, y1, z0, z1, false);
}

void iwt_3d_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  require_box_inside("iwt_3d_same", v, x0, x1, y0, y1, z0, z1);
  periodic_step_3d(v, x0, x1, y0, y1, z0, z1, true);
}

// ---- 3-D Haar transforms ------------------------------------------------------------------

void wt_3d_base_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  require_box_inside("wt_3d_base_same", v, x0, x1, y0, y1, z0, z1);
  if (empty_box(x0, x1, y0, y1, z0, z1)) return;
  const int n = longest(x1 - x0, y1 - y0, z1 - z0);
  LineWork line = line_work(n, NoMem{"wt_3d_base_same"});
  float* b = alloc_floats(n, NoMem{"wt_3d_base_same"});
  for (int axis = 0; axis < 3; ++axis) {
    const bool scaled = axis == 2;
    for_each_line(v, axis, x0, x1, y0, y1, z0, z1, line,
                  [&](float* x, int len) { haar_line(x, len, b, scaled); });
  }
  std::free(b);
  release(line);
}

void wt_3d_base_same_db2(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  require_box_inside("wt_3d_base_same_db2", v, x0, x1, y0, y1, z0, z1);
  select_filter(2);
  wt_3d_base_same(v, x0, x1, y0, y1, z0, z1);
}

void iwt_3d_base_same(dbox* v, int x0, int x1, int y0, int y1, int z0, int z1) {
  require_box_inside("iwt_3d_base_same", v, x0, x1, y0, y1, z0, z1);
  if (empty_box(x0, x1, y0, y1, z0, z1)) return;
  const int n = longest(x1 - x0, y1 - y0, z1 - z0);
  LineWork line = line_work(n, NoMem{"iwt_3d_base_same"});
  float* b = alloc_floats(n, NoMem{"iwt_3d_base_same"});
  for (int axis = 2; axis >= 0; --axis)
    for_each_line(v, axis, x0, x1, y0, y1, z0, z1, line,
                  [&](float* x, int len) { inverse_haar_line(x, len, b); });
  std::free(b);
  release(line);
}

void wt_3d_base(dbox* v, int nx, int ny, int nz) {
  require_box_inside("wt_3d_base", v, 0, nx, 0, ny, 0, nz);
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  const int n = longest(nx, ny, nz);
  LineWork line = line_work(n, NoMem{"wt_3d_base"});
  float* b = alloc_floats(n, NoMem{"wt_3d_base"});
  for (int axis = 0; axis < 2; ++axis)
    for_each_line(v, axis, 0, nx, 0, ny, 0, nz, line,
                  [&](float* x, int len) { haar_line(x, len, b, false); });
  const int hx = nx / 2, hy = ny / 2, hz = nz / 2;
  float*** d = v->data;
  // LL columns: the full z pass.
  for_each_line(v, 2, 0, hx, 0, hy, 0, nz, line, [&](float* x, int len) { haar_line(x, len, b, true); });
  // HL and LH columns: only the low half along z.
  auto sums_only = [&](int xa, int xb, int ya, int yb) {
    for (int y = ya; y < yb; ++y)
      for (int x = xa; x < xb; ++x)
        for (int k = 0; k < hz; ++k) d[k][y][x] = (d[2 * k][y][x] + d[2 * k + 1][y][x]) * kHaarScale3d;
  };
  sums_only(hx, nx, 0, hy);
  sums_only(0, hx, hy, ny);
  std::free(b);
  release(line);
}

// ---- undecimated steps -------------------------------------------------------------------

namespace {

constexpr double kUndecimatedScale = 0.70710678118655;

// The undecimated step of the n values in (contiguous) into low and high.
void undecimated_line(const float* in, int n, int a, float* low, float* high) {
  for (int i = 0; i < n; ++i) {
    long long r = static_cast<long long>(i) + a;
    long long l = static_cast<long long>(i) - a;
    r = r < 0 ? 0 : (r > n - 1 ? n - 1 : r);
    l = l < 0 ? 0 : (l > n - 1 ? n - 1 : l);
    const double si = in[i], sr = in[r], sl = in[l];
    low[i] = static_cast<float>(kUndecimatedScale * (si + 0.5 * sr + 0.5 * sl));
    high[i] = static_cast<float>(kUndecimatedScale * (0.5 * sr - 0.5 * sl));
  }
}

}  // namespace

void wt_1d_same_no_downsampling(struct signal* s, struct signal* high, int a) {
  const int n = s->n;
  if (high->n < n)
    fatal_exit(1, stdout, "wt_1d_same_no_downsampling: the high signal holds %d elements, %d needed\n", high->n, n);
  float* low = alloc_floats(n, NoMem{"wt_1d_same_no_downsampling"});
  undecimated_line(s->data, n, a, low, high->data);
  for (int i = 0; i < n; ++i) s->data[i] = low[i];
  std::free(low);
}

void wt_3d_same_no_downsampling(dbox* v, dbox* out, int a) {
  const int X = v->x, Y = v->y, Z = v->z;
  if (X <= 0 || Y <= 0 || Z <= 0) return;
  require_covering("wt_3d_same_no_downsampling", "output", out, "volume", v, CoverWording::Features);
  float*** H[3] = {Falloc3d(X, Y, Z), Falloc3d(X, Y, Z), Falloc3d(X, Y, Z)};
  const int n = longest(X, Y, Z);
  const NoMem fail{"wt_3d_same_no_downsampling"};
  float* line = alloc_floats(n, fail);
  float* low = alloc_floats(n, fail);
  float* high = alloc_floats(n, fail);
  float*** d = v->data;

  // Gathers each line of v along `axis` and runs the step; the high output
  // goes to hv (when given), the low output back into v (when keep_low).
  auto pass = [&](int axis, float*** hv, bool keep_low) {
    if (axis == 0) {
      for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y) {
          undecimated_line(d[z][y], X, a, low, hv != nullptr ? hv[z][y] : high);
          if (keep_low)
            for (int x = 0; x < X; ++x) d[z][y][x] = low[x];
        }
    } else if (axis == 1) {
      for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x) {
          for (int y = 0; y < Y; ++y) line[y] = d[z][y][x];
          undecimated_line(line, Y, a, low, high);
          for (int y = 0; y < Y; ++y) {
            if (hv != nullptr) hv[z][y][x] = high[y];
            if (keep_low) d[z][y][x] = low[y];
          }
        }
    } else {
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x) {
          for (int z = 0; z < Z; ++z) line[z] = d[z][y][x];
          undecimated_line(line, Z, a, low, high);
          for (int z = 0; z < Z; ++z) {
            if (hv != nullptr) hv[z][y][x] = high[z];
            if (keep_low) d[z][y][x] = low[z];
          }
        }
    }
  };
  // The high outputs along y and z read the untouched volume, so they come
  // first; the x pass of the low-pass then also gives the high output along x.
  pass(1, H[1], false);
  pass(2, H[2], false);
  pass(0, H[0], true);
  pass(1, nullptr, true);
  pass(2, nullptr, true);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const float gx = H[0][z][y][x], gy = H[1][z][y][x], gz = H[2][z][y][x];
        out->data[z][y][x] = std::sqrt(gx * gx + gy * gy + gz * gz);
      }
  for (int i = 0; i < 3; ++i) Ffree3d(H[i], Z, Y);
  std::free(high);
  std::free(low);
  std::free(line);
}

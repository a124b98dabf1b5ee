#include "imaging/features/wavelet_attributes.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imaging/features/internal/attribute_windows.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/ring_statistics.h"
#include "imaging/features/shell_masks.h"
#include "imaging/features/wavelet.h"
#include "support/fatal.h"

namespace {

// Rings of a level of side s: two shell labels each.
int ring_count(int s) {
  const int R = (s / 2) / 2;
  return R == 0 ? 1 : R;
}

// Ends when a level count makes a vector length beyond the int range.
int checked_length(std::int64_t total, int L) {
  if (total > INT_MAX) fatal_exit(1, stdout, "%d levels give an attribute vector beyond %d elements\n", L, INT_MAX);
  return static_cast<int>(total);
}

int ring_vector_length(int e, int L, bool print) {
  int s = e, R = ring_count(s);
  std::int64_t total = 0;
  for (int j = 0; j < L; ++j) {
    s /= 2;
    R = ring_count(s);
    total = checked_length(total + 2 * R, L);
    if (print) std::printf("level = %d, ok = %d\n", j, static_cast<int>(total));
  }
  total = checked_length(total + 2 * R + 1, L);
  if (print) std::printf("the size of AV: %d\n", static_cast<int>(total));
  return static_cast<int>(total);
}

// Length of the whole-ball vector; *complete is false when the final band
// is empty (no fraction counted).
int whole_ball_vector_length(int e, int L, bool* complete) {
  std::int64_t total = 0;
  int s = e;
  for (int j = 0; j < L; ++j) {
    total += 1;
    if (s / 4 > 0) total += 1;
    s /= 2;
  }
  total += 1;
  *complete = s >= 1;
  if (s > 1) return checked_length(total + 2, L);
  if (s == 1) return checked_length(total + 1, L);
  return checked_length(total, L);
}

void require_cube(const dbox* w, const char* function) {
  if (w->x != w->y || w->x != w->z)
    fatal_exit(1, stdout, "%s: the window (%d x %d x %d) is not a cube\n", function, w->x, w->y, w->z);
}

// (mean, standard deviation) of value(x, y, z) over the rings of the shell
// mask of side X, into out[2r], out[2r + 1]; the voxels are visited in z, y,
// x order.
template <typename Value>
void ring_statistics(int X, int R, Value value, float* out) {
  bbox* mask = generate_rotation_invariant_mask(X);
  const ring_moments<1> m = two_pass_ring_moments<1>(
      X, X, X, R,
      [&](int x, int y, int z) {
        const int t = mask->data[z][y][x];
        if (t == 0) return -1;
        const int r = (t - 1) / 2;
        return r < R ? r : -1;
      },
      [&](int x, int y, int z) { return std::array<float, 1>{value(x, y, z)}; });
  free_bbox(mask);
  for (int r = 0; r < R; ++r)
    if (m.count[r] == 0) fatal_exit(1, stdout, "something wrong in set_av_new()\n");
  for (int r = 0; r < R; ++r) {
    out[2 * r] = m.mean[0][r];
    out[2 * r + 1] = m.count[r] >= 2 ? sample_std(m.ss[0][r], m.count[r]) : 0.0f;
  }
}

// Mean, sum of squared deviations and count of value over the ball of the
// shell mask of side X.
struct ball_summary {
  float mean, ss;
  int count;
};

template <typename Value>
ball_summary ball_statistics(int X, Value value) {
  bbox* mask = generate_rotation_invariant_mask(X);
  const ring_moments<1> m = two_pass_ring_moments<1>(
      X, X, X, 1, [&](int x, int y, int z) { return mask->data[z][y][x] != 0 ? 0 : -1; },
      [&](int x, int y, int z) { return std::array<float, 1>{value(x, y, z)}; });
  free_bbox(mask);
  return {m.mean[0][0], m.ss[0][0], m.count[0]};
}

// The window of width e around (x0, y0, z0): eight-voxel means, the share of
// the ball above 0.5, and the two activity tests.
struct sliding_window {
  work_dbox* w;
  float fraction;
  bool any_mean_above;    // some window mean exceeds 0.5
  bool any_corner_above;  // some block's first corner exceeds 0.5
};

sliding_window extract_window(const dbox* img, int x0, int y0, int z0, int e) {
  sliding_window s{};
  s.w = new_work_dbox(e, e, e);
  bbox* mask = generate_rotation_invariant_mask(e);
  const int h = e / 2;
  s.any_corner_above = mean_block_window(img, x0, y0, z0, h, 2 * h, &s.w->box);
  int in_ball = 0, above = 0;
  for (int z = 0; z < e; ++z)
    for (int y = 0; y < e; ++y)
      for (int x = 0; x < e; ++x) {
        const bool over = s.w->box.data[z][y][x] > 0.5f;
        if (over) s.any_mean_above = true;
        if (mask->data[z][y][x] == 0) continue;
        ++in_ball;
        if (over) ++above;
      }
  s.fraction = static_cast<float>(above) / static_cast<float>(in_ball);
  free_bbox(mask);
  return s;
}

// L levels of wt_3d_base, each on the low cube of the previous one.
void decompose(dbox* w, int e, int L) {
  int s = e;
  for (int k = 0; k < L; ++k) {
    wt_3d_base(w, s, s, s);
    s /= 2;
  }
}

}  // namespace

int return_AV_size(int e, int L) { return ring_vector_length(e, L, true); }

int return_AV_size_simple(int e, int L) {
  bool complete;
  const int n = whole_ball_vector_length(e, L, &complete);
  if (!complete) std::printf("error\n");
  return n;
}

void set_AV_new(struct signal* av, const dbox* w, int L) {
  require_cube(w, "set_AV_new");
  require_vector_length(av, static_cast<std::int64_t>(ring_vector_length(w->x, L, false)) - 1, "set_AV_new");
  int X = w->x, i = 0;
  for (int j = 1; j <= L; ++j) {
    X /= 2;
    const int R = ring_count(X);
    ring_statistics(X, R, [&](int x, int y, int z) { return single_high_detail(w, X, x, y, z); }, av->data + i);
    i += 2 * R;
  }
  ring_statistics(X, ring_count(X), [&](int x, int y, int z) { return w->data[z][y][x]; }, av->data + i);
}

void set_AV_new_simple(struct signal* av, const dbox* w, int L) {
  require_cube(w, "set_AV_new_simple");
  bool complete;
  require_vector_length(av, static_cast<std::int64_t>(whole_ball_vector_length(w->x, L, &complete)) - 1,
                        "set_AV_new_simple");
  int X = w->x, j = 0;
  for (int level = 0; level < L; ++level) {
    X /= 2;
    const ball_summary b = ball_statistics(X, [&](int x, int y, int z) { return single_high_detail(w, X, x, y, z); });
    if (b.count == 0) fatal_exit(1, stdout, "number == 0, error\n");
    av->data[j] = b.mean;
    if (b.count > 1) {
      av->data[j + 1] = sample_std(b.ss, b.count);
      j += 2;
    } else {
      j += 1;
    }
  }
  if (X == 0) fatal_exit(1, stdout, "xx*yy*zz==0, error\n");
  if (X == 1) {
    av->data[j] = w->data[0][0][0];
    return;
  }
  const ball_summary b = ball_statistics(X, [&](int x, int y, int z) { return w->data[z][y][x]; });
  av->data[j] = b.mean;
  av->data[j + 1] = sample_std(b.ss, b.count);
}

void sliding_wt_3d_notsimple(const dbox* img, int x0, int y0, int z0, int e, int L, struct signal* av,
                             unsigned char* ok) {
  require_vector_length(av, ring_vector_length(e, L, false), "sliding_wt_3d_notsimple");
  sliding_window s = extract_window(img, x0, y0, z0, e);
  if (s.any_mean_above) {
    decompose(&s.w->box, e, L);
    set_AV_new(av, &s.w->box, L);
    *ok = 1;
  } else {
    for (int i = 0; i < av->n; ++i) av->data[i] = 0.0f;
    *ok = 0;
  }
  av->data[av->n - 1] = s.fraction;
  free_work_dbox(s.w);
}

void sliding_wt_3d_new(const dbox* img, int x0, int y0, int z0, int e, int L, struct signal* av, unsigned char* ok) {
  const int n = return_AV_size_simple(e, L);
  require_vector_length(av, n, "sliding_wt_3d_new");
  sliding_window s = extract_window(img, x0, y0, z0, e);
  if (s.any_corner_above) {
    decompose(&s.w->box, e, L);
    set_AV_new_simple(av, &s.w->box, L);
    *ok = 1;
    av->data[n - 1] = s.fraction;
  } else {
    for (int i = 0; i < n; ++i) av->data[i] = 0.0f;
    *ok = 0;
  }
  free_work_dbox(s.w);
}

#include "imaging/features/favbox_attributes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/features/attribute_windows.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/filters.h"
#include "imaging/features/shell_masks.h"
#include "imaging/features/wavelet.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

int halved(int v, int times) {
  for (int i = 0; i < times && v != 0; ++i) v /= 2;
  return v;
}

// The ring radius of the levels below the full-resolution window.
int level_radius(int W, int L) { return halved(W / 2, L); }

// Side of the ring mask of level k.
int level_side(int W, int k) { return k == 0 ? W + 1 : halved(W, k); }

void check_window_width(int W, const char* function) {
  if (W < 0 || W >= kLargestShellMaskSide)
    fatal_exit(1, stdout, "%s: the window width %d is outside 0 .. %d\n", function, W, kLargestShellMaskSide - 1);
}

void check_ring_plan(int W, int L, int r0, const char* function) {
  if (L < 0) fatal_exit(1, stdout, "%s: the level count %d is negative\n", function, L);
  check_window_width(W, function);
  if (r0 < 1) fatal_exit(1, stdout, "%s: the ring radius %d is not positive\n", function, r0);
  if (L >= 1 && level_radius(W, L) < 1)
    fatal_exit(1, stdout, "%s: a window of width %d is too small for %d levels (ring radius 0)\n", function, W, L);
}

// The work volumes of one window.
struct favbox_window {
  int W;
  dbox* low0;  // side W + 1: raw values where the voxel's eight-voxel block lies inside img
  dbox* d;     // side W: eight-voxel means, decomposed in place level by level (active windows only)
};

bool open_favbox_window(const dbox* img, int x0, int y0, int z0, int W, const bbox* mask0, double threshold,
                        favbox_window* win, const char* function) {
  check_window_width(W, function);
  const int h = W / 2;
  win->W = W;
  win->low0 = new_work_dbox(W + 1, W + 1, W + 1);
  win->d = nullptr;
  copy_block_window(img, x0, y0, z0, h, 2 * h + 1, win->low0);
  require_mask_inside(mask0, win->low0, function);
  if (!window_share_active(mask0, win->low0, threshold, img, x0, y0, z0)) return false;
  // The means are needed only by an active window's levels.
  win->d = new_work_dbox(W, W, W);
  mean_block_window(img, x0, y0, z0, h, 2 * h, win->d);
  return true;
}

void close_favbox_window(favbox_window* win) {
  free_work_dbox(win->low0);
  free_work_dbox(win->d);
  win->low0 = win->d = nullptr;
}

void favbox_window_level(favbox_window* win, int k, dbox** low, dbox** high) {
  const int s = halved(win->W, k);
  wt_3d_base(win->d, s, s, s);
  *low = new_work_dbox(s / 2, s / 2, s / 2);
  *high = new_work_dbox(s / 2, s / 2, s / 2);
  get_wt_low_high_featuresubimages(win->d, s, *low, *high);
}

void write_window_groups(favbox_window* win, int L, bbox* const* masks, const favbox_group_summary& summarise,
                         struct signal* av) {
  // group[L - k] comes from level k.
  std::vector<struct signal*> group(L + 1, nullptr);
  dbox* high0 = calculate_3d_gradient_dd(win->low0);
  group[L] = summarise(win->low0, high0, masks[0], 0);
  free_dbox(high0);
  for (int k = 0; k < L; ++k) {
    dbox *low, *high;
    favbox_window_level(win, k, &low, &high);
    group[L - k - 1] = summarise(low, high, masks[k + 1], k + 1);
    free_work_dbox(low);
    free_work_dbox(high);
  }
  int i = 0;
  for (int g = 0; g <= L; ++g) {
    for (int j = 0; j < group[g]->n; ++j) av->data[i++] = group[g]->data[j];
    free_signal(group[g]);
  }
}

}  // namespace

bbox* favbox_ring_mask(int side, int radius) {
  if (radius < 1) fatal_exit(1, stdout, "favbox_ring_mask: the ring radius %d is not positive\n", radius);
  bbox* mask = generate_rotation_invariant_mask(side);
  for (int z = 0; z < mask->z; ++z)
    for (int y = 0; y < mask->y; ++y)
      for (int x = 0; x < mask->x; ++x) {
        unsigned char& q = mask->data[z][y][x];
        if (q == 0) {
          q = 255;
        } else {
          const int ring = (q - 1) / radius;
          q = ring >= 1 ? 255 : static_cast<unsigned char>(ring);
        }
      }
  return mask;
}

bbox** new_favbox_ring_masks(int W, int L, int r0) {
  check_ring_plan(W, L, r0, "new_favbox_ring_masks");
  bbox** masks = static_cast<bbox**>(checked_calloc(static_cast<std::int64_t>(L) + 1, sizeof(bbox*), "new_favbox_ring_masks"));
  const int rc = level_radius(W, L);
  for (int k = 0; k <= L; ++k) masks[k] = favbox_ring_mask(level_side(W, k), k == 0 ? r0 : rc);
  return masks;
}

void free_favbox_ring_masks(bbox** masks, int L) {
  if (masks == nullptr) return;
  for (int k = 0; k <= L; ++k) free_bbox(masks[k]);
  std::free(masks);
}

struct signal* get_AV_size(int W, int L, int r0) {
  check_ring_plan(W, L, r0, "get_AV_size");
  struct signal* s = new_signal(L + 1);
  const int rc = level_radius(W, L);
  for (int l = L; l >= 0; --l) {
    const int k = L - l;
    const int r = l == L ? r0 : rc;
    std::printf("level = %d, radius = %d, delta_radius = %d\n", l, r, r);
    bbox* mask = favbox_ring_mask(level_side(W, k), r);
    std::printf("nwidth = %d\n", halved(W, k));
    std::printf("radius/delta_radius = %d\n", r / r);
    int largest = 0;
    for (int z = 0; z < mask->z; ++z)
      for (int y = 0; y < mask->y; ++y)
        for (int x = 0; x < mask->x; ++x)
          if (mask->data[z][y][x] != 255 && mask->data[z][y][x] > largest) largest = mask->data[z][y][x];
    s->data[l] = static_cast<float>(4 * (largest + 1));
    display_bbox(mask);
    free_bbox(mask);
  }
  display_signal(s);
  return s;
}

void get_wt_low_high_featuresubimages(const dbox* d, int s, dbox* low, dbox* high) {
  const int t = s / 2;
  if (t > 0) {
    // The bands of the level lie in [0, 2t) of d; low and high receive t x t x t.
    require_covering("get_wt_low_high_featuresubimages", "transformed cube", size_of(d), "level's bands", {2 * t, 2 * t, 2 * t});
    require_covering("get_wt_low_high_featuresubimages", "low volume", size_of(low), "band", {t, t, t});
    require_covering("get_wt_low_high_featuresubimages", "high volume", size_of(high), "band", {t, t, t});
  }
  for (int z = 0; z < t; ++z)
    for (int y = 0; y < t; ++y)
      for (int x = 0; x < t; ++x) {
        low->data[z][y][x] = d->data[z][y][x];
        high->data[z][y][x] = single_high_detail(d, t, x, y, z);
      }
}

struct signal* get_AV_using_wtlh(const dbox* low, const dbox* high, const bbox* mask, int len) {
  require_same_band_size(low, high);
  require_mask_inside(mask, low, "get_AV_using_wtlh");
  const int R = len / 4;
  struct signal* out = new_signal(4 * R);
  std::vector<float> sum_low(R, 0.0f), sum_high(R, 0.0f), ss_low(R, 0.0f), ss_high(R, 0.0f);
  std::vector<int> count(R, 0);
  for (int z = 0; z < mask->z; ++z)
    for (int y = 0; y < mask->y; ++y)
      for (int x = 0; x < mask->x; ++x) {
        const int q = mask->data[z][y][x];
        if (q == 255) continue;
        if (q >= R)
          fatal_exit(1, stdout, "get_AV_using_wtlh: mask byte %d at (%d, %d, %d) is not a ring below %d\n", q, x, y, z, R);
        sum_low[q] += low->data[z][y][x];
        sum_high[q] += high->data[z][y][x];
        ++count[q];
      }
  for (int q = 0; q < R; ++q)
    if (count[q] > 0) {
      sum_low[q] /= static_cast<float>(count[q]);
      sum_high[q] /= static_cast<float>(count[q]);
    }
  for (int z = 0; z < mask->z; ++z)
    for (int y = 0; y < mask->y; ++y)
      for (int x = 0; x < mask->x; ++x) {
        const int q = mask->data[z][y][x];
        if (q == 255) continue;
        const float dl = low->data[z][y][x] - sum_low[q];
        const float dh = high->data[z][y][x] - sum_high[q];
        ss_low[q] += dl * dl;
        ss_high[q] += dh * dh;
      }
  for (int q = 0; q < R; ++q) {
    out->data[q] = sum_low[q];
    out->data[R + q] = sample_std(ss_low[q], count[q]);
    out->data[2 * R + q] = sum_high[q];
    out->data[3 * R + q] = sample_std(ss_high[q], count[q]);
  }
  return out;
}

void sliding_3ddwt(const dbox* img, int x0, int y0, int z0, int W, int L, struct signal* av, unsigned char* ok,
                   bbox* const* masks, const struct signal* sizes) {
  if (L < 0) fatal_exit(1, stdout, "sliding_3ddwt: the level count %d is negative\n", L);
  if (sizes->n < L + 1) fatal_exit(1, stdout, "sliding_3ddwt: %d group lengths given, %d levels need %d\n", sizes->n, L, L + 1);
  std::vector<int> length(L + 1);
  std::int64_t total = 0;
  for (int g = 0; g <= L; ++g) {
    if (!checked_trunc_int(sizes->data[g], &length[g]) || length[g] < 0)
      fatal_exit(1, stdout, "sliding_3ddwt: group length %f is not a size\n", sizes->data[g]);
    total += 4 * static_cast<std::int64_t>(length[g] / 4);
  }
  require_vector_length(av, total, "sliding_3ddwt");

  const bool active = favbox_window_groups(
      img, x0, y0, z0, W, L, masks, 0.45,
      [&](const dbox* low, const dbox* high, const bbox* mask, int k) {
        return get_AV_using_wtlh(low, high, mask, length[L - k]);
      },
      av, "sliding_3ddwt");
  *ok = active ? 1 : 0;
}

bool favbox_window_groups(const dbox* img, int x0, int y0, int z0, int W, int L, bbox* const* masks, double threshold,
                          const favbox_group_summary& summarise, struct signal* av, const char* function) {
  if (L < 0) fatal_exit(1, stdout, "%s: the level count %d is negative\n", function, L);
  favbox_window win;
  const bool active = open_favbox_window(img, x0, y0, z0, W, masks[0], threshold, &win, function);
  if (active) write_window_groups(&win, L, masks, summarise, av);
  close_favbox_window(&win);
  return active;
}

/*
 * Plans and builds the favbox ring masks and runs the per-window level loop. favbox_window_groups
 * opens a window: the raw W + 1 cube, and for active windows only, the W cube of block means.
 * write_window_groups then summarises level 0 from the raw cube and its gradient, and each later
 * level from the bands that wt_3d_base leaves in the means cube. It copies the groups into av
 * coarsest first. The means cube is decomposed in place, so levels must be taken in increasing k,
 * because each step transforms the corner that holds the previous step's low band.
 */
#include "imaging/features/internal/favbox_windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/features/favbox_attributes.h"
#include "imaging/features/filters.h"
#include "imaging/features/internal/attribute_windows.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/feature_limits.h"
#include "imaging/features/shell_masks.h"
#include "imaging/features/wavelet.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"

// Halves v up to times times, stopping once v reaches 0; times <= 0 returns v unchanged. For
// example, 16 halved 2 times is 4.
int favbox_halved(int v, int times) {
  for (int i = 0; i < times && v != 0; ++i) v /= 2;
  return v;
}

// Ring radius of every level k >= 1: with W = 16 and L = 2, W / 2 = 8 halved twice gives 2.
int favbox_level_radius(int W, int L) { return favbox_halved(W / 2, L); }

// Level 0 is the raw window including its centre voxel, one wider than W; level k has side W
// halved k times.
int favbox_level_side(int W, int k) { return k == 0 ? W + 1 : favbox_halved(W, k); }

void require_level_count(int L, const char* function) {
  if (L < 0) fatal_exit(1, stdout, "%s: the level count %d is negative\n", function, L);
}

namespace {

void check_window_width(int W, const char* function) {
  if (W < 0 || W >= kLargestShellMaskSide)
    fatal_exit(1, stdout, "%s: the window width %d is outside 0 .. %d\n", function, W, kLargestShellMaskSide - 1);
}

}  // namespace

void check_favbox_ring_plan(int W, int L, int r0, const char* function) {
  require_level_count(L, function);
  check_window_width(W, function);
  if (r0 < 1) fatal_exit(1, stdout, "%s: the ring radius %d is not positive\n", function, r0);
  // rc is used only when L >= 1, so a zero rc is rejected only then.
  if (L >= 1 && favbox_level_radius(W, L) < 1)
    fatal_exit(1, stdout, "%s: a window of width %d is too small for %d levels (ring radius 0)\n", function, W, L);
}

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
          // Shell labels 1 .. radius become ring 0 and larger labels become 255: with radius 2,
          // labels 1 and 2 give ring 0, and label 3 gives (3 - 1) / 2 = 1, hence 255.
          const int ring = (q - 1) / radius;
          q = ring >= 1 ? 255 : static_cast<unsigned char>(ring);
        }
      }
  return mask;
}

// The L + 1 masks are indexed by level; release them with free_favbox_ring_masks and the same L.
bbox** new_favbox_ring_masks(int W, int L, int r0) {
  check_favbox_ring_plan(W, L, r0, "new_favbox_ring_masks");
  bbox** masks = static_cast<bbox**>(
      checked_calloc(static_cast<std::int64_t>(L) + 1, sizeof(bbox*), "new_favbox_ring_masks"));
  const int rc = favbox_level_radius(W, L);
  for (int k = 0; k <= L; ++k) masks[k] = favbox_ring_mask(favbox_level_side(W, k), k == 0 ? r0 : rc);
  return masks;
}

void free_favbox_ring_masks(bbox** masks, int L) {
  if (masks == nullptr) return;
  for (int k = 0; k <= L; ++k) free_bbox(masks[k]);
  std::free(masks);
}

// Declared in favbox_attributes.h; defined here with the window levels that
// take their bands from it, so that the favbox vector calls this unit and
// not the other way round.
void get_wt_low_high_featuresubimages(const dbox* d, int s, dbox* low, dbox* high) {
  // For s of 0 or 1, t is 0 and nothing is checked or copied.
  const int t = s / 2;
  if (t > 0) {
    // The bands of the level lie in [0, 2t) of d; low and high receive t x t x t.
    require_covering_grid("get_wt_low_high_featuresubimages", "transformed cube", d->x, d->y, d->z, "level's bands",
                          2 * t, 2 * t, 2 * t, CoverWording::Features);
    require_covering_grid("get_wt_low_high_featuresubimages", "low volume", low->x, low->y, low->z, "band", t, t, t,
                          CoverWording::Features);
    require_covering_grid("get_wt_low_high_featuresubimages", "high volume", high->x, high->y, high->z, "band", t, t, t,
                          CoverWording::Features);
  }
  for (int z = 0; z < t; ++z)
    for (int y = 0; y < t; ++y)
      for (int x = 0; x < t; ++x) {
        low->data[z][y][x] = d->data[z][y][x];
        high->data[z][y][x] = single_high_detail(d, t, x, y, z);
      }
}

namespace {

// The work volumes of one window.
struct favbox_window {
  int W;
  work_dbox* low0;  // side W + 1: raw values where the voxel's eight-voxel block lies inside img
  work_dbox* d;     // side W: eight-voxel means, decomposed in place level by level (active windows only)
};

bool open_favbox_window(const dbox* img, int x0, int y0, int z0, int W, const bbox* mask0, double threshold,
                        favbox_window* win, const char* function) {
  check_window_width(W, function);
  const int h = W / 2;
  win->W = W;
  win->low0 = new_work_dbox(W + 1, W + 1, W + 1);
  // d stays null for an inactive window; close_favbox_window is still needed to release low0.
  win->d = nullptr;
  copy_block_window(img, x0, y0, z0, h, 2 * h + 1, &win->low0->box);
  require_mask_inside(mask0, &win->low0->box, function);
  if (!window_share_active(mask0, &win->low0->box, threshold, img, x0, y0, z0)) return false;
  // The means are needed only by an active window's levels.
  win->d = new_work_dbox(W, W, W);
  mean_block_window(img, x0, y0, z0, h, 2 * h, &win->d->box);
  return true;
}

void close_favbox_window(favbox_window* win) {
  free_work_dbox(win->low0);
  free_work_dbox(win->d);
  win->low0 = win->d = nullptr;
}

// The level volumes of level k + 1, from the decomposition cube's step k.
struct favbox_level {
  work_dbox* low;
  work_dbox* high;
};

// Step k transforms the s-cube at the corner of d, where step k - 1 left its low band, and returns
// bands of side s / 2 that the caller frees.
favbox_level favbox_window_level(favbox_window* win, int k) {
  const int s = favbox_halved(win->W, k);
  wt_3d_base(&win->d->box, s, s, s);
  favbox_level level{new_work_dbox(s / 2, s / 2, s / 2), new_work_dbox(s / 2, s / 2, s / 2)};
  get_wt_low_high_featuresubimages(&win->d->box, s, &level.low->box, &level.high->box);
  return level;
}

void write_window_groups(favbox_window* win, int L, bbox* const* masks, const favbox_group_summary& summarise,
                         struct signal* av) {
  // group[L - k] comes from level k.
  std::vector<struct signal*> group(L + 1, nullptr);
  // Level 0 summarises the raw cube and its gradient magnitude with masks[0]; its group goes last
  // in av.
  dbox* high0 = calculate_3d_gradient_dd(&win->low0->box);
  group[L] = summarise(&win->low0->box, high0, masks[0], 0);
  free_dbox(high0);
  for (int k = 0; k < L; ++k) {
    const favbox_level level = favbox_window_level(win, k);
    group[L - k - 1] = summarise(&level.low->box, &level.high->box, masks[k + 1], k + 1);
    free_work_dbox(level.low);
    free_work_dbox(level.high);
  }
  // av is filled from element 0 with group 0 (level L) first; sliding_3ddwt checks av's length
  // against the sizes list before this runs.
  int i = 0;
  for (int g = 0; g <= L; ++g) {
    for (int j = 0; j < group[g]->n; ++j) av->data[i++] = group[g]->data[j];
    free_signal(group[g]);
  }
}

}  // namespace

bool favbox_window_groups(const dbox* img, int x0, int y0, int z0, int W, int L, bbox* const* masks, double threshold,
                          const favbox_group_summary& summarise, struct signal* av, const char* function) {
  require_level_count(L, function);
  favbox_window win;
  // The window is closed whether or not it was active, and av is written only for an active
  // window.
  const bool active = open_favbox_window(img, x0, y0, z0, W, masks[0], threshold, &win, function);
  if (active) write_window_groups(&win, L, masks, summarise, av);
  close_favbox_window(&win);
  return active;
}

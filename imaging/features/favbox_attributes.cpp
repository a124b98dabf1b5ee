/*
 * Builds the favbox attribute vector of one voxel from ring statistics of its window and its
 * wavelet levels. get_AV_size prints and returns the group lengths that the ring masks give.
 * sliding_3ddwt checks a sizes list against the output vector and leaves windowing and group order
 * to favbox_window_groups. get_AV_using_wtlh is the per-level summary that favbox_window_groups
 * calls back. Both the sizes list and the vector hold level L - g at group g.
 */
#include "imaging/features/favbox_attributes.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/favbox_windows.h"
#include "imaging/features/internal/ring_statistics.h"
#include "imaging/volumes/internal/allocation.h"
#include "support/checked.h"
#include "support/fatal.h"

struct signal* get_AV_size(int W, int L, int r0) {
  check_favbox_ring_plan(W, L, r0, "get_AV_size");
  struct signal* s = new_signal(L + 1);
  const int rc = favbox_level_radius(W, L);
  for (int l = L; l >= 0; --l) {
    const int k = L - l;
    const int r = l == L ? r0 : rc;
    std::printf("level = %d, radius = %d, delta_radius = %d\n", l, r, r);
    bbox* mask = favbox_ring_mask(favbox_level_side(W, k), r);
    std::printf("nwidth = %d\n", favbox_halved(W, k));
    std::printf("radius/delta_radius = %d\n", r / r);
    int largest = 0;
    for (int z = 0; z < mask->z; ++z)
      for (int y = 0; y < mask->y; ++y)
        for (int x = 0; x < mask->x; ++x)
          if (mask->data[z][y][x] != 255 && mask->data[z][y][x] > largest) largest = mask->data[z][y][x];
    // favbox_ring_mask leaves only bytes 0 and 255, so largest stays 0 and every entry is 4: one
    // ring, four statistics.
    s->data[l] = static_cast<float>(4 * (largest + 1));
    display_bbox(mask);
    free_bbox(mask);
  }
  display_signal(s);
  return s;
}

struct signal* get_AV_using_wtlh(const dbox* low, const dbox* high, const bbox* mask, int len) {
  require_same_band_size(low, high);
  require_mask_inside(mask, low, "get_AV_using_wtlh");
  // A len of 4 gives one ring; a len below 4 gives R = 0, and then any ring voxel ends the process
  // at the check below.
  const int R = len / 4;
  struct signal* out = new_signal(4 * R);
  const ring_moments<2> m = two_pass_ring_moments<2>(
      mask->x, mask->y, mask->z, R,
      [&](int x, int y, int z) {
        const int q = mask->data[z][y][x];
        if (q == 255) return -1;
        if (q >= R)
          fatal_exit(1, stdout, "get_AV_using_wtlh: mask byte %d at (%d, %d, %d) is not a ring below %d\n", q, x, y, z, R);
        return q;
      },
      [&](int x, int y, int z) { return std::array<float, 2>{low->data[z][y][x], high->data[z][y][x]}; });
  for (int q = 0; q < R; ++q) {
    out->data[q] = m.mean[0][q];
    out->data[R + q] = sample_std(m.ss[0][q], m.count[q]);
    out->data[2 * R + q] = m.mean[1][q];
    out->data[3 * R + q] = sample_std(m.ss[1][q], m.count[q]);
  }
  return out;
}

void sliding_3ddwt(const dbox* img, int x0, int y0, int z0, int W, int L, struct signal* av, unsigned char* ok,
                   bbox* const* masks, const struct signal* sizes) {
  require_level_count(L, "sliding_3ddwt");
  if (sizes->n < L + 1) fatal_exit(1, stdout, "sliding_3ddwt: %d group lengths given, %d levels need %d\n", sizes->n, L, L + 1);
  std::vector<int> length(L + 1);
  std::int64_t total = 0;
  for (int g = 0; g <= L; ++g) {
    if (!checked_trunc_int(sizes->data[g], &length[g]) || length[g] < 0)
      fatal_exit(1, stdout, "sliding_3ddwt: group length %f is not a size\n", sizes->data[g]);
    // Each group writes 4 * (length / 4) values, as get_AV_using_wtlh sizes it, so a length of 6
    // counts as 4.
    total += 4 * static_cast<std::int64_t>(length[g] / 4);
  }
  require_vector_length(av, total, "sliding_3ddwt");

  const bool active = favbox_window_groups(
      img, x0, y0, z0, W, L, masks, 0.45,
      [&](const dbox* low, const dbox* high, const bbox* mask, int k) {
        // Level k takes group L - k, the same index get_AV_size gives it.
        return get_AV_using_wtlh(low, high, mask, length[L - k]);
      },
      av, "sliding_3ddwt");
  *ok = active ? 1 : 0;
}


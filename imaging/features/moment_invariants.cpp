/*
 * Computes rotation-invariant moment vectors of masked patches. calculate_3_moments makes the
 * single masked pass; get_AV_moment and get_AV_moment_using_wtlh pack its outputs into new signals
 * of 4 or 8 that the caller frees. sliding_3ddwt_moments hands the two-band version to
 * favbox_window_groups as the per-level summary, while sliding_3d_moments copies a raw patch and
 * tests its activity itself.
 */
#include "imaging/features/moment_invariants.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/features/internal/attribute_windows.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/favbox_windows.h"
#include "support/fatal.h"

void calculate_3_moments(const bbox* mask, const dbox* v, float* m0, float* J1, float* J2, float* J3) {
  // The loop indexes v by mask coordinates, so the mask must fit inside v first.
  require_mask_inside(mask, v, "calculate_3_moments");
  // The centre is half-integer for even sides: side 5 gives 2, side 4 gives 1.5, leaving no voxel
  // at dx = 0.
  const float cx = static_cast<float>((mask->x - 1) / 2.0);
  const float cy = static_cast<float>((mask->y - 1) / 2.0);
  const float cz = static_cast<float>((mask->z - 1) / 2.0);
  float m = 0, Sxx = 0, Syy = 0, Szz = 0, Sxy = 0, Szx = 0, Syz = 0;
  for (int z = 0; z < mask->z; ++z) {
    const float dz = static_cast<float>(z) - cz;
    for (int y = 0; y < mask->y; ++y) {
      const float dy = static_cast<float>(y) - cy;
      const unsigned char* in = mask->data[z][y];
      const float* row = v->data[z][y];
      for (int x = 0; x < mask->x; ++x) {
        // Only byte 255 is excluded; ring index 0 and every other byte count as inside.
        if (in[x] == 255) continue;
        const float dx = static_cast<float>(x) - cx;
        const float c = row[x];
        m += c;
        Sxx += dx * dx * c;
        Syy += dy * dy * c;
        Szz += dz * dz * c;
        Sxy += dx * dy * c;
        Szx += dz * dx * c;
        Syz += dy * dz * c;
      }
    }
  }
  *m0 = m;
  *J1 = Sxx + Syy + Szz;
  *J2 = Sxx * Syy + Sxx * Szz + Syy * Szz - Szx * Szx - Sxy * Sxy - Syz * Syz;
  *J3 = Sxx * Syy * Szz - Szz * Sxy * Sxy + 2 * Sxy * Szx * Syz - Syy * Szx * Szx - Sxx * Syz * Syz;
}

struct signal* get_AV_moment(const dbox* v, const bbox* mask) {
  struct signal* s = new_signal(4);
  calculate_3_moments(mask, v, &s->data[0], &s->data[1], &s->data[2], &s->data[3]);
  return s;
}

struct signal* get_AV_moment_using_wtlh(const dbox* low, const dbox* high, const bbox* mask) {
  // The same mask is then applied to both bands, and each call checks that it fits.
  require_same_band_size(low, high);
  struct signal* s = new_signal(8);
  calculate_3_moments(mask, low, &s->data[0], &s->data[1], &s->data[2], &s->data[3]);
  calculate_3_moments(mask, high, &s->data[4], &s->data[5], &s->data[6], &s->data[7]);
  return s;
}

void sliding_3ddwt_moments(const dbox* img, int x0, int y0, int z0, int W, int L, struct signal* av, unsigned char* ok,
                           bbox* const* masks) {
  // Room for 8 values per level plus the full window: L = 2 needs 24. The 64-bit product keeps a
  // huge L from overflowing.
  require_vector_length(av, 8 * (static_cast<std::int64_t>(L) + 1), "sliding_3ddwt_moments");
  // The level index is ignored: every level gets the same two-band summary.
  const bool active = favbox_window_groups(
      img, x0, y0, z0, W, L, masks, 0.35,
      [](const dbox* low, const dbox* high, const bbox* mask, int) { return get_AV_moment_using_wtlh(low, high, mask); },
      av, "sliding_3ddwt_moments");
  *ok = active ? 1 : 0;
}

void sliding_3d_moments(const dbox* img, int x0, int y0, int z0, int W, struct signal* av, unsigned char* ok,
                        const bbox* mask) {
  // n is always odd: W = 8 and W = 9 both give h = 4, n = 9.
  const int h = W / 2, n = 2 * h + 1;
  if (mask->x != n || mask->y != n || mask->z != n) fatal_exit(1, stdout, "mask size is not the temp size\n");
  require_vector_length(av, 4, "sliding_3d_moments");
  work_dbox* patch = new_work_dbox(n, n, n);
  copy_block_window(img, x0, y0, z0, h, n, &patch->box);
  if (window_share_active(mask, &patch->box, 0.01, img, x0, y0, z0)) {
    struct signal* m = get_AV_moment(&patch->box, mask);
    // Only av.data[0 .. 3] are written; any later elements keep their values.
    for (int j = 0; j < 4; ++j) av->data[j] = m->data[j];
    free_signal(m);
    *ok = 1;
  } else {
    *ok = 0;
  }
  // The patch copy is released on both the active and the inactive path.
  free_work_dbox(patch);
}

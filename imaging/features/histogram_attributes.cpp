/*
 * Computes the attribute vector of one voxel. It cuts a cube of side 2r + 1 around the voxel out
 * of the image and the vectorbox, labels each position with the shell mask, and counts three
 * attributes into per-group 64-bin histograms. check_arguments ends the process on bad parameters
 * before anything is allocated, which keeps the later group, bin and av indices in range. A ball
 * with no voxel above 0.5 inside the volume returns early. The histograms lambda runs three times
 * over the same labels; each run clears and reuses the G signals and writes its own third of av.
 */
#include "imaging/features/histogram_attributes.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/features/internal/attribute_windows.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/feature_limits.h"
#include "imaging/features/shell_masks.h"
#include "imaging/features/vector_angle.h"
#include "imaging/features/wavelet.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

constexpr int kBins = 64;

// Bin of a value of 0 .. 255 in 64 bins; values outside, and NaN, go to the
// end bins (NaN to the first).
int quarter_bin(float v) {
  int t;
  // When checked_trunc_int yields no int, a positive value goes to the last bin; NaN goes to the
  // first, because v > 0 is false for it.
  if (!checked_trunc_int(v, &t)) return v > 0 ? kBins - 1 : 0;
  // Truncation is toward zero: 130.7 gives 130 and bin 32, -3 gives bin 0, and -5 gives -1, which
  // the clamp lifts to 0.
  t /= 4;
  return t < 0 ? 0 : (t >= kBins ? kBins - 1 : t);
}

void check_arguments(const dbox* img, const vectorbox* vb, int r, int b, int c, const struct signal* av) {
  if (b < 2) fatal_exit(1, stdout, "sliding_pdf: the shell group width %d is below 2\n", b);
  // With r >= b and b dividing r, G = r / b is at least 1, and the largest label r + 1 falls in
  // group (r - 1) / b = G - 1.
  if (r < b || r % b != 0)
    fatal_exit(1, stdout, "sliding_pdf: the radius %d is not a positive multiple of the group width %d\n", r, b);
  if (r > (kLargestShellMaskSide - 1) / 2)
    fatal_exit(1, stdout, "sliding_pdf: the radius %d is above %d\n", r, (kLargestShellMaskSide - 1) / 2);
  if (c < 0 || c > 6) fatal_exit(1, stdout, "sliding_pdf: the smoothing level count %d is outside 0 .. 6\n", c);
  // Without a filter the smoothing would zero every histogram.
  if (c >= 1 && dwt_filter_length == 0)
    fatal_exit(1, stdout, "sliding_pdf: %d smoothing levels need a wavelet filter, and none is selected\n", c);
  // Level k works on 64 >> k bins, so the last of c levels has 64 >> (c - 1) bins; with c = 3 the
  // lengths are 64, 32 and 16, and 16 must be at least the filter length.
  if (c >= 1 && (kBins >> (c - 1)) < dwt_filter_length)
    fatal_exit(1, stdout, "sliding_pdf: %d smoothing levels leave %d bins, shorter than the filter (%d taps)\n", c,
               kBins >> (c - 1), dwt_filter_length);
  if (vb->D < 3 || vb->X < img->x || vb->Y < img->y || vb->Z < img->z)
    fatal_exit(1, stdout,
               "sliding_pdf: the vectorbox (%d x %d x %d, D = %d) does not cover the image (%d x %d x %d) with "
               "three-element vectors\n",
               vb->X, vb->Y, vb->Z, vb->D, img->x, img->y, img->z);
  // Formed in 64 bits; for r = 6, b = 2, c = 2 the vector needs 3 * 3 * 16 = 144 elements.
  require_vector_length(av, 3 * static_cast<std::int64_t>(r / b) * (kBins >> c), "sliding_pdf");
}

}  // namespace

void sliding_pdf(const dbox* img, const vectorbox* vb, int x0, int y0, int z0, int r, int b, int c, struct signal* av,
                 int* ok) {
  check_arguments(img, vb, r, b, c, av);
  const int n = 2 * r + 1, G = r / b, H = kBins >> c;
  bbox* mask = generate_rotation_invariant_mask(n);
  const std::int64_t cells = static_cast<std::int64_t>(n) * n * n;
  std::vector<int> label(cells);
  std::vector<float> value(cells, 0.0f);
  std::vector<unsigned char> feature(cells, 0);
  std::vector<fpoint> vec(cells, fpoint{0, 0, 0});
  auto at = [n](int x, int y, int z) { return (static_cast<std::int64_t>(z) * n + y) * n + x; };
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const int t = mask->data[z][y][x];
        // Labels above r + 1 are set to 0, the value that every later loop skips.
        label[at(x, y, z)] = t > r + 1 ? 0 : t;
      }
  free_bbox(mask);

  int span[3][2];
  // Positions outside the span keep the initial value 0, feature 0 and vector (0, 0, 0); this is
  // how voxels outside the volume enter the histograms.
  window_span(static_cast<std::int64_t>(x0) - r, n, img->x, &span[0][0], &span[0][1]);
  window_span(static_cast<std::int64_t>(y0) - r, n, img->y, &span[1][0], &span[1][1]);
  window_span(static_cast<std::int64_t>(z0) - r, n, img->z, &span[2][0], &span[2][1]);
  int active = 0;
  for (int pz = span[2][0]; pz < span[2][1]; ++pz)
    for (int py = span[1][0]; py < span[1][1]; ++py)
      for (int px = span[0][0]; px < span[0][1]; ++px) {
        // Inside the span these lie in the volume; formed in 64 bits so that
        // a centre near the int range does not overflow on the way.
        const int x = static_cast<int>(static_cast<std::int64_t>(x0) - r + px);
        const int y = static_cast<int>(static_cast<std::int64_t>(y0) - r + py);
        const int z = static_cast<int>(static_cast<std::int64_t>(z0) - r + pz);
        const std::int64_t p = at(px, py, pz);
        value[p] = img->data[z][y][x];
        const float* v = vb->vec[z][y][x];
        vec[p] = fpoint{v[0], v[1], v[2]};
        feature[p] = vb->map1[z][y][x];
        if (label[p] != 0 && value[p] > 0.5f) ++active;
      }
  // av is left untouched here, and no signal has been allocated yet, so nothing needs releasing.
  if (active == 0) {
    *ok = 0;
    return;
  }

  std::vector<struct signal*> hist(G);
  for (int g = 0; g < G; ++g) hist[g] = new_signal(kBins);
  std::vector<int> count(G);
  // One histogram per group of the bins that bin_of gives, normalised,
  // smoothed and written from av.data[offset + g H].
  auto histograms = [&](int offset, auto bin_of) {
    for (int g = 0; g < G; ++g) {
      clear_signal(hist[g]);
      count[g] = 0;
    }
    for (int pz = 0; pz < n; ++pz)
      for (int py = 0; py < n; ++py)
        for (int px = 0; px < n; ++px) {
          const std::int64_t p = at(px, py, pz);
          if (label[p] == 0) continue;
          // Truncating division puts label 1 with labels 2 .. b + 1; for b = 2, labels 1, 2 and 3
          // give group 0 and labels 4 and 5 give group 1.
          const int g = (label[p] - 2) / b;
          hist[g]->data[bin_of(p, px, py, pz)] += 1;
          ++count[g];
        }
    for (int g = 0; g < G; ++g) {
      // The count covers every ball position of the group, inside the volume or not, so each
      // group's 64 bins sum to 1 before smoothing.
      for (int k = 0; k < kBins; ++k) hist[g]->data[k] /= static_cast<float>(count[g]);
      // Each level works on the first len values and then halves len; after c levels, the first H
      // = 64 >> c values are copied out.
      for (int level = 0, len = kBins; level < c; ++level, len /= 2) wt_1d_same(hist[g], 0, len);
      for (int k = 0; k < H; ++k) av->data[offset + g * H + k] = hist[g]->data[k];
    }
  };
  histograms(0, [&](std::int64_t p, int, int, int) { return quarter_bin(value[p]); });
  // A feature byte of 0 .. 255 shifted right by two is already a bin of 0 .. 63.
  histograms(G * H, [&](std::int64_t p, int, int, int) { return feature[p] >> 2; });
  histograms(2 * G * H, [&](std::int64_t p, int px, int py, int pz) {
    // u points from the position to the ball's centre; 90 degrees scales to 127.5, truncates to
    // 127 and lands in bin 31.
    const fpoint u{static_cast<float>(r - px), static_cast<float>(r - py), static_cast<float>(r - pz)};
    const float a = degree_between_two_3D_vectors(u, vec[p]) / 180 * 255;
    return quarter_bin(a);
  });
  for (int g = 0; g < G; ++g) free_signal(hist[g]);
  *ok = 1;
}

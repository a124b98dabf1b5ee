#include "imaging/features/shell_masks.h"

#include <cmath>
#include <cstdint>

#include "imaging/features/internal/feature_limits.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// A new zeroed mask of side n; n = 1 is the single voxel 1.
bbox* new_shell_mask(int n, const char* function) {
  if (n > kLargestShellMaskSide)
    fatal_exit(1, stdout, "%s: a mask of side %d has shell labels beyond 255\n", function, n);
  bbox* mask = new_bbox(n, n, n);
  if (n == 1) mask->data[0][0][0] = 1;
  return mask;
}

}  // namespace

bbox* generate_rotation_invariant_mask(int n) {
  bbox* mask = new_shell_mask(n, "generate_rotation_invariant_mask");
  if (n <= 1) return mask;
  const float c = static_cast<float>((n - 1) / 2.0);
  const fpoint centre{c, c, c};
  const bool even = n % 2 == 0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float d = distance_3d_f(fpoint{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, centre);
        if (!(static_cast<double>(d) <= static_cast<double>(c) + 1.0)) continue;
        int label = static_cast<int>(std::floor(0.5f + d)) + 1;
        if (even) label = label - 1 == 0 ? 1 : label - 1;
        mask->data[z][y][x] = static_cast<unsigned char>(label);
      }
  return mask;
}

bbox* generate_rotation_invariant_mask_shift(int n, int sx, int sy, int sz) {
  bbox* mask = new_shell_mask(n, "generate_rotation_invariant_mask_shift");
  if (n <= 1) return mask;
  const float e = static_cast<float>((n - 1) / 2.0);
  int cx, cy, cz;
  // A centre beyond the int range lies far from every voxel: nothing is labelled.
  if (!checked_trunc_int(static_cast<float>(sx) + e, &cx) || !checked_trunc_int(static_cast<float>(sy) + e, &cy) ||
      !checked_trunc_int(static_cast<float>(sz) + e, &cz))
    return mask;
  // The steps h_k = k / 2 for k = 0 .. count - 1 are those below 1 + e.
  int count = 0;
  while (count * 0.5 < 1.0 + static_cast<double>(e)) ++count;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const std::int64_t dx = static_cast<std::int64_t>(x) - cx;
        const std::int64_t dy = static_cast<std::int64_t>(y) - cy;
        const std::int64_t dz = static_cast<std::int64_t>(z) - cz;
        const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
        // The steps within 0.4 of d lie in (2d - 0.8, 2d + 0.8): at most two of
        // them, the largest at most 2d + 0.8.  Scan down from just above it;
        // the last step to match in increasing order is the first found here.
        const double top = std::floor(2.0 * static_cast<double>(d) + 0.8) + 1.0;
        int k = top < count - 1 ? static_cast<int>(top) : count - 1;
        for (int stop = k - 3; k >= 0 && k >= stop; --k) {
          const double h = k * 0.5;
          if (std::fabs(static_cast<double>(d) - h) < 0.4) {
            mask->data[z][y][x] = static_cast<unsigned char>(static_cast<int>(std::floor(h + 0.5)) + 1);
            break;
          }
        }
      }
  return mask;
}

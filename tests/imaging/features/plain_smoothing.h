#ifndef TESTS_IMAGING_FEATURES_PLAIN_SMOOTHING_H
#define TESTS_IMAGING_FEATURES_PLAIN_SMOOTHING_H

// The Gaussian smoothing written as plain per-voxel loops: every window
// position tested against the source and left out when outside, one sum at
// a time.  The tests compare the library's smoothing
// with it bit for bit; the benchmark times it for scale.

#include <cmath>
#include <vector>

#include "imaging/volumes/volume.h"

inline std::vector<float> smoothing_weights(float sigma) {
  int n = static_cast<int>(std::floor(6.0f * sigma + 1.0f + 0.5f));
  if (n % 2 == 0) ++n;
  std::vector<float> k(n);
  for (int i = 0; i < n; ++i) {
    const double d = i - n / 2;
    k[i] = static_cast<float>((0.3989423 / sigma) * std::exp(-(d * d) / (2.0 * sigma * sigma)));
  }
  return k;
}

// Window positions outside the source are skipped; dst's size governs.
inline void reference_smoothing(const dbox* src, float sigma, dbox* dst, bool positivity) {
  const std::vector<float> k = smoothing_weights(sigma);
  const int n = static_cast<int>(k.size()), c = n / 2;
  float S = 0.0f;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) S += k[i] * k[j] * k[l];
  for (int z = 0; z < dst->z; ++z)
    for (int y = 0; y < dst->y; ++y)
      for (int x = 0; x < dst->x; ++x) {
        float raw = 0.0f, acc = 0.0f;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            for (int l = 0; l < n; ++l) {
              const int sz = z + i - c, sy = y + j - c, sx = x + l - c;
              if (sz < 0 || sz >= src->z || sy < 0 || sy >= src->y || sx < 0 || sx >= src->x) continue;
              const float v = src->data[sz][sy][sx];
              raw += v;
              acc += k[i] * k[j] * k[l] * v;
            }
        dst->data[z][y][x] = (positivity && !(raw > 0.0f)) ? 0.0f : acc / S;
      }
}

#endif

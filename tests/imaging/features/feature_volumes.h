#ifndef TESTS_IMAGING_FEATURES_FEATURE_VOLUMES_H
#define TESTS_IMAGING_FEATURES_FEATURE_VOLUMES_H

// Small volumes and signals for the feature tests: volumes built from a
// function of the voxel position and compared bit for bit, signals built
// from values and read back as a vector.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/volumes/volume.h"

template <typename Fn>
dbox* dbox_of(int X, int Y, int Z, Fn&& value) {
  dbox* d = new_dbox(X, Y, Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) d->data[z][y][x] = static_cast<float>(value(x, y, z));
  return d;
}

template <typename Fn>
bbox* bbox_of(int X, int Y, int Z, Fn&& value) {
  bbox* b = new_bbox(X, Y, Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) b->data[z][y][x] = static_cast<unsigned char>(value(x, y, z));
  return b;
}

// A deterministic pseudo-random value in [lo, hi) per voxel.
inline float scrambled(int x, int y, int z, float lo, float hi) {
  unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
               static_cast<unsigned>(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return lo + (hi - lo) * static_cast<float>(h % 65536u) / 65536.0f;
}

// Equal dimensions and identical bits at every voxel.
inline ::testing::AssertionResult same_bits(const dbox* a, const dbox* b) {
  if (a->x != b->x || a->y != b->y || a->z != b->z) return ::testing::AssertionFailure() << "dimensions differ";
  for (int z = 0; z < a->z; ++z)
    for (int y = 0; y < a->y; ++y)
      for (int x = 0; x < a->x; ++x)
        if (std::memcmp(&a->data[z][y][x], &b->data[z][y][x], sizeof(float)) != 0)
          return ::testing::AssertionFailure() << "voxel (" << x << ", " << y << ", " << z << "): "
                                               << a->data[z][y][x] << " vs " << b->data[z][y][x];
  return ::testing::AssertionSuccess();
}

inline struct signal* signal_of(const std::vector<float>& values) {
  struct signal* s = new_signal(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) s->data[i] = values[i];
  return s;
}

inline struct signal* filled_signal(int n, float v) {
  struct signal* s = new_signal(n);
  for (int i = 0; i < n; ++i) s->data[i] = v;
  return s;
}

inline std::vector<float> values_of(const struct signal* s) { return std::vector<float>(s->data, s->data + s->n); }

#endif

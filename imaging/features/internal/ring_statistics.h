#ifndef IMAGING_FEATURES_INTERNAL_RING_STATISTICS_H
#define IMAGING_FEATURES_INTERNAL_RING_STATISTICS_H

// The mean and standard deviation over the rings of a mask that the
// attribute vectors take of their windows and bands, computed once here in
// the one order every vector relies on.

#include <array>
#include <vector>

// Per ring: the voxel count, the mean of each of K values and the sum of
// the squared deviations from it.
template <int K>
struct ring_moments {
  std::vector<int> count;
  std::array<std::vector<float>, K> mean, ss;
};

// Two passes over the voxels of an X x Y x Z block in z, y, x order:
// ring_of(x, y, z) gives the voxel's ring in [0, R), or a negative value to
// leave it out, and values(x, y, z) its K values (std::array<float, K>).
// The first pass sums each value per ring in single precision, the mean is
// that sum divided by the count (a ring without voxels keeps mean 0); the
// second pass sums (value - mean)^2 per ring.
template <int K, typename RingOf, typename Values>
ring_moments<K> two_pass_ring_moments(int X, int Y, int Z, int R, RingOf&& ring_of, Values&& values) {
  ring_moments<K> m;
  m.count.assign(R, 0);
  for (int k = 0; k < K; ++k) {
    m.mean[k].assign(R, 0.0f);
    m.ss[k].assign(R, 0.0f);
  }
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const int r = ring_of(x, y, z);
        if (r < 0) continue;
        const std::array<float, K> v = values(x, y, z);
        for (int k = 0; k < K; ++k) m.mean[k][r] += v[k];
        ++m.count[r];
      }
  for (int r = 0; r < R; ++r)
    if (m.count[r] > 0)
      for (int k = 0; k < K; ++k) m.mean[k][r] /= static_cast<float>(m.count[r]);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const int r = ring_of(x, y, z);
        if (r < 0) continue;
        const std::array<float, K> v = values(x, y, z);
        for (int k = 0; k < K; ++k) {
          const float d = v[k] - m.mean[k][r];
          m.ss[k][r] += d * d;
        }
      }
  return m;
}

// Sample standard deviation from the sum of squared deviations of c values:
// sqrt(ss / (c - 1)) for c >= 2 and sqrt(ss) otherwise (0 for one value or
// none), in single precision.
float sample_std(float ss, int c);

#endif

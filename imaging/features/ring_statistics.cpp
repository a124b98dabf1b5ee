/*
 * Sample standard deviation from the per-ring sums of squared deviations.
 */
#include "imaging/features/internal/ring_statistics.h"

#include <cmath>

float sample_std(float ss, int c) {
  if (c >= 2) return std::sqrt(ss / static_cast<float>(c - 1));
  return std::sqrt(ss);
}

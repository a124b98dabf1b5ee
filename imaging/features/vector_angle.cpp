#include "imaging/features/vector_angle.h"

#include <cmath>

#include "imaging/volumes/weights.h"

namespace {

float clamp_unit(float v) {
  if (v > 1) return 1;
  if (v < -1) return -1;
  return v;
}

}  // namespace

float degree_between_two_3D_vectors(fpoint a, fpoint b) {
  const fpoint origin{0, 0, 0};
  const float p = distance_3d_f(a, origin);
  const float q = distance_3d_f(b, origin);
  const float s = distance_3d_f(a, b);
  if (std::fabs(static_cast<double>(p)) < 0.05 || std::fabs(static_cast<double>(q)) < 0.05 ||
      std::fabs(static_cast<double>(s)) < 0.05)
    return 0;
  // P the longer length, Q the shorter.
  const float P = p > q ? p : q;
  const float Q = p > q ? q : p;
  const float t = P * P - Q * Q;
  float theta;
  if (s * s >= t) {
    // The foot lies between the tips: u is its distance from the longer tip.
    const float u = (t + s * s) / 2 / s;
    const float v = clamp_unit(u / P);
    const float w = clamp_unit((s - u) / Q);
    theta = static_cast<float>(std::asin(static_cast<double>(v)) + std::asin(static_cast<double>(w)));
  } else {
    // The foot lies beyond the shorter tip, u away from it.
    const float u = (P * P - s * s - Q * Q) / 2 / s;
    const float w = clamp_unit((u + s) / P);
    const float v = clamp_unit(u / Q);
    theta = static_cast<float>(std::asin(static_cast<double>(w)) - std::asin(static_cast<double>(v)));
  }
  return static_cast<float>(static_cast<double>(180 * theta) / 3.1416);
}

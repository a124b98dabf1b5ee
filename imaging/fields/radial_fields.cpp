#include "imaging/fields/radial_fields.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imaging/features/vector_angle.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

constexpr float kCubeRootExponent = 0.3333f;

// The field size 2 h + 1 for the half size `half` computed in double; ends
// the process when it is not a usable size.
int field_size(const char* name, double half, float R, float r, float thr) {
  int h;
  std::int64_t voxels;
  if (!checked_trunc_int(half, &h) || h < 0 || h > (INT32_MAX - 1) / 2 ||
      !checked_volume(2 * static_cast<std::int64_t>(h) + 1, 2 * static_cast<std::int64_t>(h) + 1,
                      2 * static_cast<std::int64_t>(h) + 1, &voxels))
    fatal_exit(1, stdout, "%s: no field size for R = %f, r = %f, thr = %f\n", name, R, r, thr);
  return h;
}

// sqrtf of the double value v rounded to float; ends the process when v is
// negative (or not a number).
double checked_root(const char* name, double v, float R, float r, float thr) {
  const float f = static_cast<float>(v);
  if (!(f >= 0.0f))
    fatal_exit(1, stdout, "%s: no field size for R = %f, r = %f, thr = %f (square root of %f)\n", name, R, r, thr,
               static_cast<double>(f));
  return static_cast<double>(std::sqrt(f));
}

// The half size of the shrink fields: the distance d >= r at which the
// shrink law gives thr, truncated.
int shrink_half_size(const char* name, float R, float r, float thr) {
  const double T = thr, RR = R, rr = r;
  const double root = checked_root(name, RR * (12 * T * RR * RR) + ((-3 * T * T) * (T * T) - rr * (12 * T * rr * rr)),
                                   R, r, thr);
  return field_size(name, (1.0 / 6.0) / T * (root - 3 * T * T), R, r, thr);
}

// A new field of n x n x n voxels centred on voxel (h, h, h), n = 2 h + 1,
// holding law(e, d) at every voxel: e the unit vector from the centre to the
// voxel ((0, 0, 0) at the centre), d the distance between them.
template <typename Law>
deformationfield* radial_field(int h, Law law) {
  const int n = 2 * h + 1;
  deformationfield* u = new_deformationfield(n, n, n);
  const fpoint c{static_cast<float>(h), static_cast<float>(h), static_cast<float>(h)};
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const fpoint p{static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)};
        const fpoint v = law(normalize_fpoint(subtract_fpoint(p, c)), distance_3d_f(p, c));
        u->data[k][j][i] = Fvector3d{v.x, v.y, v.z};
      }
  return u;
}

// The shrink field with the per-voxel displacement law(e, d).
template <typename Law>
deformationfield* shrink_field(const char* name, float R, float r, float thr, Law law) {
  const int l = shrink_half_size(name, R, r, thr);
  std::printf("sdf size: %d\n", 2 * l + 1);
  if (r < 1) std::printf("I think r should be not less than 1\n");
  return radial_field(l, law);
}

}  // namespace

float calculate_dt(float R, float r, float d) {
  if (d >= r) {
    const float t = std::pow(d * d * d + (R * R * R - r * r * r), kCubeRootExponent) - d;
    return R >= r && t < 0.0f ? 0.0f : t;
  }
  return (R - r) / r * d;
}

float calculate_inverse_dt(float R, float r, float d) {
  if (d >= R) return std::pow(d * d * d + (-(R * R * R) + r * r * r), kCubeRootExponent) - d;
  return (r - R) / R * d;
}

fpoint subtract_fpoint(fpoint a, fpoint b) { return fpoint{a.x - b.x, a.y - b.y, a.z - b.z}; }

fpoint normalize_fpoint(fpoint v) {
  const float length = distance_3d_f(v, fpoint{0.0f, 0.0f, 0.0f});
  if (length == 0.0f) return fpoint{0.0f, 0.0f, 0.0f};
  return fpoint{v.x / length, v.y / length, v.z / length};
}

fpoint scale_fpoint(fpoint v, float s) { return fpoint{v.x * s, v.y * s, v.z * s}; }

deformationfield* sphere_shrunk(float R, float r, float thr) {
  return shrink_field("sphere_shrunk", R, r, thr,
                      [&](fpoint e, float d) { return scale_fpoint(e, calculate_dt(R, r, d)); });
}

deformationfield* sphere_shrunk_directional(fpoint dir, float R, float r, float thr) {
  return shrink_field("sphere_shrunk_directional", R, r, thr, [&](fpoint e, float d) {
    const float angle = degree_between_two_3D_vectors(fpoint{-e.x, -e.y, -e.z}, dir);
    const float dt = calculate_dt(R, r, d);
    const double w = std::cos(angle * 3.14159 / 360);
    const float s = static_cast<float>(w * dt);
    if (s < 0.0f) fatal_exit(1, stdout, "dt < 0 !, degree = %f\n", static_cast<double>(angle / 2));
    return scale_fpoint(e, s);
  });
}

deformationfield* sphere_expand(float R, float r, float thr) {
  const char* name = "sphere_expand";
  int m = 1;
  if (thr > r - R) {
    const double T = thr, RR = R, rr = r;
    const double root =
        checked_root(name, (-3 * T * T) * (T * T) + rr * (12 * T * rr * rr) - RR * (12 * T * RR * RR), R, r, thr);
    m = field_size(name, 0.5 + (1.0 / 6.0) / T * (-3 * T * T - root), R, r, thr);
  }
  std::printf("MMX = %d\n", m);
  std::printf("sdf size: %d\n", 2 * m + 1);
  if (R < r) std::printf("why r>R? wrong\n");
  return radial_field(m, [&](fpoint e, float d) { return scale_fpoint(e, calculate_inverse_dt(R, r, d)); });
}

#include "imaging/volumes/weights.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "support/checked.h"

namespace {

// 1/sqrt(2*pi) as a 32-bit float.
constexpr float kInvSqrt2Pi = 0.3989423f;

// exp(-v*v / 2 / sigma / sigma) rounded to float; v*v is exact in 64 bits
// for every int offset.
float gaussian_factor(int v, float sigma) {
  std::int64_t sq = static_cast<std::int64_t>(v) * v;
  double e = static_cast<double>(-sq) / 2.0 / sigma / sigma;
  return static_cast<float>(std::exp(e));
}

template <typename Volume>
float interpolate(const Volume* vol, float x, float y, float z) {
  int i, j, k;
  if (!checked_floor_int(std::floor(x), &i) || !checked_floor_int(std::floor(y), &j) ||
      !checked_floor_int(std::floor(z), &k))
    return 0.0f;
  if (i < 0 || j < 0 || k < 0) return 0.0f;
  if (i > vol->x - 2 || j > vol->y - 2 || k > vol->z - 2) return 0.0f;

  float fx = x - static_cast<float>(i);
  float fy = y - static_cast<float>(j);
  float fz = z - static_cast<float>(k);
  float gx = 1.0f - fx;
  float gy = 1.0f - fy;
  float gz = 1.0f - fz;

  float plane[2];
  for (int p = 0; p < 2; ++p) {
    auto row0 = vol->data[k + p][j];
    auto row1 = vol->data[k + p][j + 1];
    float a = gx * static_cast<float>(row0[i]) + fx * static_cast<float>(row0[i + 1]);
    float b = gx * static_cast<float>(row1[i]) + fx * static_cast<float>(row1[i + 1]);
    plane[p] = gy * a + fy * b;
  }
  return gz * plane[0] + fz * plane[1];
}

// (a - b)^2 of two ints, exact: |a - b| < 2^32, so the square is below 2^64,
// and the product of the differences wrapped to unsigned 64 bits is the
// square modulo 2^64, that is the square itself.
inline std::uint64_t square_of_difference(int a, int b) {
  const std::uint64_t d = static_cast<std::uint64_t>(static_cast<std::int64_t>(a) - b);
  return d * d;
}

// distance_3d_voxelsize's root when a square reaches 2^63 (a difference
// beyond about 3.04e9), each square rounded from its full value.  A value
// below 2^63 rounds to the same float from unsigned as from signed; the
// usual path converts from signed, the cheaper conversion.
[[gnu::noinline]] float scaled_root_of_wide_squares(std::uint64_t dx2, std::uint64_t dy2, std::uint64_t dz2, float vx,
                                                    float vy, float vz) {
  float sx = static_cast<float>(dx2) * vx * vx;
  float sy = static_cast<float>(dy2) * vy * vy;
  float sz = static_cast<float>(dz2) * vz * vz;
  return std::sqrt(sx + sy + sz);
}

// The root of a sum of three squares that may reach 2^66.
[[gnu::noinline]] float root_of_wide_sum(std::uint64_t sx, std::uint64_t sy, std::uint64_t sz) {
  const unsigned __int128 sum = static_cast<unsigned __int128>(sx) + sy + sz;
  return std::sqrt(static_cast<float>(sum));
}

}  // namespace

float distance_3d(point a, point b) {
  // The squares are exact in unsigned 64 bits.  Below 2^61 each, their sum
  // stays below 2^63 and is converted from a signed 64-bit value as the
  // plain formula converts it; larger ones (differences beyond about 1.5e9)
  // are summed in 128 bits, the exact sum rounded to the nearest float once.
  const std::uint64_t sx = square_of_difference(a.x, b.x);
  const std::uint64_t sy = square_of_difference(a.y, b.y);
  const std::uint64_t sz = square_of_difference(a.z, b.z);
  if (((sx | sy | sz) >> 61) == 0) return std::sqrt(static_cast<float>(static_cast<std::int64_t>(sx + sy + sz)));
  return root_of_wide_sum(sx, sy, sz);
}

float distance_3d_f(fpoint a, fpoint b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  float dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float distance_3d_voxelsize(point a, point b, float vx, float vy, float vz) {
  // Each square exact in unsigned 64 bits and rounded to the nearest float;
  // the rest in single precision.
  const std::uint64_t dx2 = square_of_difference(a.x, b.x);
  const std::uint64_t dy2 = square_of_difference(a.y, b.y);
  const std::uint64_t dz2 = square_of_difference(a.z, b.z);
  if (((dx2 | dy2 | dz2) >> 63) != 0) return scaled_root_of_wide_squares(dx2, dy2, dz2, vx, vy, vz);
  float sx = static_cast<float>(static_cast<std::int64_t>(dx2)) * vx * vx;
  float sy = static_cast<float>(static_cast<std::int64_t>(dy2)) * vy * vy;
  float sz = static_cast<float>(static_cast<std::int64_t>(dz2)) * vz * vz;
  return std::sqrt(sx + sy + sz);
}

float Gaussian_1d(float a, float sigma) {
  if (sigma == 0.0f && a == 0.0f) return 1.0f;  // the centre weighs 1 for every width
  float sq = a * a;
  double e = static_cast<double>(-sq) / 2 / sigma / sigma;
  return static_cast<float>(std::exp(e));
}

float Gaussian(int a, int b, int c, float sigma) {
  if (sigma == 0.0f) return 1.0f;
  double k = static_cast<double>(kInvSqrt2Pi / sigma);
  auto term = [&](int v) {
    std::int64_t sq = static_cast<std::int64_t>(v) * v;
    double e = static_cast<double>(-sq) / 2.0 / sigma / sigma;
    return static_cast<float>(std::exp(e) * k);
  };
  float ta = term(a);
  float tb = term(b);
  float tc = term(c);
  return ta * tb * tc;
}

float Gaussian_Similarity(int a, int b, int c, float sigma) {
  if (sigma == 0.0f) return 1.0f;
  float ta = gaussian_factor(a, sigma);
  float tb = gaussian_factor(b, sigma);
  float tc = gaussian_factor(c, sigma);
  return ta * tb * tc;
}

float weight(point p, float sigma) { return Gaussian(p.x, p.y, p.z, sigma) / Gaussian(0, 0, 0, sigma); }

float weight_sum2one(point p, float sigma) { return Gaussian(p.x, p.y, p.z, sigma); }

float interpolate_dbox(const dbox* d, float x, float y, float z) { return interpolate(d, x, y, z); }

float interpolate_bbox(const bbox* b, float x, float y, float z) { return interpolate(b, x, y, z); }

double uniform_noise() { return std::rand() / 2147483648.0; }

double gaussian_noise(float mean, float variance) {
  double p, s;
  do {
    double u = uniform_noise();
    double w = uniform_noise();
    p = 2.0 * u - 1.0;
    double q = 2.0 * w - 1.0;
    s = p * p + q * q;
  } while (s >= 1.0 || s == 0.0);
  double sd = static_cast<double>(std::sqrt(variance));
  return std::sqrt(-2.0 * std::log(s) / s) * p * sd + mean;
}

int fileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

#include "imaging/statistics/ellipsoid_t.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/numerics/matrix_decomposition.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/raw_writer.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// Pi as the mask generators and the orientation bank write it.
constexpr double kPiMask = 3.1415926;
constexpr double kPiBank = 3.1415927;

// The inverse of the rotation matrix of the angles (degrees), a new 3 x 3
// Matrix.
Matrix* inverse_rotation(float a1, float a2, float a3, double pi) {
  const float r1 = static_cast<float>(a1 / 180.0 * pi);
  const float r2 = static_cast<float>(a2 / 180.0 * pi);
  const float r3 = static_cast<float>(a3 / 180.0 * pi);
  const float s1 = static_cast<float>(std::sin(static_cast<double>(r1)));
  const float c1 = static_cast<float>(std::cos(static_cast<double>(r1)));
  const float s2 = static_cast<float>(std::sin(static_cast<double>(r2)));
  const float c2 = static_cast<float>(std::cos(static_cast<double>(r2)));
  const float s3 = static_cast<float>(std::sin(static_cast<double>(r3)));
  const float c3 = static_cast<float>(std::cos(static_cast<double>(r3)));
  const float entries[3][3] = {
      {c2 * c3, c2 * s3, -s2},
      {s1 * s2 * c3 - c1 * s3, s1 * s2 * s3 + c1 * c3, s1 * c2},
      {c1 * s2 * c3 + s1 * s3, c1 * s2 * s3 - s1 * c3, c1 * c2},
  };
  Matrix* rotation = nullptr;
  Matrix* inverse = nullptr;
  CreateMatrix(&rotation, 3, 3);
  CreateMatrix(&inverse, 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rotation->data[i][j] = entries[i][j];
  Mat_Inverse(rotation, inverse);
  FreeMatrix(rotation);
  return inverse;
}

// (int) floor(f) for a value whose integer form must exist; a NaN, infinite
// or out-of-range value refuses the mask.
int mask_floor(float f, const char* routine) {
  int v = 0;
  if (!checked_floor_int(static_cast<double>(std::floor(f)), &v))
    fatal_exit(1, stdout, "%s: the mask size is not a number that fits\n", routine);
  return v;
}

int mask_side(std::int64_t side, const char* routine) {
  if (side < 0) fatal_exit(1, stdout, "%s: negative mask side %lld\n", routine, static_cast<long long>(side));
  if (side > 2147483647) fatal_exit(1, stdout, "%s: mask side %lld too large\n", routine, static_cast<long long>(side));
  return static_cast<int>(side);
}

// The half side R of the mask for the radii: the axis with the largest
// 2 floor(1 + r) + 1, the x axis first.
int ellipsoid_half_side(float rx, float ry, float rz) {
  int R = 0;
  std::int64_t side = 0;
  bool first = true;
  for (float r : {rx, ry, rz}) {
    const int Ra = mask_floor(1.0f + r, "Generate_Eppipsoid_Neighborhood");
    const std::int64_t s = 2 * static_cast<std::int64_t>(Ra) + 1;
    if (first || s > side) {
      side = s;
      R = Ra;
      first = false;
    }
  }
  mask_side(side, "Generate_Eppipsoid_Neighborhood");
  return R;
}

// Sets to 255 every voxel of the cube of half side R whose offset from the
// centre, turned by inverse, lies inside the ellipsoid (rx, ry, rz).
void draw_ellipsoid(bbox* mask, int R, float rx, float ry, float rz, Matrix* inverse) {
  float v[3], p[3];
  for (int z = -R; z <= R; ++z)
    for (int y = -R; y <= R; ++y)
      for (int x = -R; x <= R; ++x) {
        v[0] = static_cast<float>(x);
        v[1] = static_cast<float>(y);
        v[2] = static_cast<float>(z);
        Mat_times_Vector(p, inverse, v);
        const float e = (p[0] * p[0] / rx / rx + p[1] * p[1] / ry / ry) + p[2] * p[2] / rz / rz;
        if (e < 1.0f) mask->data[R + z][R + y][R + x] = 255;
      }
}

// The mean of volume g over the non-zero mask voxels (given as offsets in
// scan order), 0 when none lies inside the volume.
float mask_mean(const dbox* g, const std::vector<std::int64_t>& offsets) {
  float sum = 0.0f;
  int count = 0;
  for (std::size_t i = 0; i < offsets.size(); i += 3) {
    const std::int64_t x = offsets[i], y = offsets[i + 1], z = offsets[i + 2];
    if (x >= 0 && y >= 0 && z >= 0 && x < g->x && y < g->y && z < g->z) {
      sum += g->data[z][y][x];
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

// Writes the base mask of the bank; a failure is only reported.
void write_base_mask(const bbox* mask) {
  const char* path = "mask.img";
  if (try_write_bbox(mask, path) != raw_write_result::written) std::printf("warning: could not write %s\n", path);
}

}  // namespace

bbox* Generate_Eppipsoid_Neighborhood(float rx, float ry, float rz, float a1, float a2, float a3) {
  const int R = ellipsoid_half_side(rx, ry, rz);
  Matrix* inverse = inverse_rotation(a1, a2, a3, kPiMask);
  bbox* mask = new_bbox(2 * R + 1, 2 * R + 1, 2 * R + 1);
  draw_ellipsoid(mask, R, rx, ry, rz, inverse);
  FreeMatrix(inverse);
  return mask;
}

void Generate_Eppipsoid_Neighborhood_GiveMask(bbox* mask, float rx, float ry, float rz, float a1, float a2,
                                              float a3) {
  const int R = ellipsoid_half_side(rx, ry, rz);
  Matrix* inverse = inverse_rotation(a1, a2, a3, kPiMask);
  calloc_bbox(mask, 2 * R + 1, 2 * R + 1, 2 * R + 1);
  clear_bbox(mask);
  draw_ellipsoid(mask, R, rx, ry, rz, inverse);
  FreeMatrix(inverse);
}

float Calculate_TValues_Of_Images(dbox** G1, int na, dbox** G2, int nb, bbox* mask, int cx, int cy, int cz) {
  // Volume coordinates of the non-zero mask voxels, in scan order.
  std::vector<std::int64_t> offsets;
  for (int z = 0; z < mask->z; ++z)
    for (int y = 0; y < mask->y; ++y)
      for (int x = 0; x < mask->x; ++x)
        if (mask->data[z][y][x] != 0) {
          offsets.push_back(static_cast<std::int64_t>(x) + cx - mask->x / 2);
          offsets.push_back(static_cast<std::int64_t>(y) + cy - mask->y / 2);
          offsets.push_back(static_cast<std::int64_t>(z) + cz - mask->z / 2);
        }
  std::vector<float> a(static_cast<std::size_t>(na > 0 ? na : 0));
  std::vector<float> b(static_cast<std::size_t>(nb > 0 ? nb : 0));
  for (int i = 0; i < na; ++i) a[i] = mask_mean(G1[i], offsets);
  for (int i = 0; i < nb; ++i) b[i] = mask_mean(G2[i], offsets);
  return T_Value(a.data(), na, b.data(), nb);
}

float T_Value(float* a, int na, float* b, int nb) {
  if (na <= 1 || nb <= 1) fatal_exit(1, stdout, "number too small\n");
  float sa = 0.0f, sb = 0.0f;
  for (int i = 0; i < na; ++i) sa += a[i];
  for (int i = 0; i < nb; ++i) sb += b[i];
  const float ma = sa / static_cast<float>(na);
  const float mb = sb / static_cast<float>(nb);
  float va = 0.0f, vb = 0.0f;
  for (int i = 0; i < na; ++i) va += (a[i] - ma) * (a[i] - ma);
  for (int i = 0; i < nb; ++i) vb += (b[i] - mb) * (b[i] - mb);
  va = va / static_cast<float>(na - 1);
  vb = vb / static_cast<float>(nb - 1);
  const float q = vb / static_cast<float>(nb) + va / static_cast<float>(na);
  const float t = static_cast<double>(q) > 0.0001 ? (ma - mb) / std::sqrt(q) : 0.0f;
  return std::fabs(t);
}

bbox** PreCalculationEppipsoid(int nA, int nB, float s) {
  if (nA < 1 || nB < 1)
    fatal_exit(1, stdout, "PreCalculationEppipsoid: the angle steps must be at least 1, not %d and %d\n", nA, nB);
  std::int64_t count = 0;
  if (!checked_mul(nA, nB, &count) || count > 2147483647)
    fatal_exit(1, stdout, "PreCalculationEppipsoid: too many masks\n");

  const float ra = 1.5f * s;
  const float rb = static_cast<float>(0.66 * s);
  const float rc = rb;
  const int half_sum = mask_floor(static_cast<float>(0.5 * rb + ra), "PreCalculationEppipsoid");
  const int c = mask_side(2 * static_cast<std::int64_t>(half_sum) + 5, "PreCalculationEppipsoid");
  const int h = c / 2;

  bbox* base = new_bbox(c, c, c);
  for (int z = -h; z < h; ++z)
    for (int y = -h; y < h; ++y)
      for (int x = -h; x < h; ++x) {
        const float e = (static_cast<float>(x * x) / ra / ra + static_cast<float>(y * y) / rb / rb) +
                        static_cast<float>(z * z) / rc / rc;
        if (e < 1.0f) base->data[h + z][h + y][h + x] = 1;
      }
  write_base_mask(base);

  const float step_a = 180.0f / static_cast<float>(nA);
  const float step_b = 180.0f / static_cast<float>(nB);
  bbox** bank = static_cast<bbox**>(checked_calloc(count, sizeof(bbox*), "PreCalculationEppipsoid"));
  for (std::int64_t i = 0; i < count; ++i) bank[i] = new_bbox(c, c, c);

  std::int64_t index = 0;
  float v[3], p[3];
  // The outer loop also stops once every mask is made: for a very large nA
  // the float step no longer moves A, and the loop would never end.
  for (float A = 0.0f; A < 175.0f && index < count; A += step_a)
    for (float B = 0.0f; B < 175.0f && index < count; B += step_b) {
      Matrix* inverse = inverse_rotation(0.0f, B, A, kPiBank);
      bbox* mask = bank[index];
      for (int z = -h; z < h; ++z)
        for (int y = -h; y < h; ++y)
          for (int x = -h; x < h; ++x) {
            v[0] = static_cast<float>(x);
            v[1] = static_cast<float>(y);
            v[2] = static_cast<float>(z);
            Mat_times_Vector(p, inverse, v);
            // |p| stays below sqrt(3) h, so the nearest voxel always has an int form.
            const int X = static_cast<int>(std::floor(0.5f + p[0])) + h;
            const int Y = static_cast<int>(std::floor(0.5f + p[1])) + h;
            const int Z = static_cast<int>(std::floor(0.5f + p[2])) + h;
            if (X >= 0 && X < c && Y >= 0 && Y < c && Z >= 0 && Z < c)
              mask->data[h + z][h + y][h + x] = base->data[Z][Y][X] != 0 ? 1 : 0;
          }
      FreeMatrix(inverse);
      ++index;
    }
  free_bbox(base);
  return bank;
}

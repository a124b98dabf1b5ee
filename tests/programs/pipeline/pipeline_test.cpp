// The three programs as a pipeline, on a small synthetic head:
//   make_phantom -> shrinkplan -> cubefit (the crop's extents) -> padwarp
//   (the two lines of smallsize.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

constexpr int X = 32, Y = 32, Z = 24;
constexpr int kRadius = 6;      // millimetres
constexpr float kRate = 0.5f;
constexpr float kVoxel[3] = {0.9375f, 0.9375f, 1.5f};  // shrinkplan's default

std::vector<int> numbers(const std::string& line) {
  std::vector<int> v;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, ',')) v.push_back(std::stoi(item));
  return v;
}

// Positions of a field file of an r x c x s grid, triples in file order.
struct Field {
  int r, c, s;
  std::vector<float> v;
  const float* at(int i, int j, int k) const { return &v[3 * (static_cast<size_t>(i) + r * (j + c * static_cast<size_t>(k)))]; }
};

// The cube volume cubefit fits: the mean of the eight corner determinants,
// edges along columns, rows and slices, oriented towards increasing index.
double cube_volume(const Field& f, int i, int j, int k) {
  auto edge = [](const float* hi, const float* lo, double* e) {
    for (int a = 0; a < 3; ++a) e[a] = static_cast<double>(hi[a]) - lo[a];
  };
  double sum = 0;
  for (int dk = 0; dk <= 1; ++dk)
    for (int dj = 0; dj <= 1; ++dj)
      for (int di = 0; di <= 1; ++di) {
        double a[3], b[3], d[3];
        edge(f.at(i + di, j + 1, k + dk), f.at(i + di, j, k + dk), a);  // along columns
        edge(f.at(i + 1, j + dj, k + dk), f.at(i, j + dj, k + dk), b);  // along rows
        edge(f.at(i + di, j + dj, k + 1), f.at(i + di, j + dj, k), d);  // along slices
        sum += a[0] * (b[1] * d[2] - b[2] * d[1]) - b[0] * (a[1] * d[2] - a[2] * d[1]) +
               d[0] * (a[1] * b[2] - a[2] * b[1]);
      }
  return sum / 8;
}

TEST(Pipeline, LabelVolumeToFullSizeField) {
  const std::string dir = make_temp_dir();
  const std::string sx = std::to_string(X), sy = std::to_string(Y), sz = std::to_string(Z);

  // 1. The phantom, and a point inside its tissue.
  ProcessResult ph = run_process({MAKE_PHANTOM_BINARY, sx, sy, sz, "head.img"}, dir);
  ASSERT_EQ(ph.status, 0) << ph.err;
  ASSERT_EQ(ph.out.rfind("point: ", 0), 0u) << ph.out;
  const std::string point = ph.out.substr(7, ph.out.size() - 8);
  const std::vector<int> p = numbers(point);
  ASSERT_EQ(p.size(), 3u);
  const std::string labels = read_file(dir + "/head.img");
  ASSERT_EQ(labels.size(), static_cast<size_t>(X * Y * Z));
  ASSERT_GT(static_cast<unsigned char>(labels[p[0] + X * (p[1] + Y * p[2])]), 10) << "point not in tissue";

  // 2. shrinkplan.
  ProcessResult sp = run_process({SHRINKPLAN_BINARY, "head.img", "head.target", "-d", sx + "," + sy + "," + sz, "-p",
                                  point, "-r", std::to_string(kRadius), "-R", "0.5"},
                                 dir);
  ASSERT_EQ(sp.status, 0) << sp.out << sp.err;

  // The crop box: the non-zero labels two voxels wider, clamped.
  int lo[3] = {X, Y, Z}, hi[3] = {-1, -1, -1};
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x)
        if (labels[x + X * (y + Y * z)] != 0) {
          const int q[3] = {x, y, z};
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[a]);
            hi[a] = std::max(hi[a], q[a]);
          }
        }
  const int full[3] = {X, Y, Z};
  std::vector<int> box;
  for (int a = 0; a < 3; ++a) {
    box.push_back(std::max(lo[a] - 2, 0));
    box.push_back(std::min(hi[a] + 2, full[a] - 1));
  }
  const std::string crop = read_file(dir + "/smallsize.txt");
  const size_t nl = crop.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string line1 = crop.substr(0, nl);
  const std::string line2 = crop.substr(nl + 1, crop.size() - nl - 2);
  EXPECT_EQ(line1, sx + "," + sy + "," + sz);
  EXPECT_EQ(numbers(line2), box);
  const int r = box[1] - box[0] + 1, c = box[3] - box[2] + 1, s = box[5] - box[4] + 1;
  const size_t n = static_cast<size_t>(r) * c * s;
  const size_t cubes = static_cast<size_t>(r - 1) * (c - 1) * (s - 1);

  EXPECT_EQ(read_file(dir + "/head.img.small.img").size(), n);
  const Field identity = {r, c, s, bytes_to_floats(read_file(dir + "/head.img.small.fld"))};
  ASSERT_EQ(identity.v.size(), 3 * n);
  const std::vector<float> target = bytes_to_floats(read_file(dir + "/head.target"));
  ASSERT_EQ(target.size(), cubes);

  // 3. cubefit with the crop's extents along x, y and z.
  ProcessResult cf = run_process({CUBEFIT_BINARY, "-d", "head.img.small.fld", "-v", "head.target", "-r",
                                  std::to_string(r), "-c", std::to_string(c), "-s", std::to_string(s), "-I", "40",
                                  "-V", "0", "-o", "head.fitted.fld"},
                                 dir);
  ASSERT_EQ(cf.status, 0) << cf.err;
  const Field fitted = {r, c, s, bytes_to_floats(read_file(dir + "/head.fitted.fld"))};
  ASSERT_EQ(fitted.v.size(), 3 * n);

  // 4. padwarp with the two lines of smallsize.txt.
  ProcessResult pw = run_process({PADWARP_BINARY, "head.fitted.fld", "head.full.fld", "-d", line1, "-s", line2}, dir);
  ASSERT_EQ(pw.status, 0) << pw.out << pw.err;
  const std::string fullfield = read_file(dir + "/head.full.fld");
  ASSERT_EQ(fullfield.size(), static_cast<size_t>(X) * Y * Z * 12);

  // Cube volumes: 1 everywhere in the identity; after the fit, the cubes of
  // the sphere move toward the rate while tissue far outside it stays near 1.
  const int cx = std::max(p[0] - box[0] - 1, 0), cy = std::max(p[1] - box[2] - 1, 0),
            cz = std::max(p[2] - box[4] - 1, 0);
  double inside_sum = 0, inside_max = 0, far_worst = 0;
  int inside = 0, far = 0;
  for (int k = 0; k < s - 1; ++k)
    for (int j = 0; j < c - 1; ++j)
      for (int i = 0; i < r - 1; ++i) {
        ASSERT_NEAR(cube_volume(identity, i, j, k), 1.0, 1e-6);
        const float t = target[i + (r - 1) * (j + (c - 1) * static_cast<size_t>(k))];
        const double v = cube_volume(fitted, i, j, k);
        const double dx = (i - cx) * kVoxel[0], dy = (j - cy) * kVoxel[1], dz = (k - cz) * kVoxel[2];
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (t == kRate) {
          EXPECT_LT(dist, kRadius);
          inside_sum += v;
          inside_max = std::max(inside_max, v);
          ++inside;
        } else if (t == 1.0f && dist > 2 * kRadius) {
          far_worst = std::max(far_worst, std::fabs(v - 1.0));
          ++far;
        }
      }
  ASSERT_GT(inside, 20);
  ASSERT_GT(far, 200);
  const double inside_mean = inside_sum / inside;
  EXPECT_LT(inside_mean, 0.8) << "mean cube volume in the sphere";
  EXPECT_GT(inside_mean, kRate - 0.1);
  EXPECT_LT(inside_max, 0.97);
  EXPECT_LT(far_worst, 0.05) << "tissue far from the sphere";

  // padwarp's output is the fitted field inside the box and zero outside.
  const std::vector<float> out = bytes_to_floats(fullfield);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) {
        const float* o = &out[3 * (static_cast<size_t>(x) + X * (y + static_cast<size_t>(Y) * z))];
        const bool in_box = x >= box[0] && x <= box[1] && y >= box[2] && y <= box[3] && z >= box[4] && z <= box[5];
        for (int a = 0; a < 3; ++a) {
          const float expected = in_box ? fitted.at(x - box[0], y - box[2], z - box[4])[a] : 0.0f;
          ASSERT_EQ(std::memcmp(&o[a], &expected, 4), 0) << x << "," << y << "," << z << " component " << a;
        }
      }
}

}  // namespace

// A phantom too large for memory ends with make_phantom's own message on
// standard error and writes nothing.
TEST(Pipeline, PhantomTooLargeForMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string dir = make_temp_dir();
  const ProcessResult r =
      run_process_with_memory_limit({MAKE_PHANTOM_BINARY, "4096", "4096", "4096", "head.img"}, 1LL << 30, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot allocate 4096 x 4096 x 4096 bytes\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/head.img"));
}

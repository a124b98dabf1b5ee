/*
 * Tests the reading and writing of deformation-field files. The load helper calls the loader,
 * which hands back three arrays through its pointer arguments; load copies them into vectors and
 * releases them with std::free. The tests write known floats and compare the file's bytes with
 * interleaved records. They also read short, long, empty and missing files back, and check the
 * status each call returns.
 */
#include "programs/cubefit/dfieldio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

struct Loaded {
  int status;
  std::vector<float> x, y, z;
};

Loaded load(const std::string& path, int r, int c, int s) {
  float *x = nullptr, *y = nullptr, *z = nullptr;
  Loaded out;
  // The pointers start null and are filled by the loader; the status is kept apart from the arrays
  // because a failed load still returns arrays.
  out.status = LoadDeformationFieldCartesianComponents3D(path.c_str(), &x, &y, &z, r, c, s);
  // The point count is formed in size_t, so r * c * s is not computed in int.
  const std::size_t n = static_cast<std::size_t>(r) * c * s;
  EXPECT_NE(x, nullptr);
  EXPECT_NE(y, nullptr);
  EXPECT_NE(z, nullptr);
  out.x.assign(x, x + n);
  out.y.assign(y, y + n);
  out.z.assign(z, z + n);
  std::free(x);
  std::free(y);
  std::free(z);
  return out;
}

}  // namespace

// Records of (first, second, third), points in grid order, little-endian float32.
TEST(CubefitFieldFiles, WriteThenReadBack) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/field.dat";
  const int r = 3, c = 2, s = 2;
  std::vector<float> x(12), y(12), z(12);
  for (int i = 0; i < 12; ++i) {
    x[i] = 0.5f + i;
    y[i] = -1.25f * i;
    z[i] = 1000.0f + i;
  }
  ASSERT_EQ(SaveDeformationFieldCartesianComponents3D(path.c_str(), x.data(), y.data(), z.data(), r, c, s), 1);
  std::vector<float> interleaved;
  // Builds the expected file image, with one x, y, z record per point in grid order.
  for (int i = 0; i < 12; ++i) interleaved.insert(interleaved.end(), {x[i], y[i], z[i]});
  const std::string bytes = read_file(path);
  // 12 points times 3 floats times 4 bytes gives 144.
  ASSERT_EQ(bytes.size(), 144u);
  EXPECT_EQ(bytes, floats_to_bytes(interleaved));
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x00\x3f", 4));  // 0.5f, little-endian
  const Loaded back = load(path, r, c, s);
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.x, x);
  EXPECT_EQ(back.y, y);
  EXPECT_EQ(back.z, z);
}

// A short file fills the points it reaches (a partial record is dropped); the
// rest stay at (0, 0, 0).  Bytes after the last point are ignored.
TEST(CubefitFieldFiles, ShortAndLongFiles) {
  const std::string dir = make_temp_dir();
  std::vector<float> values;
  for (int i = 0; i < 3 * 5; ++i) values.push_back(1.0f + i);
  std::string bytes = floats_to_bytes(values);
  // 2 * 12 + 8 bytes are two whole 12-byte records and two floats of a third.
  write_file(dir + "/short", bytes.substr(0, 2 * 12 + 8));  // two records and a part
  Loaded got = load(dir + "/short", 2, 2, 2);
  EXPECT_EQ(got.status, 1);
  // Points 0 and 1 get (1, 2, 3) and (4, 5, 6); point 2, whose record is cut, stays 0 like the
  // rest.
  EXPECT_EQ(got.x, (std::vector<float>{1, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got.y, (std::vector<float>{2, 5, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got.z, (std::vector<float>{3, 6, 0, 0, 0, 0, 0, 0}));

  // 15 floats make five records; a 2 x 2 x 1 grid takes the first four and ignores the fifth.
  write_file(dir + "/long", bytes);  // five records for a grid of four
  got = load(dir + "/long", 2, 2, 1);
  EXPECT_EQ(got.x, (std::vector<float>{1, 4, 7, 10}));
  EXPECT_EQ(got.z, (std::vector<float>{3, 6, 9, 12}));

  // An empty file still reports success, with every point at zero.
  write_file(dir + "/empty", "");
  got = load(dir + "/empty", 2, 2, 2);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.x, std::vector<float>(8, 0.0f));
}

TEST(CubefitFieldFiles, MissingFileGivesZeroArrays) {
  const std::string dir = make_temp_dir();
  // A file that cannot be opened returns 0, yet zero-filled arrays still come back and are freed
  // by load.
  const Loaded got = load(dir + "/absent", 2, 3, 2);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.x, std::vector<float>(12, 0.0f));
  EXPECT_EQ(got.y, std::vector<float>(12, 0.0f));
  EXPECT_EQ(got.z, std::vector<float>(12, 0.0f));
}

TEST(CubefitFieldFiles, WriteFailures) {
  std::vector<float> v(8, 1.0f);
  const std::string dir = make_temp_dir();
  // The directory does not exist, so opening fails and saving reports 0.
  EXPECT_EQ(SaveDeformationFieldCartesianComponents3D((dir + "/no/such/dir/f").c_str(), v.data(), v.data(),
                                                      v.data(), 2, 2, 2),
            0);
  // A device that is full: the data cannot be written.
  EXPECT_EQ(SaveDeformationFieldCartesianComponents3D("/dev/full", v.data(), v.data(), v.data(), 2, 2, 2), 0);
}

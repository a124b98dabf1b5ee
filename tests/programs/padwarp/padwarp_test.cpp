#include "programs/padwarp/padwarp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

struct Box {
  int x0, x1, y0, y1, z0, z1;
};

deformationfield* random_field(int x, int y, int z, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  deformationfield* f = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) f->data[k][j][i] = {u(gen), u(gen), u(gen)};
  return f;
}

deformationfield* filled(int X, int Y, int Z, const Box& b, const deformationfield* small, int taper) {
  padwarp_plan p;
  padwarp_make_plan(&p, X, Y, Z, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1, taper);
  deformationfield* full = new_deformationfield(X, Y, Z);
  padwarp_fill(&p, small, full);
  return full;
}

void expect_same(const Fvector3d& a, const Fvector3d& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
}

void clear_z_of_one_slice(deformationfield* f) {
  if (f->z != 1) return;
  for (int j = 0; j < f->y; ++j)
    for (int i = 0; i < f->x; ++i) f->data[0][j][i].z = 0.0f;
}

bool in_box(const Box& b, int x, int y, int z) {
  return b.x0 <= x && x <= b.x1 && b.y0 <= y && y <= b.y1 && b.z0 <= z && z <= b.z1;
}

}  // namespace

TEST(PadwarpAxis, RampsOfTheSixWideGrid) {
  padwarp_axis a;
  padwarp_axis_weights(&a, 6, 1, 3);
  const float expected[6] = {0.0f, 1.0f, 1.0f, 1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(a.weight[i], expected[i]) << i;
  EXPECT_EQ(a.weight[0], 0.0f);
  EXPECT_EQ(a.weight[3], 1.0f);
  EXPECT_EQ(a.source, (std::vector<int>{1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(a.outside, (std::vector<unsigned char>{1, 0, 0, 1, 1, 1}));
}

TEST(PadwarpAxis, BoxOverTheWholeAxisHasNoRamp) {
  padwarp_axis a;
  padwarp_axis_weights(&a, 4, 0, 3);
  EXPECT_EQ(a.weight, (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(a.source, (std::vector<int>{0, 1, 2, 3}));
  // The high face counts as outside but is its own source with weight 1.
  EXPECT_EQ(a.outside, (std::vector<unsigned char>{0, 0, 0, 1}));
}

TEST(PadwarpFill, WithoutTaperOutsideIsZeroAndInsideIsTheInput) {
  const Box b{2, 4, 1, 2, 1, 3};
  deformationfield* small = random_field(3, 2, 3, 1);
  deformationfield* full = filled(7, 4, 5, b, small, 0);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) {
        if (in_box(b, x, y, z))
          expect_same(full->data[z][y][x], small->data[z - b.z0][y - b.y0][x - b.x0]);
        else
          expect_same(full->data[z][y][x], {0, 0, 0});
      }
  free_deformationfield(full);
  free_deformationfield(small);
}

TEST(PadwarpFill, TaperAlongXGivesTheRampTimesTheBoxValue) {
  // Box 1..3 along x of a 6-wide grid, the box covering y and z: every
  // input value 1 along x.
  const Box b{1, 3, 0, 1, 0, 1};
  deformationfield* small = new_deformationfield(3, 2, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) small->data[z][y][x] = {1.0f, 2.0f, -4.0f};
  deformationfield* full = filled(6, 2, 2, b, small, 1);
  const float w[6] = {0.0f, 1.0f, 1.0f, 1.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  for (int x = 0; x < 6; ++x) {
    EXPECT_FLOAT_EQ(full->data[1][1][x].x, w[x]) << x;
    EXPECT_FLOAT_EQ(full->data[1][1][x].y, 2.0f * w[x]) << x;
    EXPECT_FLOAT_EQ(full->data[0][0][x].z, -4.0f * w[x]) << x;
  }
  free_deformationfield(full);
  free_deformationfield(small);
}

TEST(PadwarpFill, TaperOutsideOnTwoAxesTakesTheCornerTimesBothWeights) {
  const Box b{1, 3, 1, 2, 0, 3};
  deformationfield* small = random_field(3, 2, 4, 2);
  deformationfield* full = filled(6, 5, 4, b, small, 1);
  // (5, 4, z): x weight 1/3, y weight 1 - (4 - 2) / (5 - 2) = 1/3; corner (3, 2).
  // (0, 0, z): x weight 0.  (4, 0, z): x weight 2/3, y weight 0.
  for (int z = 0; z < 4; ++z) {
    const Fvector3d c = small->data[z][2 - 1][3 - 1];
    EXPECT_FLOAT_EQ(full->data[z][4][5].x, c.x / 9.0f);
    EXPECT_FLOAT_EQ(full->data[z][4][5].y, c.y / 9.0f);
    EXPECT_FLOAT_EQ(full->data[z][4][5].z, c.z / 9.0f);
    EXPECT_EQ(full->data[z][0][0].x, 0.0f);
    EXPECT_EQ(full->data[z][0][4].y, 0.0f);
    // (4, 3, z): x weight 2/3, y weight 1 - 1/3: corner (3, 2) again.
    EXPECT_FLOAT_EQ(full->data[z][3][4].z, c.z * 4.0f / 9.0f);
    // The box itself keeps the pasted values, the high faces included.
    for (int y = 1; y <= 2; ++y)
      for (int x = 1; x <= 3; ++x) expect_same(full->data[z][y][x], small->data[z][y - 1][x - 1]);
  }
  free_deformationfield(full);
  free_deformationfield(small);
}

class PadwarpFilesTest : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs the file path of the program and the in-memory fill on the same
  // input and expects the same bytes and the same console line.
  void expect_streamed_equals_filled(int X, int Y, int Z, const Box& b, int taper) {
    deformationfield* small = random_field(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.z1 - b.z0 + 1, 7);
    write_deformationfield(small, path("small.fld").c_str());
    // The oracle takes the field as the file holds it (no z for one slice).
    clear_z_of_one_slice(small);
    padwarp_plan p;
    padwarp_make_plan(&p, X, Y, Z, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1, taper);
    const std::string streamed =
        capture_stdout([&] { padwarp_files(&p, path("small.fld").c_str(), path("full.fld").c_str()); });

    deformationfield* full = filled(X, Y, Z, b, small, taper);
    const std::string expected =
        capture_stdout([&] { write_deformationfield_with_switch(full, path("expected.fld").c_str(), 0); });
    EXPECT_EQ(streamed, expected);
    const std::string bytes = read_file(path("full.fld"));
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(X) * Y * Z * (Z == 1 ? 8 : 12));
    EXPECT_TRUE(bytes == read_file(path("expected.fld")));
    free_deformationfield(full);
    free_deformationfield(small);
  }
};

TEST_F(PadwarpFilesTest, StreamedOutputEqualsTheWholeField) {
  const struct {
    int X, Y, Z;
    Box b;
  } cases[] = {
      {9, 7, 6, {2, 5, 1, 4, 1, 3}},  // inside on every side
      {9, 7, 6, {0, 8, 0, 6, 0, 5}},  // the whole grid
      {9, 7, 6, {0, 3, 3, 6, 2, 2}},  // one slice thick: a one-slice input file
      {8, 5, 1, {1, 6, 2, 3, 0, 0}},  // one-slice grid
      {5, 4, 3, {4, 4, 0, 0, 2, 2}},  // one voxel in a corner
  };
  for (const auto& c : cases) {
    for (int taper = 0; taper <= 1; ++taper) {
      SCOPED_TRACE(testing::Message() << c.X << "x" << c.Y << "x" << c.Z << " box " << c.b.x0 << ".." << c.b.x1
                                      << "," << c.b.y0 << ".." << c.b.y1 << "," << c.b.z0 << ".." << c.b.z1
                                      << " taper " << taper);
      expect_streamed_equals_filled(c.X, c.Y, c.Z, c.b, taper);
    }
  }
}

TEST_F(PadwarpFilesTest, ShortInputLeavesTheRestOfTheBoxZero) {
  // A 2 x 2 x 2 box whose file holds only its first three vectors.
  std::vector<float> v{1, 1, 1, 2, 2, 2, 3, 3, 3};
  write_file(path("short.fld"), floats_to_bytes(v));
  padwarp_plan p;
  padwarp_make_plan(&p, 4, 4, 4, 1, 2, 1, 2, 1, 2, 0);
  capture_stdout([&] { padwarp_files(&p, path("short.fld").c_str(), path("full.fld").c_str()); });
  deformationfield* full = new_deformationfield(4, 4, 4);
  read_deformationfield(full, path("full.fld").c_str());
  expect_same(full->data[1][1][1], {1, 1, 1});
  expect_same(full->data[1][1][2], {2, 2, 2});
  expect_same(full->data[1][2][1], {3, 3, 3});
  expect_same(full->data[1][2][2], {0, 0, 0});
  expect_same(full->data[2][2][2], {0, 0, 0});
  free_deformationfield(full);
}

// ---- against the steps themselves ----------------------------------------------

namespace {

// The paste and the taper done literally: the whole small field read, pasted
// into a zero full field, then every voxel visited in z, y, x order in place,
// with its weights formed on the spot.
deformationfield* paste_by_the_steps(int X, int Y, int Z, const Box& b, int taper, const char* input) {
  deformationfield* F = new_deformationfield(X, Y, Z);
  deformationfield* S = new_deformationfield(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.z1 - b.z0 + 1);
  read_deformationfield_with_switch(S, input, 0);
  for (int z = b.z0; z <= b.z1; ++z)
    for (int y = b.y0; y <= b.y1; ++y)
      for (int x = b.x0; x <= b.x1; ++x) F->data[z][y][x] = S->data[z - b.z0][y - b.y0][x - b.x0];
  if (taper) {
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x) {
          float wx = 1, wy = 1, wz = 1;
          int sx = x, sy = y, sz = z;
          bool inside = true;
          if (x < b.x0) wx = 1 - float(b.x0 - x) / float(b.x0), sx = b.x0, inside = false;
          if (y < b.y0) wy = 1 - float(b.y0 - y) / float(b.y0), sy = b.y0, inside = false;
          if (z < b.z0) wz = 1 - float(b.z0 - z) / float(b.z0), sz = b.z0, inside = false;
          if (x >= b.x1) wx = 1 - float(x - b.x1) / float(X - b.x1), sx = b.x1, inside = false;
          if (y >= b.y1) wy = 1 - float(y - b.y1) / float(Y - b.y1), sy = b.y1, inside = false;
          if (z >= b.z1) wz = 1 - float(z - b.z1) / float(Z - b.z1), sz = b.z1, inside = false;
          if (inside) continue;
          const Fvector3d s = F->data[sz][sy][sx];
          Fvector3d& v = F->data[z][y][x];
          v.x = s.x * wx;
          v.x = v.x * wy;
          v.x = v.x * wz;
          v.y = s.y * wx;
          v.y = v.y * wy;
          v.y = v.y * wz;
          v.z = s.z * wx;
          v.z = v.z * wy;
          v.z = v.z * wz;
        }
  }
  free_deformationfield(S);
  return F;
}

}  // namespace

TEST(PadwarpAxis, TaperWeightsAreFormedInSinglePrecision) {
  // 1 - 1/3 and 1 - 2/3 as float divisions and subtractions: one unit in the
  // last place below the nearest floats to 2/3 and 1/3.
  padwarp_axis a;
  padwarp_axis_weights(&a, 6, 1, 3);
  std::uint32_t bits[6];
  std::memcpy(bits, a.weight.data(), sizeof bits);
  EXPECT_EQ(bits[4], 0x3f2aaaaau);
  EXPECT_EQ(bits[5], 0x3eaaaaaau);
  EXPECT_EQ(a.weight[0], 0.0f);
}

TEST_F(PadwarpFilesTest, OutputIsWhatTheStepsGive) {
  const struct {
    int X, Y, Z;
    Box b;
    std::size_t keep_bytes;  // of the input file; 0 keeps it whole
  } cases[] = {
      {9, 7, 6, {2, 5, 1, 4, 1, 3}, 0},     // inside on every side
      {9, 7, 6, {0, 4, 0, 3, 0, 2}, 0},     // on the low faces: no low ramps
      {9, 7, 6, {3, 8, 2, 6, 4, 5}, 0},     // on the high faces: x1 = X - 1 ...
      {9, 7, 6, {0, 8, 2, 3, 1, 4}, 0},     // the whole of x
      {9, 7, 6, {1, 6, 1, 5, 3, 3}, 0},     // one slice thick inside the grid
      {9, 7, 6, {1, 6, 1, 5, 0, 0}, 0},     // one slice thick at z = 0
      {9, 7, 6, {1, 6, 1, 5, 5, 5}, 0},     // one slice thick at z = Z - 1
      {8, 5, 1, {1, 6, 2, 3, 0, 0}, 0},     // one-slice grid
      {5, 4, 3, {4, 4, 0, 0, 2, 2}, 0},     // one voxel in a corner
      {9, 7, 6, {2, 5, 1, 4, 1, 3}, 12 * 30 + 7},  // short file, cut inside a vector
      {9, 7, 6, {1, 6, 1, 5, 3, 3}, 8 * 13 + 3},   // short one-slice file
      {9, 7, 6, {2, 5, 1, 4, 1, 3}, 0 + 1},        // one byte: nothing read
  };
  for (const auto& c : cases) {
    const Box& b = c.b;
    deformationfield* small = random_field(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, b.z1 - b.z0 + 1, 11);
    // Values whose products must keep their bits too.
    const float special[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                             -0.0f, 1e-40f, 3e38f, -7.0f};
    for (int k = 0, i = 0; k < small->z; ++k)
      for (int j = 0; j < small->y; ++j, ++i) small->data[k][j][i % small->x].y = special[i % 6];
    write_deformationfield(small, path("small.fld").c_str());
    free_deformationfield(small);
    if (c.keep_bytes != 0) write_file(path("small.fld"), read_file(path("small.fld")).substr(0, c.keep_bytes));
    for (int taper = 0; taper <= 1; ++taper) {
      SCOPED_TRACE(testing::Message() << c.X << "x" << c.Y << "x" << c.Z << " box " << b.x0 << ".." << b.x1 << ","
                                      << b.y0 << ".." << b.y1 << "," << b.z0 << ".." << b.z1 << " kept "
                                      << c.keep_bytes << " taper " << taper);
      padwarp_plan p;
      padwarp_make_plan(&p, c.X, c.Y, c.Z, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1, taper);
      const std::string printed =
          capture_stdout([&] { padwarp_files(&p, path("small.fld").c_str(), path("full.fld").c_str()); });
      deformationfield* F = paste_by_the_steps(c.X, c.Y, c.Z, b, taper, path("small.fld").c_str());
      const std::string expected =
          capture_stdout([&] { write_deformationfield_with_switch(F, path("expected.fld").c_str(), 0); });
      free_deformationfield(F);
      EXPECT_EQ(printed, expected);
      EXPECT_TRUE(read_file(path("full.fld")) == read_file(path("expected.fld")));
    }
  }
}

TEST_F(PadwarpFilesTest, OutputMayReplaceTheInputFile) {
  // The output may name the input file itself, through its own name, a hard
  // link or a symbolic link: the result is the pasted field, as with two
  // files.
  const Box b{1, 2, 1, 2, 1, 2};
  for (int taper = 0; taper <= 1; ++taper)
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(testing::Message() << "taper " << taper << " link " << how);
      deformationfield* small = random_field(2, 2, 2, 5);
      write_deformationfield(small, path("in.fld").c_str());
      free_deformationfield(small);
      padwarp_plan p;
      padwarp_make_plan(&p, 4, 4, 4, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1, taper);
      deformationfield* F = paste_by_the_steps(4, 4, 4, b, taper, path("in.fld").c_str());
      const std::string expected =
          capture_stdout([&] { write_deformationfield_with_switch(F, path("expected.fld").c_str(), 0); });
      free_deformationfield(F);
      std::filesystem::remove(path("out.fld"));
      if (how == 1) std::filesystem::create_hard_link(path("in.fld"), path("out.fld"));
      if (how == 2) std::filesystem::create_symlink(path("in.fld"), path("out.fld"));
      const std::string out = path(how == 0 ? "in.fld" : "out.fld");
      EXPECT_EQ(capture_stdout([&] { padwarp_files(&p, path("in.fld").c_str(), out.c_str()); }), expected);
      EXPECT_TRUE(read_file(out) == read_file(path("expected.fld")));
    }
}

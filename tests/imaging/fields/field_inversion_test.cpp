/*
 * Checks inverse_deformationfield and the subtraction routines in this build: the printed lines,
 * inverses of zero and uniformly shifted fields, face vectors and the weight sums that subtraction
 * writes to test.img, clipping of subtract_deformationfield_smallsize to a box interior, and a
 * failed write of that file. FieldSubtraction runs each of its tests in a fresh temporary
 * directory because the file lands in the working directory, and restores the saved directory
 * afterwards. weight_sums reads the file back as one float per voxel, x fastest.
 */
#include "imaging/fields/field_inversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "tests/imaging/fields/field_fixtures.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

using field_fixtures::fill;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

// The subtraction writes "test.img" into the working directory: each test
// runs in a scratch directory of its own.
class FieldSubtraction : public testing::Test {
 protected:
  void SetUp() override {
    // getcwd with a null buffer allocates; the path is copied into saved_ before the buffer is
    // freed. A failed chdir stops the test in SetUp.
    char* cwd = getcwd(nullptr, 0);
    saved_ = cwd;
    std::free(cwd);
    dir_ = make_temp_dir();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  // Indexed as (k * Y + j) * X + i, the order the tests use.
  std::vector<float> weight_sums() const { return bytes_to_floats(read_file(dir_ + "/test.img")); }

  std::string saved_, dir_;
};

}  // namespace

TEST(FieldInverse, ZeroFieldInvertsToZeroAndReachesEveryVoxel) {
  deformationfield* u = new_deformationfield(5, 4, 3);
  deformationfield* inv = nullptr;
  // 60 is the 5 x 4 x 3 voxel count; this build prints an opening line and no smoothing lines.
  EXPECT_EQ(capture_stdout([&] { inv = inverse_deformationfield(u); }),
            "begin inverse deformationfield\nnumber = 60\n");
  EXPECT_TRUE(same_bits(inv, u));
  free_deformationfield(inv);
  free_deformationfield(u);
}

TEST(FieldInverse, UniformShiftInvertsInsideAndLeavesTheUnreachedStripZero) {
  const int X = 10, Y = 6, Z = 5;
  deformationfield* u = new_deformationfield(X, Y, Z);
  fill(u, {2.0f, 0.0f, 0.0f});
  deformationfield* inv = nullptr;
  capture_stdout([&] { inv = inverse_deformationfield(u); });
  // The last plane of each axis reads no displacement; the rest lands two
  // voxels further along x.
  for (int k = 0; k < Z - 1; ++k)
    for (int j = 0; j < Y - 1; ++j) {
      // A shift of +2 along x never lands on x = 0 or 1, so those voxels stay zero. Voxels x =
      // 2..X - 2 off the last y and z planes must average to exactly -2.
      for (int i = 0; i < 2; ++i) {
        const Fvector3d& v = inv->data[k][j][i];
        EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) << i << j << k;
      }
      for (int i = 2; i < X - 1; ++i) {
        const Fvector3d& v = inv->data[k][j][i];
        EXPECT_TRUE(v.x == -2.0f && v.y == 0.0f && v.z == 0.0f) << i << j << k;
      }
    }
  // On the last x plane, own sub-samples with no displacement pull the mean
  // toward 0.
  EXPECT_GT(inv->data[1][1][X - 1].x, -2.0f);
  EXPECT_LT(inv->data[1][1][X - 1].x, 0.0f);
  free_deformationfield(inv);
  free_deformationfield(u);
}

TEST_F(FieldSubtraction, ZeroFieldsGiveZeroInsideAndInwardVectorsOnTheFaces) {
  const int X = 6, Y = 5, Z = 4;
  deformationfield* a = new_deformationfield(X, Y, Z);
  deformationfield* out = new_deformationfield(X, Y, Z);
  fill(out, {9.0f, 9.0f, 9.0f});  // cleared first
  // The default build prints nothing during subtraction.
  EXPECT_EQ(capture_stdout([&] { subtract_deformationfield(a, a, out); }), "");
  for (int k = 1; k < Z - 1; ++k)
    for (int j = 1; j < Y - 1; ++j)
      for (int i = 1; i < X - 1; ++i) {
        const Fvector3d& v = out->data[k][j][i];
        EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) << i << j << k;
      }
  // Face voxels take vectors pointing into the grid: +x on the low x face, -x on the high one, and
  // -z of magnitude below 1 on the top z face.
  const Fvector3d low = out->data[1][1][0], high = out->data[1][1][X - 1];
  EXPECT_GT(low.x, 0.0f);
  EXPECT_LT(high.x, 0.0f);
  EXPECT_NEAR(low.y, 0.0f, 1e-6);  // the face sums cancel only up to rounding
  EXPECT_NEAR(low.z, 0.0f, 1e-6);
  const Fvector3d top = out->data[Z - 1][2][2];
  EXPECT_LT(top.z, 0.0f);
  EXPECT_GT(top.z, -1.0f);

  const std::vector<float> w = weight_sums();
  ASSERT_EQ(w.size(), static_cast<std::size_t>(X * Y * Z));
  // Each neighbour in the 3 x 3 x 3 cube weighs exp(-distance): the centre 1, six face neighbours
  // at 1, twelve edge neighbours at sqrt 2 and eight corners at sqrt 3. Voxel (2, 2, 2) has all 27
  // inside. The corner voxel 0 keeps only itself, three faces, three edges and one corner.
  const double interior = 1 + 6 * std::exp(-1.0) + 12 * std::exp(-std::sqrt(2.0)) + 8 * std::exp(-std::sqrt(3.0));
  EXPECT_NEAR(w[(2 * Y + 2) * X + 2], interior, 1e-5);
  const double corner = 1 + 3 * std::exp(-1.0) + 3 * std::exp(-std::sqrt(2.0)) + std::exp(-std::sqrt(3.0));
  EXPECT_NEAR(w[0], corner, 1e-5);
  free_deformationfield(a);
  free_deformationfield(out);
}

TEST_F(FieldSubtraction, UniformFieldsGiveTheirDifferenceInside) {
  const int X = 8, Y = 7, Z = 6;
  deformationfield* a = new_deformationfield(X, Y, Z);
  deformationfield* b = new_deformationfield(X, Y, Z);
  deformationfield* out = new_deformationfield(X, Y, Z);
  struct Case {
    Fvector3d a, b;
  } cases[] = {{{1.5f, 0.0f, -0.5f}, {0.0f, 0.0f, 0.0f}},   // pull to a's targets
               {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},    // the inverse of b
               {{0.25f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f}}};  // fractional landings
  for (const Case& c : cases) {
    fill(a, c.a);
    fill(b, c.b);
    // out is reused across the cases, and each call overwrites it.
    subtract_deformationfield(a, b, out);
    const Fvector3d v = out->data[3][3][4];
    EXPECT_NEAR(v.x, c.a.x - c.b.x, 1e-5);
    EXPECT_NEAR(v.y, c.a.y - c.b.y, 1e-5);
    EXPECT_NEAR(v.z, c.a.z - c.b.z, 1e-5);
  }
  free_deformationfield(a);
  free_deformationfield(b);
  free_deformationfield(out);
}

TEST_F(FieldSubtraction, SmallSizeWorksInsideTheBoxInteriorClippedToTheGrid) {
  const int X = 7, Y = 6, Z = 5;
  deformationfield* a = random_field(X, Y, Z, 1.5f, 5);
  deformationfield* b = random_field(X, Y, Z, 1.5f, 6);
  deformationfield* whole = new_deformationfield(X, Y, Z);
  deformationfield* box = new_deformationfield(X, Y, Z);
  subtract_deformationfield(a, b, whole);
  const std::vector<float> whole_weights = weight_sums();
  // A box beyond the grid on every side: its interior is the whole grid.
  subtract_deformationfield_smallsize(a, b, box, -3, X + 5, -1, Y, -100, 2000000000);
  // Giving the same field and the same weight file as the whole-grid call shows that only the part
  // of the interior inside the grid counts.
  EXPECT_TRUE(same_bits(box, whole));
  EXPECT_EQ(weight_sums(), whole_weights);

  // Interior x 2..4, y 1..3, z 1..2: nothing outside it.
  subtract_deformationfield_smallsize(a, b, box, 1, 5, 0, 4, 0, 3);
  // Each pair of bounds is exclusive: 1 and 5 leave x 2..4, 0 and 4 leave y 1..3, and 0 and 3
  // leave z 1..2.
  const std::vector<float> w = weight_sums();
  for (int k = 0; k < Z; ++k)
    for (int j = 0; j < Y; ++j)
      for (int i = 0; i < X; ++i) {
        const bool inside = i >= 2 && i <= 4 && j >= 1 && j <= 3 && k >= 1 && k <= 2;
        if (inside) continue;
        const Fvector3d& v = box->data[k][j][i];
        EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) << i << j << k;
        EXPECT_EQ(w[(k * Y + j) * X + i], 0.0f) << i << j << k;
      }

  // An empty interior still writes the (all zero) weight sums.
  fill(box, {1.0f, 1.0f, 1.0f});
  subtract_deformationfield_smallsize(a, b, box, 2, 3, 0, 5, 0, 4);
  EXPECT_EQ(weight_sums(), std::vector<float>(X * Y * Z, 0.0f));
  deformationfield* zero = new_deformationfield(X, Y, Z);
  // box was filled with ones, so matching a new field shows the output is cleared even when no
  // voxel is computed.
  EXPECT_TRUE(same_bits(box, zero));
  for (deformationfield* f : {a, b, whole, box, zero}) free_deformationfield(f);
}

TEST_F(FieldSubtraction, UnwritableDiagnosticFileIsReportedAndTheSubtractionGoesOn) {
  ASSERT_EQ(mkdir((dir_ + "/test.img").c_str(), 0755), 0);  // a directory cannot be replaced
  deformationfield* a = new_deformationfield(4, 4, 4);
  deformationfield* b = new_deformationfield(4, 4, 4);
  fill(a, {0.5f, 0.0f, 0.0f});
  deformationfield* out = new_deformationfield(4, 4, 4);
  // The write fails on the directory, so only a warning is printed. The interior voxel still gets
  // a - b = 0.5.
  EXPECT_EQ(capture_stdout([&] { subtract_deformationfield(a, b, out); }), "warning: could not write test.img\n");
  EXPECT_NEAR(out->data[1][1][1].x, 0.5f, 1e-6);
  free_deformationfield(a);
  free_deformationfield(b);
  free_deformationfield(out);
}

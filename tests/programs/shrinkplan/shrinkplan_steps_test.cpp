// The steps of shrinkplan, called one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/shrinkplan/shrinkplan.h"
#include "tests/support/capture.h"

namespace {

// The one nonzero voxel is data[30][20][10], so x = 10, y = 20 and z = 30. The box reaches two
// voxels beyond it on each axis: x 8..12, y 18..22, z 28..32.
TEST(ContentBox, MarginOfTwoVoxels) {
  dbox* I = new_dbox(64, 64, 64);
  I->data[30][20][10] = 1.0f;
  crop_box b;
  ASSERT_TRUE(find_content_box(I, &b));
  EXPECT_EQ((std::vector<int>{b.x0, b.x1, b.y0, b.y1, b.z0, b.z1}), (std::vector<int>{8, 12, 18, 22, 28, 32}));
  free_dbox(I);
}

// The volume is 10 x 12 x 14, and data is indexed [z][y][x]. Content spans x 8..9, y 1..11 and z
// 0..12. Widened by two and clamped to the volume, that gives x 6..9, y 0..11 and z 0..13. The
// 10.0 voxel alone sets x0 = 6 and z1 = 13, so that value counts as content here.
TEST(ContentBox, ClampedAtTheBorders) {
  dbox* I = new_dbox(10, 12, 14);
  I->data[0][1][9] = 150.0f;   // x at the last plane, y one from the first, z at plane 0
  I->data[12][11][8] = 10.0f;  // z one from the last plane, y at the last plane
  crop_box b;
  ASSERT_TRUE(find_content_box(I, &b));
  EXPECT_EQ((std::vector<int>{b.x0, b.x1, b.y0, b.y1, b.z0, b.z1}), (std::vector<int>{6, 9, 0, 11, 0, 13}));
  free_dbox(I);
}

// With no nonzero voxel, find_content_box returns false and b is not read.
TEST(ContentBox, EmptyVolumeHasNoBox) {
  dbox* I = new_dbox(5, 5, 5);
  crop_box b;
  EXPECT_FALSE(find_content_box(I, &b));
  free_dbox(I);
}

// Each voxel holds x + 10y + 100z, so a copied value shows where it came from. The box bounds are
// inclusive: x 1..4, y 2..3 and z 1..3 give the 4 x 2 x 3 size of Q. Q[0][0][0] comes from (1, 2,
// 1), which is 121. Q[2][1][3] comes from (4, 3, 3), which is 334.
TEST(ContentBox, CropCopiesTheBox) {
  dbox* I = new_dbox(6, 5, 4);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) I->data[z][y][x] = static_cast<float>(x + 10 * y + 100 * z);
  crop_box b = {1, 4, 2, 3, 1, 3};
  dbox* Q = new_dbox(4, 2, 3);
  crop_volume(I, &b, Q);
  EXPECT_EQ(Q->data[0][0][0], 121.0f);
  EXPECT_EQ(Q->data[2][1][3], 334.0f);
  free_dbox(Q);
  free_dbox(I);
}

// One cube (2 x 2 x 2 voxels); corner i is (i & 1, (i >> 1) & 1, i >> 2).
float tissue_of_one_cube(const std::vector<float>& corners) {
  dbox* Q = new_dbox(2, 2, 2);
  // Corner i goes to z = i >> 2, y = bit 1 and x = bit 0. For example, corner 6 lands at
  // data[1][1][0].
  for (int i = 0; i < 8; ++i) Q->data[i >> 2][(i >> 1) & 1][i & 1] = corners[i];
  dbox* T = new_dbox(1, 1, 1);
  // The map starts at -5, so the returned value can only be what mark_tissue_cubes wrote.
  T->data[0][0][0] = -5.0f;
  mark_tissue_cubes(Q, T);
  float v = T->data[0][0][0];
  free_dbox(T);
  free_dbox(Q);
  return v;
}

// Taken together, these cases make a cube 1 only when its lowest corner (index 0) is above 10 and
// at least four of its eight corners are. A value of exactly 10.0 is not above 10. In the last
// case, corner 0 is 250, but only three corners pass, so the cube is 0.
TEST(TissueCubes, CornerRules) {
  struct Case {
    std::vector<float> corners;
    float expected;
    const char* what;
  };
  const Case cases[] = {
      {{150, 150, 150, 150, 150, 150, 150, 150}, 1.0f, "all corners tissue"},
      {{10.0f, 150, 150, 150, 150, 150, 150, 150}, 0.0f, "lowest corner exactly 10.0"},
      {{10.01f, 11, 11, 11, 11, 11, 11, 11}, 1.0f, "just above 10"},
      {{150, 150, 150, 0, 0, 0, 0, 0}, 0.0f, "exactly 3 corners"},
      {{150, 150, 150, 0, 150, 0, 0, 0}, 1.0f, "exactly 4 corners with the lowest"},
      {{0, 150, 150, 150, 150, 150, 150, 150}, 0.0f, "seven corners, lowest empty"},
      {{250, 10, 10, 10, 10, 10, 250, 250}, 0.0f, "label 10 does not count"},
  };
  for (const Case& c : cases) EXPECT_EQ(tissue_of_one_cube(c.corners), c.expected) << c.what;
}

// The map has one value per cube, one fewer than the voxels on each axis. The cube at x = 1 spans
// voxel columns x = 1 (tissue) and x = 2 (empty): four corners, lowest among them, so it is 1. The
// cube at x = 2 has an empty lowest corner, so it is 0.
TEST(TissueCubes, MapHasOneValuePerCube) {
  dbox* Q = new_dbox(4, 3, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) Q->data[z][y][x] = x < 2 ? 150.0f : 0.0f;
  dbox* T = new_dbox(3, 2, 2);
  mark_tissue_cubes(Q, T);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(T->data[z][y][0], 1.0f);
      EXPECT_EQ(T->data[z][y][1], 1.0f);  // 4 corners at x = 1
      EXPECT_EQ(T->data[z][y][2], 0.0f);
    }
  free_dbox(T);
  free_dbox(Q);
}

// Positive coordinates drop by one, while zero and negative ones are kept. For example, 5 gives 4,
// 1 gives 0, 0 gives 0, -3 gives -3, and z = 7 gives 6.
TEST(Sphere, CentreIsTheCubeBelowThePoint) {
  const int d[] = {0, 1, 5, -3, 2};
  const int c[] = {0, 0, 4, -3, 1};
  for (int i = 0; i < 5; ++i) {
    point p = sphere_centre({d[i], d[i], 7});
    EXPECT_EQ(p.x, c[i]) << d[i];
    EXPECT_EQ(p.y, c[i]);
    EXPECT_EQ(p.z, 6);
  }
}

// Q has 13 voxels per axis and T has the matching 12 cubes. Every cube starts as tissue (1.0), the
// rate is 0.25, and the voxels are 1 mm.
class SphereFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Q = new_dbox(13, 13, 13);
    T = new_dbox(12, 12, 12);
    fill(1.0f);
    s.rate = 0.25f;
    s.vx = s.vy = s.vz = 1.0f;
  }
  void TearDown() override {
    free_dbox(Q);
    free_dbox(T);
  }
  void fill(float v) {
    for (int z = 0; z < 12; ++z)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) T->data[z][y][x] = v;
  }
  // Counts the cubes of T that hold exactly v.
  int count(float v) const {
    int n = 0;
    for (int z = 0; z < 12; ++z)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) n += T->data[z][y][x] == v;
    return n;
  }
  dbox* Q = nullptr;
  dbox* T = nullptr;
  shrinkplan_settings s;
};

// The point 6 maps to centre cube 5. Offsets with squared length below 4 (sums 0, 1, 2 and 3) give
// 1 + 6 + 12 + 8 = 27 cubes. A length of exactly 2 is not inside, because the test is strict.
TEST_F(SphereFixture, CubesCloserThanTheRadiusGetTheRate) {
  s.radius = 2;
  apply_atrophy_sphere(Q, T, {6, 6, 6}, &s);
  // Around the centre cube (5, 5, 5): offsets with a^2 + b^2 + c^2 < 4.
  int expected = 0;
  for (int a = -2; a <= 2; ++a)
    for (int b = -2; b <= 2; ++b)
      for (int c = -2; c <= 2; ++c) expected += a * a + b * b + c * c < 4;
  EXPECT_EQ(count(0.25f), expected);
  EXPECT_EQ(T->data[5][5][5], 0.25f);
  EXPECT_EQ(T->data[5][5][7], 1.0f);  // distance exactly 2
  EXPECT_EQ(T->data[6][6][6], 0.25f);
}

// A radius of 0 marks nothing. Cubes holding 0 stay 0 under any radius.
TEST_F(SphereFixture, RadiusZeroChangesNothingAndEmptyCubesStayEmpty) {
  s.radius = 0;
  apply_atrophy_sphere(Q, T, {6, 6, 6}, &s);
  EXPECT_EQ(count(1.0f), 12 * 12 * 12);
  fill(0.0f);
  s.radius = 4;
  apply_atrophy_sphere(Q, T, {6, 6, 6}, &s);
  EXPECT_EQ(count(0.0f), 12 * 12 * 12);
}

// Offsets are measured in cubes from centre cube 4. The kept squared length is below (3 / 0.5)^2 =
// 36. The box runs from d - 3 to d + 3, so offsets -2..4 on each axis. T[4][4][1] is at offset -3
// on x, which is 1.5 mm from the centre but outside the box, so it stays 1.0.
TEST_F(SphereFixture, BoxIsCountedInCubesWhateverTheVoxelSize) {
  // 0.5 mm voxels: the sphere is 6 cubes wide but the box only 3 on each side of d.
  s.radius = 3;
  s.vx = s.vy = s.vz = 0.5f;
  apply_atrophy_sphere(Q, T, {5, 5, 5}, &s);
  // Cubes 2..8 on each axis around the centre cube 4: offsets -2..4, kept
  // where 0.5 * sqrt(a^2 + b^2 + c^2) < 3.
  int expected = 0;
  for (int a = -2; a <= 4; ++a)
    for (int b = -2; b <= 4; ++b)
      for (int c = -2; c <= 4; ++c) expected += a * a + b * b + c * c < 36;
  EXPECT_EQ(count(0.25f), expected);
  // Offset (4, 4, 4) has a squared length of 48, which is not below 36, so not the whole 7 x 7 x 7
  // box is marked.
  EXPECT_LT(expected, 7 * 7 * 7);
  EXPECT_EQ(T->data[4][4][1], 1.0f);   // inside the sphere, outside the box
  EXPECT_EQ(T->data[2][2][2], 0.25f);
}

TEST_F(SphereFixture, SphereAtTheCropCornerAndOutsideTheMap) {
  s.radius = 2;
  // Centre cube (0, 0, 0) has its negative offsets off the map. The nonnegative offsets with
  // squared length below 4 are one at 0, three at 1, three at 2 and one at 3.
  apply_atrophy_sphere(Q, T, {0, 0, 0}, &s);  // centre cube (0, 0, 0)
  EXPECT_EQ(T->data[0][0][0], 0.25f);
  EXPECT_EQ(T->data[1][1][1], 0.25f);
  EXPECT_EQ(count(0.25f), 1 + 3 + 3 + 1);  // the octant of offsets with squares below 4
  fill(1.0f);
  apply_atrophy_sphere(Q, T, {-40, 6, 6}, &s);  // far outside: nothing to do
  EXPECT_EQ(count(1.0f), 12 * 12 * 12);
  // A huge radius does not overflow the loop bounds.
  s.radius = 2147483647;
  apply_atrophy_sphere(Q, T, {6, 6, 6}, &s);
  EXPECT_EQ(count(0.25f), 12 * 12 * 12);
}

// Radius 1 keeps only the centre cube, the point 7 maps to cube 6, and only 150-labelled voxels
// count. The centre voxel and its six face neighbours make seven of the 27 voxels around the
// cube's corner, and seven is more than six.
TEST_F(SphereFixture, LabelModesNeedMoreThanSixOfTwentySevenVoxels) {
  s.radius = 1;
  s.all_cubes = false;
  s.label150 = true;
  // Seven voxels of 150 around cube (6, 6, 6): its corner and six neighbours.
  const int offsets[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 7; ++i) Q->data[6 + offsets[i][2]][6 + offsets[i][1]][6 + offsets[i][0]] = 150.0f;
  apply_atrophy_sphere(Q, T, {7, 7, 7}, &s);
  EXPECT_EQ(T->data[6][6][6], 0.25f);
  EXPECT_EQ(count(0.25f), 1);

  fill(1.0f);
  // Changing one voxel to 250 leaves six of 150, which is not more than six. Under the 250 mode,
  // one voxel is far too few. T stays all 1.0, so the next call starts unchanged.
  Q->data[6][6][6] = 250.0f;  // now six of 150 and one of 250
  apply_atrophy_sphere(Q, T, {7, 7, 7}, &s);
  EXPECT_EQ(count(0.25f), 0);
  s.label150 = false;
  s.label250 = true;
  apply_atrophy_sphere(Q, T, {7, 7, 7}, &s);
  EXPECT_EQ(count(0.25f), 0);
}

// Around voxel (0, 0, 0), only offsets 0..1 on each axis are inside Q: 2 x 2 x 2 = 8 voxels.
// Voxels outside Q never count as 250.
TEST_F(SphereFixture, LabelCountsOutsideTheCropDoNotCarryTheLabel) {
  // Cube (0, 0, 0) at the crop corner: 8 of its 27 voxels lie in Q.
  s.radius = 1;
  s.all_cubes = false;
  s.label250 = true;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) Q->data[z][y][x] = 250.0f;
  apply_atrophy_sphere(Q, T, {0, 0, 0}, &s);
  EXPECT_EQ(T->data[0][0][0], 0.25f);  // 8 > 6
  fill(1.0f);
  Q->data[1][1][1] = 0.0f;
  Q->data[1][1][0] = 0.0f;
  apply_atrophy_sphere(Q, T, {0, 0, 0}, &s);
  EXPECT_EQ(T->data[0][0][0], 1.0f);  // 6 is not enough
}

TEST(IdentityField, EveryPointHoldsItsPosition) {
  // The sizes are x = 3, y = 4 and z = 2. data[1][3][2] is z = 1, y = 3, x = 2, so it holds (2, 3,
  // 1).
  deformationfield* W = new_deformationfield(3, 4, 2);
  fill_identity_field(W);
  EXPECT_EQ(W->data[1][3][2].x, 2.0f);
  EXPECT_EQ(W->data[1][3][2].y, 3.0f);
  EXPECT_EQ(W->data[1][3][2].z, 1.0f);
  EXPECT_EQ(W->data[0][0][0].x, 0.0f);
  free_deformationfield(W);
}

// parse_shrinkplan_options on a command line given as words.
shrinkplan_settings parsed(std::vector<std::string> words) {
  std::vector<char*> argv;
  // The pointers point into `words`, which lives until the function returns. That outlasts the
  // parse. argv ends with a null entry, as a C main receives it.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  shrinkplan_settings s;
  parse_shrinkplan_options(static_cast<int>(words.size()), argv.data(), &s);
  return s;
}

TEST(Options, DefaultsAndPartialLists) {
  // Without -d, -V, -r or -R, the defaults hold: a 256 x 256 x 196 grid, 0.9375 x 0.9375 x 1.5
  // voxels, radius 10 and rate 0.5.
  shrinkplan_settings s = parsed({"shrinkplan", "in.img", "out.img", "-p", "1,2,3"});
  EXPECT_EQ(s.input, "in.img");
  EXPECT_EQ(s.output, "out.img");
  EXPECT_EQ((std::vector<int>{s.X, s.Y, s.Z}), (std::vector<int>{256, 256, 196}));
  EXPECT_EQ((std::vector<int>{s.p.x, s.p.y, s.p.z}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.radius, 10);
  EXPECT_EQ(s.rate, 0.5f);
  EXPECT_EQ((std::vector<float>{s.vx, s.vy, s.vz}), (std::vector<float>{0.9375f, 0.9375f, 1.5f}));
  EXPECT_TRUE(s.all_cubes);

  // A shorter list sets only the leading values: "-d 128" changes X alone and "-V 2.5" changes vx
  // alone.
  s = parsed({"shrinkplan", "in", "out", "-d", "128", "-p", "1,2,3", "-V", "2.5", "-r", "7", "-R", "0.75"});
  EXPECT_EQ((std::vector<int>{s.X, s.Y, s.Z}), (std::vector<int>{128, 256, 196}));
  EXPECT_EQ((std::vector<float>{s.vx, s.vy, s.vz}), (std::vector<float>{2.5f, 0.9375f, 1.5f}));
  EXPECT_EQ(s.radius, 7);
  EXPECT_EQ(s.rate, 0.75f);
}

TEST(Options, LabelModes) {
  // -G selects the 150 label and -W the 250 label. Either one alone turns off all_cubes.
  shrinkplan_settings s = parsed({"shrinkplan", "in", "out", "-G", "-p", "1,2,3"});
  EXPECT_FALSE(s.all_cubes);
  EXPECT_TRUE(s.label150);
  EXPECT_FALSE(s.label250);
  s = parsed({"shrinkplan", "in", "out", "-W", "-p", "1,2,3"});
  EXPECT_FALSE(s.all_cubes);
  EXPECT_TRUE(s.label250);
  s = parsed({"shrinkplan", "in", "out", "-G", "-W", "-p", "1,2,3"});
  EXPECT_TRUE(s.all_cubes);  // both: every tissue cube, as with neither
}

TEST(Options, Refusals) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // The first three messages are anchored regexes for the whole output. The fourth, where
  // 99999999999 exceeds int, only has to appear somewhere.
  const Case cases[] = {
      {{"shrinkplan", "in", "out", "-r", "3"}, "^you need to input the point position\n$"},
      {{"shrinkplan", "in", "out", "-p", "1,2"}, "^the point position needs three numbers: -p x,y,z\n$"},
      {{"shrinkplan", "in", "out", "-p", "1,2,3", "-d", "0,5,5"}, "^invalid volume size 0,5,5\n$"},
      {{"shrinkplan", "in", "out", "-p", "1,2,99999999999"}, "number out of range"},
  };
  for (const Case& c : cases) {
    // EXPECT_EXIT matches standard error, so standard output is sent there first, letting messages
    // printed on either stream be matched. Each refusal must exit with status 1.
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          parsed(c.words);
        },
        testing::ExitedWithCode(1), c.message)
        << c.message;
  }
}

}  // namespace

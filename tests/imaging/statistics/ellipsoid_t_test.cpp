/*
 * Tests the ellipsoid mask builder, the Welch t statistic, the group t over mask means, and the
 * bank of turned masks. Masks are cubes whose voxels inside the ellipsoid are nonzero: 255 from
 * the generator, 1 in the bank. The bank also writes its mask as bytes to "mask.img", which is why
 * bank tests use the scratch fixture. Small helpers count set voxels, compare masks, read a voxel
 * by offset from the cube centre and build constant volumes. Death tests send stdout to stderr so
 * exit messages can be matched.
 */
#include "imaging/statistics/ellipsoid_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/imaging/statistics/fixtures/pca_oracle.h"
#include "tests/imaging/statistics/scratch_directory.h"
#include "tests/support/capture.h"

namespace {

namespace fs = std::filesystem;

int count_set(const bbox* m) {
  int n = 0;
  for (int z = 0; z < m->z; ++z)
    for (int y = 0; y < m->y; ++y)
      for (int x = 0; x < m->x; ++x) n += m->data[z][y][x] != 0;
  return n;
}

bool same_mask(const bbox* a, const bbox* b) {
  if (a->x != b->x || a->y != b->y || a->z != b->z) return false;
  for (int z = 0; z < a->z; ++z)
    for (int y = 0; y < a->y; ++y)
      for (int x = 0; x < a->x; ++x)
        if (a->data[z][y][x] != b->data[z][y][x]) return false;
  return true;
}

// Value at offset (x, y, z) from the centre of a cube mask.
int at(const bbox* m, int x, int y, int z) {
  // For an odd side 2R + 1, the centre index is R; a side of 7 gives R = 3.
  const int R = m->x / 2;
  return m->data[R + z][R + y][R + x];
}

// Constant volumes, one per value.
std::vector<dbox*> constant_volumes(const std::vector<float>& values, int side) {
  std::vector<dbox*> g;
  for (float v : values) {
    dbox* d = new_dbox(side, side, side);
    for (int z = 0; z < side; ++z)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) d->data[z][y][x] = v;
    g.push_back(d);
  }
  return g;
}

void free_volumes(std::vector<dbox*>& g) {
  for (dbox* d : g) free_dbox(d);
  // Clearing the vector stops a second call from freeing the same volumes again.
  g.clear();
}

// "mask.img" lands in the scratch working directory.
using Ellipsoid = InScratchDirectory;

TEST(EllipsoidMask, RadiusTwoWithoutRotationIsTheCentralBlock) {
  bbox* m = Generate_Eppipsoid_Neighborhood(2, 2, 2, 0, 0, 0);
  // The tested sides are 2 * (largest radius + 1) + 1: radius 2 gives 7 here, radius 3 gives 9
  // below.
  ASSERT_EQ(m->x, 7);
  ASSERT_EQ(m->y, 7);
  ASSERT_EQ(m->z, 7);
  // Only offsets -1..1 fall strictly inside: (1, 1, 1) scores 3/4 < 1, while (2, 0, 0) scores
  // exactly 1.
  EXPECT_EQ(count_set(m), 27);
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) EXPECT_EQ(at(m, x, y, z), 255);
  EXPECT_EQ(at(m, 2, 0, 0), 0);  // exactly on the surface is outside
  free_bbox(m);
}

TEST(EllipsoidMask, TurnsAndSizesByTheLargestAxis) {
  bbox* straight = Generate_Eppipsoid_Neighborhood(2.5f, 1.5f, 1.5f, 0, 0, 0);
  EXPECT_NE(at(straight, 2, 0, 0), 0);
  EXPECT_EQ(at(straight, 0, 2, 0), 0);
  // A third angle of 90 moves the long 2.5 axis from x onto y.
  bbox* turned = Generate_Eppipsoid_Neighborhood(2.5f, 1.5f, 1.5f, 0, 0, 90);
  EXPECT_EQ(at(turned, 2, 0, 0), 0);
  EXPECT_NE(at(turned, 0, 2, 0), 0);
  bbox* given = new_bbox(1, 1, 1);
  free_bbox_data(given);
  // Filling a mask whose data was freed must give the same mask as building a fresh one.
  Generate_Eppipsoid_Neighborhood_GiveMask(given, 2.5f, 1.5f, 1.5f, 0, 0, 90);
  EXPECT_TRUE(same_mask(given, turned));
  free_bbox(given);
  free_bbox(turned);
  free_bbox(straight);

  bbox* tall = Generate_Eppipsoid_Neighborhood(1, 3, 2, 10, 20, 30);
  EXPECT_EQ(tall->x, 9);  // R = 4, from the y axis
  free_bbox(tall);
}

TEST(EllipsoidMaskDeathTest, RefusesSidesThatDoNotExist) {
  // Largest radius -3 gives a side of 2 * (-3 + 1) + 1 = -3, the value named in the message.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Generate_Eppipsoid_Neighborhood(-3, -3, -4, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "^Generate_Eppipsoid_Neighborhood: negative mask side -3\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Generate_Eppipsoid_Neighborhood(NAN, 1, 1, 0, 0, 0);
      },
      testing::ExitedWithCode(1), "mask size is not a number that fits\n$");
}

TEST(TValue, IsTheAbsoluteWelchStatistic) {
  float a[] = {1, 2, 3}, b[] = {4, 5, 6};
  // Means 2 and 5 with sample variances 1 give t = 3 / sqrt(1/3 + 1/3) = 3 * sqrt(1.5).
  EXPECT_FLOAT_EQ(T_Value(a, 3, b, 3), 3.0f * std::sqrt(1.5f));
  EXPECT_EQ(T_Value(b, 3, a, 3), T_Value(a, 3, b, 3));
  float wa[4], wb[3];
  // Reference values come from the fixture in double precision; the tolerance is relative to the
  // expected t.
  for (int i = 0; i < 4; ++i) wa[i] = static_cast<float>(kWelchA[i]);
  for (int i = 0; i < 3; ++i) wb[i] = static_cast<float>(kWelchB[i]);
  EXPECT_NEAR(T_Value(wa, 4, wb, 3), kWelchT, 1e-6 * kWelchT);
  // Constant equal groups, and a variance term of 0.0001 or less.
  float c[] = {2, 2, 2}, d[] = {2, 2};
  EXPECT_EQ(T_Value(c, 3, d, 2), 0.0f);
  float e[] = {0.0f, 0.01f}, f[] = {5.0f, 5.0f};
  // The first group's variance 0.00005, divided by its size 2, gives q = 0.000025; at or below
  // 0.0001 the result is 0 despite the 4.995 mean gap.
  EXPECT_EQ(T_Value(e, 2, f, 2), 0.0f);  // q = 0.000025
}

TEST(TValueDeathTest, NeedsTwoValuesInEachGroup) {
  float a[] = {1, 2, 3};
  // A group of one value, or an empty group, ends the process with code 1.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        T_Value(a, 1, a, 3);
      },
      testing::ExitedWithCode(1), "^number too small\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        T_Value(a, 3, a, 0);
      },
      testing::ExitedWithCode(1), "^number too small\n$");
}

TEST(MaskMeans, TakeOnlyVoxelsInsideEachVolume) {
  // G1 volumes hold x + offset; the 3 x 3 x 3 block centred on the corner
  // (0, 0, 0) keeps the 8 voxels with x, y, z in {0, 1}: mean 0.5 + offset.
  std::vector<dbox*> g1, g2;
  const float offsets1[] = {0.0f, 1.0f, 3.0f}, offsets2[] = {2.0f, 6.0f};
  for (float o : offsets1) {
    dbox* d = new_dbox(4, 5, 6);
    for (int z = 0; z < 6; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) d->data[z][y][x] = x + o;
    g1.push_back(d);
  }
  // Each volume in the second group is a constant 3-cube, so its 8 kept voxels average to that
  // constant.
  g2 = constant_volumes({offsets2[0] + 0.5f, offsets2[1] + 0.5f}, 3);
  // The radius-2 mask is the 27-voxel block; centred on (0, 0, 0), only its positive octant
  // overlaps the volume.
  bbox* block = Generate_Eppipsoid_Neighborhood(2, 2, 2, 0, 0, 0);
  float ma[] = {0.5f, 1.5f, 3.5f}, mb[] = {2.5f, 6.5f};
  EXPECT_EQ(Calculate_TValues_Of_Images(g1.data(), 3, g2.data(), 2, block, 0, 0, 0), T_Value(ma, 3, mb, 2));
  // Wholly outside every volume: all means 0.
  EXPECT_EQ(Calculate_TValues_Of_Images(g1.data(), 3, g2.data(), 2, block, -10, 40, 3), 0.0f);
  free_bbox(block);
  free_volumes(g1);
  free_volumes(g2);
}

TEST_F(Ellipsoid, BankOfTurnedCopies) {
  bbox** bank = PreCalculationEppipsoid(4, 4, 2);
  const std::string written = read_file("mask.img");
  // With s = 2 the bank's masks have side 11, written as one byte per voxel.
  ASSERT_EQ(written.size(), 11u * 11 * 11);
  int ones = 0;
  for (char ch : written) {
    EXPECT_TRUE(ch == 0 || ch == 1);
    ones += ch;
  }
  EXPECT_EQ(ones, 17);  // five along x, three along each of four neighbouring lines
  ASSERT_EQ(bank[0]->x, 11);
  EXPECT_EQ(count_set(bank[0]), 17);
  for (int z = 0; z < 11; ++z)
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_EQ(bank[0]->data[z][y][x], written[(z * 11 + y) * 11 + x]);
  // Mask 4 iA + iB: iA = 2 turns A to 90 degrees, the long axis to y.
  EXPECT_EQ(at(bank[8], 2, 0, 0), 0);
  EXPECT_EQ(at(bank[8], 0, 2, 0), 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_GT(count_set(bank[i]), 0) << i;
    free_bbox(bank[i]);
  }
  std::free(bank);

  // Each pair is the mask size s and the side it gives: 1 gives 7 up to 5 gives 23.
  const int sides[][2] = {{1, 7}, {3, 15}, {4, 19}, {5, 23}};
  for (const auto& s : sides) {
    bbox** b = PreCalculationEppipsoid(1, 1, static_cast<float>(s[0]));
    EXPECT_EQ(b[0]->x, s[1]) << s[0];
    free_bbox(b[0]);
    std::free(b);
  }
}

TEST_F(Ellipsoid, BankEndsEmptyWhenTheAnglesStopBelow180) {
  // Steps of 5 degrees below 175 reach 35 angles of 36.
  bbox** bank = PreCalculationEppipsoid(36, 1, 1);
  EXPECT_GT(count_set(bank[34]), 0);
  // The last slot is still allocated, but left with no set voxel, and must still be freed.
  EXPECT_EQ(count_set(bank[35]), 0);
  for (int i = 0; i < 36; ++i) free_bbox(bank[i]);
  std::free(bank);
}

TEST_F(Ellipsoid, BankIsBuiltWhenMaskImgCannotBeWritten) {
  // A directory named "mask.img" makes the write fail, which the bank reports with a warning
  // rather than exiting.
  fs::create_directory("mask.img");
  bbox** bank = nullptr;
  const std::string out = capture_stdout([&] { bank = PreCalculationEppipsoid(2, 2, 2); });
  EXPECT_EQ(out, "warning: could not write mask.img\n");
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(count_set(bank[0]), 17);
  for (int i = 0; i < 4; ++i) free_bbox(bank[i]);
  std::free(bank);
  EXPECT_TRUE(fs::is_directory("mask.img"));
}

TEST_F(Ellipsoid, BankRefusesNoAngleSteps) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        PreCalculationEppipsoid(0, 4, 2);
      },
      testing::ExitedWithCode(1), "^PreCalculationEppipsoid: the angle steps must be at least 1, not 0 and 4\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        PreCalculationEppipsoid(4, 4, -3);
      },
      testing::ExitedWithCode(1), "^PreCalculationEppipsoid: negative mask side -7\n$");
}

}  // namespace

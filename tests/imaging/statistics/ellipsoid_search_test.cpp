/*
 * Tests the gradient-descent ellipsoid search, and the wrappers that pick a starting orientation
 * from a mask bank, on synthetic 15-voxel cubes. `group` builds noise volumes; for one group it
 * adds a bright bar through the centre. `t_of` scores any six parameters by building that
 * ellipsoid's mask and taking the group t at the centre. The tests expect the search to report the
 * t of the ellipsoid it returns and never score below its start. They also expect accepted moves
 * to stay within the radius and angle bounds, and the wrappers to reproduce a direct search seeded
 * from the bank. Every test runs in a scratch directory.
 */
#include "imaging/statistics/ellipsoid_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/statistics/ellipsoid_t.h"
#include "tests/imaging/statistics/scratch_directory.h"
#include "tests/support/capture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 15;
// Index 7 is the middle of 0..14, so masks and the bar are centred in each volume.
constexpr int kCentre = 7;

// Volumes of noise; those of the first group carry, in addition, a bar of
// extra intensity along the y axis through the centre (3 x 9 x 3 voxels).
std::vector<dbox*> group(int count, bool with_bar, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  std::vector<dbox*> g;
  for (int i = 0; i < count; ++i) {
    dbox* d = new_dbox(kSide, kSide, kSide);
    // Bar strength differs per volume (2.0, 2.5, 3.0, 3.5 for four volumes), so the bar group's
    // means are not all equal.
    const float amplitude = 2.0f + 0.5f * i;
    for (int z = 0; z < kSide; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          // The bar spans y from 3 to 11 around the centre, giving 81 voxels.
          const bool bar = std::abs(x - kCentre) <= 1 && std::abs(z - kCentre) <= 1 && std::abs(y - kCentre) <= 4;
          d->data[z][y][x] = noise(gen) + (with_bar && bar ? amplitude : 0.0f);
        }
    g.push_back(d);
  }
  return g;
}

void free_group(std::vector<dbox*>& g) {
  for (dbox* d : g) free_dbox(d);
}

// `q` holds the three radii followed by the three angles, in the same order as the search's
// outputs; the mask is evaluated at (7, 7, 7) and freed before returning.
float t_of(std::vector<dbox*>& g1, std::vector<dbox*>& g2, const float* q) {
  bbox* m = Generate_Eppipsoid_Neighborhood(q[0], q[1], q[2], q[3], q[4], q[5]);
  const float t = Calculate_TValues_Of_Images(g1.data(), static_cast<int>(g1.size()), g2.data(),
                                              static_cast<int>(g2.size()), m, kCentre, kCentre, kCentre);
  free_bbox(m);
  return t;
}

using EllipsoidSearch = InScratchDirectory;  // the bank writes "mask.img"

TEST_F(EllipsoidSearch, IdenticalGroupsGiveZeroAtTheStart) {
  // Same count and seed make the two groups identical voxel for voxel, so every mask mean matches
  // and t is 0 at the starting ellipsoid.
  std::vector<dbox*> g1 = group(3, false, 1), g2 = group(3, false, 1);
  float r[6];
  EXPECT_EQ(Determine_EllipsoidParameters_Using_GradientDescent(g1.data(), 3, g2.data(), 3, kCentre, kCentre, 3.0f,
                                                                2.0f, 2.0f, 10.0f, 20.0f, 30.0f, kCentre, &r[0],
                                                                &r[1], &r[2], &r[3], &r[4], &r[5]),
            0.0f);
  const float start[] = {3.0f, 2.0f, 2.0f, 10.0f, 20.0f, 30.0f};
  // With no improvement over a t of 0, the search is expected to hand back its start unchanged.
  for (int p = 0; p < 6; ++p) EXPECT_EQ(r[p], start[p]) << p;
  EXPECT_EQ(optimize_filter_tscore(g1.data(), 3, g2.data(), 3, kCentre, kCentre, 2.0f, kCentre), 0.0f);
  EXPECT_TRUE(fs::exists("mask.img"));
  free_group(g1);
  free_group(g2);
}

TEST_F(EllipsoidSearch, ResultIsTheTValueOfTheEllipsoidFound) {
  std::vector<dbox*> g1 = group(4, true, 2), g2 = group(3, false, 3);
  struct Case {
    float start[6];
  } cases[] = {
      {{3.0f, 1.5f, 1.5f, 0.0f, 0.0f, 0.0f}},
      {{25.0f, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f}},  // radius beyond the bound
      {{2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 120.0f}}, // angle beyond the bound
  };
  for (const Case& c : cases) {
    float r[6];
    const float t = Determine_EllipsoidParameters_Using_GradientDescent(
        g1.data(), 4, g2.data(), 3, kCentre, kCentre, c.start[0], c.start[1], c.start[2], c.start[3], c.start[4],
        c.start[5], kCentre, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
    SCOPED_TRACE(testing::Message() << "start rx " << c.start[0] << " a3 " << c.start[5]);
    EXPECT_EQ(t, t_of(g1, g2, r));
    // The search must never end below the t of its own starting point.
    EXPECT_GE(t, t_of(g1, g2, c.start));
    // Only the first radius and the last angle are checked, as those are the values the
    // out-of-bound starts alter.
    const bool moved = r[0] != c.start[0] || r[5] != c.start[5];
    if (moved) {  // every accepted candidate lies within the bounds
      for (int p = 0; p < 3; ++p) EXPECT_TRUE(r[p] >= 1.0f && r[p] <= 20.0f) << p;
      for (int p = 3; p < 6; ++p) EXPECT_TRUE(r[p] >= -89.0f && r[p] <= 89.0f) << p;
    }
  }
  free_group(g1);
  free_group(g2);
}

TEST_F(EllipsoidSearch, BankOrientationThenSearchAndItsMask) {
  // The bar lies along y: the bank's best mask is turned by A = 90 (or more),
  // outside the angle bounds, so the search starts there and clamps to 89.
  std::vector<dbox*> g1 = group(4, true, 4), g2 = group(3, false, 5);
  const float s = 2.0f;
  // Mask i is turned by A = 45 * (i / 4) and B = 45 * (i % 4); for example i = 9 gives A = 90, B =
  // 45.
  bbox** bank = PreCalculationEppipsoid(4, 4, s);
  // Starting at 0 means only a positive t can select an orientation.
  float best = 0.0f;
  int best_a = 0, best_b = 0;
  for (int i = 0; i < 16; ++i) {
    const float t =
        Calculate_TValues_Of_Images(g1.data(), 4, g2.data(), 3, bank[i], kCentre, kCentre, kCentre);
    if (t > best) {
      best = t;
      best_a = 45 * (i / 4);
      best_b = 45 * (i % 4);
    }
    free_bbox(bank[i]);
  }
  std::free(bank);
  EXPECT_GE(best_a, 90);

  float r[6];
  // The start uses radii 3, 1.32, 1.32 (for s = 2), the bank's B as the second angle and its A as
  // the third.
  const float expected = Determine_EllipsoidParameters_Using_GradientDescent(
      g1.data(), 4, g2.data(), 3, kCentre, kCentre, 1.5f * s, static_cast<float>(0.66 * s),
      static_cast<float>(0.66 * s), 0.0f, static_cast<float>(best_b), static_cast<float>(best_a), kCentre, &r[0],
      &r[1], &r[2], &r[3], &r[4], &r[5]);
  EXPECT_LE(r[5], 89.0f);
  EXPECT_GT(expected, best);

  EXPECT_EQ(optimize_filter_tscore(g1.data(), 4, g2.data(), 3, kCentre, kCentre, s, kCentre), expected);
  // The mask's own data is freed so the call can fill it at the size the found ellipsoid needs.
  bbox* mask = new_bbox(1, 1, 1);
  free_bbox_data(mask);
  EXPECT_EQ(optimize_filter_tscore_returnmask(g1.data(), 4, g2.data(), 3, kCentre, kCentre, s, kCentre, mask),
            expected);
  bbox* want = Generate_Eppipsoid_Neighborhood(r[0], r[1], r[2], r[3], r[4], r[5]);
  // Only x is compared because these masks are cubes.
  ASSERT_EQ(mask->x, want->x);
  for (int z = 0; z < want->z; ++z)
    for (int y = 0; y < want->y; ++y)
      for (int x = 0; x < want->x; ++x) ASSERT_EQ(mask->data[z][y][x], want->data[z][y][x]);
  free_bbox(want);
  free_bbox(mask);
  free_group(g1);
  free_group(g2);
}

// Writing to stdout inside the death test is sent to stderr so the exit message can be matched.
TEST_F(EllipsoidSearch, GroupsOfOneVolumeAreRefused) {
  std::vector<dbox*> g1 = group(1, true, 6), g2 = group(3, false, 7);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        optimize_filter_tscore(g1.data(), 1, g2.data(), 3, kCentre, kCentre, 2.0f, kCentre);
      },
      testing::ExitedWithCode(1), "^number too small\n$");
  free_group(g1);
  free_group(g2);
}

}  // namespace

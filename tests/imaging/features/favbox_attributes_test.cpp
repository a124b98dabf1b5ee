#include "imaging/features/favbox_attributes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/features/internal/favbox_windows.h"
#include "imaging/features/shell_masks.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

int count_of(const bbox* m, int value) {
  int n = 0;
  for (int z = 0; z < m->z; ++z)
    for (int y = 0; y < m->y; ++y)
      for (int x = 0; x < m->x; ++x) n += m->data[z][y][x] == value;
  return n;
}

// Ring 0 holds the shell labels 1 .. radius: distances below radius - 0.5
// (odd side) or radius + 0.5 (even side); everything else is 255.
TEST(FavboxRingMasks, OneRingPerLevel) {
  // Odd side 17, radius 8: the integer offsets with d^2 <= 56.
  int inside = 0;
  for (int z = -8; z <= 8; ++z)
    for (int y = -8; y <= 8; ++y)
      for (int x = -8; x <= 8; ++x) inside += x * x + y * y + z * z <= 56;
  struct Case {
    int side, radius, ring;
  } cases[] = {{17, 8, inside}, {8, 2, 56}, {4, 2, 56}, {3, 1, 1}};
  for (const Case& c : cases) {
    bbox* m = favbox_ring_mask(c.side, c.radius);
    EXPECT_EQ(count_of(m, 0), c.ring) << c.side;
    EXPECT_EQ(count_of(m, 255), c.side * c.side * c.side - c.ring) << c.side;
    free_bbox(m);
  }
  bbox** masks = new_favbox_ring_masks(16, 2, 8);
  const int sides[] = {17, 8, 4};
  for (int k = 0; k <= 2; ++k) {
    EXPECT_EQ(masks[k]->x, sides[k]);
    EXPECT_EQ(count_of(masks[k], 0), cases[k].ring);
  }
  free_favbox_ring_masks(masks, 2);
}

TEST(FavboxRingMasks, SizeListAndItsConsoleLines) {
  struct signal* sizes = nullptr;
  const std::string out = capture_stdout([&] { sizes = get_AV_size(16, 2, 8); });
  EXPECT_EQ(values_of(sizes), (std::vector<float>{4, 4, 4}));
  free_signal(sizes);
  std::string expected;
  const int levels[] = {2, 1, 0}, radii[] = {8, 2, 2}, widths[] = {16, 8, 4}, sides[] = {17, 8, 4};
  for (int i = 0; i < 3; ++i) {
    expected += "level = " + std::to_string(levels[i]) + ", radius = " + std::to_string(radii[i]) +
                ", delta_radius = " + std::to_string(radii[i]) + "\n";
    expected += "nwidth = " + std::to_string(widths[i]) + "\nradius/delta_radius = 1\n";
    bbox* m = favbox_ring_mask(sides[i], radii[i]);
    expected += capture_stdout([&] { display_bbox(m); });
    free_bbox(m);
  }
  expected += "signal size is 3\n4.000000\n4.000000\n4.000000\n";
  EXPECT_EQ(out, expected);
}

// Hand-computed ring statistics: ring 0 two voxels, ring 1 one voxel (its
// deviations 0), ring 2 none (all 0); a length of 13 still gives 3 rings.
TEST(FavboxAttributes, RingStatisticsOfLowAndHigh) {
  const float low_values[] = {1, 3, 5, 7}, high_values[] = {2, 2, 4, 10};
  const int ring[] = {0, 0, 1, 255};
  dbox* low = dbox_of(2, 2, 1, [&](int x, int y, int) { return low_values[2 * y + x]; });
  dbox* high = dbox_of(2, 2, 1, [&](int x, int y, int) { return high_values[2 * y + x]; });
  bbox* mask = bbox_of(2, 2, 1, [&](int x, int y, int) { return ring[2 * y + x]; });
  for (int len : {12, 13}) {
    struct signal* s = get_AV_using_wtlh(low, high, mask, len);
    EXPECT_EQ(values_of(s), (std::vector<float>{2, 5, 0, std::sqrt(2.0f), 0, 0, 2, 4, 0, 0, 0, 0}));
    free_signal(s);
  }
  free_bbox(mask);
  free_dbox(low);
  free_dbox(high);
}

// A ramp along x, W = 16, L = 2 (the masks of get_AV_size(16, 2, 8)):
// closed forms of every low and high band.  Level 0: the raw ramp and its
// gradient 1; level 1: low 8 * scale * (x0 - 7 + 2k), single-high band 4 *
// scale; level 2: low 8 (x0 - 6 + 4k), single-high band 8.
TEST(FavboxAttributes, RampGivesKnownGroupsCoarsestFirst) {
  const int c = 24;
  dbox* img = dbox_of(48, 48, 48, [](int x, int, int) { return x; });
  bbox** masks = new_favbox_ring_masks(16, 2, 8);
  struct signal* sizes = new_signal(3);
  for (int i = 0; i < 3; ++i) sizes->data[i] = 4;
  // Sample deviation of slope * (k - centre) over the ring of a mask.
  auto ring_std = [](const bbox* m, double slope, double centre) {
    double ss = 0;
    int n = 0;
    for (int z = 0; z < m->z; ++z)
      for (int y = 0; y < m->y; ++y)
        for (int x = 0; x < m->x; ++x)
          if (m->data[z][y][x] == 0) {
            ss += slope * slope * (x - centre) * (x - centre);
            ++n;
          }
    return std::sqrt(ss / (n - 1));
  };
  const double scale8 = 8 * 0.35355338;
  const double expected[12] = {8.0 * c, ring_std(masks[2], 32, 1.5), 8.0 / 3, 0,
                               scale8 * c, ring_std(masks[1], 2 * scale8, 3.5), 4 * 0.35355338 / 3, 0,
                               c, ring_std(masks[0], 1, 8), 1, 0};
  struct signal* av = new_signal(12);
  unsigned char ok = 0;
  sliding_3ddwt(img, c, c, c, 16, 2, av, &ok, masks, sizes);
  EXPECT_EQ(ok, 1);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(av->data[i], expected[i], 2e-5 * (1 + std::fabs(expected[i]))) << i;
  free_signal(av);
  free_signal(sizes);
  free_favbox_ring_masks(masks, 2);
  free_dbox(img);
}

// Activity: more than 45% of the ring voxels above 0.5, or a positive centre.
// A mask of side 5 whose first 20 voxels (z, y, x order) form the ring.
TEST(FavboxAttributes, ActivityThresholdAndCentre) {
  bbox* ring20 = bbox_of(5, 5, 5, [](int x, int y, int z) { return 25 * z + 5 * y + x < 20 ? 0 : 255; });
  bbox* masks[] = {ring20};
  struct signal* sizes = new_signal(1);
  sizes->data[0] = 4;
  struct Case {
    int bright;    // ring voxels of value 1
    float centre;  // value at the window's centre
    int ok;
  } cases[] = {{9, 0, 0}, {10, 0, 1}, {0, 0.25f, 1}, {9, -1, 0}, {20, 0, 1}};
  for (const Case& c : cases) {
    // Window position p is the voxel 6 - 2 + p.
    dbox* img = dbox_of(12, 12, 12, [&](int x, int y, int z) {
      const int px = x - 4, py = y - 4, pz = z - 4;
      if (px == 2 && py == 2 && pz == 2) return c.centre;
      if (px < 0 || py < 0 || pz < 0 || px > 4 || py > 4 || pz > 4) return 0.0f;
      return 25 * pz + 5 * py + px < c.bright ? 1.0f : 0.0f;
    });
    struct signal* av = new_signal(4);
    for (int i = 0; i < 4; ++i) av->data[i] = 9;
    unsigned char ok = 7;
    sliding_3ddwt(img, 6, 6, 6, 4, 0, av, &ok, masks, sizes);
    EXPECT_EQ(ok, c.ok) << c.bright << " " << c.centre;
    if (c.ok == 0) {
      EXPECT_EQ(values_of(av), std::vector<float>(4, 9.0f));
    }
    free_signal(av);
    free_dbox(img);
  }
  // A centre outside the volume is not above 0: a window hanging off the
  // volume's edge is inactive.
  dbox* ones = dbox_of(12, 12, 12, [](int, int, int) { return 1; });
  bbox** round = new_favbox_ring_masks(4, 0, 2);
  struct signal* av = new_signal(4);
  unsigned char ok = 7;
  sliding_3ddwt(ones, -1, 6, 6, 4, 0, av, &ok, round, sizes);
  EXPECT_EQ(ok, 0);
  sliding_3ddwt(ones, 1, 6, 6, 4, 0, av, &ok, round, sizes);
  EXPECT_EQ(ok, 1);
  for (int far : {INT_MAX, INT_MIN}) {
    sliding_3ddwt(ones, far, 6, far, 4, 0, av, &ok, round, sizes);
    EXPECT_EQ(ok, 0);
  }
  free_signal(av);
  free_favbox_ring_masks(round, 0);
  free_dbox(ones);
  free_signal(sizes);
  free_bbox(ring20);
}

TEST(FavboxAttributesDeathTest, RefusedInputs) {
  dbox* v = new_dbox(3, 3, 3);
  dbox* other = new_dbox(3, 3, 2);
  bbox* ring1 = bbox_of(3, 3, 3, [](int x, int, int) { return x == 1 ? 1 : 255; });
  bbox* big = new_bbox(4, 3, 3);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_using_wtlh(v, other, ring1, 8);
      },
      ::testing::ExitedWithCode(1), "^the size of wt_l and wt_h is different\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_using_wtlh(v, v, ring1, 7);
      },
      ::testing::ExitedWithCode(1), "get_AV_using_wtlh: mask byte 1 at \\(1, 0, 0\\) is not a ring below 1\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_using_wtlh(v, v, big, 8);
      },
      ::testing::ExitedWithCode(1),
      "get_AV_using_wtlh: the mask \\(4 x 3 x 3\\) is larger than the volume \\(3 x 3 x 3\\)\n");
  // (4 / 2) halved twice is 0: no ring radius for the levels.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_size(4, 2, 8);
      },
      ::testing::ExitedWithCode(1), "get_AV_size: a window of width 4 is too small for 2 levels \\(ring radius 0\\)\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_favbox_ring_masks(16, 2, 0);
      },
      ::testing::ExitedWithCode(1), "new_favbox_ring_masks: the ring radius 0 is not positive\n");

  dbox* img = new_dbox(20, 20, 20);
  bbox** masks = new_favbox_ring_masks(8, 1, 4);
  struct signal* sizes = new_signal(2);
  sizes->data[0] = sizes->data[1] = 4;
  unsigned char ok;
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_3ddwt(img, 10, 10, 10, 8, 1, new_signal(7), &ok, masks, sizes);
      },
      ::testing::ExitedWithCode(1), "sliding_3ddwt: the vector holds 7 elements, 8 needed\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_3ddwt(img, 10, 10, 10, 8, 2, new_signal(12), &ok, masks, sizes);
      },
      ::testing::ExitedWithCode(1), "sliding_3ddwt: 2 group lengths given, 2 levels need 3\n");
  // masks[0] of a wider window than the raw window of width 6.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_3ddwt(img, 10, 10, 10, 6, 1, new_signal(8), &ok, masks, sizes);
      },
      ::testing::ExitedWithCode(1), "sliding_3ddwt: the mask \\(9 x 9 x 9\\) is larger than the volume \\(7 x 7 x 7\\)\n");
  free_signal(sizes);
  free_favbox_ring_masks(masks, 1);
  free_dbox(img);
  free_bbox(big);
  free_bbox(ring1);
  free_dbox(other);
  free_dbox(v);
}

}  // namespace

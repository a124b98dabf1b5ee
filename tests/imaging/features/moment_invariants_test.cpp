#include "imaging/features/moment_invariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/features/internal/favbox_windows.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

struct Moments {
  float m0, J1, J2, J3;
};

Moments moments_of(const bbox* mask, const dbox* v) {
  Moments m;
  calculate_3_moments(mask, v, &m.m0, &m.J1, &m.J2, &m.J3);
  return m;
}

// Hand-computed sets about the mask centre; the voxel marked 255 (value 50)
// is left out.
TEST(MomentInvariants, HandComputedSets) {
  struct Case {
    const char* what;
    int X, Y, Z;
    std::vector<std::vector<int>> voxels;  // x, y, z, value
    Moments expected;
  } cases[] = {
      {"centre voxel", 3, 3, 3, {{1, 1, 1, 1}}, {1, 0, 0, 0}},
      {"+-x pair", 3, 3, 3, {{0, 1, 1, 1}, {2, 1, 1, 1}}, {2, 2, 0, 0}},
      // Sxx = 2, Syy = 4, Szz = 6: J2 = 8 + 12 + 24, J3 = 48
      {"axis pairs", 3, 3, 3, {{0, 1, 1, 1}, {2, 1, 1, 1}, {1, 0, 1, 2}, {1, 2, 1, 2}, {1, 1, 0, 3}, {1, 1, 2, 3}},
       {12, 12, 44, 48}},
      // A diagonal pair in a plane: Sxx = Syy = Sxy = 2.
      {"diagonal pair", 3, 3, 1, {{0, 0, 0, 1}, {2, 2, 0, 1}}, {2, 4, 0, 0}},
      // Even side: the centre lies between voxels, dx = -0.5.
      {"even side", 2, 1, 1, {{0, 0, 0, 1}}, {1, 0.25f, 0, 0}},
      // Off-diagonal terms in all three planes: offsets (1, 1, 1) and
      // (1, -1, 0): Sxx = 2, Syy = 2, Szz = 1, Sxy = 0, Szx = 1, Syz = 1;
      // J2 = 4 + 2 + 2 - 1 - 0 - 1, J3 = 4 - 0 + 0 - 2 - 2
      {"general", 3, 3, 3, {{2, 2, 2, 1}, {2, 0, 1, 1}}, {2, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    dbox* v = new_dbox(c.X, c.Y, c.Z);
    bbox* mask = new_bbox(c.X, c.Y, c.Z);
    for (const auto& p : c.voxels) v->data[p[2]][p[1]][p[0]] = static_cast<float>(p[3]);
    if (c.X == 3 && c.Y == 3 && c.Z == 3) {
      mask->data[0][0][0] = 255;
      v->data[0][0][0] = 50;
    }
    const Moments m = moments_of(mask, v);
    EXPECT_EQ(m.m0, c.expected.m0) << c.what;
    EXPECT_EQ(m.J1, c.expected.J1) << c.what;
    EXPECT_EQ(m.J2, c.expected.J2) << c.what;
    EXPECT_EQ(m.J3, c.expected.J3) << c.what;
    struct signal* s = get_AV_moment(v, mask);
    EXPECT_EQ(std::vector<float>(s->data, s->data + 4), (std::vector<float>{m.m0, m.J1, m.J2, m.J3}));
    free_signal(s);
    free_bbox(mask);
    free_dbox(v);
  }
}

// Quarter turns of the patch about each axis leave the invariants unchanged
// (up to rounding of the products of J2 and J3).
TEST(MomentInvariants, QuarterTurnsOfThePatch) {
  const int n = 7;
  bbox* mask = favbox_ring_mask(n, 4);  // a ball: symmetric under quarter turns
  dbox* v = dbox_of(n, n, n, [](int x, int y, int z) { return std::floor(scrambled(x, y, z, 0, 4)); });
  const Moments base = moments_of(mask, v);
  ASSERT_NE(base.J3, 0.0f);
  for (int axis = 0; axis < 3; ++axis) {
    dbox* turned = dbox_of(n, n, n, [&](int x, int y, int z) {
      // Value at (x, y, z) of the patch turned by 90 degrees about the axis.
      if (axis == 0) return v->data[n - 1 - y][z][x];
      if (axis == 1) return v->data[x][y][n - 1 - z];
      return v->data[z][n - 1 - x][y];
    });
    const Moments m = moments_of(mask, turned);
    EXPECT_EQ(m.m0, base.m0) << axis;
    EXPECT_EQ(m.J1, base.J1) << axis;
    EXPECT_FLOAT_EQ(m.J2, base.J2) << axis;
    EXPECT_NEAR(m.J3, base.J3, 1e-5 * std::fabs(base.J3)) << axis;
    free_dbox(turned);
  }
  free_dbox(v);
  free_bbox(mask);
}

TEST(MomentInvariants, SinglePatchWindowAndActivity) {
  // Raw values; the block of the last plane of the volume is outside.
  dbox* ones = dbox_of(5, 5, 5, [](int, int, int) { return 1; });
  bbox* all = new_bbox(5, 5, 5);
  struct signal* av = new_signal(4);
  unsigned char ok = 0;
  sliding_3d_moments(ones, 2, 2, 2, 4, av, &ok, all);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(av->data[0], 64.0f);
  free_dbox(ones);

  // More than 1% of the mask's voxels above 0.5, or a positive centre.
  struct Case {
    int bright;
    float centre;
    int ok;
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {0, 0.1f, 1}, {0, -2, 0}};
  for (const Case& c : cases) {
    dbox* img = dbox_of(9, 9, 9, [&](int x, int y, int z) {
      if (x == 4 && y == 4 && z == 4) return c.centre;
      return z == 2 && y == 2 && x - 2 < c.bright && x >= 2 ? 1.0f : 0.0f;
    });
    for (int i = 0; i < 4; ++i) av->data[i] = 9;
    ok = 7;
    sliding_3d_moments(img, 4, 4, 4, 4, av, &ok, all);
    EXPECT_EQ(ok, c.ok) << c.bright << " " << c.centre;
    if (c.ok == 0) {
      EXPECT_EQ(std::vector<float>(av->data, av->data + 4), std::vector<float>(4, 9.0f));
    } else if (c.bright == 0) {
      EXPECT_EQ(av->data[0], c.centre);
    }
    free_dbox(img);
  }
  free_signal(av);
  free_bbox(all);
}

// Constant 2, W = 16, L = 2: every high volume is 0 inside the rings, every
// low volume constant, so each group is (count * low, ...) then zeros.
TEST(MomentInvariants, MultiLevelGroupsCoarsestFirst) {
  dbox* img = dbox_of(40, 40, 40, [](int, int, int) { return 2; });
  bbox** masks = new_favbox_ring_masks(16, 2, 8);
  struct signal* av = new_signal(24);
  unsigned char ok = 0;
  sliding_3ddwt_moments(img, 20, 20, 20, 16, 2, av, &ok, masks);
  EXPECT_EQ(ok, 1);
  const float l1 = 16.0f * 0.35355338f, l2 = 8 * l1 * 0.35355338f;
  const double low[3] = {l2, l1, 2};
  for (int g = 0; g < 3; ++g) {
    int count = 0;
    const bbox* m = masks[2 - g];
    for (int z = 0; z < m->z; ++z)
      for (int y = 0; y < m->y; ++y)
        for (int x = 0; x < m->x; ++x) count += m->data[z][y][x] != 255;
    EXPECT_NEAR(av->data[8 * g], count * low[g], 1e-5 * count * low[g]) << g;
    EXPECT_GT(av->data[8 * g + 1], 0.0f) << g;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(av->data[8 * g + i], 0.0f) << g << " " << i;
  }
  free_signal(av);

  // The threshold is 35% of the ring: 7 of 20 voxels is not above it, 8 is.
  bbox* ring20 = bbox_of(5, 5, 5, [](int x, int y, int z) { return 25 * z + 5 * y + x < 20 ? 0 : 255; });
  bbox* one[] = {ring20};
  for (int bright : {7, 8}) {
    dbox* v = dbox_of(12, 12, 12, [&](int x, int y, int z) {
      const int px = x - 4, py = y - 4, pz = z - 4;
      if (px < 0 || py < 0 || pz < 0 || px > 4 || py > 4 || pz > 4) return 0.0f;
      return 25 * pz + 5 * py + px < bright ? 1.0f : 0.0f;
    });
    struct signal* s = new_signal(8);
    sliding_3ddwt_moments(v, 6, 6, 6, 4, 0, s, &ok, one);
    EXPECT_EQ(ok, bright == 8 ? 1 : 0) << bright;
    free_signal(s);
    free_dbox(v);
  }
  free_bbox(ring20);
  free_favbox_ring_masks(masks, 2);
  free_dbox(img);
}

TEST(MomentInvariantsDeathTest, RefusedInputs) {
  dbox* v = new_dbox(5, 5, 5);
  dbox* flat = new_dbox(5, 5, 4);
  bbox* mask3 = new_bbox(3, 3, 3);
  bbox* mask6 = new_bbox(6, 5, 5);
  unsigned char ok;
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_moment_using_wtlh(v, flat, mask3);
      },
      ::testing::ExitedWithCode(1), "^the size of wt_l and wt_h is different\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_3d_moments(v, 2, 2, 2, 4, new_signal(4), &ok, mask3);
      },
      ::testing::ExitedWithCode(1), "^mask size is not the temp size\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_AV_moment(v, mask6);
      },
      ::testing::ExitedWithCode(1), "calculate_3_moments: the mask \\(6 x 5 x 5\\) is larger than the volume");
  bbox** masks = new_favbox_ring_masks(8, 1, 4);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sliding_3ddwt_moments(v, 2, 2, 2, 8, 1, new_signal(15), &ok, masks);
      },
      ::testing::ExitedWithCode(1), "sliding_3ddwt_moments: the vector holds 15 elements, 16 needed\n");
  free_favbox_ring_masks(masks, 1);
  free_bbox(mask6);
  free_bbox(mask3);
  free_dbox(flat);
  free_dbox(v);
}

}  // namespace

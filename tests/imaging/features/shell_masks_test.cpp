/*
 * Checks the cube masks that give each voxel a shell label taken from its distance to a centre,
 * with 0 for voxels beyond the outermost shell. The centred generator is compared with
 * hand-counted label tallies for sides 1 to 5, and with the rule that odd sides use every label up
 * to c + 2, where c = (n - 1) / 2. The shifted generator is compared voxel by voxel with
 * shifted_label_by_steps, which follows its definition step by step. Death tests check that side 0
 * gives an empty box and that oversized sides end the process with status 1 and a message.
 */
#include "imaging/features/shell_masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "imaging/features/internal/feature_limits.h"
#include "tests/support/capture.h"

namespace {

// Builds a histogram of labels; the std::map keeps its keys sorted, so rbegin() is the largest
// label present and map equality compares whole tallies at once.
std::map<int, int> label_counts(const bbox* m) {
  std::map<int, int> counts;
  for (int z = 0; z < m->z; ++z)
    for (int y = 0; y < m->y; ++y)
      for (int x = 0; x < m->x; ++x) ++counts[m->data[z][y][x]];
  return counts;
}

// Counts worked out by hand from the squared distances of the offsets.
TEST(ShellMasks, LabelCountsOfSmallSides) {
  struct Case {
    int n;
    std::map<int, int> counts;
  } cases[] = {
      {1, {{1, 1}}},
      {2, {{1, 8}}},
      // centre; 6 faces and 12 edges (d = 1, 1.41); 8 corners (1.73)
      {3, {{1, 1}, {2, 18}, {3, 8}}},
      // d^2 = 0.75: label 1; 2.75 and 4.75: 2; the corners (6.75, d = 2.6 > 2.5): 0
      {4, {{0, 8}, {1, 8}, {2, 48}}},
      // d^2 = 1, 2: 2; 3 .. 6: 3; 8, 9 (d = c + 1 = 3, inside): 4; 12: 0
      {5, {{0, 8}, {1, 1}, {2, 18}, {3, 62}, {4, 36}}},
  };
  for (const Case& c : cases) {
    bbox* m = generate_rotation_invariant_mask(c.n);
    EXPECT_EQ(label_counts(m), c.counts) << "side " << c.n;
    free_bbox(m);
  }
  // Side 5 has its centre at voxel (2, 2, 2), so data[z][y][x] lies at offset (x - 2, y - 2, z -
  // 2); for data[3][4][4] that offset is (2, 2, 1), giving d^2 = 9.
  bbox* m = generate_rotation_invariant_mask(5);
  EXPECT_EQ(m->data[2][2][4], 3);  // d = 2
  EXPECT_EQ(m->data[2][4][4], 4);  // d = 2.83
  EXPECT_EQ(m->data[3][4][4], 4);  // d = 3 = c + 1
  EXPECT_EQ(m->data[4][4][4], 0);  // d = 3.46
  EXPECT_EQ(m->data[2][2][2], 1);
  free_bbox(m);
}

TEST(ShellMasks, OddSidesCarryEveryLabelUpToCPlusTwo) {
  for (int n = 3; n <= 21; n += 2) {
    bbox* m = generate_rotation_invariant_mask(n);
    auto counts = label_counts(m);
    // counts[t] inserts a zero entry for a missing label, so the check fails rather than skipping
    // it; such entries are at most c + 2 and leave the rbegin check below unaffected.
    for (int t = 1; t <= (n - 1) / 2 + 2; ++t) EXPECT_GT(counts[t], 0) << "side " << n << " label " << t;
    EXPECT_EQ(counts.rbegin()->first, (n - 1) / 2 + 2);
    free_bbox(m);
  }
}

// The shifted mask from its definition: every step h = 0, 0.5, ... below
// 1 + e tried in turn, the last match kept.
int shifted_label_by_steps(int n, int x, int y, int z, int cx, int cy, int cz) {
  const float e = static_cast<float>((n - 1) / 2.0);
  const int q = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
  const float d = std::sqrt(static_cast<float>(q));
  int label = 0;
  // h takes 0, 0.5, 1, ... while below 1 + e, and a match needs |d - h| < 0.4. For n = 3 (e = 1)
  // the last h is 1.5, so a corner at d = 1.73 matches h = 1.5 and gets floor(2.0) + 1 = 3.
  for (double h = 0; h < 1 + static_cast<double>(e); h += 0.5)
    if (std::fabs(static_cast<double>(d) - h) < 0.4) label = static_cast<int>(std::floor(h + 0.5)) + 1;
  return label;
}

TEST(ShellMasks, ShiftedMaskMatchesItsStepByStepDefinition) {
  for (int n : {2, 3, 4, 5, 8, 9, 13})
    for (int sx : {-3, 0, 1, 4})
      for (int sz : {0, -1, 2}) {
        const int sy = 1 - sx;
        bbox* m = generate_rotation_invariant_mask_shift(n, sx, sy, sz);
        const float e = static_cast<float>((n - 1) / 2.0);
        // The cast truncates toward zero: for n = 4 (e = 1.5), a shift of 1 gives 2.5 and cx = 2,
        // while a shift of -3 gives -1.5 and cx = -1.
        const int cx = static_cast<int>(sx + e), cy = static_cast<int>(sy + e), cz = static_cast<int>(sz + e);
        for (int z = 0; z < n; ++z)
          for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
              ASSERT_EQ(m->data[z][y][x], shifted_label_by_steps(n, x, y, z, cx, cy, cz))
                  << "n " << n << " shift " << sx << "," << sy << "," << sz << " at " << x << "," << y << "," << z;
        free_bbox(m);
      }
}

TEST(ShellMasks, ShiftedMaskEdgeCases) {
  bbox* m = generate_rotation_invariant_mask_shift(3, 0, 0, 0);
  EXPECT_EQ(m->data[1][1][1], 1);
  EXPECT_EQ(m->data[1][1][2], 2);  // d = 1
  EXPECT_EQ(m->data[1][2][2], 3);  // d = 1.41, h = 1.5
  EXPECT_EQ(m->data[2][2][2], 3);  // d = 1.73: h = 2.0 is not below 1 + e
  free_bbox(m);
  m = generate_rotation_invariant_mask_shift(4, 0, 0, 0);  // centre (1, 1, 1)
  EXPECT_EQ(m->data[1][1][1], 1);
  EXPECT_EQ(m->data[0][0][0], 3);  // d = 1.73 matches h = 2.0
  EXPECT_EQ(m->data[3][3][3], 0);  // d = 3.46, the largest h is 2.0
  EXPECT_EQ(m->data[1][1][3], 3);  // d = 2
  free_bbox(m);
  m = generate_rotation_invariant_mask_shift(1, 7, 7, 7);
  EXPECT_EQ(m->data[0][0][0], 1);
  free_bbox(m);
  // A centre far outside the cube labels nothing.
  m = generate_rotation_invariant_mask_shift(3, 2000000000, 0, 0);
  EXPECT_EQ(label_counts(m), (std::map<int, int>{{0, 27}}));
  free_bbox(m);
}

TEST(ShellMasks, SidesWhoseLabelsDoNotFitAByteAreRefused) {
  bbox* m = generate_rotation_invariant_mask(0);
  EXPECT_EQ(m->x, 0);
  free_bbox(m);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_rotation_invariant_mask(kLargestShellMaskSide + 1);
      },
      ::testing::ExitedWithCode(1), "generate_rotation_invariant_mask: a mask of side 509 has shell labels beyond 255\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_rotation_invariant_mask_shift(600, 0, 0, 0);
      },
      ::testing::ExitedWithCode(1), "generate_rotation_invariant_mask_shift: a mask of side 600");
}

}  // namespace

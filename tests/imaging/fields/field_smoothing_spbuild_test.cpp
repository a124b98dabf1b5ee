// The in-place field smoother as the shrinkplan build carries it: the
// 3 x 3 x 3 cube instead of 5 x 5 x 5.
#include <gtest/gtest.h>

#include "imaging/fields/field_smoothing.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using namespace smoothing_reference;

TEST(ShrinkplanSmoothDeformationField, SameBitsAsThePlainLoopsOverTheSmallCube) {
  const int grids[][3] = {{11, 8, 6}, {3, 3, 3}, {2, 5, 1}};
  unsigned seed = 21;
  for (const auto& g : grids)
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
      deformationfield* u = random_field(g[0], g[1], g[2], 3.0f, seed++);
      deformationfield* expected = copy_of(u);
      smooth_in_place(expected, alpha, 3, nullptr);
      EXPECT_EQ(capture_stdout([&] { Smooth_DeformationField(u, alpha); }), "smoothing ...\nbegin smoothing ...\n");
      EXPECT_TRUE(same_bits(u, expected)) << g[0] << "x" << g[1] << "x" << g[2] << " alpha " << alpha;
      free_deformationfield(u);
      free_deformationfield(expected);
    }
}

TEST(ShrinkplanSmoothDeformationField, CentreImpulseReachesOnlyTheNearNeighbours) {
  deformationfield* u = new_deformationfield(7, 7, 7);
  u->data[3][3][3] = {26.0f, 0.0f, 0.0f};
  capture_stdout([&] { Smooth_DeformationField(u, 0.5f); });
  EXPECT_EQ(u->data[2][2][2].x, 0.5f);  // the first voxel that sees the centre: 26 / 26 * 0.5
  EXPECT_EQ(u->data[1][1][1].x, 0.0f);  // two voxels away: out of reach
  free_deformationfield(u);
}

// The filters as the shrinkplan build carries them.
#include "imaging/features/filters.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/features/box_smoothers.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/capture.h"

namespace {

// The sub-sampler names the sample position of every output slice.
TEST(FiltersShrinkplanBuild, SubsamplingPrintsSamplePositions) {
  // A 9 by 8 by 9 ramp; each power samples output slice i at z = f*i + 1 with f = 2^power, so
  // power 1 prints 1, 3, 5, 7 and power 2 prints 1, 5, while power 0 prints 1 to 8 and leaves
  // slice 0 unnamed.
  dbox* v = dbox_of(9, 8, 9, [](int x, int y, int z) { return x + y + z; });
  const std::string expected[3] = {"z = 1\nz = 2\nz = 3\nz = 4\nz = 5\nz = 6\nz = 7\nz = 8\n",
                                   "z = 1\nz = 3\nz = 5\nz = 7\n", "z = 1\nz = 5\n"};
  for (int power = 0; power < 3; ++power) {
    dbox* out = nullptr;
    EXPECT_EQ(capture_stdout([&] { out = subsampling_dbox(v, power, 1.0f); }), expected[power]);
    free_dbox(out);
  }
  // The picking path of sigma 0 prints nothing.
  dbox* out = nullptr;
  // With sigma 0 the voxel at output index i is taken from input index f*i, with no offset of one,
  // so output (3, 2, 1) at power 1 reads input (6, 4, 2).
  EXPECT_EQ(capture_stdout([&] { out = subsampling_dbox(v, 1, 0.0f); }), "");
  EXPECT_EQ(out->data[1][2][3], v->data[2][4][6]);
  free_dbox(out);
  free_dbox(v);
}

TEST(FiltersShrinkplanBuild, SmoothingAndBoxSmoothersAsInTheLibrary) {
  dbox* v = dbox_of(5, 5, 5, [](int, int, int) { return 2; });
  dbox* out = nullptr;
  // A sigma below 0.4 returns an unsmoothed copy of the source and says so.
  EXPECT_EQ(capture_stdout([&] { out = filtering_dbox(v, 0.3f); }), "sigma is small (<.4), I am using zero\n");
  EXPECT_TRUE(same_bits(out, v));
  // On the constant 2 the centre stays 2, while a voxel on the z = 0 face comes out 0.
  smooth_dbox(out);
  EXPECT_NEAR(out->data[2][2][2], 2.0f, 1e-6f);
  EXPECT_EQ(out->data[0][2][2], 0.0f);
  free_dbox(out);
  free_dbox(v);
}

}  // namespace

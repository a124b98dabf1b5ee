#include "imaging/features/vectorbox.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"

namespace {

TEST(Vectorbox, NewIsZeroAndEveryVectorItsOwnRun) {
  vectorbox* vb = new_vectorbox(3, 2, 2, 4);
  EXPECT_EQ(vb->X, 3);
  EXPECT_EQ(vb->Y, 2);
  EXPECT_EQ(vb->Z, 2);
  EXPECT_EQ(vb->D, 4);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(vb->map1[z][y][x], 0);
        EXPECT_EQ(vb->map2[z][y][x], 0);
        for (int l = 0; l < 4; ++l) {
          EXPECT_EQ(vb->vec[z][y][x][l], 0.0f);
          vb->vec[z][y][x][l] = static_cast<float>(100 * z + 10 * y + x) + 0.1f * l;
        }
      }
  // every write landed in its own voxel's run
  EXPECT_EQ(vb->vec[1][1][2][3], 112.3f);
  EXPECT_EQ(vb->vec[0][1][0][0], 10.0f);
  free_vectorbox(vb);
}

TEST(Vectorbox, EmptyShapesAreValid) {
  free_vectorbox(new_vectorbox(0, 0, 0, 0));
  free_vectorbox(new_vectorbox(2, 2, 2, 0));
  free_vectorbox(nullptr);
}

TEST(VectorboxDeath, NegativeSizesAreRefused) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_vectorbox(2, 2, 2, -1);
      },
      ::testing::ExitedWithCode(1), "invalid dimensions");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_vectorbox(2, -2, 2, 1);
      },
      ::testing::ExitedWithCode(1), "invalid dimensions");
}

}  // namespace

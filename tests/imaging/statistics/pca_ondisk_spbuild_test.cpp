/*
 * These tests check how KIVPCA_ondisk picks a free set number. The number is a random draw floored
 * in double precision, so srand(114) yields PCA8359, and the draws run only from 1 to 10000. When
 * a .Phi file exists for each of PCA1 to PCA10000, the run exits with code 1 and says that every
 * number is taken.
 */
#include "imaging/statistics/pca_ondisk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/imaging/statistics/scratch_directory.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

using ShrinkplanBuildPcaFileSet = InScratchDirectory;

TEST_F(ShrinkplanBuildPcaFileSet, SetNumberIsFlooredInDoublePrecision) {
  // After srand(114) the first draw is 8359.99972...: 8360 once rounded to
  // float, 8359 here.
  write_file("s_0.data", floats_to_bytes({1, 2}));
  write_file("s_1.data", floats_to_bytes({3, 5}));
  std::srand(114);
  char name[16] = {};
  KIVPCA_ondisk("s", 2, 2, 1.0f, name);
  EXPECT_EQ(std::string(name), "PCA8359");
}

TEST_F(ShrinkplanBuildPcaFileSet, EveryNumberTakenEndsTheRun) {
  // Floored in double, a draw gives 1 to 10000 only.
  write_file("s_0.data", floats_to_bytes({1, 2}));
  write_file("s_1.data", floats_to_bytes({3, 5}));
  // Empty files are enough, since only their names mark a number as taken.
  for (int n = 1; n <= 10000; ++n) write_file("PCA" + std::to_string(n) + ".Phi", "");
  char name[16] = {};
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk("s", 2, 2, 1.0f, name);
      },
      testing::ExitedWithCode(1), "^no free set number: PCA1 to PCA10000 are all taken\n$");
}

}  // namespace

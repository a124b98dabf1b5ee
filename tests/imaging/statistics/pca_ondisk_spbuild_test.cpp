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

}  // namespace

// Allocation failures anywhere in the library end with the out-of-memory
// message and status 1, and leave no partial output: each case runs in a
// fresh process whose address space may grow by a little less than the
// routine needs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/features/favbox.h"
#include "imaging/fields/transformation.h"
#include "imaging/matching/similarity.h"
#include "imaging/numerics/matrixVESK.h"
#include "tests/support/capture.h"
#include "tests/support/memory_limit.h"

#if MEMORY_LIMIT_USABLE

// normalize_favbox_moment keeps two vectors of D floats in standard
// containers and does nothing of its own about their allocation.
TEST(OutOfMemoryDeathTest, AContainerInARoutineWithoutHandlingOfItsOwn) {
  favbox* fb = new_favbox(1, 1, 1, 1 << 24);
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      32 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        normalize_favbox_moment(fb);
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: operator new$");
  free_favbox(fb);
}

// write_matrix holds one row as floats while its file is open: the failed
// run leaves neither the file nor its temporary behind.
TEST(OutOfMemoryDeathTest, AWriterThatRunsOutLeavesNoFile) {
  const ScratchDirForFreshProcesses dir;
  const std::string path = dir.path() + "/m.mat";
  Matrix* m;
  CreateMatrix(&m, 1, 1 << 22);
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      8 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_matrix(m, path.c_str());
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: operator new$");
  EXPECT_TRUE(list_dir(dir.path()).empty());
  FreeMatrix(m);
}

#endif

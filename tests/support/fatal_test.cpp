/*
 * Death tests that check that fatal_exit prints its formatted message exactly, exits with the
 * given status, and flushes pending output first.
 */
#include "support/fatal.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"

TEST(FatalExitDeathTest, PrintsMessageExactlyAndExitsWithStatus) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        fatal_exit(1, stdout, "file open failed: %s\n", "a.img");
      },
      testing::ExitedWithCode(1), "^file open failed: a\\.img\n$");
  EXPECT_EXIT(fatal_exit(3, stderr, "no newline"), testing::ExitedWithCode(3), "^no newline$");
}

TEST(FatalExitDeathTest, FlushesBufferedOutputBeforeExit) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        std::printf("pending ");
        fatal_exit_quiet(1);
      },
      testing::ExitedWithCode(1), "^pending $");
}

// The handlers are in force before a calling program's own start-up code
// runs: its initializers of default priority find them, a new-handler that
// they set stays in force, and an allocation that fails there ends with the
// message.  The programs are run as child processes, since start-up happens
// once per process.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"

TEST(CallersStartUp, FindsTheHandlersAndKeepsItsOwnNewHandler) {
  const ProcessResult report = run_process({START_UP_HANDLER_PROGRAM, "report"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out,
            "new-handler at start-up: set\n"
            "new-handler in main: the caller's own\n");

  // What start-up found are the toolkit's handlers.
  const ProcessResult found = run_process({START_UP_HANDLER_PROGRAM, "found"});
  EXPECT_EQ(found.status, 1);
  EXPECT_EQ(found.out, "Error : Could not allocate memory: operator new");
  const ProcessResult terminate = run_process({START_UP_HANDLER_PROGRAM, "terminate"});
  EXPECT_EQ(terminate.status, 1);
  EXPECT_EQ(terminate.out, "Error : unexpected failure\n");
}

#if MEMORY_LIMIT_USABLE
TEST(CallersStartUp, AnAllocationThatFailsRunsTheHandlerInForce) {
  // The caller's own handler, set at start-up, runs when memory runs out in main.
  const ProcessResult own = run_process_with_memory_limit({START_UP_HANDLER_PROGRAM, "allocate"}, 1LL << 30);
  EXPECT_EQ(own.status, 7);
  EXPECT_EQ(own.err, "the caller's own new-handler\n");
  EXPECT_EQ(own.out, "");

  // The toolkit's handler, when memory runs out in the caller's start-up code.
  const ProcessResult at_start_up = run_process_with_memory_limit({START_UP_ALLOCATION_PROGRAM}, 64LL << 20);
  EXPECT_EQ(at_start_up.status, 1) << at_start_up.err;
  EXPECT_EQ(at_start_up.out, "Error : Could not allocate memory: operator new");
  EXPECT_EQ(at_start_up.err, "");

  // The same program ends normally where the memory is there.
  const ProcessResult plenty = run_process_with_memory_limit({START_UP_ALLOCATION_PROGRAM}, 1LL << 30);
  EXPECT_EQ(plenty.status, 0) << plenty.err;
}
#endif

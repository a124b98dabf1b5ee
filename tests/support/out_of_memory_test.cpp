/*
 * Checks how the process ends when memory runs out or an exception escapes: it exits with status 1
 * and "Error : Could not allocate memory: " plus the name in force, "operator new" when none is.
 * The limited-memory cases run only where MEMORY_LIMIT_USABLE holds. The message goes to standard
 * output unless set_out_of_memory_stream picks another stream, so most cases send standard output
 * to standard error, where death tests match.
 */
#include "support/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/memory_limit.h"

namespace {

// A container far larger than the limit set in the death test's process.
void grow_a_container() {
  std::vector<std::uint8_t> v;
  // 1 << 32 bytes is 4 GiB, sixteen times the 256 MiB (256 << 20) of growth each test allows.
  v.resize(std::size_t{1} << 32);
  std::printf("not reached %d\n", v[0]);
}

}  // namespace

#if MEMORY_LIMIT_USABLE
TEST(OutOfMemoryDeathTest, AFailedContainerEndsWithTheMessageAndStatusOne) {
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      256 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        grow_a_container();
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: operator new$");
}

// inner_routine's name goes out of force when its scope closes, so outer_routine is the one
// reported.
TEST(OutOfMemoryDeathTest, TheInnermostNameInForceIsReported) {
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      256 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        OutOfMemoryName outer("outer_routine");
        {
          OutOfMemoryName inner("inner_routine");
        }
        grow_a_container();
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: outer_routine$");
}

TEST(OutOfMemoryDeathTest, AProgramMaySendTheMessageToStandardError) {
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      256 << 20,
      {
        set_out_of_memory_stream(stderr);
        std::fclose(stdout);  // nothing may go there
        grow_a_container();
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: operator new$");
}
#endif

TEST(OutOfMemoryDeathTest, ExceptionsThatEscapeEndWithAMessage) {
  struct Case {
    void (*thrower)();
    const char* pattern;
  };
  const Case cases[] = {
      {[] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); },
       "^Error : Could not allocate memory: operator new$"},
      {[] { throw std::bad_alloc(); }, "^Error : Could not allocate memory: operator new$"},
      {[] { throw std::runtime_error("broken"); }, "^Error : unexpected failure: broken\n$"},
      {[] { throw 7; }, "^Error : unexpected failure\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          [&]() noexcept { c.thrower(); }();
        },
        testing::ExitedWithCode(1), c.pattern);
  }
}

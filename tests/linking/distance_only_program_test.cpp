// A calling program linked the way a user links the toolkit: the imaging and
// support archives on the command line, no whole-archive flag, and from the
// library nothing but distance_3d, a routine that never allocates or fails.
// The process-wide handlers must be in force all the same, for the caller's
// own allocations and exceptions too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "imaging/volumes/weights.h"
#include "tests/support/capture.h"
#include "tests/support/memory_limit.h"

namespace {

// The one library call of this program.
float five() { return distance_3d(point{0, 0, 0}, point{3, 4, 0}); }

}  // namespace

#if MEMORY_LIMIT_USABLE
// Whatever of the caller's own code runs out of memory ends with the message.
TEST(DistanceOnlyProgramDeathTest, TheCallersAllocationsEndWithTheMessage) {
  ASSERT_EQ(five(), 5.0f);
  std::vector<int> unsorted(std::size_t{1} << 24);  // 64 MiB, made before the limit
  for (std::size_t i = 0; i < unsorted.size(); ++i) unsorted[i] = static_cast<int>((i * 2654435761u) >> 8);
  struct Case {
    const char* what;
    void (*run)(std::vector<int>&);
  };
  const Case cases[] = {
      {"a std::vector that grows",
       [](std::vector<int>&) {
         std::vector<std::uint8_t> v;
         v.resize(std::size_t{1} << 32);
         std::printf("not reached %d\n", v[0]);
       }},
      {"new (std::nothrow), which ends as plain new does",
       [](std::vector<int>&) {
         char* p = new (std::nothrow) char[std::size_t{1} << 32];
         std::printf("not reached %d\n", p == nullptr);
       }},
      {"std::stable_sort, whose buffer would otherwise fall back to an in-place sort",
       [](std::vector<int>& v) {
         std::stable_sort(v.begin(), v.end());
         std::printf("not reached %d\n", v[0]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT_WITH_MEMORY_LIMIT(
        16 << 20,
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.run(unsorted);
        },
        testing::ExitedWithCode(1), "^Error : Could not allocate memory: operator new$");
  }
}

// A new-handler of the caller's own replaces the toolkit's: the caller's
// handler runs, and with none the caller's allocation throws
// std::bad_alloc, which the caller may catch.
namespace {
void callers_own_new_handler() {
  std::fputs("the caller's own new-handler", stderr);
  std::exit(3);
}
}  // namespace

TEST(DistanceOnlyProgramDeathTest, TheCallersOwnNewHandlerReplacesTheToolkits) {
  ASSERT_EQ(five(), 5.0f);
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      16 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        std::set_new_handler(callers_own_new_handler);
        std::vector<std::uint8_t> v(std::size_t{1} << 32);
        std::printf("not reached %d\n", v[0]);
      },
      testing::ExitedWithCode(3), "^the caller's own new-handler$");
  EXPECT_EXIT_WITH_MEMORY_LIMIT(
      16 << 20,
      {
        REDIRECT_STDOUT_TO_STDERR();
        std::set_new_handler(nullptr);
        try {
          std::vector<std::uint8_t> v(std::size_t{1} << 32);
          std::printf("not reached %d\n", v[0]);
        } catch (const std::bad_alloc&) {
          std::fprintf(stderr, "caught");
          std::exit(4);
        }
      },
      testing::ExitedWithCode(4), "^caught$");
}
#endif

// The caller's own uncaught exception ends with a message and status 1, not
// with an abort.
TEST(DistanceOnlyProgramDeathTest, TheCallersUncaughtExceptionEndsWithStatusOne) {
  ASSERT_EQ(five(), 5.0f);
  void (*thrower)() = [] { throw std::runtime_error("broken"); };
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        [&]() noexcept { thrower(); }();
      },
      testing::ExitedWithCode(1), "^Error : unexpected failure: broken\n$");
}

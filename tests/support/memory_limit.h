#ifndef TESTS_SUPPORT_MEMORY_LIMIT_H
#define TESTS_SUPPORT_MEMORY_LIMIT_H

// Address-space limits, so that an allocation larger than a test allows fails
// at once instead of filling the machine's memory.  Not usable under
// AddressSanitizer, whose shadow memory needs more address space
// (MEMORY_LIMIT_USABLE in capture.h says so).

#include <sys/resource.h>

#include <cstdio>

#include "tests/support/fresh_process.h"

// The bytes of address space the process holds (0 when it cannot be read).
inline long long address_space_in_use() {
  long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * 4096;
}

// Limits the address space of the calling process to what it already holds
// plus `bytes`.  Memory that the process has freed but still holds is not
// counted and stays usable, so the limit means what it says only in a process
// that has run nothing else: a freshly started one.
inline void limit_address_space_growth(long long bytes) {
  const rlim_t limit = static_cast<rlim_t>(address_space_in_use() + bytes);
  const struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

// The way a test runs a statement with little memory: a death test whose
// statement runs in a fresh copy of the test binary (DeathTestsInFreshProcess)
// after limit_address_space_growth(growth), so that what earlier tests left
// in the heap cannot serve its allocations.  Takes a message with << like
// EXPECT_EXIT.  What the test's body holds before it counts as held.
#define EXPECT_EXIT_WITH_MEMORY_LIMIT(growth, statement, predicate, pattern)   \
  switch (const DeathTestsInFreshProcess death_tests_in_fresh_process_{}; 0) \
  case 0:                                                                      \
  default:                                                                     \
    EXPECT_EXIT(                                                               \
        {                                                                      \
          limit_address_space_growth(growth);                                  \
          statement;                                                           \
        },                                                                     \
        predicate, pattern)

#endif

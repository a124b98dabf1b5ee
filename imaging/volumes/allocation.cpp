/*
 * Allocation and dimension checks that end the process with status 1 instead of returning a
 * failure.
 */
#include "imaging/volumes/internal/allocation.h"

#include <cstdio>
#include <cstdlib>

#include "support/checked.h"
#include "support/fatal.h"

void no_mem_exit(const char* name) { fatal_exit(1, stdout, "Error : Could not allocate memory: %s", name); }

void* checked_calloc(std::int64_t count, std::int64_t size, const char* name) {
  std::int64_t bytes = 0;
  // A negative count or size, or a byte total beyond the int64 range, is refused before calloc is
  // tried.
  if (count < 0 || size < 0 || !checked_mul(count, size, &bytes)) no_mem_exit(name);
  // A zero-size request is not a failure: hand out a valid one-byte block.
  void* p = std::calloc(count == 0 ? 1 : static_cast<std::size_t>(count),
                        size == 0 ? 1 : static_cast<std::size_t>(size));
  if (p == nullptr) no_mem_exit(name);
  return p;
}

// Only negative dimensions are refused; zero is allowed.
void check_dimensions(const char* name, std::int64_t x, std::int64_t y, std::int64_t z) {
  if (x < 0 || y < 0 || z < 0) {
    fatal_exit(1, stdout, "%s: invalid dimensions %lld x %lld x %lld\n", name,
               static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(z));
  }
}

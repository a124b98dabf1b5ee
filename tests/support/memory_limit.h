#ifndef TESTS_SUPPORT_MEMORY_LIMIT_H
#define TESTS_SUPPORT_MEMORY_LIMIT_H

// Inside a death-test statement (a child process): limits the address space
// to what the process already uses plus `bytes`, so that an allocation larger
// than that fails at once instead of filling the machine's memory.  Not
// usable under AddressSanitizer (see MEMORY_LIMIT_USABLE in capture.h).

#include <sys/resource.h>

#include <cstdio>

// The bytes of address space the process holds (0 when it cannot be read).
inline long long address_space_in_use() {
  long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * 4096;
}

inline void limit_address_space_growth(long long bytes) {
  const rlim_t limit = static_cast<rlim_t>(address_space_in_use() + bytes);
  const struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

#endif

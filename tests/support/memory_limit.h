#ifndef TESTS_SUPPORT_MEMORY_LIMIT_H
#define TESTS_SUPPORT_MEMORY_LIMIT_H

// Inside a death-test statement (a child process): limits the address space
// to what the process already uses plus `bytes`, so that an allocation larger
// than that fails at once instead of filling the machine's memory.  Not
// usable under AddressSanitizer (see MEMORY_LIMIT_USABLE in capture.h).

#include <sys/resource.h>

#include <cstdio>

inline void limit_address_space_growth(long long bytes) {
  long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = static_cast<rlim_t>(pages * 4096 + bytes);
  const struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

#endif

#ifndef TESTS_SUPPORT_REFUSED_CALLS_H
#define TESTS_SUPPORT_REFUSED_CALLS_H

// Refusals seen from a caller that outlives them: the fatal hook turns the
// exit into an exception, so a test can look at what the refused call left
// behind (open files above all).

#include <filesystem>
#include <functional>
#include <string>

#include "support/fatal.h"
#include "tests/support/capture.h"

// The number of descriptors the process holds open.
inline int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

[[noreturn]] inline void throw_refusal_status(int status) { throw status; }

// Runs call with the hook installed and its standard output captured into
// *out (when given); returns the status of its refusal, 0 if it returned.
inline int refusal_status(const std::function<void()>& call, std::string* out = nullptr) {
  int status = 0;
  set_fatal_hook(throw_refusal_status);
  const std::string printed = capture_stdout([&] {
    try {
      call();
    } catch (int s) {
      status = s;
    }
  });
  set_fatal_hook(nullptr);
  if (out != nullptr) *out = printed;
  return status;
}

#endif

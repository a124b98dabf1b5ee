/*
 * Ends the process on failure: optional message, pending outputs removed, streams flushed,
 * installed hook run, then std::exit.
 */
#include "support/fatal.h"

#include <cstdarg>
#include <cstdlib>

#include "support/output_file.h"

namespace {
FatalHook fatal_hook = nullptr;
}

void set_fatal_hook(FatalHook hook) { fatal_hook = hook; }

void fatal_exit(int status, std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  fatal_exit_quiet(status);
}

void fatal_exit_quiet(int status) {
  // First, so no partial file survives a hook that leaves by throwing.
  discard_pending_outputs();
  std::fflush(stdout);
  std::fflush(stderr);
  if (fatal_hook != nullptr) fatal_hook(status);
  std::exit(status);
}

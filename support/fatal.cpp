#include "support/fatal.h"

#include <cstdarg>
#include <cstdlib>

void fatal_exit(int status, std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  fatal_exit_quiet(status);
}

void fatal_exit_quiet(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

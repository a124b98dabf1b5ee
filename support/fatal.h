#ifndef SUPPORT_FATAL_H
#define SUPPORT_FATAL_H

// The one way a program of the toolkit ends on failure.
//
// The message is written exactly as given (printf format) to the chosen
// stream, both standard streams are flushed, and the process exits with
// `status`.  Library failures use status 1; programs keep the other
// non-zero statuses they document.

#include <cstdio>

[[noreturn]] void fatal_exit(int status, std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Flushes both standard streams and exits with `status` (no message).
[[noreturn]] void fatal_exit_quiet(int status);

// Both of the above first remove every output file still pending (see
// support/output_file.h), so that a failed run leaves no partial file and
// replaces no existing one.
//
// A harness that must outlive a refused input (a fuzz target) installs a hook
// that is called, with the status, just before the process would exit; the
// hook leaves by throwing or by a long jump.  If it returns, the exit goes on.
using FatalHook = void (*)(int status);
void set_fatal_hook(FatalHook hook);

#endif

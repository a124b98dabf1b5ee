#ifndef SUPPORT_OUT_OF_MEMORY_H
#define SUPPORT_OUT_OF_MEMORY_H

// What happens when memory runs out, for every program of the toolkit and
// every library routine, including code that only uses standard containers.
//
// Every object file of the toolkit's libraries installs, during start-up, a
// process-wide new-handler and terminate handler (each carries the object of
// support/out_of_memory_installer.h), so a program that links any routine of
// the toolkit has them:
//
//  - an `operator new` that cannot allocate (so any std::vector, std::string
//    or other container that cannot grow) ends the process with
//    "Error : Could not allocate memory: %s" (no newline) and status 1,
//    through fatal_exit, so pending output files are removed;
//  - an exception that escapes to std::terminate ends the same way when it is
//    an allocation failure (std::bad_alloc and its kin, or std::length_error
//    from a container asked for more than it can ever hold), and otherwise
//    with "Error : unexpected failure: <what>\n", status 1.
//
// The name printed is the innermost OutOfMemoryName in force, or
// "operator new" when there is none.
//
// Both are process-wide, so they hold for the calling program's own code:
// `new (std::nothrow)` ends with the message as plain new does, never
// returning null, and the standard algorithms that make do with less memory
// when their buffer cannot be had (std::stable_sort, std::stable_partition,
// std::inplace_merge) end with the message instead; the caller's own
// uncaught exception ends with a message and status 1, not with an abort.
// The handlers are installed before any static initializer of default
// priority runs, the calling program's own included.  A caller that sets
// its own new-handler (std::set_new_handler, in main or in its own start-up
// code) replaces this one for the library's standard containers too, which
// then lose the message: with no handler they throw std::bad_alloc, which
// reaches the caller unless the routine names its allocation.  The
// library's checked C allocations (the array allocators and the like) end
// with the message whatever the handler.

#include <cstdio>

// Names the routine that an allocation failure inside its lifetime is
// reported for (scopes nest; the innermost wins).
class OutOfMemoryName {
 public:
  explicit OutOfMemoryName(const char* name);
  ~OutOfMemoryName();
  OutOfMemoryName(const OutOfMemoryName&) = delete;
  OutOfMemoryName& operator=(const OutOfMemoryName&) = delete;

 private:
  const char* previous_;
};

// The stream the message goes to: standard output unless a program that
// reports its failures on standard error (cubefit) says otherwise.
void set_out_of_memory_stream(std::FILE* stream);

// Ends the process as an allocation failure of `name` (nullptr: the name in
// force) does: the message on the chosen stream, status 1.
[[noreturn]] void out_of_memory_exit(const char* name);

// Installs both handlers the first time it is called; later calls leave the
// handlers in force as they are.  Every object file of the toolkit's
// libraries calls it during start-up (support/out_of_memory_installer.h).
void install_out_of_memory_handlers();

#endif

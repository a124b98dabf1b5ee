#ifndef SUPPORT_OUT_OF_MEMORY_H
#define SUPPORT_OUT_OF_MEMORY_H

// What happens when memory runs out, for every program of the toolkit and
// every library routine, including code that only uses standard containers.
//
// Linking the toolkit's fatal exit installs, before main runs, a process-wide
// new-handler and terminate handler:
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
// Both are process-wide: a program that links the library gets them for its
// own allocations too.  The name printed is the innermost OutOfMemoryName in
// force, or "operator new" when there is none.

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

// Installs both handlers; the fatal exit's unit does it during start-up.
void install_out_of_memory_handlers();

#endif

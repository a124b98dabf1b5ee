/*
 * Routes allocation failures and exceptions that reach std::terminate to fatal_exit with status 1.
 * Both handlers end in out_of_memory_exit, which names the explicit argument, else the innermost
 * OutOfMemoryName scope, else "operator new".
 */
#include "support/out_of_memory.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "support/fatal.h"

namespace {

constexpr const char* kMessage = "Error : Could not allocate memory: %s";

const char* current_name = nullptr;
std::FILE* message_stream = nullptr;  // nullptr: standard output
// True while out_of_memory_exit is ending, so a second failure prints and calls _Exit without
// allocating.
bool ending = false;

std::FILE* stream() { return message_stream != nullptr ? message_stream : stdout; }

void on_failed_new() { out_of_memory_exit(nullptr); }

[[noreturn]] void on_terminate() {
  // Rethrown only to sort by type; an exception not derived from std::exception, or none at all,
  // gets the bare message.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      out_of_memory_exit(nullptr);
    } catch (const std::length_error&) {
      out_of_memory_exit(nullptr);
    } catch (const std::exception& x) {
      fatal_exit(1, stream(), "Error : unexpected failure: %s\n", x.what());
    } catch (...) {
    }
  }
  fatal_exit(1, stream(), "Error : unexpected failure\n");
}

}  // namespace

OutOfMemoryName::OutOfMemoryName(const char* name) : previous_(current_name) { current_name = name; }
OutOfMemoryName::~OutOfMemoryName() { current_name = previous_; }

void set_out_of_memory_stream(std::FILE* s) { message_stream = s; }

void out_of_memory_exit(const char* name) {
  const char* shown = name != nullptr ? name : current_name != nullptr ? current_name : "operator new";
  if (ending) {
    // The way out itself ran out of memory: say so without allocating.
    std::fprintf(stream(), kMessage, shown);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  ending = true;
  // Clears the flag when the hook throws, so a later failure is reported normally.
  struct Reset {
    ~Reset() { ending = false; }  // a fatal hook may leave by throwing
  } reset;
  fatal_exit(1, stream(), kMessage, shown);
}

void install_out_of_memory_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::set_new_handler(on_failed_new);
  std::set_terminate(on_terminate);
}

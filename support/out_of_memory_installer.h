#ifndef SUPPORT_OUT_OF_MEMORY_INSTALLER_H
#define SUPPORT_OUT_OF_MEMORY_INSTALLER_H

// The start-up installation of the out-of-memory and terminate handlers of
// support/out_of_memory.h, carried by every object file of the toolkit's
// libraries.  The build includes this header first in every source of the
// imaging and support archives (a forced include, see
// support/CMakeLists.txt), so a program that links any one routine of the
// toolkit links an object whose initializer installs the handlers, and with
// it the handlers themselves: the linker cannot leave them out.
//
// The object below has internal linkage: each object file holds its own, and
// the first of them to be initialized installs the handlers; the others find
// them installed and leave them (install_out_of_memory_handlers installs
// once).  Its initialization priority is 101, the first one open to
// programs, so it runs before every initializer of default priority in the
// whole program: those of the library's own objects, and those of the
// calling program's code, whichever order the linker gives the object
// files.  A caller's own initializer therefore finds the handlers in force,
// and a new-handler or terminate handler it sets there stays in force.

#include "support/out_of_memory.h"

namespace {

struct OutOfMemoryHandlersAtStartUp {
  OutOfMemoryHandlersAtStartUp() { install_out_of_memory_handlers(); }
};

[[maybe_unused]] __attribute__((init_priority(101))) const OutOfMemoryHandlersAtStartUp
    out_of_memory_handlers_at_start_up;

}  // namespace

#endif

#ifndef SUPPORT_OUT_OF_MEMORY_INSTALLER_H
#define SUPPORT_OUT_OF_MEMORY_INSTALLER_H

// The start-up installation of the out-of-memory and terminate handlers of
// support/out_of_memory.h, carried by every object file of the toolkit's
// libraries.  The build includes this header first in every source of the
// imaging and support archives (a forced include, see imaging/CMakeLists.txt
// and support/CMakeLists.txt), so a program that links any one routine of
// the toolkit links an object whose initializer installs the handlers, and
// with it the handlers themselves: the linker cannot leave them out.
//
// The object below has internal linkage: each object file holds its own, and
// the first of them to be initialized installs the handlers; the others find
// them installed and leave them (install_out_of_memory_handlers installs
// once).  Within one object file it is initialized before the other objects
// that the file defines.

#include "support/out_of_memory.h"

namespace {

struct OutOfMemoryHandlersAtStartUp {
  OutOfMemoryHandlersAtStartUp() { install_out_of_memory_handlers(); }
};

[[maybe_unused]] const OutOfMemoryHandlersAtStartUp out_of_memory_handlers_at_start_up;

}  // namespace

#endif

// A calling program whose own start-up code, an initializer of default
// priority, looks at the new-handler and the terminate handler in force and
// then sets a new-handler of its own.  It links the imaging and support
// archives the way a user does and calls distance_3d, nothing else.
//
//   start_up_handler_program report     what start-up found and what is in force in main
//   start_up_handler_program found      calls the new-handler that start-up found
//   start_up_handler_program terminate  calls the terminate handler that start-up found
//   start_up_handler_program allocate   asks for more memory than an address-space limit allows

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "imaging/volumes/weights.h"

namespace {

std::new_handler new_handler_at_start_up = nullptr;
std::terminate_handler terminate_handler_at_start_up = nullptr;

void callers_own_new_handler() {
  std::fputs("the caller's own new-handler\n", stderr);
  std::exit(7);
}

struct CallersStartUp {
  CallersStartUp() {
    new_handler_at_start_up = std::get_new_handler();
    terminate_handler_at_start_up = std::get_terminate();
    std::set_new_handler(callers_own_new_handler);
  }
};

const CallersStartUp callers_start_up;

}  // namespace

int main(int argc, char** argv) {
  if (distance_3d(point{0, 0, 0}, point{3, 4, 0}) != 5.0f) return 2;
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "report") == 0) {
    std::printf("new-handler at start-up: %s\n", new_handler_at_start_up != nullptr ? "set" : "none");
    std::printf("new-handler in main: %s\n",
                std::get_new_handler() == callers_own_new_handler ? "the caller's own" : "another");
    return 0;
  }
  if (std::strcmp(mode, "found") == 0 && new_handler_at_start_up != nullptr) {
    new_handler_at_start_up();
    return 3;
  }
  if (std::strcmp(mode, "terminate") == 0 && terminate_handler_at_start_up != nullptr) {
    terminate_handler_at_start_up();
    return 3;
  }
  if (std::strcmp(mode, "allocate") == 0) {
    std::vector<char> v(std::size_t{1} << 33);
    std::printf("not reached %d\n", v[0]);
    return 4;
  }
  return 5;
}

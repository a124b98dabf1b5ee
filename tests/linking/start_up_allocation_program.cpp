// A calling program whose own start-up code, an initializer of default
// priority, asks for 256 MiB: more than an address-space limit of 64 MiB
// allows.  It links the imaging and support archives the way a user
// does and calls distance_3d, nothing else.

#include <cstdio>
#include <vector>

#include "imaging/volumes/weights.h"

namespace {

struct CallersStartUp {
  CallersStartUp() {
    std::vector<char> v(std::size_t{256} << 20);
    std::printf("not reached %d\n", v[0]);
  }
};

const CallersStartUp callers_start_up;

}  // namespace

int main() { return distance_3d(point{0, 0, 0}, point{3, 4, 0}) == 5.0f ? 0 : 2; }

// The point-list readers (integer points, float points, degree points) on
// arbitrary text files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz_input_file(data, size);
  fuzz_run([&] { free_points(read_points(file.c_str())); });
  fuzz_run([&] { free_fpoints(read_fpoints(file.c_str())); });
  fuzz_run([&] { free_degreepoints(read_degreepoints(file.c_str())); });
  return 0;
}

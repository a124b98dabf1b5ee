// The byte sub-box reader on arbitrary files.  The first four bytes choose
// the stored volume's size (X, Y, Z, each 0 to 15) and a box that may reach
// past it on every side; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/subbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int X = data[0] & 15, Y = data[1] & 15, Z = data[2] & 15;
  const int lo = static_cast<int>(data[3] & 15) - 4, side = 1 + (data[3] >> 4);
  const std::string file = fuzz_input_file(data + 4, size - 4);

  bbox* small = new_bbox(side, side, side);
  fuzz_run([&] {
    read_small_bbox(small, file.c_str(), lo, lo + side - 1, lo, lo + side - 1, lo, lo + side - 1, X, Y, Z);
  });
  free_bbox(small);
  return 0;
}

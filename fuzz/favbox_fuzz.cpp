// read_favbox on arbitrary bytes, from a file and from a pipe.  A file that
// is read is written back and must give the bytes it was read from; the pipe
// must give the same outcome.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/favbox.h"

namespace {

// The full record holds D floats at every voxel, whatever the file holds:
// a header that the reader would accept for a record larger than the
// fuzzer's memory allows is skipped (one that it refuses is not).
bool fits_in_memory(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return true;
  int h[4];
  std::memcpy(h, data, sizeof h);
  if (h[0] <= 0 || h[1] <= 0 || h[2] <= 0 || h[3] < 0) return true;
  const double voxels = static_cast<double>(h[0]) * h[1] * h[2];
  if (15.0 * voxels > static_cast<double>(size)) return true;  // refused as too short
  return voxels * h[3] < 16.0 * 1024 * 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fits_in_memory(data, size)) return 0;
  fuzz_file_and_pipe(data, size, [&](const std::string& input, const std::string& scratch) {
    favbox* fb = read_favbox(input.c_str());
    write_favbox(fb, scratch.c_str());
    fuzz_expect_written_back(scratch, data, size);
    free_favbox(fb);
  });
  return 0;
}

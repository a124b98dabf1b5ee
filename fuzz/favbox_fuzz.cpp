// read_favbox on arbitrary bytes, from a file and from a pipe.  A file that
// is read is written back and must give the bytes it was read from; the pipe
// must give the same outcome.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/favbox.h"

namespace {

// The input as a stream whose length a reader cannot measure: a pipe that
// holds it, read through /dev/fd (no path for an input larger than the
// pipe's buffer).
struct input_pipe {
  int fd = -1;
  std::string path;
  input_pipe(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (size > 65536 || pipe(fds) != 0) return;
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    fd = fds[0];
    path = "/dev/fd/" + std::to_string(fd);
  }
  ~input_pipe() {
    if (fd >= 0) close(fd);
  }
};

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
  const std::string path = fuzz_input_file(data, size);
  input_pipe pipe(data, size);
  bool read[2] = {false, false};
  for (int from_pipe = 0; from_pipe < 2; ++from_pipe) {
    if (from_pipe && pipe.path.empty()) return 0;
    fuzz_run([&] {
      favbox* fb = read_favbox(from_pipe ? pipe.path.c_str() : path.c_str());
      const std::string out = path + ".out";
      write_favbox(fb, out.c_str());
      fuzz_expect_written_back(out, data, size);
      free_favbox(fb);
      read[from_pipe] = true;
    });
  }
  if (read[0] != read[1]) std::abort();
  return 0;
}

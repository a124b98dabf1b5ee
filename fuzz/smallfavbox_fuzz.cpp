// read_smallfavbox on arbitrary bytes, large vector lengths included (the
// record holds vectors only where the file does), from a file and from a
// pipe.  A file that is read is written back and must give the bytes it was
// read from; the pipe must give the same outcome.  The record is released
// with its vectors.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  input_pipe pipe(data, size);
  bool read[2] = {false, false};
  for (int from_pipe = 0; from_pipe < 2; ++from_pipe) {
    if (from_pipe && pipe.path.empty()) return 0;
    fuzz_run([&] {
      favbox* sfb = read_smallfavbox(from_pipe ? pipe.path.c_str() : path.c_str());
      // Every flagged voxel has its vector, every other voxel none.
      for (int z = 0; z < sfb->Z; ++z)
        for (int y = 0; y < sfb->Y; ++y)
          for (int x = 0; x < sfb->X; ++x)
            if ((sfb->flag[z][y][x] != 0) != (sfb->av[z][y][x] != nullptr)) __builtin_trap();
      const std::string out = path + ".out";
      write_favbox(sfb, out.c_str());
      fuzz_expect_written_back(out, data, size);
      free_smallfavbox(sfb);
      read[from_pipe] = true;
    });
  }
  if (read[0] != read[1]) std::abort();
  return 0;
}

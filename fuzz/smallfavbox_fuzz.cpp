// read_smallfavbox on arbitrary bytes, large vector lengths included (the
// record holds vectors only where the file does), from a file and from a
// pipe.  A file that is read is written back and must give the bytes it was
// read from; the pipe must give the same outcome.  The record is released
// with its vectors.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/favbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file_and_pipe(data, size, [&](const std::string& input, const std::string& scratch) {
    favbox* sfb = read_smallfavbox(input.c_str());
    // Every flagged voxel has its vector, every other voxel none.
    for (int z = 0; z < sfb->Z; ++z)
      for (int y = 0; y < sfb->Y; ++y)
        for (int x = 0; x < sfb->X; ++x)
          if ((sfb->flag[z][y][x] != 0) != (sfb->av[z][y][x] != nullptr)) __builtin_trap();
    write_favbox(sfb, scratch.c_str());
    fuzz_expect_written_back(scratch, data, size);
    free_smallfavbox(sfb);
  });
  return 0;
}

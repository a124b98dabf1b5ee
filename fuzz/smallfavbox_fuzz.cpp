// read_smallfavbox on arbitrary bytes, large vector lengths included: the
// record holds vectors only where the file does.  A file that is read is
// written back and must give the bytes it was read from; the record is
// released with its vectors.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/favbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    favbox* sfb = read_smallfavbox(path.c_str());
    // Every flagged voxel has its vector, every other voxel none.
    for (int z = 0; z < sfb->Z; ++z)
      for (int y = 0; y < sfb->Y; ++y)
        for (int x = 0; x < sfb->X; ++x)
          if ((sfb->flag[z][y][x] != 0) != (sfb->av[z][y][x] != nullptr)) __builtin_trap();
    const std::string out = path + ".out";
    write_favbox(sfb, out.c_str());
    fuzz_expect_written_back(out, data, size);
    free_smallfavbox(sfb);
  });
  return 0;
}

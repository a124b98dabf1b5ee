// read_avbox on arbitrary bytes.  A file that is read is written back and
// must give the bytes it was read from.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/avbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    avbox* ab = read_avbox(path.c_str());
    const std::string out = path + ".out";
    write_avbox(ab, out.c_str());
    fuzz_expect_written_back(out, data, size);
    free_avbox(ab);
  });
  return 0;
}

// read_avbox on arbitrary bytes, from a file and from a pipe.  A file that
// is read is written back and must give the bytes it was read from; the pipe
// must give the same outcome.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/avbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file_and_pipe(data, size, [&](const std::string& input, const std::string& scratch) {
    avbox* ab = read_avbox(input.c_str());
    write_avbox(ab, scratch.c_str());
    fuzz_expect_written_back(scratch, data, size);
    free_avbox(ab);
  });
  return 0;
}

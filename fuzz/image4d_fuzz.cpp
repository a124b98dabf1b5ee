// The 4-D byte image reader on arbitrary files.  The first four bytes choose
// the image's size (x, y, z, t, each 0 to 15); the rest is the file.  What
// the reader took is written back: the file written is the start of the
// input followed by zeros for the voxels the file lacked, to the byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/image4d.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int x = data[0] & 15, y = data[1] & 15, z = data[2] & 15, t = data[3] & 15;
  const std::string file = fuzz_input_file(data + 4, size - 4);

  image4d* img = new_4dimage(x, y, z, t);
  fuzz_run([&] {
    read_4dimage(img, file.c_str());
    const std::string back = file + ".back";
    write_4dimage(img, back.c_str());
    const std::size_t held = static_cast<std::size_t>(x) * y * z * t;
    const std::size_t read = held < size - 4 ? held : size - 4;
    std::string expected(reinterpret_cast<const char*>(data + 4), read);
    expected.resize(held, '\0');
    fuzz_expect_written_exactly(back, expected);
  });
  free_4dimage(img);
  return 0;
}

// The raw volume readers on arbitrary files.  The first four bytes choose
// the container's size (x, y, z, each 0 to 15) and the type word; the rest
// is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/rawvolume.h"
#include "imaging/volumes/subbox.h"

namespace {

const char* const kWords[] = {"float", "unshort", "byte", "short", "int"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int x = data[0] & 15, y = data[1] & 15, z = data[2] & 15;
  const char* word = kWords[(data[3] & 7) % 5];
  const std::string file = fuzz_input_file(data + 4, size - 4);

  dbox* d = new_dbox(x, y, z);
  fuzz_run([&] { read_dbox(d, file.c_str(), word); });
  free_dbox(d);

  bbox* b = new_bbox(x, y, z);
  fuzz_run([&] { read_bbox(b, file.c_str()); });
  free_bbox(b);

  image* img = new_image(x, y);
  fuzz_run([&] { read_image(img, file.c_str(), word); });
  free_image(img);

  std::vector<float> flat(static_cast<std::size_t>(x) * y * z + 1);
  fuzz_run([&] { read_image3d(flat.data(), x, y, z, file.c_str(), word); });

  // A box of the stored volume that may reach past it on every side.
  const int lo = static_cast<int>(data[3] >> 4) - 4;
  dbox* small = new_dbox(8, 8, 8);
  fuzz_run([&] { read_small_dbox(small, file.c_str(), lo, lo + 7, lo, lo + 7, lo, lo + 7, x, y, z); });
  free_dbox(small);
  return 0;
}

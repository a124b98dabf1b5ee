// The field file readers on arbitrary files: the library's deformation field
// reader (whole, with the switch, and as a sub-box), the two short field
// readers, and cubefit's own field reader.  The first four bytes choose the
// grid (x, y, z, each 0 to 7; z = 1 reads the one-slice layout), the switch
// and the short field's type word; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/subbox.h"
#include "programs/cubefit/dfieldio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int x = data[0] & 7, y = data[1] & 7, z = data[2] & 7;
  const int sw = data[3] & 1;
  const char* word = (data[3] & 2) ? "float" : (data[3] & 4) ? "byte" : "short";
  const std::string file = fuzz_input_file(data + 4, size - 4);

  deformationfield* f = new_deformationfield(x, y, z);
  fuzz_run([&] { read_deformationfield_with_switch(f, file.c_str(), sw); });
  free_deformationfield(f);

  short_deformationfield* sf = new_short_deformationfield(x, y, z);
  fuzz_run([&] { read_short_deformationfield_with_switch(sf, file.c_str(), word, sw); });
  fuzz_run([&] { read_short_deformationfield_with_switch_and_scale(sf, file.c_str(), word, sw, 0.5f); });
  free_short_deformationfield(sf);

  deformationfield* small = new_deformationfield(4, 4, 4);
  fuzz_run([&] { read_small_deformationfield(small, file.c_str(), -1, 2, 1, 4, -2, 1, x, y, z); });
  free_deformationfield(small);

  if (x > 1 && y > 1 && z > 1) {
    float* c[3] = {nullptr, nullptr, nullptr};
    fuzz_run([&] { LoadDeformationFieldCartesianComponents3D(file.c_str(), &c[0], &c[1], &c[2], x, y, z); });
    for (float* a : c) std::free(a);
  }
  return 0;
}

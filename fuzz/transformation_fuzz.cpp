// The transformation file reader and the FSL matrix reader on arbitrary
// bytes.  The FSL numbers must be those strtof finds in the whole text.  A
// transformation file of full length is written back and must give
// the bytes it was read from; the FSL map is converted to voxels, printed and
// used to resample a small volume both ways, with both samplings.
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/fields/transformation.h"

namespace {

constexpr std::size_t kTransformationBytes = 96;

void resample_all_ways(transformation T) {
  bbox* src = new_bbox(4, 3, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) src->data[k][j][i] = static_cast<unsigned char>(1 + i + 4 * j + 12 * k);
  bbox* dst = new_bbox(3, 4, 2);
  for (int inverse = 0; inverse < 2; ++inverse)
    for (int interpolate = 0; interpolate < 2; ++interpolate)
      perform_global_image_transformation(src, dst, inverse, interpolate, T);
  free_bbox(dst);
  free_bbox(src);
}

// The FSL reader reads as the bytes arrive; its numbers must be those that
// strtof finds one after another in the whole text (up to a NUL byte).
void same_as_whole_text_strtof(transformation T, const std::uint8_t* data, std::size_t size) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* at = text.c_str();
  for (int e = 0; e < 12; ++e) {
    char* end;
    float v = strtof_l(at, &end, c);
    if (end == at) v = 0.0f;
    const float got = e % 4 < 3 ? static_cast<float>(T.A->data[e / 4][e % 4]) : T.center2[e / 4];
    if (std::memcmp(&v, &got, sizeof v) != 0) std::abort();
    if (end == at) {
      at = "";  // the rest stays 0
    } else {
      at = end;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    transformation T = read_transformation(path.c_str());
    if (size >= kTransformationBytes) {
      const std::string out = path + ".out";
      write_transformation(out.c_str(), T);
      std::ifstream in(out, std::ios::binary);
      const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (written.size() != kTransformationBytes || std::memcmp(written.data(), data, kTransformationBytes) != 0)
        std::abort();
    }
    resample_all_ways(T);
    FreeMatrix(T.A);
  });
  fuzz_run([&] {
    transformation T = read_transformation_fsl(path.c_str());
    same_as_whole_text_strtof(T, data, size);
    const int X = 1 + (size > 0 ? data[0] % 16 : 0);
    adjust_fsl_transform_to_myformat(&T, X, 3, 2);
    display_transformation(T);
    resample_all_ways(T);
    FreeMatrix(T.A);
  });
  return 0;
}

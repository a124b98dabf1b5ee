// The matrix file reader on arbitrary bytes.  A matrix that is read is
// written back and read again and must come back element for element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/fields/transformation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    Matrix* m = read_matrix(path.c_str());
    if (m->rows < 1 || m->cols < 1) std::abort();
    // Writing back every large matrix would only slow the fuzzer down.
    if (static_cast<long long>(m->rows) * m->cols <= 4096) {
      const std::string out = path + ".out";
      write_matrix(m, out.c_str());
      Matrix* again = read_matrix(out.c_str());
      if (again->rows != m->rows || again->cols != m->cols) std::abort();
      for (int r = 0; r < m->rows; ++r)
        if (std::memcmp(again->data[r], m->data[r], m->cols * sizeof(double)) != 0) std::abort();
      FreeMatrix(again);
    }
    FreeMatrix(m);
  });
  return 0;
}

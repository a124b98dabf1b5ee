// The sparse matrix file reader on arbitrary text.  Every entry of a matrix
// that is read lies inside its shape; the matrix is written back and read
// again and must come back with the same shape, grid and entries, the
// values to the writer's six decimals.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/numerics/sparse_matrix.h"

namespace {

bool same_value(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(static_cast<double>(a) - b) <= 5e-7 + 1e-7 * std::fabs(static_cast<double>(a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    int X, Y, Z;
    smatrix* S = read_smatrix(path.c_str(), &X, &Y, &Z);
    if (S->nnz < 0 || S->rows < 0 || S->cols < 0) std::abort();
    for (int e = 0; e < S->nnz; ++e)
      if (S->row[e] < 0 || S->row[e] >= S->rows || S->col[e] < 0 || S->col[e] >= S->cols) std::abort();

    const std::string out = path + ".out";
    write_smatrix(S, out.c_str(), X, Y, Z);
    int X2, Y2, Z2;
    smatrix* again = read_smatrix(out.c_str(), &X2, &Y2, &Z2);
    if (X2 != X || Y2 != Y || Z2 != Z || again->rows != S->rows || again->cols != S->cols || again->nnz != S->nnz)
      std::abort();
    for (int e = 0; e < S->nnz; ++e)
      if (again->row[e] != S->row[e] || again->col[e] != S->col[e] || !same_value(S->value[e], again->value[e]))
        std::abort();
    free_smatrix(again);
    free_smatrix(S);
  });
  return 0;
}

// The PCA file-set readers on arbitrary sets.  The first bytes choose the
// sizes (D 1 to 8 values, K 1 to 4 components), the part size (so that a
// small set is split into up to D parts, or not at all), maxpc and ratio;
// then come, each as a length byte (255: the file is absent) and that many
// bytes, the mean file, the eigenvalue file, the whole basis, the sample X
// and the coefficients b (both as floats; missing values are 1), and the
// basis parts.  The set is written to the process's scratch folder, and every
// reader runs on it.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imaging/statistics/pca_ondisk.h"
#include "imaging/statistics/pca_reconstruction.h"

namespace {

constexpr int kMaxParts = 8;  // at most D parts

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;

  // The next segment; absent when its length byte is 255 or the input ends.
  bool next(std::string* out) {
    if (size == 0) return false;
    const std::size_t length = data[0];
    ++data;
    --size;
    if (length == 255) return false;
    const std::size_t n = length < size ? length : size;
    out->assign(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return true;
  }
};

const std::string& scratch_base() {
  static const std::string base = fuzz_scratch_file("PCA7");
  return base;
}

void put_file(const std::string& path, Bytes* in) {
  std::remove(path.c_str());
  std::string content;
  if (!in->next(&content)) return;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0) {
    std::fprintf(fuzz_console(), "%s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
}

// n values from a segment of floats; those it lacks are 1.
void fill_vector(vector* v, Bytes* in) {
  std::string content;
  in->next(&content);
  for (int i = 0; i < v->n; ++i) {
    float value = 1.0f;
    if ((i + 1) * sizeof(float) <= content.size()) std::memcpy(&value, content.data() + i * sizeof(float), sizeof value);
    v->data[i] = value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int D = 1 + data[0] % 8;
  const int K = 1 + data[1] % 4;
  // 255 leaves the set too small to be split; otherwise 1 to K D values per part.
  set_pca_part_size(data[2] == 255 ? 100000000L : 1 + data[2] % (K * D));
  const int maxpc = static_cast<std::int8_t>(data[3]);
  float ratio;
  std::memcpy(&ratio, data + 4, sizeof ratio);
  Bytes in{data + 8, size - 8};

  const std::string& base = scratch_base();
  put_file(base + ".AX", &in);
  put_file(base + ".EigenValue", &in);
  put_file(base + ".Phi", &in);
  vector* X = new_vector(D);
  vector* b = new_vector(K);
  vector* sample = new_vector(D);
  vector* coefficients = new_vector(K);
  fill_vector(sample, &in);
  fill_vector(coefficients, &in);
  for (int f = 0; f < kMaxParts; ++f) put_file(base + ".Phi." + std::to_string(f), &in);

  const auto reset = [&] {
    std::memcpy(X->data, sample->data, D * sizeof(double));
    std::memcpy(b->data, coefficients->data, K * sizeof(double));
  };
  reset();
  fuzz_run([&] { UsePCA_ondisk(base.c_str(), b, X); });
  reset();
  fuzz_run([&] { UsePCA_ondisk_N(base.c_str(), b, X, maxpc); });
  reset();
  fuzz_run([&] { UsePCA_ondisk_calculatebX(base.c_str(), b, X); });
  reset();
  fuzz_run([&] { UsePCA_ondisk_calculatebX_splitfile(base.c_str(), b, X); });
  reset();
  fuzz_run([&] { UsePCA_ondisk_splitfile(base.c_str(), b, X, maxpc, ratio); });

  free_vector(coefficients);
  free_vector(sample);
  free_vector(b);
  free_vector(X);
  return 0;
}

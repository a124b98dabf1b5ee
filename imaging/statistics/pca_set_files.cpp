/*
 * Keeps the basis part size and derives from it how a basis is split into part files. It also
 * reads runs of floats, telling a read error from a file that ends early, and builds the message
 * each failure prints.
 */
#include "imaging/statistics/internal/pca_set_files.h"

#include <algorithm>
#include <cstdint>

#include "imaging/statistics/pca_ondisk.h"
#include "support/checked.h"

namespace {

long part_size_setting = 100000000;

}  // namespace

long pca_part_size() { return part_size_setting; }

void set_pca_part_size(long values) { part_size_setting = values; }

pca_split pca_split_rule(int K, int D) {
  pca_split s{0, 0, 0};
  const float quotient = static_cast<float>(K) * static_cast<float>(D) / static_cast<float>(pca_part_size());
  int F0 = 0;
  // The quotient is truncated, not rounded. Example: K 100, D 2,900,000, part size 10^8 gives 2.9,
  // so F0 2, P 1,450,000 and F 2.
  if (!checked_trunc_int(quotient, &F0) || F0 <= 0 || D <= 0) return s;  // nothing to split
  s.F0 = F0;
  s.P = std::max(1, D / F0);
  // F is D / P rounded up, so a last part shorter than P still covers every row.
  s.F = static_cast<int>((static_cast<std::int64_t>(D) + s.P - 1) / s.P);
  return s;
}

PcaRead try_read_pca_floats(std::FILE* f, float* values, std::size_t n) {
  if (n == 0) return PcaRead::Done;
  if (std::fread(values, sizeof(float), n, f) == n) return PcaRead::Done;
  return std::ferror(f) != 0 ? PcaRead::Error : PcaRead::Short;
}

std::string pca_read_failure(PcaRead outcome, const std::string& path) {
  return (outcome == PcaRead::Error ? "file read error : " : "file too short : ") + path + "\n";
}


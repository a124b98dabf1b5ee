#include "imaging/statistics/pca_reconstruction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/statistics/internal/pca_set_files.h"
#include "support/checked.h"
#include "support/input_file.h"
#include "support/fatal.h"

namespace {

void check_lengths(const vector* b, const vector* X) {
  if (b->n < 0 || X->n < 0) fatal_exit(1, stdout, "bad vector length: %d coefficients, %d values\n", b->n, X->n);
}

std::FILE* open_or_report(const std::string& path) {
  std::FILE* f = open_input(path.c_str());
  if (f == nullptr) file_open_error(path.c_str());
  return f;
}

// Every file a reader opens is held in a closing_input, so that it is closed
// however the reader ends: a refusal closes it (and the other file the
// reader holds, `also_open`, when given) before the process ends, and an
// allocation failure under a fatal hook that leaves by throwing closes it on
// the way out.

[[noreturn]] void read_failed(PcaRead outcome, closing_input& f, const std::string& path,
                              closing_input* also_open) {
  f.close();
  if (also_open != nullptr) also_open->close();
  fatal_exit(1, stdout, "%s", pca_read_failure(outcome, path).c_str());
}

// Reads n floats from f, or ends the process with status 1 and the message
// of pca_read_failure on standard output, having closed f and also_open.
void read_floats(closing_input& f, float* values, std::size_t n, const std::string& path,
                 closing_input* also_open = nullptr) {
  const PcaRead outcome = try_read_pca_floats(f.get(), values, n);
  if (outcome != PcaRead::Done) read_failed(outcome, f, path, also_open);
}

// Before anything is allocated for them: a regular file that holds fewer
// than n floats is refused as too short.  Returns whether f is a regular
// file, whose length then suffices; the length of a stream is known only
// once it ends.
bool measure_floats(closing_input& f, std::int64_t n, const std::string& path, closing_input* also_open = nullptr) {
  constexpr std::int64_t kLargest = INT64_MAX / static_cast<std::int64_t>(sizeof(float));
  const std::int64_t needed = n > kLargest ? INT64_MAX : n * static_cast<std::int64_t>(sizeof(float));
  std::int64_t size = 0;
  const InputLength length = input_length(f.get(), needed, &size);
  if (length == InputLength::Enough) {
    struct stat st;
    return fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode);
  }
  read_failed(length == InputLength::ReadError ? PcaRead::Error : PcaRead::Short, f, path, also_open);
}

// Floats are taken from a stream in pieces of this many, so that what is
// held follows what has arrived.
constexpr std::size_t kStreamPiece = 1 << 16;

// The n floats of a whole file.  A failure closes also_open too, when given:
// the basis that the caller has already opened.
std::vector<float> read_whole(const std::string& path, int n, closing_input* also_open = nullptr) {
  closing_input f(open_input(path.c_str()));
  if (f.get() == nullptr) {
    if (also_open != nullptr) also_open->close();
    file_open_error(path.c_str());
  }
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<float> values;
  if (measure_floats(f, n, path, also_open)) {
    values.resize(count);
    read_floats(f, values.data(), count, path, also_open);
  } else {
    while (values.size() < count) {
      const std::size_t at = values.size();
      values.resize(at + std::min(kStreamPiece, count - at));
      read_floats(f, values.data() + at, values.size() - at, path, also_open);
    }
  }
  f.close();
  return values;
}

// Basis rows are read in blocks of about 2^16 values.
std::int64_t block_rows(int K) { return std::max(1, (1 << 16) / std::max(K, 1)); }

// Calls use(r, row) for the rows first to end - 1 of a basis read from f,
// K values each, in order.  A regular file too short for them is refused
// before the rows' buffer is made.
template <typename Use>
void for_each_row(closing_input& f, const std::string& path, std::int64_t first, std::int64_t end, int K, Use use) {
  std::int64_t values = 0;
  if (end > first && K > 0 && !checked_mul(end - first, static_cast<std::int64_t>(K), &values)) values = INT64_MAX;
  measure_floats(f, values, path);
  std::vector<float> rows(static_cast<std::size_t>(block_rows(K)) * K);
  for (std::int64_t r0 = first; r0 < end; r0 += block_rows(K)) {
    const std::int64_t count = std::min(block_rows(K), end - r0);
    read_floats(f, rows.data(), static_cast<std::size_t>(count) * K, path);
    for (std::int64_t r = 0; r < count; ++r) use(r0 + r, rows.data() + static_cast<std::size_t>(r) * K);
  }
}

// X[r] = mean[r] + sum over k < used of row[k] * b[k].
void reconstruct_rows(closing_input& f, const std::string& path, std::int64_t first, std::int64_t end, int K,
                      int used, const vector* b, const std::vector<float>& mean, vector* X) {
  for_each_row(f, path, first, end, K, [&](std::int64_t r, const float* row) {
    double x = 0.0;
    for (int k = 0; k < used; ++k) x += static_cast<double>(row[k]) * b->data[k];
    x += static_cast<double>(mean[r]);
    X->data[r] = x;
  });
}

// b[k] += row[k] * (X[r] - mean[r]); with no mean, X is already centred.
void project_rows(closing_input& f, const std::string& path, std::int64_t first, std::int64_t end, int K,
                  const vector* X, const std::vector<float>* mean, vector* b) {
  for_each_row(f, path, first, end, K, [&](std::int64_t r, const float* row) {
    const double x = mean != nullptr ? X->data[r] - static_cast<double>((*mean)[r]) : X->data[r];
    for (int k = 0; k < K; ++k) b->data[k] += static_cast<double>(row[k]) * x;
  });
}

struct SplitParts {
  pca_split rule;
  std::vector<std::string> names;
};

SplitParts split_parts(const std::string& base, int K, int D) {
  SplitParts parts{pca_split_rule(K, D), {}};
  if (parts.rule.F0 == 0) fatal_exit(1, stdout, "numberofphifiles is zero\n");
  std::printf("I am reading the Phi matrix in %d files, each file with %d features\n", parts.rule.F, parts.rule.P);
  for (int f = 0; f < parts.rule.F; ++f) parts.names.push_back(base + ".Phi." + std::to_string(f));
  return parts;
}

std::FILE* open_part_or_exit(const std::string& path) {
  std::FILE* f = open_input(path.c_str());
  if (f == nullptr) file_open_error(path.c_str());
  return f;
}

void reconstruct_whole(const char* name, vector* b, vector* X, int used) {
  check_lengths(b, X);
  const std::string base(name);
  closing_input basis(open_or_report(base + ".Phi"));
  const std::vector<float> mean = read_whole(base + ".AX", X->n, &basis);
  reconstruct_rows(basis, base + ".Phi", 0, X->n, b->n, used, b, mean, X);
  basis.close();
}

// (sum over k < npc of b[k]^2 / lambda[k]) / npc, the sum kept in single
// precision.
float coefficient_spread(const vector* b, const std::vector<float>& lambda, int npc) {
  float sum = 0.0f;
  for (int k = 0; k < npc; ++k)
    sum = static_cast<float>(sum + b->data[k] * b->data[k] / static_cast<double>(lambda[k]));
  return sum / static_cast<float>(npc);
}

}  // namespace

void file_open_error(const char* name) { fatal_exit(1, stdout, "file open error : %s\n", name); }

void UsePCA_ondisk(const char* name, vector* b, vector* X) { reconstruct_whole(name, b, X, b->n); }

void UsePCA_ondisk_N(const char* name, vector* b, vector* X, int N) {
  reconstruct_whole(name, b, X, std::clamp(N, 0, std::max(b->n, 0)));
}

void UsePCA_ondisk_calculatebX(const char* name, vector* b, vector* X) {
  check_lengths(b, X);
  const std::string base(name);
  closing_input basis(open_or_report(base + ".Phi"));
  const std::vector<float> mean = read_whole(base + ".AX", X->n, &basis);
  for (int k = 0; k < b->n; ++k) b->data[k] = 0.0;
  for (int d = 0; d < X->n; ++d) X->data[d] -= static_cast<double>(mean[d]);
  project_rows(basis, base + ".Phi", 0, X->n, b->n, X, nullptr, b);
  basis.close();
}

void UsePCA_ondisk_calculatebX_splitfile(const char* name, vector* b, vector* X) {
  check_lengths(b, X);
  const std::string base(name);
  const SplitParts parts = split_parts(base, b->n, X->n);
  const std::vector<float> mean = read_whole(base + ".AX", X->n);
  for (int k = 0; k < b->n; ++k) b->data[k] = 0.0;
  for (int f = 0; f < parts.rule.F; ++f) {
    std::printf("file no. %d, %s\n", f, parts.names[f].c_str());
    closing_input part(open_part_or_exit(parts.names[f]));
    const std::int64_t first = static_cast<std::int64_t>(f) * parts.rule.P;
    project_rows(part, parts.names[f], first, std::min<std::int64_t>(first + parts.rule.P, X->n), b->n, X, &mean,
                 b);
    part.close();
  }
  display_vector(b);
  std::printf("i just displayed bx\n");
}

void UsePCA_ondisk_splitfile(const char* name, vector* b, vector* X, int maxpc, float ratio) {
  check_lengths(b, X);
  const std::string base(name);
  const int K = b->n;
  const std::vector<float> lambda = read_whole(base + ".EigenValue", K);
  for (float value : lambda) std::printf("%f\n", value);

  int npc = K < maxpc ? K : maxpc;
  if (ratio < 1.0f) {
    float total = 0.0f;
    for (float value : lambda) total += value;
    const float threshold = ratio * total;
    float running = 0.0f;
    for (int j = 0; j < K; ++j) {
      running += lambda[j];
      if (running > threshold) {
        npc = j + 1;
        break;
      }
    }
  }
  std::printf("print pc_number is %d\n", npc);

  const SplitParts parts = split_parts(base, K, X->n);
  const std::vector<float> mean = read_whole(base + ".AX", X->n);

  std::printf("original bx:\n");
  for (int k = 0; k < npc; ++k) std::printf("%f\n", b->data[k]);
  std::printf("I just printed bX\n");
  float spread = coefficient_spread(b, lambda, npc);
  std::printf("value_std = %f\n", spread);
  while (spread > 2.0f) {
    std::printf("value_std = %f\n", spread);
    // A scaling that changes no coefficient (an infinite one, the others 0 or
    // at the smallest magnitude) would leave the spread as it is for ever.
    bool changed = false;
    for (int k = 0; k < npc; ++k) {
      const double scaled = 0.9 * b->data[k];
      if (scaled != b->data[k]) changed = true;
      b->data[k] = scaled;
    }
    if (!changed) break;
    spread = coefficient_spread(b, lambda, npc);
  }
  std::printf("new bx:\n");
  for (int k = 0; k < npc; ++k) std::printf("%f\n", b->data[k]);
  std::printf("I just printed bX\n");

  for (int f = 0; f < parts.rule.F; ++f) {
    std::printf("file no. %d, %s\n", f, parts.names[f].c_str());
    closing_input part(open_part_or_exit(parts.names[f]));
    const std::int64_t first = static_cast<std::int64_t>(f) * parts.rule.P;
    reconstruct_rows(part, parts.names[f], first, std::min<std::int64_t>(first + parts.rule.P, X->n), K, npc, b,
                     mean, X);
    part.close();
  }
}

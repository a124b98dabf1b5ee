#include "imaging/statistics/pca_ondisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrix_decomposition.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/statistics/internal/pca_set_files.h"
#include "imaging/volumes/weights.h"
#include "support/input_file.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/output_file.h"

namespace {

// ---- files of the run in progress ---------------------------------------------

// Every file the current run has created (reservation, difference files,
// temporaries, files of the set).  A run that fails removes them all; one
// that completes forgets them.  The process can also end inside a run
// through a fatal exit of the matrix numerics or an allocator, so the
// removal is installed as an exit handler as well (after a completed run
// the list is empty).
std::vector<std::string> run_files;
bool exit_handler_installed = false;

void remove_run_files() {
  for (const std::string& path : run_files) std::remove(path.c_str());
  run_files.clear();
}

void begin_run() {
  remove_run_files();  // left by a run that a fatal hook abandoned
  if (!exit_handler_installed) {
    std::atexit(remove_run_files);
    exit_handler_installed = true;
  }
}

void track(const std::string& path) { run_files.push_back(path); }

void remove_tracked(const std::string& path) {
  std::remove(path.c_str());
  run_files.erase(std::remove(run_files.begin(), run_files.end(), path), run_files.end());
}

[[noreturn]] void run_failed(const std::string& message) {
  remove_run_files();
  fatal_exit(1, stdout, "%s", message.c_str());
}

std::string open_failure(const std::string& path) { return "file open error : " + path + "\n"; }

[[noreturn]] void open_failed(const std::string& path) { run_failed(open_failure(path)); }

// ---- file helpers -------------------------------------------------------------

std::FILE* open_input_or_fail(const std::string& path) {
  std::FILE* f = open_input(path.c_str());
  if (f == nullptr) open_failed(path);
  return f;
}

std::FILE* open_output_or_fail(const std::string& path) {
  std::FILE* f = open_output(path);
  if (f == nullptr) open_failed(path);
  return f;
}

void close_output_or_fail(std::FILE* f, const std::string& path) {
  if (!close_output(f)) run_failed("file write error : " + path + "\n");
  track(path);
}

void write_or_fail(std::FILE* f, const float* values, std::size_t n, const std::string& path) {
  if (n > 0 && std::fwrite(values, sizeof(float), n, f) != n) {
    abandon_output(f);
    run_failed("file write error : " + path + "\n");
  }
}

void write_float_file(const std::string& path, const float* values, std::size_t n) {
  std::FILE* f = open_output_or_fail(path);
  write_or_fail(f, values, n, path);
  close_output_or_fail(f, path);
}

// Reads n floats from f; a failure closes f and ends the run.
void read_or_fail(closing_input& f, float* values, std::size_t n, const std::string& path) {
  const PcaRead outcome = try_read_pca_floats(f.get(), values, n);
  if (outcome == PcaRead::Done) return;
  f.close();
  run_failed(pca_read_failure(outcome, path));
}

// Reads n floats starting at float index `first` of the file at path.
void read_float_block(const std::string& path, std::int64_t first, float* values, std::size_t n) {
  closing_input f(open_input_or_fail(path));
  if (fseeko(f.get(), static_cast<off_t>(first) * static_cast<off_t>(sizeof(float)), SEEK_SET) != 0) {
    f.close();
    run_failed("file read error : " + path + "\n");
  }
  read_or_fail(f, values, n, path);
}

// ---- the set's names ----------------------------------------------------------

std::string set_base(int n) { return "PCA" + std::to_string(n); }

std::string sample_name(const std::string& prefix, int i) { return prefix + "_" + std::to_string(i) + ".data"; }
std::string delta_name(const std::string& prefix, int i) { return prefix + "_" + std::to_string(i) + ".delta"; }

// The shrinkplan build floors a draw in double precision; the other rounds
// it to float first.
#ifdef IMAGING_SHRINKPLAN_BUILD
constexpr bool kDrawFlooredInDouble = true;
#else
constexpr bool kDrawFlooredInDouble = false;
#endif

// The largest number a draw can give: the rounding to float carries the top
// draws to 10001; floored in double they stop at 10000.
constexpr int kLargestSetNumber = kDrawFlooredInDouble ? 10000 : 10001;

int draw_set_number() {
  const double x = 1.0 + 10000.0 * uniform_noise();
  if (kDrawFlooredInDouble) return static_cast<int>(std::floor(x));
  return static_cast<int>(std::floor(static_cast<float>(x)));
}

bool set_number_taken(const std::string& base) {
  for (const char* suffix : {".Phi", ".Phi.0", ".EigenValue", ".AX"})
    if (fileExists((base + suffix).c_str())) return true;
  return false;
}

// Draws set numbers until one is free and reserves it by creating its
// eigenvalue file exclusively.  The numbers found taken are remembered; after
// every kLargestSetNumber draws that found theirs taken, the numbers not yet
// seen are tested as well, and once every number of the range is known to be
// taken the run ends with a message instead of drawing for ever.
int reserve_set_number() {
  std::vector<bool> taken(static_cast<std::size_t>(kLargestSetNumber) + 1, false);
  int known_taken = 0;
  int failed_draws = 0;
  auto mark_taken = [&](int n) {
    if (n >= 1 && n <= kLargestSetNumber && !taken[n]) {
      taken[n] = true;
      ++known_taken;
    }
  };
  auto all_taken = [&] {
    if (known_taken == kLargestSetNumber)
      run_failed("no free set number: PCA1 to PCA" + std::to_string(kLargestSetNumber) + " are all taken\n");
  };
  for (;;) {
    const int n = draw_set_number();
    const std::string base = set_base(n);
    if (!set_number_taken(base)) {
      const std::string reservation = base + ".EigenValue";
      const int fd = open(reservation.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        close(fd);
        track(reservation);
        return n;
      }
      if (errno != EEXIST) open_failed(reservation);  // the working directory takes no file
    }
    mark_taken(n);
    all_taken();
    if (++failed_draws == kLargestSetNumber) {
      failed_draws = 0;
      for (int m = 1; m <= kLargestSetNumber; ++m)
        if (!taken[m] && set_number_taken(set_base(m))) mark_taken(m);
      all_taken();
    }
  }
}

// ---- the console lines of a run -----------------------------------------------

// What a run reports as it goes, stage by stage.  The whole-file writer
// prints nothing; the split writer's lines are SplitWriterLines.
class RunLines {
 public:
  virtual ~RunLines() = default;
  virtual void number_drawn(const std::string&) {}
  virtual void mean_begins() {}
  virtual void sample_opening(const std::string&) {}
  // The message that ends the run when a sample cannot be opened for the mean.
  virtual std::string sample_unopened(const std::string& path) { return open_failure(path); }
  virtual void mean_done() {}
  virtual void differences_begin() {}
  virtual void difference_begins(int) {}
  virtual void gram_begins() {}
  virtual void gram_done(const Matrix&) {}
  virtual void decomposition_prepares() {}
  virtual void decomposition_begins() {}
  virtual void decomposition_done() {}
  virtual void split_begins(int) {}
  virtual void split_planned(const pca_split&) {}
  virtual void basis_begins() {}
  virtual void part_begins(int, const std::string&) {}
  virtual void basis_done() {}
  virtual void normalisation_begins() {}
  virtual void eigenvalues_written(const std::vector<float>&, int) {}
};

class SplitWriterLines : public RunLines {
 public:
  void number_drawn(const std::string& base) override { std::printf("%s\n", (base + ".Phi").c_str()); }
  void mean_begins() override { std::printf("calculating average\n"); }
  void sample_opening(const std::string& path) override { std::printf("%s\n", path.c_str()); }
  std::string sample_unopened(const std::string& path) override { return "file open error " + path + "\n"; }
  void mean_done() override { std::printf("average\n"); }
  void differences_begin() override { std::printf("calculating delta\n"); }
  void difference_begins(int i) override { std::printf("%d\n", i); }
  void gram_begins() override { std::printf("calculating correlation matrix\n"); }
  void gram_done(const Matrix& G) override {
    for (int i = 0; i < G.rows; ++i) {
      for (int j = 0; j < G.cols; ++j) std::printf("%f ", G.data[i][j]);
      std::printf("\n");
    }
  }
  void decomposition_prepares() override { std::printf("calculating eigenvector eigenvalues\n"); }
  void decomposition_begins() override { std::printf("calculating EV EV\n"); }
  void decomposition_done() override { std::printf("end calculation\n"); }
  void split_begins(int D) override { std::printf("number %d\n", D); }
  void split_planned(const pca_split& rule) override {
    std::printf("I am saving the Phi matrix in %d files, each file with %d features\n", rule.F, rule.P);
  }
  void basis_begins() override { std::printf("calculating Phi\n"); }
  void part_begins(int f, const std::string& temporary) override {
    std::printf("file no. %d, %s\n", f, temporary.c_str());
  }
  void basis_done() override {
    std::printf("end\n");
    std::printf("all file closed\n");
  }
  void normalisation_begins() override {
    std::printf("normalizing Phi\n");
    std::printf("phi=[\n");
  }
  void eigenvalues_written(const std::vector<float>& lambda, int K) override {
    for (int k = 0; k < K; ++k) std::printf("%f\n", lambda[k]);
  }
};

// ---- the analysis -------------------------------------------------------------

// `count` rows of the M difference files from row r0 on, row by row: row r
// holds the M values delta_0[r0 + r] .. delta_{M-1}[r0 + r].  Each file is
// opened for its block only, so no more than one is open at a time.
struct DifferenceBlock {
  int M;
  std::vector<float> by_file;  // [file][row]
  std::vector<float> by_row;   // [row][file]

  DifferenceBlock(int files, std::int64_t rows)
      : M(files), by_file(static_cast<std::size_t>(rows) * files), by_row(by_file.size()) {}

  void read(const std::string& prefix, std::int64_t r0, std::int64_t rows) {
    for (int i = 0; i < M; ++i)
      read_float_block(delta_name(prefix, i), r0, by_file.data() + static_cast<std::size_t>(i) * rows,
                       static_cast<std::size_t>(rows));
    for (int i = 0; i < M; ++i) {
      const float* from = by_file.data() + static_cast<std::size_t>(i) * rows;
      for (std::int64_t r = 0; r < rows; ++r) by_row[static_cast<std::size_t>(r) * M + i] = from[r];
    }
  }
  const float* row(std::int64_t r) const { return by_row.data() + static_cast<std::size_t>(r) * M; }
};

struct BasisPart {
  std::int64_t first;  // first row
  std::int64_t end;    // one past the last row
  std::string temporary;
  std::string final_name;
};

// How a writer lays its basis out in parts, once K is known.
using PartPlan = std::vector<BasisPart> (*)(const std::string& base, int K, int D, RunLines& lines);

std::vector<BasisPart> whole_basis(const std::string& base, int, int D, RunLines&) {
  return {{0, D, base + ".Phitmp", base + ".Phi"}};
}

std::vector<BasisPart> split_basis(const std::string& base, int K, int D, RunLines& lines) {
  lines.split_begins(D);
  const pca_split rule = pca_split_rule(K, D);
  if (rule.F0 == 0) run_failed("numberofphifiles is zero\n");
  lines.split_planned(rule);
  std::vector<BasisPart> parts;
  for (int f = 0; f < rule.F; ++f) {
    const std::int64_t begin = static_cast<std::int64_t>(f) * rule.P;
    parts.push_back({begin, std::min<std::int64_t>(begin + rule.P, D), base + ".Phitmp." + std::to_string(f),
                     base + ".Phi." + std::to_string(f)});
  }
  return parts;
}

// Rows per block when the difference files or a basis part are read: a
// block of all M files holds about half as many floats as one sample (at
// least 2^20), whatever M is.
std::int64_t rows_per_block(int M, int D) {
  const std::int64_t budget = std::max<std::int64_t>(D / 2, 1 << 20);
  return std::max<std::int64_t>(1, std::min<std::int64_t>(D, budget / M));
}

// The mean of the M samples, summed in single precision in sample order.
std::vector<float> sample_mean(const std::string& prefix, int M, std::size_t D, RunLines& lines) {
  std::vector<float> mean(D, 0.0f);
  std::vector<float> sample(D);
  lines.mean_begins();
  for (int i = 0; i < M; ++i) {
    const std::string path = sample_name(prefix, i);
    lines.sample_opening(path);
    closing_input f(open_input(path.c_str()));
    if (f.get() == nullptr) run_failed(lines.sample_unopened(path));
    read_or_fail(f, sample.data(), D, path);
    f.close();
    for (std::size_t d = 0; d < D; ++d) mean[d] += sample[d];
  }
  for (std::size_t d = 0; d < D; ++d) mean[d] = mean[d] / static_cast<float>(M);
  lines.mean_done();
  return mean;
}

// Difference file i = sample i - mean, for every sample.
void write_differences(const std::string& prefix, int M, const std::vector<float>& mean, RunLines& lines) {
  std::vector<float> sample(mean.size());
  lines.differences_begin();
  for (int i = 0; i < M; ++i) {
    lines.difference_begins(i);
    const std::string path = sample_name(prefix, i);
    closing_input f(open_input_or_fail(path));
    read_or_fail(f, sample.data(), sample.size(), path);
    f.close();
    for (std::size_t d = 0; d < sample.size(); ++d) sample[d] = sample[d] - mean[d];
    write_float_file(delta_name(prefix, i), sample.data(), sample.size());
  }
}

// The Gram matrix of the differences, a new M x M Matrix: G[q][p] = (sum over
// d of the float product delta_q[d] * delta_p[d], accumulated in double) /
// (M - 1), the lower triangle, then mirrored.  The differences are read in
// blocks of rows from all M files, and every element adds its terms in the
// order d = 0, 1, ..., exactly as one dot product over d would.
Matrix* gram_of_differences(const std::string& prefix, int M, int D, DifferenceBlock& block,
                            std::int64_t block_rows) {
  Matrix* G = AllocMatrixRecord();
  new_matrix(G, M, M);
  for (std::int64_t r0 = 0; r0 < D; r0 += block_rows) {
    const std::int64_t count = std::min<std::int64_t>(block_rows, D - r0);
    block.read(prefix, r0, count);
    for (std::int64_t r = 0; r < count; ++r) {
      const float* a = block.row(r);
      for (int q = 0; q < M; ++q) {
        const float aq = a[q];
        double* g = G->data[q];
        for (int p = 0; p <= q; ++p) g[p] += static_cast<double>(aq * a[p]);
      }
    }
  }
  const double divisor = M - 1;
  for (int q = 0; q < M; ++q)
    for (int p = 0; p <= q; ++p) G->data[q][p] /= divisor;
  for (int p = 0; p < M; ++p)
    for (int q = p + 1; q < M; ++q) G->data[p][q] = G->data[q][p];
  return G;
}

// The fewest leading eigenvalues whose running sum reaches the share ratio
// of their total (all M when none does), and at least M / 2.
int components_kept(const std::vector<float>& lambda, float ratio) {
  const int M = static_cast<int>(lambda.size());
  float total = 0.0f;
  for (int j = 0; j < M; ++j) total += lambda[j];
  const float threshold = total * ratio;
  int K = M;
  float running = 0.0f;
  for (int j = 0; j < M; ++j) {
    running += lambda[j];
    if (running >= threshold) {
      K = j + 1;
      break;
    }
  }
  return K < M / 2 ? M / 2 : K;
}

// Writes every part's rows before normalisation into its temporary, block by
// block: row[k] = sum over i of weights[i][k] * delta_i, in single precision
// in the order i = 0, 1, ...  Returns the squared column lengths, summed in
// double.
std::vector<double> write_basis_rows(const std::string& prefix, const std::vector<BasisPart>& parts,
                                     const std::vector<float>& weights, int M, int K, DifferenceBlock& block,
                                     std::int64_t block_rows, std::vector<float>& rows, RunLines& lines) {
  std::vector<double> squares(static_cast<std::size_t>(K), 0.0);
  lines.basis_begins();
  for (std::size_t f = 0; f < parts.size(); ++f) {
    const BasisPart& part = parts[f];
    lines.part_begins(static_cast<int>(f), part.temporary);
    std::FILE* out = open_output_or_fail(part.temporary);
    for (std::int64_t r0 = part.first; r0 < part.end; r0 += block_rows) {
      const std::int64_t count = std::min(block_rows, part.end - r0);
      block.read(prefix, r0, count);
      for (std::int64_t r = 0; r < count; ++r) {
        const float* a = block.row(r);
        float* row = rows.data() + static_cast<std::size_t>(r) * K;
        for (int k = 0; k < K; ++k) row[k] = 0.0f;
        for (int i = 0; i < M; ++i) {
          const float v = a[i];
          const float* w = weights.data() + static_cast<std::size_t>(i) * K;
          for (int k = 0; k < K; ++k) row[k] += w[k] * v;
        }
        for (int k = 0; k < K; ++k) squares[k] += static_cast<double>(row[k]) * static_cast<double>(row[k]);
      }
      write_or_fail(out, rows.data(), static_cast<std::size_t>(count) * K, part.temporary);
    }
    close_output_or_fail(out, part.temporary);
  }
  lines.basis_done();
  return squares;
}

// Every part's temporary divided column by column by the length, into the
// part's own file; a column of length 0 stays zero.
void normalise_parts(const std::vector<BasisPart>& parts, const std::vector<float>& length, int K,
                     std::int64_t block_rows, std::vector<float>& rows) {
  for (const BasisPart& part : parts) {
    // The temporary stays open across the output's opening and writes,
    // either of which may end the run.
    closing_input in(open_input_or_fail(part.temporary));
    std::FILE* out = open_output(part.final_name);
    if (out == nullptr) {
      in.close();
      open_failed(part.final_name);
    }
    for (std::int64_t r0 = part.first; r0 < part.end; r0 += block_rows) {
      const std::size_t values = static_cast<std::size_t>(std::min(block_rows, part.end - r0)) * K;
      read_or_fail(in, rows.data(), values, part.temporary);
      for (std::size_t v = 0; v < values; ++v) {
        const float l = length[v % K];
        rows[v] = l != 0.0f ? rows[v] / l : 0.0f;
      }
      write_or_fail(out, rows.data(), values, part.final_name);
    }
    in.close();
    close_output_or_fail(out, part.final_name);
  }
}

int ondisk_pca(const char* prefix_c, int M, int D, float ratio, char* name, PartPlan plan, RunLines& lines) {
  if (M <= 1) fatal_exit(1, stdout, "you have too small samples\n");
  if (D < 0) fatal_exit(1, stdout, "bad number of values per sample: %d\n", D);
  begin_run();
  const std::string prefix(prefix_c);
  const std::size_t Dn = static_cast<std::size_t>(D);

  const int number = reserve_set_number();
  const std::string base = set_base(number);
  lines.number_drawn(base);

  const std::vector<float> mean = sample_mean(prefix, M, Dn, lines);
  write_differences(prefix, M, mean, lines);

  lines.gram_begins();
  const std::int64_t block_rows = rows_per_block(M, D);
  DifferenceBlock block(M, block_rows);
  Matrix* G = gram_of_differences(prefix, M, D, block, block_rows);
  lines.gram_done(*G);

  lines.decomposition_prepares();
  std::vector<float> lambda(static_cast<std::size_t>(M));
  Matrix* V = AllocMatrixRecord();
  new_matrix(V, M, M);
  lines.decomposition_begins();
  Mat_Calculate_EigenVectors_EigenValues(G, lambda.data(), V, 0);
  lines.decomposition_done();
  FreeMatrix(G);

  const int K = components_kept(lambda, ratio);
  const std::vector<BasisPart> parts = plan(base, K, D, lines);

  std::vector<float> weights(static_cast<std::size_t>(M) * K);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < K; ++k) weights[static_cast<std::size_t>(i) * K + k] = static_cast<float>(V->data[i][k]);
  FreeMatrix(V);
  std::vector<float> rows(static_cast<std::size_t>(block_rows) * K);
  const std::vector<double> squares = write_basis_rows(prefix, parts, weights, M, K, block, block_rows, rows, lines);
  for (int i = 0; i < M; ++i) remove_tracked(delta_name(prefix, i));

  std::vector<float> length(static_cast<std::size_t>(K));
  for (int k = 0; k < K; ++k) length[k] = static_cast<float>(std::sqrt(squares[k]));
  lines.normalisation_begins();
  normalise_parts(parts, length, K, block_rows, rows);
  for (const BasisPart& part : parts) remove_tracked(part.temporary);

  // The eigenvalues go into the reserved file.
  write_float_file(base + ".EigenValue", lambda.data(), static_cast<std::size_t>(K));
  lines.eigenvalues_written(lambda, K);
  write_float_file(base + ".AX", mean.data(), Dn);

  // Done: the set's files stay.
  std::strcpy(name, base.c_str());
  run_files.clear();
  return K;
}

}  // namespace

int KIVPCA_ondisk(const char* prefix, int M, int D, float ratio, char* name) {
  RunLines quiet;
  return ondisk_pca(prefix, M, D, ratio, name, whole_basis, quiet);
}

int KIVPCA_ondisk_splitfile(const char* prefix, int M, int D, float ratio, char* name) {
  SplitWriterLines lines;
  return ondisk_pca(prefix, M, D, ratio, name, split_basis, lines);
}

void kiv_randomize() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

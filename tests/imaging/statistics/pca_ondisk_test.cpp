#include "imaging/statistics/pca_ondisk.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/numerics/matrix_decomposition.h"
#include "imaging/statistics/internal/pca_set_files.h"
#include "imaging/statistics/pca_reconstruction.h"
#include "tests/support/refused_calls.h"
#include "tests/imaging/statistics/fixtures/pca_oracle.h"
#include "tests/imaging/statistics/scratch_directory.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a scratch working directory (the set's files go to the
// working directory) with the default part size.
class PcaFileSet : public InScratchDirectory {
 protected:
  void SetUp() override {
    InScratchDirectory::SetUp();
    set_pca_part_size(100000000);
  }
  void TearDown() override {
    set_pca_part_size(100000000);
    InScratchDirectory::TearDown();
  }

  // The samples of kWide (its columns) as s_0.data .. s_3.data.
  void write_wide_samples() {
    for (int i = 0; i < 4; ++i) {
      std::vector<float> sample(6);
      for (int d = 0; d < 6; ++d) sample[d] = static_cast<float>(kWide[d][i]);
      write_file("s_" + std::to_string(i) + ".data", floats_to_bytes(sample));
    }
  }

  std::set<std::string> files() const {
    const std::vector<std::string> names = list_dir(dir_);
    return {names.begin(), names.end()};
  }

  std::set<std::string> sample_files() const {
    return {"s_0.data", "s_1.data", "s_2.data", "s_3.data"};
  }

  std::vector<float> floats(const std::string& path) const { return bytes_to_floats(read_file(path)); }
};

// The set number the C library's generator gives after srand(seed), draw by
// draw.
std::vector<int> set_numbers_after(unsigned seed, int count) {
  std::srand(seed);
  std::vector<int> numbers;
  for (int i = 0; i < count; ++i) {
    const double x = 1.0 + 10000.0 * (std::rand() / 2147483648.0);
    numbers.push_back(static_cast<int>(std::floor(static_cast<float>(x))));
  }
  return numbers;
}

std::string base_of(int n) { return "PCA" + std::to_string(n); }

TEST_F(PcaFileSet, WritesTheSetWithUnitColumnsAndNoLeftovers) {
  write_wide_samples();
  const int expected = set_numbers_after(11, 1)[0];
  std::srand(11);
  char name[16] = {};
  const int K = KIVPCA_ondisk("s", 4, 6, 0.99f, name);
  ASSERT_EQ(K, 3);
  const std::string base = base_of(expected);
  EXPECT_EQ(std::string(name), base);

  std::set<std::string> want = sample_files();
  for (const char* suffix : {".Phi", ".EigenValue", ".AX"}) want.insert(base + suffix);
  EXPECT_EQ(files(), want);

  const std::vector<float> phi = floats(base + ".Phi");
  const std::vector<float> lambda = floats(base + ".EigenValue");
  const std::vector<float> mean = floats(base + ".AX");
  ASSERT_EQ(phi.size(), 6u * 3);
  ASSERT_EQ(lambda.size(), 3u);
  ASSERT_EQ(mean.size(), 6u);
  for (int d = 0; d < 6; ++d) EXPECT_FLOAT_EQ(mean[d], static_cast<float>(kWideMean[d]));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lambda[k], kWideEigenvalues[k], 2e-6 * kWideEigenvalues[0]) << k;
    double length = 0.0, dot = 0.0;
    for (int d = 0; d < 6; ++d) {
      length += static_cast<double>(phi[d * 3 + k]) * phi[d * 3 + k];
      dot += phi[d * 3 + k] * kWideAxes[d][k];
    }
    EXPECT_NEAR(length, 1.0, 1e-6) << k;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << k;
  }
}

TEST_F(PcaFileSet, BlockedPassesGiveTheBitsOfThePlainComputation) {
  // Large enough for the difference files to be read in two blocks.
  const int M = 5, D = 300007;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::vector<float>> samples(M, std::vector<float>(D));
  for (int i = 0; i < M; ++i) {
    for (int d = 0; d < D; ++d) samples[i][d] = dist(gen) * (1.0f + (d % 3)) + 0.1f * i * (d % 2);
    write_file("s_" + std::to_string(i) + ".data", floats_to_bytes(samples[i]));
  }
  char name[16] = {};
  const int K = KIVPCA_ondisk("s", M, D, 0.99f, name);

  // The plain computation: mean and differences in single precision, each
  // Gram element one dot product, each basis value one sum over the samples.
  std::vector<float> mean(D, 0.0f);
  for (int i = 0; i < M; ++i)
    for (int d = 0; d < D; ++d) mean[d] += samples[i][d];
  for (float& m : mean) m = m / static_cast<float>(M);
  for (auto& s : samples)
    for (int d = 0; d < D; ++d) s[d] = s[d] - mean[d];
  Matrix* G = nullptr;
  CreateMatrix(&G, M, M);
  for (int q = 0; q < M; ++q)
    for (int p = 0; p < M; ++p) {
      double sum = 0.0;
      for (int d = 0; d < D; ++d) sum += static_cast<double>(samples[q][d] * samples[p][d]);
      G->data[q][p] = sum / (M - 1);
    }
  Matrix* V = nullptr;
  CreateMatrix(&V, M, M);
  std::vector<float> lambda(M);
  Mat_Calculate_EigenVectors_EigenValues(G, lambda.data(), V, 0);
  std::vector<float> phi(static_cast<std::size_t>(D) * K);
  std::vector<double> squares(K, 0.0);
  for (int d = 0; d < D; ++d)
    for (int k = 0; k < K; ++k) {
      float sum = 0.0f;
      for (int i = 0; i < M; ++i) sum += static_cast<float>(V->data[i][k]) * samples[i][d];
      phi[static_cast<std::size_t>(d) * K + k] = sum;
      squares[k] += static_cast<double>(sum) * sum;
    }
  for (int d = 0; d < D; ++d)
    for (int k = 0; k < K; ++k) phi[static_cast<std::size_t>(d) * K + k] /= static_cast<float>(std::sqrt(squares[k]));

  EXPECT_EQ(floats(std::string(name) + ".EigenValue"), std::vector<float>(lambda.begin(), lambda.begin() + K));
  EXPECT_EQ(floats(std::string(name) + ".AX"), mean);
  EXPECT_TRUE(floats(std::string(name) + ".Phi") == phi);
  FreeMatrix(G);
  FreeMatrix(V);
}

TEST_F(PcaFileSet, KeepsComponentsByShareOfTheEigenvalues) {
  // Eigenvalues of kWide: 7.33, 5.12, 2.80, 0 (total 15.25); at least M/2 = 2.
  write_wide_samples();
  struct Case {
    float ratio;
    int K;
  } cases[] = {{-1.0f, 2}, {0.0f, 2}, {0.3f, 2}, {0.8f, 2}, {0.9f, 3}, {2.0f, 4}};
  for (const Case& c : cases) {
    char name[16] = {};
    const int K = KIVPCA_ondisk("s", 4, 6, c.ratio, name);
    EXPECT_EQ(K, c.K) << c.ratio;
    EXPECT_EQ(read_file(std::string(name) + ".EigenValue").size(), sizeof(float) * K);
    EXPECT_EQ(read_file(std::string(name) + ".Phi").size(), sizeof(float) * K * 6);
  }
}

TEST_F(PcaFileSet, ProjectionAndReconstructionRoundTrip) {
  // K = M - 1 keeps every component of non-zero variance, so a sample of the
  // set is reproduced from its coefficients.
  write_wide_samples();
  char name[16] = {};
  ASSERT_EQ(KIVPCA_ondisk("s", 4, 6, 0.99f, name), 3);
  for (int i = 0; i < 4; ++i) {
    vector* X = new_vector(6);
    vector* b = new_vector(3);
    for (int d = 0; d < 6; ++d) X->data[d] = kWide[d][i];
    UsePCA_ondisk_calculatebX(name, b, X);
    for (int d = 0; d < 6; ++d) EXPECT_NEAR(X->data[d], kWide[d][i] - kWideMean[d], 1e-6);  // left centred
    vector* Y = new_vector(6);
    UsePCA_ondisk(name, b, Y);
    for (int d = 0; d < 6; ++d) EXPECT_NEAR(Y->data[d], kWide[d][i], 2e-5) << i << "," << d;
    free_vector(Y);
    free_vector(X);
    free_vector(b);
  }
}

TEST_F(PcaFileSet, FewerComponentsAndZeroCoefficientsGiveTheMean) {
  write_wide_samples();
  char name[16] = {};
  ASSERT_EQ(KIVPCA_ondisk("s", 4, 6, 0.99f, name), 3);
  vector* b = new_vector(3);
  for (int k = 0; k < 3; ++k) b->data[k] = 1.0 + k;
  vector* full = new_vector(6);
  UsePCA_ondisk(name, b, full);
  for (int N : {0, -3}) {
    vector* X = new_vector(6);
    UsePCA_ondisk_N(name, b, X, N);
    for (int d = 0; d < 6; ++d) EXPECT_FLOAT_EQ(X->data[d], kWideMean[d]) << N;
    free_vector(X);
  }
  for (int N : {3, 99}) {  // every component
    vector* X = new_vector(6);
    UsePCA_ondisk_N(name, b, X, N);
    for (int d = 0; d < 6; ++d) EXPECT_EQ(X->data[d], full->data[d]) << N;
    free_vector(X);
  }
  free_vector(full);
  free_vector(b);
}

TEST_F(PcaFileSet, SplitSetHoldsTheSameBasisInParts) {
  write_wide_samples();
  char whole[16] = {}, split[16] = {};
  ASSERT_EQ(KIVPCA_ondisk("s", 4, 6, 0.99f, whole), 3);
  // 18 values in parts of 4: F0 = 4 and P = 1, so six parts of one row.
  set_pca_part_size(4);
  std::string out;
  std::srand(5);
  const std::string expected_base = base_of(set_numbers_after(5, 1)[0]);
  std::srand(5);
  out = capture_stdout([&] { ASSERT_EQ(KIVPCA_ondisk_splitfile("s", 4, 6, 0.99f, split), 3); });
  ASSERT_EQ(std::string(split), expected_base);
  EXPECT_EQ(out.rfind(expected_base + ".Phi\ncalculating average\ns_0.data\n", 0), 0u) << out;
  EXPECT_NE(out.find("number 6\nI am saving the Phi matrix in 6 files, each file with 1 features\n"),
            std::string::npos);
  EXPECT_NE(out.find("file no. 5, " + expected_base + ".Phitmp.5\nend\nall file closed\nnormalizing Phi\nphi=[\n"),
            std::string::npos);

  const std::vector<float> phi = floats(std::string(whole) + ".Phi");
  std::vector<float> joined;
  for (int f = 0; f < 6; ++f) {
    const std::vector<float> part = floats(std::string(split) + ".Phi." + std::to_string(f));
    EXPECT_EQ(part.size(), 3u) << f;
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, phi);
  EXPECT_EQ(floats(std::string(split) + ".EigenValue"), floats(std::string(whole) + ".EigenValue"));
  EXPECT_EQ(floats(std::string(split) + ".AX"), floats(std::string(whole) + ".AX"));
  std::set<std::string> want = sample_files();
  for (const char* base : {whole, split})
    for (const char* suffix : {".EigenValue", ".AX"}) want.insert(std::string(base) + suffix);
  want.insert(std::string(whole) + ".Phi");
  for (int f = 0; f < 6; ++f) want.insert(std::string(split) + ".Phi." + std::to_string(f));
  EXPECT_EQ(files(), want);

  // The split readers give what the whole-file readers give.
  vector* X = new_vector(6);
  vector* Xs = new_vector(6);
  for (int d = 0; d < 6; ++d) X->data[d] = Xs->data[d] = kWide[d][2] + 0.25 * d;
  vector* b = new_vector(3);
  vector* bs = new_vector(3);
  UsePCA_ondisk_calculatebX(whole, b, X);
  out = capture_stdout([&] { UsePCA_ondisk_calculatebX_splitfile(split, bs, Xs); });
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bs->data[k], b->data[k]);
  for (int d = 0; d < 6; ++d) EXPECT_EQ(Xs->data[d], kWide[d][2] + 0.25 * d);  // unchanged
  EXPECT_EQ(out.rfind("I am reading the Phi matrix in 6 files, each file with 1 features\nfile no. 0, " +
                          std::string(split) + ".Phi.0\n",
                      0),
            0u);
  EXPECT_NE(out.find("i just displayed bx\n"), std::string::npos);

  // Small coefficients: no scaling, every component used.
  for (int k = 0; k < 3; ++k) b->data[k] = bs->data[k] = 0.1 * (k + 1);
  UsePCA_ondisk(whole, b, X);
  capture_stdout([&] { UsePCA_ondisk_splitfile(split, bs, Xs, 10, 1.0f); });
  for (int d = 0; d < 6; ++d) EXPECT_EQ(Xs->data[d], X->data[d]) << d;
  free_vector(X);
  free_vector(Xs);
  free_vector(b);
  free_vector(bs);
}

TEST_F(PcaFileSet, SetNumberIsFlooredAfterRoundingToFloat) {
  // After srand(114) the first draw is 8359.99972..., 8360 as a float.
  write_wide_samples();
  std::srand(114);
  char name[16] = {};
  KIVPCA_ondisk("s", 4, 6, 0.99f, name);
  EXPECT_EQ(std::string(name), "PCA8360");
}

TEST_F(PcaFileSet, ADrawnNumberInUseIsSkipped) {
  write_wide_samples();
  const std::vector<int> draws = set_numbers_after(23, 3);
  // Any file of a set marks its number as taken.
  write_file(base_of(draws[0]) + ".Phi.0", "keep");
  write_file(base_of(draws[1]) + ".AX", "keep too");
  std::srand(23);
  char name[16] = {};
  KIVPCA_ondisk("s", 4, 6, 0.99f, name);
  EXPECT_EQ(std::string(name), base_of(draws[2]));
  EXPECT_EQ(read_file(base_of(draws[0]) + ".Phi.0"), "keep");
  EXPECT_EQ(read_file(base_of(draws[1]) + ".AX"), "keep too");
  EXPECT_FALSE(fs::exists(base_of(draws[0]) + ".EigenValue"));
}

TEST_F(PcaFileSet, EveryNumberTakenEndsTheRunAndOneFreeNumberIsFound) {
  write_wide_samples();
  // Every number a draw can give belongs to a set of its own: 1 to 10001.
  for (int n = 1; n <= 10001; ++n) write_file(base_of(n) + ".AX", "");
  char name[16] = {};
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        std::srand(3);
        KIVPCA_ondisk("s", 4, 6, 0.99f, name);
      },
      testing::ExitedWithCode(1), "^no free set number: PCA1 to PCA10001 are all taken\n$");
  EXPECT_EQ(files().size(), sample_files().size() + 10001);

  // With one number free the run goes on drawing until it draws that one.
  fs::remove(base_of(4321) + ".AX");
  std::srand(3);
  KIVPCA_ondisk("s", 4, 6, 0.99f, name);
  EXPECT_EQ(std::string(name), "PCA4321");
  EXPECT_EQ(read_file("PCA4321.AX").size(), 6 * sizeof(float));
}

TEST_F(PcaFileSet, RunsStartedTogetherTakeDifferentNumbers) {
  // Two processes with the same generator state write sets from two sample
  // sets into one working directory at the same time.
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < 4; ++i) {
      std::vector<float> sample(6);
      for (int d = 0; d < 6; ++d) sample[d] = static_cast<float>(kWide[d][i]) + (prefix[0] == 'b' ? 0.5f : 0.0f);
      write_file(std::string(prefix) + "_" + std::to_string(i) + ".data", floats_to_bytes(sample));
    }
  set_pca_part_size(6);  // 3 x 6 values: three parts
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::srand(77);
      char name[16];
      capture_stdout([&] { KIVPCA_ondisk_splitfile(prefix, 4, 6, 0.99f, name); });
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int eigenvalue_files = 0;
  for (const std::string& f : files())
    if (f.size() > 11 && f.substr(f.size() - 11) == ".EigenValue") {
      ++eigenvalue_files;
      EXPECT_EQ(read_file(f).size(), 3 * sizeof(float)) << f;
    }
  EXPECT_EQ(eigenvalue_files, 2);
}

TEST(PcaSplitRule, CoversEveryRow) {
  struct Case {
    int K, D;
    long part_size;
    pca_split expected;
  } cases[] = {
      {10, 25000000, 100000000, {2, 12500000, 2}},
      {10, 25000001, 100000000, {2, 12500000, 3}},   // the third part holds one row
      {1, 99999999, 100000000, {1, 99999999, 1}},    // the product rounds to 10^8
      {10, 5000000, 100000000, {0, 0, 0}},           // too small to split
      {3, 6, 4, {4, 1, 6}},                          // 6 mod 4 > 6 / 4: one more part per left row
      {3, 10, 4, {7, 1, 10}},
      {5, 7, 1, {35, 1, 7}},                         // more parts than rows: one row each
  };
  for (const Case& c : cases) {
    set_pca_part_size(c.part_size);
    const pca_split s = pca_split_rule(c.K, c.D);
    EXPECT_EQ(s.F0, c.expected.F0) << c.K << " x " << c.D;
    EXPECT_EQ(s.P, c.expected.P) << c.K << " x " << c.D;
    EXPECT_EQ(s.F, c.expected.F) << c.K << " x " << c.D;
    if (s.F0 > 0) {
      EXPECT_GE(static_cast<long>(s.F) * s.P, c.D);
      EXPECT_LT(static_cast<long>(s.F - 1) * s.P, c.D);  // no empty part
    }
  }
  set_pca_part_size(100000000);
}

TEST_F(PcaFileSet, SplitReconstructionChoosesAndScalesComponents) {
  // A hand-made split set of K = 4 components over D = 2 rows in one part.
  set_pca_part_size(8);
  write_file("H.EigenValue", floats_to_bytes({2.0f, 1.0f, 0.5f, 0.5f}));
  write_file("H.AX", floats_to_bytes({10.0f, 20.0f}));
  write_file("H.Phi.0", floats_to_bytes({1, 0, 0, 0, 0, 1, 0, 0}));
  struct Case {
    int maxpc;
    float ratio;
    int npc;
  } cases[] = {{10, 0.5f, 2}, {10, 1.0f, 4}, {1, 0.8f, 3}, {2, 1.5f, 2}};
  for (const Case& c : cases) {
    vector* b = new_vector(4);
    vector* X = new_vector(2);
    const std::string out = capture_stdout([&] { UsePCA_ondisk_splitfile("H", b, X, c.maxpc, c.ratio); });
    EXPECT_NE(out.find("print pc_number is " + std::to_string(c.npc) + "\n"), std::string::npos) << out;
    EXPECT_EQ(X->data[0], 10.0);
    EXPECT_EQ(X->data[1], 20.0);
    free_vector(b);
    free_vector(X);
  }

  // One component with eigenvalue 1 and coefficient 3: v = 9 (printed
  // twice), then scaled by 0.9 until v <= 2, after eight scalings.
  write_file("S.EigenValue", floats_to_bytes({1.0f}));
  write_file("S.AX", floats_to_bytes({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
  write_file("S.Phi.0", floats_to_bytes({1, 0, 0, 0, 0, 0, 0, 0}));
  vector* b = new_vector(1);
  vector* X = new_vector(8);
  b->data[0] = 3.0;
  const std::string out = capture_stdout([&] { UsePCA_ondisk_splitfile("S", b, X, 1, 1.0f); });
  EXPECT_NE(out.find("original bx:\n3.000000\nI just printed bX\nvalue_std = 9.000000\nvalue_std = 9.000000\n"
                     "value_std = 7.290000\n"),
            std::string::npos)
      << out;
  std::size_t lines = 0;
  for (std::size_t at = out.find("value_std"); at != std::string::npos; at = out.find("value_std", at + 1)) ++lines;
  EXPECT_EQ(lines, 9u);
  EXPECT_EQ(b->data[0], 3.0 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9 * 0.9);
  EXPECT_EQ(X->data[0], b->data[0]);
  EXPECT_EQ(X->data[7], 1.0);
  free_vector(b);
  free_vector(X);
}

// An infinite coefficient keeps the mean of b^2 / eigenvalue above 2 however
// often it is scaled: the scaling ends once it changes no coefficient, the
// finite ones having reached the smallest magnitude (or the spread having
// become NaN once a zero eigenvalue meets a coefficient squared to 0).
TEST_F(PcaFileSet, SplitReconstructionEndsWithAnInfiniteCoefficient) {
  set_pca_part_size(2);
  write_file("I.EigenValue", floats_to_bytes({1.0f, 0.0f}));
  write_file("I.AX", floats_to_bytes({10.0f}));
  write_file("I.Phi.0", floats_to_bytes({1, 1}));
  for (int infinite = 0; infinite < 2; ++infinite) {
    SCOPED_TRACE(infinite);
    vector* b = new_vector(2);
    vector* X = new_vector(1);
    b->data[infinite] = INFINITY;
    b->data[1 - infinite] = 3.0;
    capture_stdout([&] { UsePCA_ondisk_splitfile("I", b, X, 2, 1.0f); });
    EXPECT_EQ(b->data[infinite], INFINITY);
    EXPECT_LT(std::fabs(b->data[1 - infinite]), 1e-150);
    EXPECT_EQ(X->data[0], INFINITY);
    free_vector(b);
    free_vector(X);
  }
}

// ---- failures -----------------------------------------------------------------

TEST_F(PcaFileSet, FailedRunsRemoveWhatTheyCreated) {
  write_wide_samples();
  char name[16] = {};
  // A missing sample (quiet), a short sample, a split set too small to split
  // (refused after the difference files were written), too few samples.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk("s", 5, 6, 0.9f, name);
      },
      testing::ExitedWithCode(1), "^file open error : s_4.data\n$");
  EXPECT_EQ(files(), sample_files());

  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk_splitfile("s", 5, 6, 0.9f, name);
      },
      testing::ExitedWithCode(1), "\nfile open error s_4.data\n$");
  EXPECT_EQ(files(), sample_files());

  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk_splitfile("s", 4, 6, 0.9f, name);
      },
      testing::ExitedWithCode(1), "\nnumber 6\nnumberofphifiles is zero\n$");
  EXPECT_EQ(files(), sample_files());

  // A failure inside the numerics (a NaN value stops the decomposition from
  // converging) removes the run's files as well.
  const std::string kept = read_file("s_1.data");
  write_file("s_1.data", floats_to_bytes({1, 2, NAN, 4, 5, 6}));
  EXPECT_EXIT(KIVPCA_ondisk("s", 4, 6, 0.9f, name), testing::ExitedWithCode(1), "no convergence");
  EXPECT_EQ(files(), sample_files());
  write_file("s_1.data", kept);

  write_file("s_2.data", floats_to_bytes({1, 2, 3, 4, 5}));
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk("s", 4, 6, 0.9f, name);
      },
      testing::ExitedWithCode(1), "^file too short : s_2.data\n$");
  EXPECT_EQ(files(), sample_files());

  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        KIVPCA_ondisk("s", 1, 6, 0.9f, name);
      },
      testing::ExitedWithCode(1), "^you have too small samples\n$");
}

TEST_F(PcaFileSet, ReadersRefuseMissingShortAndUnsplitSets) {
  write_file("T.Phi", floats_to_bytes({1, 0, 0, 1}));
  write_file("T.AX", floats_to_bytes({1}));  // two values are needed
  vector* b = new_vector(2);
  vector* X = new_vector(2);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk("missing", b, X);
      },
      testing::ExitedWithCode(1), "^file open error : missing.Phi\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk_calculatebX("T", b, X);
      },
      testing::ExitedWithCode(1), "^file too short : T.AX\n$");
  write_file("T.AX", floats_to_bytes({1, 2}));
  write_file("T.Phi", floats_to_bytes({1, 0, 0}));
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk("T", b, X);
      },
      testing::ExitedWithCode(1), "^file too short : T.Phi\n$");
  // 2 x 2 values make no part of 10^8.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk_calculatebX_splitfile("T", b, X);
      },
      testing::ExitedWithCode(1), "^numberofphifiles is zero\n$");
  write_file("T.EigenValue", floats_to_bytes({1, 1}));
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk_splitfile("T", b, X, 2, 1.0f);
      },
      testing::ExitedWithCode(1), "\nnumberofphifiles is zero\n$");
  set_pca_part_size(4);  // one part, which is missing
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk_calculatebX_splitfile("T", b, X);
      },
      testing::ExitedWithCode(1), "file no. 0, T.Phi.0\nfile open error : T.Phi.0\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        UsePCA_ondisk_splitfile("T", b, X, 2, 1.0f);
      },
      testing::ExitedWithCode(1), "file no. 0, T.Phi.0\nfile open error : T.Phi.0\n$");
  free_vector(b);
  free_vector(X);
}

// A file of the run that cannot be opened is named; the run's files go.
TEST_F(PcaFileSet, OpenFailuresNameTheFile) {
  write_wide_samples();
  set_pca_part_size(6);  // 3 x 6 values: three parts for the split writer
  const std::string base = base_of(set_numbers_after(41, 1)[0]);
  struct Case {
    const char* directory;  // a directory where the run opens a file for writing
    bool split;
    std::string expected;
  } cases[] = {
      {"s_0.delta", false, "^file open error : s_0.delta\n$"},
      {"s_0.delta", true, "\n0\nfile open error : s_0.delta\n$"},
      {"Phitmp", false, "^file open error : " + base + ".Phitmp\n$"},
      {"Phitmp.0", true, "\nfile no. 0, " + base + ".Phitmp.0\nfile open error : " + base + ".Phitmp.0\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::string blocked = c.directory[0] == 's' ? c.directory : base + "." + c.directory;
    fs::create_directory(blocked);
    char name[16] = {};
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          std::srand(41);
          if (c.split)
            KIVPCA_ondisk_splitfile("s", 4, 6, 0.99f, name);
          else
            KIVPCA_ondisk("s", 4, 6, 0.99f, name);
        },
        testing::ExitedWithCode(1), c.expected);
    std::set<std::string> want = sample_files();
    want.insert(blocked);
    EXPECT_EQ(files(), want);
    fs::remove(blocked);
  }

  // A working directory that takes no new file refuses the reservation.
  const std::string samples = dir_ + "/s";
  char name[16] = {};
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        fs::create_directory(dir_ + "/gone");
        fs::current_path(dir_ + "/gone");
        fs::remove(dir_ + "/gone");
        std::srand(41);
        KIVPCA_ondisk(samples.c_str(), 4, 6, 0.99f, name);
      },
      testing::ExitedWithCode(1), "^file open error : " + base + ".EigenValue\n$");
  EXPECT_EQ(files(), sample_files());
}

// The readers take a mean or basis that arrives through a pipe piece by
// piece, with the results a regular file gives; a pipe that ends early is a
// short file.
TEST_F(PcaFileSet, ReadersTakePipesAsTheyArrive) {
  const int D = 70001;  // the mean arrives in more than one piece
  std::vector<float> phi(D), mean(D);
  for (int d = 0; d < D; ++d) {
    phi[d] = static_cast<float>((d % 7) - 3) / 5.0f;
    mean[d] = 0.5f * static_cast<float>(d % 11);
  }
  write_file("T.Phi", floats_to_bytes(phi));
  write_file("T.AX", floats_to_bytes(mean));
  vector* b = new_vector(1);
  b->data[0] = 1.25;
  vector* X = new_vector(D);
  vector* Y = new_vector(D);
  UsePCA_ondisk("T", b, X);
  for (const char* piped : {".AX", ".Phi"}) {
    SCOPED_TRACE(piped);
    const std::string path = std::string("T") + piped;
    const std::string bytes = read_file(path);
    fs::remove(path);
    {
      FifoWriter fifo(path, bytes);
      UsePCA_ondisk("T", b, Y);
    }
    for (int d = 0; d < D; ++d) ASSERT_EQ(Y->data[d], X->data[d]) << d;
    fs::remove(path);
    {
      FifoWriter fifo(path, bytes.substr(0, bytes.size() - 1));
      const int before = open_descriptors();
      std::string out;
      EXPECT_EQ(refusal_status([&] { UsePCA_ondisk("T", b, Y); }, &out), 1);
      EXPECT_EQ(out, "file too short : " + path + "\n");
      EXPECT_EQ(open_descriptors(), before);
    }
    fs::remove(path);
    write_file(path, bytes);
  }
  free_vector(Y);
  free_vector(X);
  free_vector(b);
}

// A caller that outlives a refusal (through the fatal hook) keeps no
// descriptor: the basis opened before the mean is closed when the mean is
// missing or short.
TEST_F(PcaFileSet, RefusedMeansCloseTheBasis) {
  write_file("T.Phi", floats_to_bytes({1, 0, 0, 1}));
  vector* b = new_vector(2);
  vector* X = new_vector(2);
  const std::function<void()> readers[] = {
      [&] { UsePCA_ondisk("T", b, X); },
      [&] { UsePCA_ondisk_N("T", b, X, 1); },
      [&] { UsePCA_ondisk_calculatebX("T", b, X); },
  };
  for (const char* mean : {"missing", "short"}) {
    fs::remove("T.AX");
    if (std::string(mean) == "short") write_file("T.AX", floats_to_bytes({1}));
    for (const auto& read : readers) {
      const int before = open_descriptors();
      std::string out;
      EXPECT_EQ(refusal_status(read, &out), 1) << mean;
      EXPECT_NE(out.find("T.AX"), std::string::npos) << mean << ": " << out;
      EXPECT_EQ(open_descriptors(), before) << mean;
    }
  }
  free_vector(b);
  free_vector(X);
}

}  // namespace

// The principal component analyses at their intended scale:
//   - KIVPCA_small_memory on 10^5 variables x 200 samples (rows are
//     variables);
//   - KIVPCA_ondisk on M = 20 samples of D = 10^7 floats (800 MB of sample
//     files, written once under $TMPDIR or /tmp and removed at the end; the
//     run writes as much again in difference files).
// Each reports the peak resident size of the process (getrusage), so run
// them one at a time:
//
//   taskset -c 2 ./statistics_bench --benchmark_filter=SmallMemory
//   taskset -c 2 ./statistics_bench --benchmark_filter=OnDisk

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/numerics/matrixVESK.h"
#include "imaging/statistics/pca.h"
#include "imaging/statistics/pca_ondisk.h"
#include "imaging/volumes/volume.h"

namespace {

namespace fs = std::filesystem;

double peak_resident_mb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void BM_KIVPCA_SmallMemory(benchmark::State& state) {
  const int d = 100000, n = 200;
  Matrix* X = nullptr;
  CreateMatrix(&X, d, n);
  std::mt19937 gen(1);
  std::normal_distribution<double> dist(0.0, 1.0);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < n; ++j) X->data[i][j] = dist(gen) * (1.0 + (i % 7)) + 0.01 * j;
  Matrix* P = nullptr;
  CreateMatrix(&P, d, n);
  vector* eig = new_vector(n);
  vector* mean = new_vector(d);
  for (auto _ : state) {
    KIVPCA_small_memory(X, P, eig, mean);
    benchmark::DoNotOptimize(P->data[0][0]);
  }
  state.counters["peak_rss_MB"] = peak_resident_mb();
  state.counters["eig0"] = eig->data[0];
  free_vector(eig);
  free_vector(mean);
  FreeMatrix(P);
  FreeMatrix(X);
}
BENCHMARK(BM_KIVPCA_SmallMemory)->Unit(benchmark::kSecond)->Iterations(1);

void BM_KIVPCA_OnDisk(benchmark::State& state) {
  const int M = 20, D = 10000000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(tmp != nullptr ? tmp : "/tmp") / ("statistics_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  {
    std::mt19937 gen(2);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> sample(D);
    for (int i = 0; i < M; ++i) {
      for (int v = 0; v < D; ++v) sample[v] = dist(gen) * (1.0f + (v % 5)) + 0.1f * i;
      std::FILE* f = std::fopen(("s_" + std::to_string(i) + ".data").c_str(), "wb");
      std::fwrite(sample.data(), sizeof(float), D, f);
      std::fclose(f);
    }
  }
  const double before = peak_resident_mb();
  int K = 0;
  for (auto _ : state) {
    char name[16];
    K = KIVPCA_ondisk("s", M, D, 0.9f, name);
    state.PauseTiming();
    for (const char* suffix : {".Phi", ".EigenValue", ".AX"}) fs::remove(std::string(name) + suffix);
    state.ResumeTiming();
  }
  state.counters["K"] = K;
  state.counters["peak_rss_MB_before_run"] = before;
  state.counters["peak_rss_MB"] = peak_resident_mb();
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_KIVPCA_OnDisk)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

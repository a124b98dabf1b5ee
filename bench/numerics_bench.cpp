// The sparse matrix file and the sparse product on Haar synthesis matrices:
//   - ReadSmatrix reads the file of the 64 x 64 x 48 grid (1.6 million
//     entries, 38 MB of text, written once under $TMPDIR or /tmp and removed
//     at the end) and reports the record's size and the peak resident size
//     of the reading alone (the peak is reset once the file is written);
//   - SparseProduct multiplies the 16 x 16 x 8 grid's matrix by itself
//     (2048 groups times 2048 columns).
//
//   taskset -c 2 ./numerics_bench --benchmark_filter=ReadSmatrix
//   taskset -c 2 ./numerics_bench --benchmark_filter=SparseProduct

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "imaging/numerics/sparse_matrix.h"

namespace {

// Linux: the peak resident size starts again from the current one.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the last reset (VmHWM), in megabytes.
double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0.0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0.0;
}

std::string scratch_path(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

void BM_ReadSmatrix(benchmark::State& state) {
  const std::string path = scratch_path("numerics-bench.smatrix");
  {
    smatrix* H = determine_matrix(64, 64, 48);
    write_smatrix(H, path.c_str(), 64, 64, 48);
    free_smatrix(H);
  }
  reset_peak_resident();
  double record_mb = 0.0;
  for (auto _ : state) {
    int X, Y, Z;
    smatrix* S = read_smatrix(path.c_str(), &X, &Y, &Z);
    const double entry = sizeof(*S->row) + sizeof(*S->col) + sizeof(*S->value);
    record_mb = (entry * S->nnz + sizeof(smatrix)) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(S->value);
    free_smatrix(S);
  }
  std::filesystem::remove(path);
  state.counters["record_MB"] = record_mb;
  state.counters["peak_resident_MB"] = peak_resident_mb();
}
BENCHMARK(BM_ReadSmatrix)->Unit(benchmark::kMillisecond);

void BM_SparseProduct(benchmark::State& state) {
  smatrix* H = determine_matrix(16, 16, 8);
  sMCol* index = make_index(H);
  for (auto _ : state) {
    QuietConsole quiet;
    smatrix* P = smatrix_time_smatrix(H, H, index);
    benchmark::DoNotOptimize(P->value);
    free_smatrix(P);
  }
  free_sMCol(index);
  free_smatrix(H);
}
BENCHMARK(BM_SparseProduct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

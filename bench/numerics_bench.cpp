// The sparse matrix file and the sparse product on Haar synthesis matrices:
//   - ReadSmatrix reads the file of the 64 x 64 x 48 grid (1.6 million
//     entries, 38 MB of text, written once under $TMPDIR or /tmp and removed
//     at the end) and reports the record's size and the process's peak
//     resident size (getrusage), so run it on its own;
//   - SparseProduct multiplies the 16 x 16 x 8 grid's matrix by itself
//     (2048 groups times 2048 columns).
//
//   taskset -c 2 ./numerics_bench --benchmark_filter=ReadSmatrix
//   taskset -c 2 ./numerics_bench --benchmark_filter=SparseProduct

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "imaging/numerics/sparse_matrix.h"

namespace {

double peak_resident_mb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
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
  double record_mb = 0.0;
  for (auto _ : state) {
    int X, Y, Z;
    smatrix* S = read_smatrix(path.c_str(), &X, &Y, &Z);
    record_mb = (12.0 * S->nnz + sizeof(smatrix)) / (1024.0 * 1024.0);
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

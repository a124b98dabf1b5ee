// Field estimation: one Jacobi step of the Markov smoothing of a 128^3
// field (neighbourhood radius 1 and 2), and the field update from target
// displacements of 1000 model points on a 128^3 field (local updates, two
// smoothings of the work field, the final addition).
//
// Run on one core, e.g.  taskset -c 2 ./field_estimation_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "bench/bench_support.h"
#include "imaging/matching/field_update.h"
#include "imaging/matching/internal/markov_smoothing_step.h"
#include "imaging/matching/markov_smoothing.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/points.h"

namespace {

const int kN = 128;

deformationfield* wavy_field(float phase) {
  deformationfield* u = new_deformationfield(kN, kN, kN);
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i)
        u->data[k][j][i] = {1.5f * std::sin(0.05f * i + 0.1f * k + phase), std::cos(0.07f * j + phase),
                            0.5f * std::sin(0.03f * (i + j + k))};
  return u;
}

void BM_MarkovSmoothingStep(benchmark::State& state) {
  const int r = static_cast<int>(state.range(0));
  deformationfield* D0 = wavy_field(0.0f);
  deformationfield* U = wavy_field(0.4f);
  deformationfield* step = new_deformationfield(kN, kN, kN);
  for (auto _ : state) {
    benchmark::DoNotOptimize(markov_smoothing_step(D0, U, 0.5f, nullptr, r, step));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN * kN * kN);
  free_deformationfield(D0);
  free_deformationfield(U);
  free_deformationfield(step);
}

// The update prints a few lines per call; they go to /dev/null while it runs
// (QuietConsole).

void BM_UpdateFromDisplacements(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> at(0, kN - 1);
  std::uniform_real_distribution<float> pull(-2.0f, 2.0f);
  points* P = new_points(n);
  fpoints* d = new_fpoints(n);
  for (int i = 0; i < n; ++i) {
    P->items[i] = {at(gen), at(gen), at(gen)};
    d->items[i] = {pull(gen), pull(gen), pull(gen)};
  }
  deformationfield* u = new_deformationfield(kN, kN, kN);
  deformationfield* work = new_deformationfield(kN, kN, kN);
  for (auto _ : state) {
    QuietConsole quiet;
    update_deformationfield_modelptsdfm(u, P, d, 0.1f, work);
    benchmark::ClobberMemory();
  }
  free_points(P);
  free_fpoints(d);
  free_deformationfield(u);
  free_deformationfield(work);
}

BENCHMARK(BM_MarkovSmoothingStep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFromDisplacements)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

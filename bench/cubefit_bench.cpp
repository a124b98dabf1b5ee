// cubefit's cost, gradient and whole descent iterations on its default grid
// (256 x 256 x 198) with a smooth non-identity field, against a reference
// pass that has the memory traffic of the cost and almost no arithmetic: it
// reads the three component arrays and the prescribed volumes once and writes
// one float per cube.
//
// Two targets: a head (tissue cubes 1.0 inside a ball, a shrinking sphere at
// 0.5, background 0) and a crop that tissue fills (every cube prescribed, the
// same sphere at 0.5).
//
// The descent's own work per iteration is BM_Iteration less BM_Gradient and
// cost_passes times BM_Cost (same target), best read as a multiple of
// BM_ReferencePass.
//
// Run on one core, repeated, e.g.
//   taskset -c 2 ./cubefit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "programs/cubefit/descent.h"
#include "programs/cubefit/dfieldio.h"
#include "programs/cubefit/options.h"
#include "programs/cubefit/volume_cost.h"

namespace {

const int kRows = 256, kCols = 256, kSlices = 198;

// Arrays allocated as cubefit allocates them (zero-filled, cache-line
// aligned).
struct Floats {
  float* a = nullptr;
  float* data() { return a; }
  float& operator[](std::size_t i) { return a[i]; }
  void resize(std::size_t n) { a = cubefit_alloc_floats(static_cast<long long>(n), "the benchmark"); }
  void assign(std::size_t n, float v) {
    resize(n);
    std::fill(a, a + n, v);
  }
};

enum Target { HEAD = 0, FILLED = 1 };

struct Grid {
  Floats p[3];
  Floats T[2];  // by Target
  Floats g[3];
  Floats out;
  unsigned char* mask = nullptr;  // the points of the head's tissue ball may move
};

Grid& grid() {
  static Grid* g = [] {
    Grid* d = new Grid;
    const std::size_t n = static_cast<std::size_t>(kRows) * kCols * kSlices;
    const std::size_t m = static_cast<std::size_t>(kRows - 1) * (kCols - 1) * (kSlices - 1);
    for (int k = 0; k < 3; ++k) {
      d->p[k].resize(n);
      d->g[k].assign(n, 0.0f);
    }
    std::size_t i = 0;
    for (int sl = 0; sl < kSlices; ++sl)
      for (int col = 0; col < kCols; ++col)
        for (int row = 0; row < kRows; ++row, ++i) {
          const double u = 0.05 * row, v = 0.045 * col, w = 0.06 * sl;
          d->p[0][i] = static_cast<float>(col + 0.4 * std::sin(u + w) * std::cos(v));
          d->p[1][i] = static_cast<float>(row + 0.4 * std::sin(v + 0.5 * w));
          d->p[2][i] = static_cast<float>(sl + 0.4 * std::cos(u - v) * std::sin(w));
        }
    // Tissue cubes 1.0, a shrinking sphere at 0.5, background 0 (or tissue).
    d->T[HEAD].resize(m);
    d->T[FILLED].resize(m);
    std::size_t cube = 0;
    for (int sl = 0; sl + 1 < kSlices; ++sl)
      for (int col = 0; col + 1 < kCols; ++col)
        for (int row = 0; row + 1 < kRows; ++row, ++cube) {
          const double dr = row - 128.0, dc = col - 128.0, ds = sl - 99.0;
          const double d2 = dr * dr + dc * dc + ds * ds;
          d->T[HEAD][cube] = d2 < 20.0 * 20.0 ? 0.5f : d2 < 110.0 * 110.0 ? 1.0f : 0.0f;
          d->T[FILLED][cube] = d2 < 20.0 * 20.0 ? 0.5f : 1.0f;
        }
    d->mask = static_cast<unsigned char*>(std::calloc(n, 1));
    i = 0;
    for (int sl = 0; sl < kSlices; ++sl)
      for (int col = 0; col < kCols; ++col)
        for (int row = 0; row < kRows; ++row, ++i) {
          const double dr = row - 128.0, dc = col - 128.0, ds = sl - 99.0;
          d->mask[i] = dr * dr + dc * dc + ds * ds < 110.0 * 110.0 ? 1 : 0;
        }
    d->out.resize(m);
    return d;
  }();
  return *g;
}

void BM_ReferencePass(benchmark::State& state) {
  Grid& d = grid();
  const float* p0 = d.p[0].data();
  const float* p1 = d.p[1].data();
  const float* p2 = d.p[2].data();
  const float* T = d.T[HEAD].data();
  float* out = d.out.data();
  for (auto _ : state) {
    std::size_t m = 0;
    for (int sl = 0; sl + 1 < kSlices; ++sl)
      for (int col = 0; col + 1 < kCols; ++col) {
        const std::size_t base = static_cast<std::size_t>(kRows) * (col + static_cast<std::size_t>(kCols) * sl);
        for (int row = 0; row + 1 < kRows; ++row, ++m)
          out[m] = p0[base + row] + p1[base + row] + p2[base + row] + T[m];
      }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

// Arguments: the kernel, the target.
void BM_Cost(benchmark::State& state) {
  Grid& d = grid();
  set_volume_cost_kernel(static_cast<VolumeCostKernel>(state.range(0)));
  const float* T = d.T[state.range(1)].data();
  for (auto _ : state) {
    float cost = VolumeMatchingCost3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), T, kRows, kCols, kSlices);
    benchmark::DoNotOptimize(cost);
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

void BM_Gradient(benchmark::State& state) {
  Grid& d = grid();
  set_volume_cost_kernel(static_cast<VolumeCostKernel>(state.range(0)));
  float* g[3] = {d.g[0].data(), d.g[1].data(), d.g[2].data()};
  const float* T = d.T[state.range(1)].data();
  for (auto _ : state) {
    VolumeMatchingGrads3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), T, kRows, kCols, kSlices, &g[0], &g[1],
                          &g[2]);
    benchmark::ClobberMemory();
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

// The descent's own passes (automatic kernels): the gradient written afresh
// with the trial field formed as it goes, and the cost of a trial formed as
// the cost goes.  Argument: the target.
void BM_GradientAndTrial(benchmark::State& state) {
  Grid& d = grid();
  const float* T = d.T[state.range(0)].data();
  const std::size_t n = static_cast<std::size_t>(kRows) * kCols * kSlices;
  Floats t[3];
  for (auto& comp : t) comp.resize(n);
  for (auto _ : state) {
    VolumeMatchingFreshGrads3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), T, kRows, kCols, kSlices,
                               d.g[0].data(), d.g[1].data(), d.g[2].data(), 0.01f, t[0].data(), t[1].data(),
                               t[2].data());
    benchmark::ClobberMemory();
  }
  for (auto& comp : t) std::free(comp.a);
}

void BM_TrialCost(benchmark::State& state) {
  Grid& d = grid();
  const float* T = d.T[state.range(0)].data();
  const std::size_t n = static_cast<std::size_t>(kRows) * kCols * kSlices;
  Floats t[3];
  for (auto& comp : t) comp.resize(n);
  for (auto _ : state) {
    float cost = VolumeMatchingTrialCost3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), d.g[0].data(),
                                           d.g[1].data(), d.g[2].data(), 0.01f, t[0].data(), t[1].data(),
                                           t[2].data(), T, kRows, kCols, kSlices);
    benchmark::DoNotOptimize(cost);
  }
  for (auto& comp : t) std::free(comp.a);
}

// Whole iterations of the descent with the automatic kernels (gradient,
// trial, cost passes, commit), on a copy of the field.  Arguments: the
// target; 1 for the restriction map.  The first iteration (which doubles
// the step) runs before the timing.  cost_passes: cost evaluations per
// iteration.  Should the step fall to 1e-9 the run starts again, untimed.
void BM_Iteration(benchmark::State& state) {
  Grid& d = grid();
  const float* T = d.T[state.range(0)].data();
  const bool masked = state.range(1) != 0;
  const std::size_t n = static_cast<std::size_t>(kRows) * kCols * kSlices;
  Floats f[3];
  for (auto& comp : f) comp.resize(n);
  float* p[3] = {f[0].data(), f[1].data(), f[2].data()};
  QuietConsole quiet;  // the descent's iteration log
  cubefit_settings.VERBOSITY = 0;
  CubefitDescent run;
  auto begin = [&] {
    for (int k = 0; k < 3; ++k) std::memcpy(p[k], d.p[k].data(), n * sizeof(float));
    cubefit_descent_start(&run, &p[0], &p[1], &p[2], T, kRows, kCols, kSlices, 1 << 20, masked ? 0 : 1,
                          masked ? d.mask : nullptr);
    cubefit_descent_iteration(&run);
  };
  begin();
  long long passes = 0, restarts = 0;
  for (auto _ : state) {
    const long long before = run.cost_passes;
    if (!cubefit_descent_iteration(&run) || run.stopped) {
      state.PauseTiming();
      cubefit_descent_finish(&run);
      begin();
      ++restarts;
      state.ResumeTiming();
      continue;
    }
    passes += run.cost_passes - before;
  }
  cubefit_descent_finish(&run);
  cubefit_settings.VERBOSITY = 1;
  state.counters["cost_passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
  state.counters["restarts"] = static_cast<double>(restarts);
  for (auto& comp : f) std::free(comp.a);
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// Every benchmark also reports the least time of its repetitions ("_min").
BENCHMARK(BM_ReferencePass)->ComputeStatistics("min", least)->Unit(benchmark::kMillisecond);
// Arguments: the kernel (0 automatic, the program's choice: the widest row
// kernels; 1 plain; 2 baseline rows; 3 AVX2 rows), the target (0 head, 1
// filled).
BENCHMARK(BM_Cost)
    ->Args({VOLUME_COST_AUTOMATIC, HEAD})
    ->Args({VOLUME_COST_AUTOMATIC, FILLED})
    ->Args({VOLUME_COST_PLAIN, HEAD})
    ->Args({VOLUME_COST_ROWS, HEAD})
    ->Args({VOLUME_COST_ROWS_AVX2, HEAD})
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);
// The plain gradient recomputes every cube for each of its eight points: it is
// a reference for the tests, not a contender, and is left out here.
BENCHMARK(BM_Gradient)
    ->Args({VOLUME_COST_AUTOMATIC, HEAD})
    ->Args({VOLUME_COST_AUTOMATIC, FILLED})
    ->Args({VOLUME_COST_ROWS, HEAD})
    ->Args({VOLUME_COST_ROWS_AVX2, HEAD})
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientAndTrial)->Arg(HEAD)->Arg(FILLED)->ComputeStatistics("min", least)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrialCost)->Arg(HEAD)->Arg(FILLED)->ComputeStatistics("min", least)->Unit(benchmark::kMillisecond);
// Arguments: the target, the restriction map (0 none, 1 the head's tissue
// ball).  Every repetition times the same eight iterations.
BENCHMARK(BM_Iteration)
    ->Args({HEAD, 0})
    ->Args({FILLED, 0})
    ->Args({HEAD, 1})
    ->Args({FILLED, 1})
    ->Iterations(8)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

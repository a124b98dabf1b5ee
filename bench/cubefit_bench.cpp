// cubefit's cost and gradient on its default grid (256 x 256 x 198) with a
// smooth non-identity field, against a reference pass that has the memory
// traffic of the cost and almost no arithmetic: it reads the three component
// arrays and the prescribed volumes once and writes one float per cube.
//
// Run on one core, e.g.  taskset -c 2 ./cubefit_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "programs/cubefit/dfieldio.h"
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

struct Grid {
  Floats p[3];
  Floats T;
  Floats g[3];
  Floats out;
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
    // Tissue cubes 1.0, a shrinking sphere at 0.5, background 0.
    d->T.resize(m);
    std::size_t cube = 0;
    for (int sl = 0; sl + 1 < kSlices; ++sl)
      for (int col = 0; col + 1 < kCols; ++col)
        for (int row = 0; row + 1 < kRows; ++row, ++cube) {
          const double dr = row - 128.0, dc = col - 128.0, ds = sl - 99.0;
          const double d2 = dr * dr + dc * dc + ds * ds;
          d->T[cube] = d2 < 20.0 * 20.0 ? 0.5f : d2 < 110.0 * 110.0 ? 1.0f : 0.0f;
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
  const float* T = d.T.data();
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

void BM_Cost(benchmark::State& state) {
  Grid& d = grid();
  set_volume_cost_kernel(static_cast<VolumeCostKernel>(state.range(0)));
  for (auto _ : state) {
    float cost = VolumeMatchingCost3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), d.T.data(),
                                      kRows, kCols, kSlices);
    benchmark::DoNotOptimize(cost);
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

void BM_Gradient(benchmark::State& state) {
  Grid& d = grid();
  set_volume_cost_kernel(static_cast<VolumeCostKernel>(state.range(0)));
  float* g[3] = {d.g[0].data(), d.g[1].data(), d.g[2].data()};
  for (auto _ : state) {
    VolumeMatchingGrads3D(d.p[0].data(), d.p[1].data(), d.p[2].data(), d.T.data(), kRows, kCols,
                          kSlices, &g[0], &g[1], &g[2]);
    benchmark::ClobberMemory();
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

}  // namespace

BENCHMARK(BM_ReferencePass)->Unit(benchmark::kMillisecond);
// Argument: 0 automatic (the program's choice: the widest row kernels), 1 plain,
// 2 baseline rows, 3 AVX2 rows.
BENCHMARK(BM_Cost)->Arg(VOLUME_COST_AUTOMATIC)->Arg(VOLUME_COST_PLAIN)->Arg(VOLUME_COST_ROWS)->Arg(VOLUME_COST_ROWS_AVX2)->Unit(benchmark::kMillisecond);
// The plain gradient recomputes every cube for each of its eight points: it is
// a reference for the tests, not a contender, and is left out here.
BENCHMARK(BM_Gradient)->Arg(VOLUME_COST_AUTOMATIC)->Arg(VOLUME_COST_ROWS)->Arg(VOLUME_COST_ROWS_AVX2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

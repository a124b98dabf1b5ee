// The in-place field smoother on a 256 x 256 x 198 field, against a plain
// pass that reads and writes every vector once (the smoother's memory
// traffic without its neighbour sums).  Built twice: fields_bench with the
// library's 5 x 5 x 5 smoother, fields_spbuild_bench with the shrinkplan
// build's 3 x 3 x 3 one.
//
// Run on one core, e.g.  taskset -c 2 ./fields_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "bench/bench_support.h"
#include "imaging/fields/field_smoothing.h"
#include "imaging/volumes/deformationfield.h"

namespace {

const int kX = 256, kY = 256, kZ = 198;

deformationfield* smooth_test_field() { return smooth_displacement_field(kX, kY, kZ); }

// The smoothers print two lines per call; they go to /dev/null while timed.

void BM_SmoothInPlace(benchmark::State& state) {
  deformationfield* u = smooth_test_field();
  for (auto _ : state) {
    QuietConsole quiet;
    Smooth_DeformationField(u, 0.5f);
    benchmark::DoNotOptimize(u->data[kZ / 2][kY / 2][kX / 2]);
  }
  free_deformationfield(u);
}

void BM_ReadWritePass(benchmark::State& state) {
  deformationfield* u = smooth_test_field();
  float scale = 1.0f;
  benchmark::DoNotOptimize(scale);
  for (auto _ : state) {
    for (int k = 0; k < kZ; ++k)
      for (int j = 0; j < kY; ++j) {
        Fvector3d* row = u->data[k][j];
        for (int i = 0; i < kX; ++i) row[i] = {row[i].x * scale, row[i].y * scale, row[i].z * scale};
      }
    benchmark::ClobberMemory();
  }
  free_deformationfield(u);
}

#ifndef IMAGING_SHRINKPLAN_BUILD
void BM_SmoothWithEdgePreserving(benchmark::State& state) {
  deformationfield* u = smooth_test_field();
  favbox* boxes[2];
  for (favbox*& b : boxes) {
    b = new_favbox(kX, kY, kZ, 1);
    for (int k = 0; k < kZ; ++k)
      for (int j = 0; j < kY; ++j)
        for (int i = 0; i < kX; ++i) b->grd[k][j][i] = static_cast<unsigned char>((i * 7 + j * 3 + k) % 256);
  }
  for (auto _ : state) {
    QuietConsole quiet;
    Smooth_DeformationField_With_Edge_Preserving(u, 0.5f, boxes[0], boxes[1]);
    benchmark::DoNotOptimize(u->data[kZ / 2][kY / 2][kX / 2]);
  }
  for (favbox* b : boxes) free_favbox(b);
  free_deformationfield(u);
}
BENCHMARK(BM_SmoothWithEdgePreserving)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_SmoothInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWritePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The trilinear warp and the two Jacobian maps on a 256 x 256 x 198 field,
// against a plain pass that reads every vector of the field once and writes
// one float per voxel (the least memory traffic any of them can have).
//
// Run on one core, e.g.  taskset -c 2 ./warps_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "bench/bench_support.h"
#include "imaging/fields/jacobian.h"
#include "imaging/fields/warp.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

namespace {

const int kX = 256, kY = 256, kZ = 198;

deformationfield* test_field() { return smooth_displacement_field(kX, kY, kZ); }

// Positions of the pipeline's field files: (y, x, z) plus a small wobble.
deformationfield* position_field() {
  deformationfield* u = new_deformationfield(kX, kY, kZ);
  for (int k = 0; k < kZ; ++k)
    for (int j = 0; j < kY; ++j)
      for (int i = 0; i < kX; ++i)
        u->data[k][j][i] = {j + 0.2f * std::sin(0.05f * i), i + 0.2f * std::cos(0.07f * k),
                            k + 0.2f * std::sin(0.03f * (i + j))};
  return u;
}

dbox* test_volume() {
  dbox* d = new_dbox(kX, kY, kZ);
  for (int k = 0; k < kZ; ++k)
    for (int j = 0; j < kY; ++j)
      for (int i = 0; i < kX; ++i) d->data[k][j][i] = static_cast<float>((i * 7 + j * 3 + k) % 251);
  return d;
}

// Calculate_Jakobian prints two lines per call; they go to /dev/null here.

void BM_ReadWritePass(benchmark::State& state) {
  deformationfield* u = test_field();
  dbox* out = new_dbox(kX, kY, kZ);
  for (auto _ : state) {
    for (int k = 0; k < kZ; ++k)
      for (int j = 0; j < kY; ++j) {
        const Fvector3d* row = u->data[k][j];
        float* dst = out->data[k][j];
        for (int i = 0; i < kX; ++i) dst[i] = row[i].x + row[i].y + row[i].z;
      }
    benchmark::ClobberMemory();
  }
  free_dbox(out);
  free_deformationfield(u);
}

void BM_TrilinearWarp(benchmark::State& state) {
  deformationfield* u = test_field();
  dbox* img = test_volume();
  dbox* out = new_dbox(kX, kY, kZ);
  for (auto _ : state) {
    volume_transform_interpolation(img, u, out);
    benchmark::DoNotOptimize(out->data[kZ / 2][kY / 2][kX / 2]);
  }
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

void BM_VoxelJacobian(benchmark::State& state) {
  deformationfield* u = test_field();
  dbox* out = new_dbox(kX, kY, kZ);
  QuietConsole quiet;
  for (auto _ : state) {
    Calculate_Jakobian(u, out);
    benchmark::DoNotOptimize(out->data[kZ / 2][kY / 2][kX / 2]);
  }
  free_dbox(out);
  free_deformationfield(u);
}

void BM_CubeJacobian(benchmark::State& state) {
  deformationfield* u = position_field();
  for (auto _ : state) {
    dbox* out = calculate_jacobian_C(u);
    benchmark::DoNotOptimize(out->data[kZ / 2][kY / 2][kX / 2]);
    // Releasing the result is the caller's work, not the map's.
    state.PauseTiming();
    free_dbox(out);
    state.ResumeTiming();
  }
  free_deformationfield(u);
}

}  // namespace

BENCHMARK(BM_ReadWritePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrilinearWarp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoxelJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubeJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

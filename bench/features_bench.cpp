// The Gaussian smoothing, the mask correlation and the 3-D wavelet steps on
// a 256 x 256 x 198 float volume, against a plain pass that reads every
// voxel once and writes it once into a second volume (the memory traffic of
// one filter with no arithmetic).
//
// Run on one core, e.g.  taskset -c 2 ./features_bench

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "imaging/features/filters.h"
#include "imaging/features/wavelet.h"
#include "imaging/volumes/volume.h"
#include "tests/imaging/features/plain_smoothing.h"

namespace {

const int kX = 256, kY = 256, kZ = 198;

// A smooth positive volume with some texture, like a brain image.
dbox* test_volume() {
  dbox* d = new_dbox(kX, kY, kZ);
  for (int z = 0; z < kZ; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x)
        d->data[z][y][x] = 100.0f + static_cast<float>((x * 7 + y * 13 + z * 29) % 61) - 0.25f * static_cast<float>((x ^ y) & 15);
  return d;
}

void BM_PlainReadWritePass(benchmark::State& state) {
  dbox* src = test_volume();
  dbox* dst = new_dbox(kX, kY, kZ);
  for (auto _ : state) {
    for (int z = 0; z < kZ; ++z)
      for (int y = 0; y < kY; ++y) {
        const float* s = src->data[z][y];
        float* o = dst->data[z][y];
        for (int x = 0; x < kX; ++x) o[x] = s[x];
      }
    benchmark::DoNotOptimize(dst->data[kZ / 2][kY / 2]);
    benchmark::ClobberMemory();
  }
  free_dbox(src);
  free_dbox(dst);
}
BENCHMARK(BM_PlainReadWritePass)->Unit(benchmark::kMillisecond);

// filtering_dbox_2 (the smoothing without progress lines); sigma in tenths.
void BM_GaussianSmoothing(benchmark::State& state) {
  const float sigma = static_cast<float>(state.range(0)) / 10.0f;
  dbox* src = test_volume();
  dbox* dst = new_dbox(kX, kY, kZ);
  for (auto _ : state) {
    filtering_dbox_2(src, sigma, dst);
    benchmark::DoNotOptimize(dst->data[kZ / 2][kY / 2]);
  }
  free_dbox(src);
  free_dbox(dst);
}
BENCHMARK(BM_GaussianSmoothing)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

// For scale: the smoothing as plain per-voxel loops (argument 0) against
// filtering_dbox_2 (argument 1), sigma 1, on the first 24 slices of the volume.
const int kSlab = 24;

void BM_SlabSmoothing(benchmark::State& state) {
  dbox* src = test_volume();
  dbox* slab = new_dbox(kX, kY, kSlab);
  for (int z = 0; z < kSlab; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x) slab->data[z][y][x] = src->data[z][y][x];
  dbox* dst = new_dbox(kX, kY, kSlab);
  for (auto _ : state) {
    if (state.range(0) == 0)
      reference_smoothing(slab, 1.0f, dst, false);
    else
      filtering_dbox_2(slab, 1.0f, dst);
    benchmark::DoNotOptimize(dst->data[kSlab / 2][kY / 2]);
  }
  free_dbox(src);
  free_dbox(slab);
  free_dbox(dst);
}
BENCHMARK(BM_SlabSmoothing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// filtering_dbox_with_mask with the 7 x 7 x 7 Gaussian mask of sigma 1; its
// per-slice lines go to /dev/null.
void BM_MaskFilter(benchmark::State& state) {
  dbox* src = test_volume();
  dbox* mask = generate_3d_gaussian_mask(1.0f, 1.0f, 1.0f, 1.0f);
  for (auto _ : state) {
    dbox* out;
    {
      QuietConsole quiet;
      out = filtering_dbox_with_mask(src, mask);
    }
    benchmark::DoNotOptimize(out->data[kZ / 2][kY / 2]);
    free_dbox(out);
  }
  free_dbox(src);
  free_dbox(mask);
}
BENCHMARK(BM_MaskFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

// One level of the separable periodic step over the whole volume, by order.
void BM_WaveletStep3d(benchmark::State& state) {
  select_filter(static_cast<int>(state.range(0)));
  dbox* v = test_volume();
  for (auto _ : state) {
    wt_3d_same(v, 0, kX, 0, kY, 0, kZ);
    benchmark::DoNotOptimize(v->data[0][0]);
  }
  free_dbox(v);
}
BENCHMARK(BM_WaveletStep3d)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// One level of the 3-D Haar transform over the whole volume.
void BM_HaarStep3d(benchmark::State& state) {
  dbox* v = test_volume();
  for (auto _ : state) {
    wt_3d_base_same(v, 0, kX, 0, kY, 0, kZ);
    benchmark::DoNotOptimize(v->data[0][0]);
  }
  free_dbox(v);
}
BENCHMARK(BM_HaarStep3d)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

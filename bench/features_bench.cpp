// The Gaussian smoothing, the mask correlation and the 3-D wavelet steps on
// a 256 x 256 x 198 float volume, against a plain pass that reads every
// voxel once and writes it once into a second volume (the memory traffic of
// one filter with no arithmetic).
//
// Run on one core, e.g.  taskset -c 2 ./features_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "imaging/features/filters.h"
#include "imaging/features/wavelet.h"
#include "imaging/volumes/volume.h"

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

// For scale: the smoothing written as plain per-voxel loops (every window
// position tested against the volume, one sum at a time), against
// filtering_dbox_2, on a slab of 24 slices of the volume.
const int kSlab = 24;

void plain_smoothing(const dbox* src, float sigma, dbox* dst) {
  int n = static_cast<int>(std::floor(6.0f * sigma + 1.0f + 0.5f));
  if (n % 2 == 0) ++n;
  const int c = n / 2;
  std::vector<float> k(n);
  for (int i = 0; i < n; ++i) {
    const double d = i - c;
    k[i] = static_cast<float>((0.3989423 / sigma) * std::exp(-(d * d) / (2.0 * sigma * sigma)));
  }
  float S = 0.0f;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) S += k[i] * k[j] * k[l];
  for (int z = 0; z < dst->z; ++z)
    for (int y = 0; y < dst->y; ++y)
      for (int x = 0; x < dst->x; ++x) {
        float acc = 0.0f;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            for (int l = 0; l < n; ++l) {
              const int sz = z + i - c, sy = y + j - c, sx = x + l - c;
              if (sz < 0 || sz >= src->z || sy < 0 || sy >= src->y || sx < 0 || sx >= src->x) continue;
              acc += k[i] * k[j] * k[l] * src->data[sz][sy][sx];
            }
        dst->data[z][y][x] = acc / S;
      }
}

// The first kSlab slices of the test volume.
dbox* test_slab() {
  dbox* src = test_volume();
  dbox* slab = new_dbox(kX, kY, kSlab);
  for (int z = 0; z < kSlab; ++z)
    for (int y = 0; y < kY; ++y)
      for (int x = 0; x < kX; ++x) slab->data[z][y][x] = src->data[z][y][x];
  free_dbox(src);
  return slab;
}

void BM_SlabSmoothingPlainLoops(benchmark::State& state) {
  dbox* slab = test_slab();
  dbox* dst = new_dbox(kX, kY, kSlab);
  for (auto _ : state) {
    plain_smoothing(slab, 1.0f, dst);
    benchmark::DoNotOptimize(dst->data[kSlab / 2][kY / 2]);
  }
  free_dbox(slab);
  free_dbox(dst);
}
BENCHMARK(BM_SlabSmoothingPlainLoops)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SlabSmoothing(benchmark::State& state) {
  dbox* slab = test_slab();
  dbox* dst = new_dbox(kX, kY, kSlab);
  for (auto _ : state) {
    filtering_dbox_2(slab, 1.0f, dst);
    benchmark::DoNotOptimize(dst->data[kSlab / 2][kY / 2]);
  }
  free_dbox(slab);
  free_dbox(dst);
}
BENCHMARK(BM_SlabSmoothing)->Unit(benchmark::kMillisecond);

// filtering_dbox_with_mask with the 7 x 7 x 7 Gaussian mask of sigma 1; its
// per-slice lines go to /dev/null.
void BM_MaskFilter(benchmark::State& state) {
  dbox* src = test_volume();
  dbox* mask = generate_3d_gaussian_mask(1.0f, 1.0f, 1.0f, 1.0f);
  const int null_fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(null_fd, 1);
    dbox* out = filtering_dbox_with_mask(src, mask);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    benchmark::DoNotOptimize(out->data[kZ / 2][kY / 2]);
    free_dbox(out);
  }
  close(null_fd);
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

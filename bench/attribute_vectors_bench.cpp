// Attribute vectors at every voxel of a 64 x 64 x 64 float volume, the way
// callers fill a favbox: one call per voxel, the ring masks built once.
// Counters give voxels per second.
//
// Run on one core, e.g.  taskset -c 2 ./attribute_vectors_bench

#include <benchmark/benchmark.h>

#include "imaging/features/favbox_attributes.h"
#include "imaging/features/internal/favbox_windows.h"
#include "imaging/features/moment_invariants.h"
#include "imaging/volumes/volume.h"

namespace {

const int kSide = 64;

// A smooth positive volume with some texture and a dark border, like a
// brain image: most windows are active, some are not.
dbox* test_volume() {
  dbox* d = new_dbox(kSide, kSide, kSide);
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int dx = x - 32, dy = y - 32, dz = z - 32;
        const bool inside = dx * dx + dy * dy + dz * dz < 28 * 28;
        d->data[z][y][x] =
            inside ? 80.0f + static_cast<float>((x * 7 + y * 13 + z * 29) % 61) - 0.25f * static_cast<float>((x ^ y) & 15)
                   : 0.0f;
      }
  return d;
}

template <typename Call>
void every_voxel(benchmark::State& state, Call call) {
  dbox* img = test_volume();
  long active = 0;
  for (auto _ : state) {
    for (int z = 0; z < kSide; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) active += call(img, x, y, z);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
  state.counters["active_share"] =
      static_cast<double>(active) / (static_cast<double>(state.iterations()) * kSide * kSide * kSide);
  free_dbox(img);
}

// sliding_3ddwt with window width W = range(0), L = range(1) levels, r0 = W / 2.
void BM_FavboxVectorEveryVoxel(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0)), L = static_cast<int>(state.range(1));
  bbox** masks = new_favbox_ring_masks(W, L, W / 2);
  struct signal* sizes = new_signal(L + 1);
  for (int i = 0; i <= L; ++i) sizes->data[i] = 4;
  struct signal* av = new_signal(4 * (L + 1));
  every_voxel(state, [&](const dbox* img, int x, int y, int z) {
    unsigned char ok = 0;
    sliding_3ddwt(img, x, y, z, W, L, av, &ok, masks, sizes);
    benchmark::DoNotOptimize(av->data[0]);
    return ok;
  });
  free_signal(av);
  free_signal(sizes);
  free_favbox_ring_masks(masks, L);
}
BENCHMARK(BM_FavboxVectorEveryVoxel)->Args({16, 2})->Args({8, 1})->Unit(benchmark::kMillisecond);

// sliding_3ddwt_moments with the same windows and masks.
void BM_MomentVectorEveryVoxel(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0)), L = static_cast<int>(state.range(1));
  bbox** masks = new_favbox_ring_masks(W, L, W / 2);
  struct signal* av = new_signal(8 * (L + 1));
  every_voxel(state, [&](const dbox* img, int x, int y, int z) {
    unsigned char ok = 0;
    sliding_3ddwt_moments(img, x, y, z, W, L, av, &ok, masks);
    benchmark::DoNotOptimize(av->data[0]);
    return ok;
  });
  free_signal(av);
  free_favbox_ring_masks(masks, L);
}
BENCHMARK(BM_MomentVectorEveryVoxel)->Args({16, 2})->Args({8, 1})->Unit(benchmark::kMillisecond);

// sliding_3d_moments: the single raw patch of side 2 (W / 2) + 1.
void BM_PatchMomentsEveryVoxel(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0));
  bbox* mask = favbox_ring_mask(2 * (W / 2) + 1, W / 2);
  struct signal* av = new_signal(4);
  every_voxel(state, [&](const dbox* img, int x, int y, int z) {
    unsigned char ok = 0;
    sliding_3d_moments(img, x, y, z, W, av, &ok, mask);
    benchmark::DoNotOptimize(av->data[0]);
    return ok;
  });
  free_signal(av);
  free_bbox(mask);
}
BENCHMARK(BM_PatchMomentsEveryVoxel)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The integer-point distances, which the correspondence searches and the
// field lookups call in their inner loops: pairs within a volume's reach,
// and pairs far apart (differences beyond 1.5e9, where the sum of squares
// does not fit in 63 bits).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/volumes/weights.h"

namespace {

std::vector<point> random_points(int count, int reach, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-reach, reach);
  std::vector<point> v(count);
  for (point& p : v) p = point{d(gen), d(gen), d(gen)};
  return v;
}

constexpr int kPairs = 4096;

void BM_Distance3d(benchmark::State& state) {
  const int reach = static_cast<int>(state.range(0));
  const std::vector<point> a = random_points(kPairs, reach, 1), b = random_points(kPairs, reach, 2);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kPairs; ++i) sum += distance_3d(a[i], b[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_Distance3d)->Arg(256)->Arg(2000000000);

void BM_Distance3dVoxelsize(benchmark::State& state) {
  const int reach = static_cast<int>(state.range(0));
  const std::vector<point> a = random_points(kPairs, reach, 3), b = random_points(kPairs, reach, 4);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kPairs; ++i) sum += distance_3d_voxelsize(a[i], b[i], 0.9375f, 0.9375f, 1.5f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_Distance3dVoxelsize)->Arg(256)->Arg(2000000000);

}  // namespace

BENCHMARK_MAIN();

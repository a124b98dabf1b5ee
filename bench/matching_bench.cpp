// The correspondence search get_corresponding_point on a 64^3 model and a
// subject that is the model moved by a whole-voxel shift, with a hood of
// size 5 (125 offsets, values 1) and a search list of 2500 offsets, and the
// similarity measures it calls, alone.
//
// Three scenes: independent random values (almost every candidate fails the
// single-voxel test, and the search ends at the true shift); smooth values
// (many candidates near the true shift pass that test and have their whole
// hood scored); and random values with a subject that is not a moved copy
// (no early end: all 1250 visited candidates are tested).
//
// Run on one core, e.g.  taskset -c 2 ./matching_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/features/favbox.h"
#include "imaging/matching/correspondence.h"
#include "imaging/matching/similarity.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"

namespace {

constexpr int kSide = 64;
constexpr int kGroups[] = {8, 8, 8};
constexpr int kD = 24;
const point kShift{2, -1, 1};

favbox* make_box() {
  favbox* fb = new_favbox(kSide, kSide, kSide, kD);
  struct signal* s = new_signal(3);
  for (int g = 0; g < 3; ++g) s->data[g] = static_cast<float>(kGroups[g]);
  set_favbox_N(fb, s);
  free_signal(s);
  return fb;
}

struct Scene {
  favbox* M = make_box();
  favbox* S = make_box();
  deformationfield* u = new_deformationfield(kSide, kSide, kSide);
  points* hood = generate_hood_byIncreasingRadius(5, 1, 1, 1);
  std::vector<float> values;
  struct signal* w = new_signal(3);
  points* search = new_points(2500);
  points* P = new_points(0);

  // kind 0: random, 1: smooth, 2: random without a planted shift.
  explicit Scene(int kind) {
    const bool smooth = kind == 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    float phase[kD];
    for (float& p : phase) p = 6.283f * unit(rng);
    auto value = [&](int x, int y, int z, int l) {
      if (!smooth) return unit(rng);
      return 0.5f + 0.5f * std::sin(0.21f * x + 0.17f * y + 0.13f * z + phase[l] + 0.3f * l);
    };
    auto fill = [&](favbox* f) {
      for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) {
            for (int l = 0; l < kD; ++l) f->av[z][y][x][l] = value(x, y, z, l);
            f->img[z][y][x] = static_cast<unsigned char>(smooth ? (x + 2 * y + z) % 256 : byte(rng));
            f->grd[z][y][x] = static_cast<unsigned char>(smooth ? (3 * x + y) % 256 : byte(rng));
            f->flag[z][y][x] = 1;
          }
    };
    fill(M);
    fill(S);
    for (int z = 0; z < kSide && kind != 2; ++z)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const int sx = x + kShift.x, sy = y + kShift.y, sz = z + kShift.z;
          if (sx < 0 || sy < 0 || sz < 0 || sx >= kSide || sy >= kSide || sz >= kSide) continue;
          for (int l = 0; l < kD; ++l) S->av[sz][sy][sx][l] = M->av[z][y][x][l];
          S->img[sz][sy][sx] = M->img[z][y][x];
          S->grd[sz][sy][sx] = M->grd[z][y][x];
        }
    values.assign(hood->n, 1.0f);
    for (int g = 0; g < 3; ++g) w->data[g] = 1.0f / 3;
    // The cube of half-width 6 (2197 offsets), then part of the next shell.
    points* cube = generate_hood_byIncreasingRadius(15, 1, 1, 1);
    for (int k = 0; k < 2500; ++k) search->items[k] = cube->items[k];
    free_points(cube);
    // The true shift at an even index, so that the stride of 2 visits it.
    for (int k = 1; k < 2500; k += 2) {
      const point o = search->items[k];
      if (o.x == kShift.x && o.y == kShift.y && o.z == kShift.z) {
        search->items[k] = search->items[k - 1];
        search->items[k - 1] = o;
      }
    }
    // Model points spread over the interior.
    std::vector<point> pts;
    for (int z = 12; z < 52; z += 9)
      for (int y = 12; y < 52; y += 9)
        for (int x = 12; x < 52; x += 9) pts.push_back(point{x, y, z});
    free_points(P);
    P = new_points(static_cast<int>(pts.size()));
    for (std::size_t i = 0; i < pts.size(); ++i) P->items[i] = pts[i];
  }
  ~Scene() {
    free_favbox(M);
    free_favbox(S);
    free_deformationfield(u);
    free_points(hood);
    free_signal(w);
    free_points(search);
    free_points(P);
  }
};

void BM_get_corresponding_point(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  int i = 0, found_count = 0;
  for (auto _ : state) {
    int found;
    float best;
    point c = get_corresponding_point(scene.u, scene.M, scene.S, scene.P, i, scene.hood, scene.values.data(), scene.w,
                                      scene.search, &found, &best);
    benchmark::DoNotOptimize(c);
    found_count += found;
    i = (i + 1) % scene.P->n;
  }
  state.counters["found"] = benchmark::Counter(found_count, benchmark::Counter::kAvgIterations);
  const char* labels[] = {"random vectors", "smooth vectors", "no correspondence"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_get_corresponding_point)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One measure between voxel pairs that walk through the volume.
template <float (*Measure)(const favbox*, point, const favbox*, point, const struct signal*)>
void BM_measure(benchmark::State& state) {
  Scene scene(0);
  int k = 0;
  for (auto _ : state) {
    const point a{16 + (k & 31), 16 + ((k >> 5) & 31), 20};
    const point b{a.x + 1, a.y, a.z + 1};
    benchmark::DoNotOptimize(Measure(scene.M, a, scene.S, b, scene.w));
    ++k;
  }
}
BENCHMARK_TEMPLATE(BM_measure, av_similarity_showmap);
BENCHMARK_TEMPLATE(BM_measure, av_similarity);
BENCHMARK_TEMPLATE(BM_measure, av_similarity_moment);

}  // namespace

BENCHMARK_MAIN();

// One step of each affine-registration descent on a 128 x 128 x 128 pair:
// the sweeps over the model that one iteration runs (the 3 x 3 updates
// around them cost nothing in comparison), and the boundary map the third
// descent makes of both volumes once per call.
//
// Run on one core, e.g.  taskset -c 2 ./affine_registration_bench

#include <benchmark/benchmark.h>

#include "imaging/features/filters.h"
#include "imaging/fields/affine_registration.h"
#include "imaging/fields/internal/affine_registration_sweeps.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/volume.h"

namespace {

const int kN = 128;

// A smooth blob with exact zeros outside a sphere and some texture inside;
// the subject is the model scaled by 1.05 and shifted by (1.5, -1, 0.5).
dbox* blob(double scale, double sx, double sy, double sz) {
  dbox* d = new_dbox(kN, kN, kN);
  const double c = 63.5, R = 48.0;
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) {
        const double px = (x - sx - c) / scale, py = (y - sy - c) / scale, pz = (z - sz - c) / scale;
        const double d2 = (px * px + py * py + pz * pz) / (R * R);
        if (d2 >= 1.0) continue;
        const double texture = ((static_cast<int>(px + c) * 7 + static_cast<int>(py + c) * 13) % 17) * 2.0;
        d->data[z][y][x] = static_cast<float>(200.0 * (1.0 - d2) * (1.0 - d2) + texture);
      }
  return d;
}

struct Pair {
  dbox* M = blob(1.0, 0, 0, 0);
  dbox* S = blob(1.05, 1.5, -1.0, 0.5);
  Matrix* A = nullptr;
  Matrix* G = nullptr;
  fpoint t{1.5f, -1.0f, 0.5f};
  Pair() {
    CreateMatrix(&A, 3, 3);
    CreateMatrix(&G, 3, 3);
    set_I_matrix(A);
  }
  ~Pair() {
    free_dbox(M);
    free_dbox(S);
    FreeMatrix(A);
    FreeMatrix(G);
  }
};

void derivatives(const dbox* v, dbox* d[3]) {
  for (int k = 0; k < 3; ++k) d[k] = calculate_3d_gradient_eachaxis(v, k);
}

void release(dbox* d[3]) {
  for (int k = 0; k < 3; ++k) free_dbox(d[k]);
}

void BM_IntensityStep(benchmark::State& state) {
  Pair p;
  dbox* dS[3];
  derivatives(p.S, dS);
  for (auto _ : state) {
    Mat_Zeros(p.G);
    benchmark::DoNotOptimize(affine_intensity_sweep(p.M, p.S, dS, p.A, p.t, p.G));
  }
  release(dS);
}
BENCHMARK(BM_IntensityStep)->Unit(benchmark::kMillisecond);

void BM_IntensityPlusGradientStep(benchmark::State& state) {
  Pair p;
  dbox* gM = calculate_3d_gradient_dd(p.M);
  dbox* gS = calculate_3d_gradient_dd(p.S);
  dbox *dS[3], *dgS[3];
  derivatives(p.S, dS);
  derivatives(gS, dgS);
  for (auto _ : state) {
    Mat_Zeros(p.G);
    benchmark::DoNotOptimize(affine_intensity_plus_gradient_sweep(p.M, p.S, gM, gS, dS, dgS, p.A, p.t, p.G));
  }
  release(dS);
  release(dgS);
  free_dbox(gM);
  free_dbox(gS);
}
BENCHMARK(BM_IntensityPlusGradientStep)->Unit(benchmark::kMillisecond);

// The gradient pass and the energy pass of one accepted iteration; the
// argument is the degrees of freedom.
void BM_IntensityPlusBoundaryStep(benchmark::State& state) {
  const int dof = static_cast<int>(state.range(0));
  Pair p;
  dbox* BM = calculate_brainboundary(p.M);
  dbox* BS = calculate_brainboundary(p.S);
  dbox *dS[3], *dBS[3];
  derivatives(p.S, dS);
  derivatives(BS, dBS);
  for (auto _ : state) {
    Mat_Zeros(p.G);
    affine_boundary_gradient_sweep(p.M, p.S, BM, BS, dS, dBS, p.A, p.t, dof, 1.0f, 1.0f, p.G);
    benchmark::DoNotOptimize(affine_boundary_energy_sweep(p.M, p.S, BM, BS, p.A, p.t, 1.0f, 1.0f));
  }
  release(dS);
  release(dBS);
  free_dbox(BM);
  free_dbox(BS);
}
BENCHMARK(BM_IntensityPlusBoundaryStep)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_BoundaryMap(benchmark::State& state) {
  Pair p;
  for (auto _ : state) {
    dbox* b = calculate_brainboundary(p.S);
    benchmark::DoNotOptimize(b->data[kN / 2][kN / 2]);
    free_dbox(b);
  }
}
BENCHMARK(BM_BoundaryMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

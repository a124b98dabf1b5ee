/*
 * Checks the Markov smoothing routines bit for bit against reference versions written here: a
 * Jacobi step that solves each voxel's 3 x 3 diagonal system through Mat_Inverse, the loop of up
 * to 30 such steps with its relative-change stop, and the prior descent with its adaptive step
 * size and rejected candidates. Fields are compared with same_bits and memcmp, and console output
 * is compared verbatim through capture_stdout. The fixture moves each test into the directory
 * returned by make_temp_dir, so temp.weight from the weighted variant is read back and decoded
 * there. Further tests cover the no-neighbour and no-variance early returns, and death tests cover
 * volumes whose grid differs from the field's.
 */
#include "imaging/matching/markov_smoothing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/matching/internal/markov_smoothing_step.h"
#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/numerics/matrix_decomposition.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/imaging/matching/field_update_reference.h"
#include "tests/support/capture.h"

using field_update_reference::constant_field;
using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

// Used wherever a test needs one variance for every voxel.
dbox* constant_dbox(int x, int y, int z, float v) {
  return dbox_of(x, y, z, [v](int, int, int) { return v; });
}

// Builds the exact line the smoothing prints per iteration; %f gives six decimals, so two energies
// that differ only past the sixth decimal print the same.
std::string iteration_line(int t, float E) {
  char line[80];
  std::snprintf(line, sizeof line, "iteration: %d, value %f\n", t, static_cast<double>(E));
  return line;
}

// One Jacobi step as its description puts it: every neighbour offset tested
// against the grid, and the per-voxel step through Mat_Inverse of
// diag(f, f, f) times g in double precision; U moves by the step left in d.
// weights: null for lambda.
float reference_step(const deformationfield* D0, deformationfield* U, float lambda, const dbox* weights, int r,
                     deformationfield* d) {
  // Both matrices are allocated once and reused for every voxel; M is refilled before each
  // Mat_Inverse call.
  Matrix* M = AllocMatrixRecord();
  new_matrix(M, 3, 3);
  Matrix* inv = AllocMatrixRecord();
  new_matrix(inv, 3, 3);
  float E = 0.0f;
  for (int k = 0; k < U->z; ++k)
    for (int j = 0; j < U->y; ++j)
      for (int i = 0; i < U->x; ++i) {
        const Fvector3d uv = U->data[k][j][i];
        // S sums uv minus each neighbour, Q sums their squared lengths, and n counts the in-grid
        // neighbours; the callers here use grids and radii that give every voxel at least one
        // neighbour, as n is a divisor below.
        float S[3] = {0.0f, 0.0f, 0.0f}, Q = 0.0f;
        int n = 0;
        for (int dz = -r; dz <= r; ++dz)
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
              if (dx == 0 && dy == 0 && dz == 0) continue;
              const int x = i + dx, y = j + dy, z = k + dz;
              // Offsets that leave the grid are skipped, so with r = 1 a corner voxel has 7
              // neighbours, an edge voxel 11, a face voxel 17 and an inner voxel 26.
              if (x < 0 || y < 0 || z < 0 || x >= U->x || y >= U->y || z >= U->z) continue;
              const Fvector3d w = U->data[z][y][x];
              const float a[3] = {uv.x - w.x, uv.y - w.y, uv.z - w.z};
              for (int c = 0; c < 3; ++c) S[c] += a[c];
              Q += a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
              ++n;
            }
        // A weights volume replaces lambda voxel by voxel; lambda is then ignored.
        const float lam = weights != nullptr ? weights->data[k][j][i] : lambda;
        const Fvector3d dv = D0->data[k][j][i];
        const float e[3] = {uv.x - dv.x, uv.y - dv.y, uv.z - dv.z};
        // Energy is the data term |U - D0|^2 plus lam times the mean squared neighbour difference,
        // all taken from U before this step changes anything.
        E += e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + Q * lam / n;
        // With lam = 0, f = 2 and g = -e, so the step is -e / 2 and U moves halfway to D0, which
        // the halving test relies on.
        const float f = 2 + (lam + lam) / n;
        float g[3];
        for (int c = 0; c < 3; ++c) g[c] = -(S[c] * lam / n + e[c]);
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) M->data[a][b] = a == b ? f : 0.0;
        // Goes through Mat_Inverse in double, as the description requires, rather than dividing g
        // by f in float, because the two roundings can differ and the test compares bits.
        Mat_Inverse(M, inv);
        float step[3];
        for (int c = 0; c < 3; ++c)
          step[c] = static_cast<float>(inv->data[c][0] * g[0] + inv->data[c][1] * g[1] + inv->data[c][2] * g[2]);
        d->data[k][j][i] = {step[0], step[1], step[2]};
      }
  // U is only updated after every step is stored in d, so each voxel's step uses the old neighbour
  // values; updating in the first loop would change later voxels' results.
  for (int k = 0; k < U->z; ++k)
    for (int j = 0; j < U->y; ++j)
      for (int i = 0; i < U->x; ++i) {
        U->data[k][j][i].x += d->data[k][j][i].x;
        U->data[k][j][i].y += d->data[k][j][i].y;
        U->data[k][j][i].z += d->data[k][j][i].z;
      }
  FreeMatrix(M);
  FreeMatrix(inv);
  return E;
}

// The whole Jacobi smoothing from reference steps; returns its console.
std::string reference_jacobi(const deformationfield* D0, deformationfield* U, float lambda, const dbox* weights,
                             int r) {
  std::string out;
  deformationfield* d = new_deformationfield(U->x, U->y, U->z);
  // At most 30 steps; from t = 2 on, the loop stops once |E[t] - E[t-1]| / E[t] < 1e-4, after that
  // iteration's line is printed. Example: 100 then 99.995 gives 5e-5, so it stops. With both
  // energies 0, 0 / 0 is NaN, the comparison is false, and all 30 steps run.
  float E[30];
  for (int t = 0; t < 30; ++t) {
    E[t] = reference_step(D0, U, lambda, weights, r, d);
    out += iteration_line(t, E[t]);
    if (t > 1 && static_cast<double>(std::fabs(E[t] - E[t - 1]) / E[t]) < 1e-4) break;
  }
  free_deformationfield(d);
  return out;
}

// The prior descent as its description puts it: two full sweeps per pass
// (the accepted state, then the candidate), every neighbour offset tested
// against the grid.  Counts the rejected candidates.
float reference_prior_sweep(const deformationfield* D0, const deformationfield* X, float lambda, int r, const dbox* var,
                            float s, deformationfield* G) {
  float E = 0.0f;
  for (int k = 0; k < X->z; ++k)
    for (int j = 0; j < X->y; ++j)
      for (int i = 0; i < X->x; ++i) {
        // m sums the neighbour vectors; m / n is their mean, which d measures the voxel against.
        float m[3] = {0.0f, 0.0f, 0.0f};
        int n = 0;
        for (int dz = -r; dz <= r; ++dz)
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
              const int x = i + dx, y = j + dy, z = k + dz;
              if ((dx == 0 && dy == 0 && dz == 0) || x < 0 || y < 0 || z < 0 || x >= X->x || y >= X->y || z >= X->z)
                continue;
              m[0] += X->data[z][y][x].x;
              m[1] += X->data[z][y][x].y;
              m[2] += X->data[z][y][x].z;
              ++n;
            }
        const float xv[3] = {X->data[k][j][i].x, X->data[k][j][i].y, X->data[k][j][i].z};
        const float dv[3] = {D0->data[k][j][i].x, D0->data[k][j][i].y, D0->data[k][j][i].z};
        const float v = var->data[k][j][i];
        // h = 1 / (2v), so p = exp(d^2 / (2v)) per component and lambda / p is lambda times a
        // Gaussian of the deviation from the neighbour mean.
        const double h = (1.0 / v) / 2.0;
        float d[3], p[3], e[3], g[3];
        for (int c = 0; c < 3; ++c) {
          d[c] = xv[c] - m[c] / n;
          p[c] = std::exp(static_cast<float>(d[c] * d[c] * h));
          e[c] = xv[c] - dv[c];
          // 2e - lambda d / (v p) is the derivative of this voxel's own energy terms with the
          // neighbour mean held fixed; g is s times its negative, so with lambda = 0, g = -2s(x -
          // d0).
          g[c] = s * -(2 * e[c] - (lambda * d[c] / v) / p[c]);
        }
        E += lambda / p[0] + lambda / p[1] + lambda / p[2] + (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        // G is null when only the candidate's energy is wanted.
        if (G != nullptr) G->data[k][j][i] = {g[0], g[1], g[2]};
      }
  return E;
}

int reference_prior(const deformationfield* D0, deformationfield* U, float lambda, int r, dbox* var) {
  // Clamps the caller's variances in place: 0 and 0.001 become 0.005, while 0.01 stays, matching
  // what the tests later read back from var.
  for (int k = 0; k < var->z; ++k)
    for (int j = 0; j < var->y; ++j)
      for (int i = 0; i < var->x; ++i)
        if (var->data[k][j][i] <= 0.005) var->data[k][j][i] = 0.005f;
  deformationfield* G = new_deformationfield(U->x, U->y, U->z);
  deformationfield* C = new_deformationfield(U->x, U->y, U->z);
  // s is the step scale and E holds one energy per value of t.
  float E[30], s = 0.05f;
  int t = 0, q = 0, rejected = 0;
  for (;;) {
    const int before = t;
    // Each pass takes the energy and step at the current U, then forms the candidate C = U + G.
    E[t] = reference_prior_sweep(D0, U, lambda, r, var, s, G);
    for (int k = 0; k < U->z; ++k)
      for (int j = 0; j < U->y; ++j)
        for (int i = 0; i < U->x; ++i) {
          const Fvector3d u = U->data[k][j][i], g = G->data[k][j][i];
          C->data[k][j][i] = {u.x + g.x, u.y + g.y, u.z + g.z};
        }
    bool stop = false;
    // The first candidate is taken without an energy test and does not change s.
    if (t == 0) {
      copy_deformationfield(C, U);
      t = 1;
    } else if (reference_prior_sweep(D0, C, lambda, r, var, s, nullptr) < E[t - 1]) {
      copy_deformationfield(C, U);
      s = static_cast<float>(s * 1.01);
      ++t;
    } else {
      s = static_cast<float>(s * 0.5);
      ++rejected;
      // The relative-change stop is only tested on a rejection.
      stop = t > 1 && static_cast<double>(std::fabs(E[t] - E[t - 1]) / E[t]) < 1e-4;
    }
    // q counts consecutive passes in which t did not advance, so the eleventh rejection in a row
    // ends the descent; t == 30 ends it after the first candidate plus 29 accepted ones.
    q = t == before ? q + 1 : 0;
    if (stop || q > 10 || t == 30) break;
  }
  free_deformationfield(G);
  free_deformationfield(C);
  // The rejection count lets tests check that the rejection branch was actually taken.
  return rejected;
}

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// An observed field, a field to smooth and a copy of the latter for the
// expected result, released together.
struct SmoothingCase {
  // expected starts as an exact copy of U, so the routine under test runs on U and the reference
  // runs on expected from the same bits.
  SmoothingCase(int x, int y, int z, float d0_spread, unsigned d0_seed, float u_spread, unsigned u_seed)
      : D0(random_field(x, y, z, d0_spread, d0_seed)),
        U(random_field(x, y, z, u_spread, u_seed)),
        expected(copy_of(U)) {}
  ~SmoothingCase() {
    free_deformationfield(D0);
    free_deformationfield(U);
    free_deformationfield(expected);
  }
  // Copying is deleted because the destructor frees the three pointers, and a copy would free them
  // twice.
  SmoothingCase(const SmoothingCase&) = delete;
  SmoothingCase& operator=(const SmoothingCase&) = delete;
  deformationfield* D0;
  deformationfield* U;
  deformationfield* expected;
};

// Runs each test in a scratch working directory, where "temp.weight" lands.
class MarkovSmoothingTest : public testing::Test {
 protected:
  // The starting directory is saved so TearDown can return there; a failed ASSERT here stops the
  // test before its body runs.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    home_ = buf;
    dir_ = make_temp_dir();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }
  std::string home_, dir_;
};

}  // namespace

TEST_F(MarkovSmoothingTest, SameBitsAsTheMatrixRouteForBothRadii) {
  // Small grids (every voxel near a face) and one with a core of voxels
  // whose whole cube lies inside, for radius 1 and 2.
  const int grids[][3] = {{5, 4, 3}, {11, 9, 7}, {6, 2, 5}};
  // The seed advances by 2 per case, so every case draws its own D0 and U.
  unsigned seed = 40;
  for (const auto& g : grids)
    for (int r : {1, 2}) {
      SmoothingCase fields(g[0], g[1], g[2], 2.0f, seed, 2.0f, seed + 1);
      seed += 2;
      deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
      const std::string want = reference_jacobi(D0, expected, 0.7f, nullptr, r);
      // Output must match line for line, so the two runs must also stop after the same iteration.
      EXPECT_EQ(capture_stdout([&] { Markov_Smoothing(D0, U, 0.7f, r); }), want) << g[0] << " r = " << r;
      EXPECT_TRUE(same_bits(U, expected)) << g[0] << " r = " << r;
    }
}

TEST_F(MarkovSmoothingTest, OneStepGivesTheEnergyAndStepBitForBit) {
  const int grids[][3] = {{11, 9, 7}, {4, 13, 6}};
  unsigned seed = 80;
  for (const auto& g : grids)
    for (int r : {1, 2}) {
      SmoothingCase fields(g[0], g[1], g[2], 2.0f, seed, 2.0f, seed + 1);
      seed += 2;
      deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
      deformationfield* d = new_deformationfield(g[0], g[1], g[2]);
      deformationfield* expected_d = new_deformationfield(g[0], g[1], g[2]);
      const float E = markov_smoothing_step(D0, U, 1.3f, nullptr, r, d);
      const float expected_E = reference_step(D0, expected, 1.3f, nullptr, r, expected_d);
      // memcmp compares the float bit patterns, so a 0.0 against -0.0 mismatch, which == would
      // accept, still fails.
      EXPECT_EQ(std::memcmp(&E, &expected_E, sizeof E), 0) << E << " " << expected_E;
      EXPECT_TRUE(same_bits(d, expected_d)) << g[0] << " r = " << r;
      EXPECT_TRUE(same_bits(U, expected)) << g[0] << " r = " << r;
      free_deformationfield(d);
      free_deformationfield(expected_d);
    }
}

TEST_F(MarkovSmoothingTest, RadiusBeyondTheGridTakesTheWholeGrid) {
  SmoothingCase fields(4, 3, 2, 1.0f, 90, 1.0f, 91);
  deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
  // On a 4 x 3 x 2 grid no offset beyond 3 can stay inside, so radius 3 already takes every voxel,
  // and INT_MAX must give the same output and field.
  const std::string want = capture_stdout([&] { Markov_Smoothing(D0, expected, 0.9f, 3); });
  EXPECT_EQ(capture_stdout([&] { Markov_Smoothing(D0, U, 0.9f, std::numeric_limits<int>::max()); }), want);
  EXPECT_TRUE(same_bits(U, expected));
}

TEST_F(MarkovSmoothingTest, WithoutNeighbourTermEveryStepHalvesTheDifference) {
  // The test takes D0 from new_deformationfield to be zero, which makes U itself the difference
  // being halved.
  deformationfield* D0 = new_deformationfield(3, 2, 2);
  deformationfield* U = random_field(3, 2, 2, 4.0f, 8);
  deformationfield* start = copy_of(U);
  const std::string out = capture_stdout([&] { Markov_Smoothing(D0, U, 0.0f, 1); });
  float E0 = 0.0f;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        const Fvector3d v = start->data[k][j][i];
        E0 += v.x * v.x + v.y * v.y + v.z * v.z;
        // Each step halves U exactly, as scaling by a power of two is exact here, so after 30
        // steps U equals start times 2^-30.
        EXPECT_EQ(U->data[k][j][i].x, std::ldexp(v.x, -30));
        EXPECT_EQ(U->data[k][j][i].z, std::ldexp(v.z, -30));
      }
  std::string want;
  // Energy at step t is E0 times 4^-t; the relative change stays at 3, so the loop never stops
  // early and prints all 30 lines.
  for (int t = 0; t < 30; ++t) want += iteration_line(t, std::ldexp(E0, -2 * t));
  EXPECT_EQ(out, want);
  free_deformationfield(D0);
  free_deformationfield(U);
  free_deformationfield(start);
}

TEST_F(MarkovSmoothingTest, FieldAtItsConstantObservationStays) {
  deformationfield* D0 = constant_field(4, 3, 2, {1.5f, -2.0f, 0.25f});
  deformationfield* U = copy_of(D0);
  const std::string out = capture_stdout([&] { Markov_Smoothing(D0, U, 2.0f, 1); });
  EXPECT_EQ(count_lines(out), 30);  // 0 / 0 never passes the test
  // Every difference is zero, so each energy is 0 and each step is zero, which leaves U
  // bit-identical to D0.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "iteration: 0, value 0.000000\n");
  EXPECT_TRUE(same_bits(U, D0));
  free_deformationfield(D0);
  free_deformationfield(U);
}

TEST_F(MarkovSmoothingTest, NeighbourCountsAtCornerEdgeFaceAndInside) {
  // Only the corner voxel differs, by 1 along x, and U = D0: the first energy
  // is the corner's 7 / 7 plus 1 / n of each of its neighbours: three with 11
  // neighbours, three with 17, one with 26.
  deformationfield* U = new_deformationfield(4, 4, 4);
  U->data[0][0][0].x = 1.0f;
  deformationfield* D0 = copy_of(U);
  const std::string out = capture_stdout([&] { Markov_Smoothing(D0, U, 1.0f, 1); });
  double E0 = 0.0;
  ASSERT_EQ(std::sscanf(out.c_str(), "iteration: 0, value %lf\n", &E0), 1) << out;
  // The tolerance allows for float summation over 64 voxels.
  EXPECT_NEAR(E0, 1.0 + 3.0 / 11 + 3.0 / 17 + 1.0 / 26, 2e-6);
  // The corner's step: -(7 / 7) / (2 + 2 / 7).
  EXPECT_LT(U->data[0][0][0].x, 1.0f);
  free_deformationfield(U);
  free_deformationfield(D0);
}

TEST_F(MarkovSmoothingTest, WeightsFromAConstantVarianceAreLambdaOverTheNinthRootOfE) {
  SmoothingCase fields(4, 3, 3, 1.0f, 12, 1.0f, 13);
  deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
  dbox* var = constant_dbox(4, 3, 3, 0.25f);
  const std::string out = capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 0.8f, 1, var); });
  // w is computed in float as the routine would be; the next line checks it lies within 1e-7 of
  // the double value.
  const float w = 0.8f * std::exp(-1.0f / 9);
  EXPECT_NEAR(w, 0.8 * std::exp(-1.0 / 9), 1e-7);
  // The file holds one raw float per voxel and nothing else: 4 * 3 * 3 * 4 = 144 bytes.
  const std::string bytes = read_file("temp.weight");
  ASSERT_EQ(bytes.size(), 4u * 3 * 3 * sizeof(float));
  for (std::size_t n = 0; n < bytes.size(); n += sizeof(float)) {
    float v;
    std::memcpy(&v, bytes.data() + n, sizeof v);
    EXPECT_EQ(v, w) << n;
  }
  // With every weight equal to w, the weighted run must match plain smoothing with lambda = w
  // exactly.
  const std::string want = capture_stdout([&] { Markov_Smoothing(D0, expected, w, 1); });
  EXPECT_EQ(out, want);
  EXPECT_TRUE(same_bits(U, expected));
  free_dbox(var);
}

TEST_F(MarkovSmoothingTest, WeightsOfAVaryingVarianceAreThoseWrittenToTheFile) {
  SmoothingCase fields(5, 6, 7, 1.0f, 22, 1.0f, 23);
  deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
  dbox* var = new_dbox(5, 6, 7);
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 5; ++i) var->data[k][j][i] = 0.05f * static_cast<float>((i * 7 + j * 3 + k) % 11);
  var->data[1][1][1] = 40.0f;  // far above m2: a weight near 0 here
  const std::string out = capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 1.5f, 2, var); });
  dbox* W = new_dbox(5, 6, 7);
  const std::string bytes = read_file("temp.weight");
  ASSERT_EQ(bytes.size(), 5u * 6 * 7 * sizeof(float));
  for (int k = 0, n = 0; k < 7; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 5; ++i, ++n) std::memcpy(&W->data[k][j][i], bytes.data() + n * sizeof(float), sizeof(float));
  EXPECT_LT(W->data[1][1][1], 1e-4f);
  EXPECT_EQ(W->data[0][0][0], 1.5f);  // var 0: exp(0)
  // Passing W makes the reference ignore lambda, so a match shows the smoothing used exactly the
  // weights it wrote.
  EXPECT_EQ(out, reference_jacobi(D0, expected, 0.0f, W, 2));
  EXPECT_TRUE(same_bits(U, expected));
  free_dbox(var);
  free_dbox(W);
}

TEST_F(MarkovSmoothingTest, WeightFileThatCannotBeWrittenIsReportedAndSkipped) {
  // A directory named temp.weight makes creating the file fail.
  ASSERT_EQ(mkdir("temp.weight", 0755), 0);
  deformationfield* D0 = new_deformationfield(3, 3, 2);
  deformationfield* U = random_field(3, 3, 2, 1.0f, 5);
  dbox* var = constant_dbox(3, 3, 2, 1.0f);
  const std::string out = capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 1.0f, 1, var); });
  EXPECT_EQ(out.rfind("Markov_Smoothing_Weights: cannot create temp.weight; going on without it\niteration: 0, ", 0),
            0u)
      << out;
  // More than two lines shows the smoothing went on after the message.
  EXPECT_GT(count_lines(out), 2);
  free_deformationfield(D0);
  free_deformationfield(U);
  free_dbox(var);
}

TEST_F(MarkovSmoothingTest, NothingChangesWithoutNeighboursOrVariance) {
  struct Case {
    int x, y, z, r;
    const char* message;  // after the function's name
  };
  const Case cases[] = {
      {3, 3, 3, 0, ": a radius of 0 gives no neighbours; the field is left unchanged\n"},
      {3, 3, 3, -2, ": a radius of -2 gives no neighbours; the field is left unchanged\n"},
      {1, 1, 1, 1, ": a grid of 1 x 1 x 1 voxels gives no neighbours; the field is left unchanged\n"},
  };
  for (const Case& c : cases) {
    deformationfield* D0 = random_field(c.x, c.y, c.z, 1.0f, 1);
    deformationfield* U = random_field(c.x, c.y, c.z, 1.0f, 2);
    deformationfield* before = copy_of(U);
    // A variance of 0.001 sits below the prior's clamp of 0.005, so checking it afterwards shows
    // the prior returned before clamping.
    dbox* var = constant_dbox(c.x, c.y, c.z, 0.001f);
    EXPECT_EQ(capture_stdout([&] { Markov_Smoothing(D0, U, 1.0f, c.r); }), std::string("Markov_Smoothing") + c.message);
    EXPECT_EQ(capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 1.0f, c.r, var); }),
              std::string("Markov_Smoothing_Weights") + c.message);
    EXPECT_EQ(capture_stdout([&] { Markov_Smoothing_Prior(D0, U, 1.0f, c.r, var); }),
              std::string("Markov_Smoothing_Prior") + c.message);
    EXPECT_TRUE(same_bits(U, before));
    EXPECT_EQ(var->data[0][0][0], 0.001f);
    free_deformationfield(D0);
    free_deformationfield(U);
    free_deformationfield(before);
    free_dbox(var);
  }
  // Every variance at or below 1e-4: no weights can be formed.
  deformationfield* D0 = new_deformationfield(3, 3, 3);
  deformationfield* U = random_field(3, 3, 3, 1.0f, 3);
  deformationfield* before = copy_of(U);
  // Both 1e-4 and 0 fall at or below the threshold, so no voxel yields a weight.
  dbox* var = constant_dbox(3, 3, 3, 1e-4f);
  var->data[2][2][2] = 0.0f;
  EXPECT_EQ(capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 1.0f, 1, var); }),
            "Markov_Smoothing_Weights: no variance above 1e-4; the field is left unchanged\n");
  EXPECT_TRUE(same_bits(U, before));
  struct stat st;
  // stat failing shows temp.weight was never created on this path.
  EXPECT_NE(stat("temp.weight", &st), 0);
  free_deformationfield(D0);
  free_deformationfield(U);
  free_deformationfield(before);
  free_dbox(var);
}

TEST_F(MarkovSmoothingTest, PriorWithoutNeighbourTermDescendsWithAGrowingStep) {
  // lambda = 0: G = -2 s (U - D0), so the first pass moves U by -0.1 (U - D0);
  // every candidate lowers the energy, so each is accepted and s grows by
  // 1 % until 30 energies are recorded (29 accepted candidates).
  SmoothingCase fields(3, 3, 2, 1.0f, 31, 3.0f, 32);
  deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
  dbox* var = constant_dbox(3, 3, 2, 0.5f);
  // The first three variances are clamped up to 0.005 and 0.01 is kept; with lambda = 0 variance
  // does not affect the step, so only the clamping is checked.
  var->data[0][0][0] = 0.0f;
  var->data[0][0][1] = 0.001f;
  var->data[0][0][2] = 0.005f;
  var->data[0][1][0] = 0.01f;
  // The prior prints nothing, not even iteration lines.
  EXPECT_EQ(capture_stdout([&] { Markov_Smoothing_Prior(D0, U, 0.0f, 1, var); }), "");
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        float* u[3] = {&expected->data[k][j][i].x, &expected->data[k][j][i].y, &expected->data[k][j][i].z};
        const float d[3] = {D0->data[k][j][i].x, D0->data[k][j][i].y, D0->data[k][j][i].z};
        for (int c = 0; c < 3; ++c) {
          // Replays each component in the same float operations: one step at s = 0.05 for the
          // unconditional first candidate, then 29 accepted steps, each taken before s grows by 1
          // %.
          float s = 0.05f;
          *u[c] = *u[c] + s * -(2 * (*u[c] - d[c]));
          for (int t = 1; t < 30; ++t) {
            *u[c] = *u[c] + s * -(2 * (*u[c] - d[c]));
            s = static_cast<float>(s * 1.01);
          }
        }
      }
  EXPECT_TRUE(same_bits(U, expected));
  EXPECT_EQ(var->data[0][0][0], 0.005f);
  EXPECT_EQ(var->data[0][0][1], 0.005f);
  EXPECT_EQ(var->data[0][0][2], 0.005f);
  EXPECT_EQ(var->data[0][1][0], 0.01f);
  EXPECT_EQ(var->data[1][1][1], 0.5f);
  free_dbox(var);
}

TEST_F(MarkovSmoothingTest, PriorAtTheObservationStopsAfterElevenRejections) {
  // U = D0 and lambda = 0: every energy is 0, no candidate is below the
  // recorded one, and the descent gives up with U as it was.
  deformationfield* D0 = random_field(3, 2, 2, 1.0f, 6);
  deformationfield* U = copy_of(D0);
  dbox* var = constant_dbox(3, 2, 2, 1.0f);
  // The first candidate is taken without a test, but G is zero because e = 0 and lambda = 0; after
  // that 0 < 0 fails, so each candidate is rejected until q passes 10.
  Markov_Smoothing_Prior(D0, U, 0.0f, 1, var);
  EXPECT_TRUE(same_bits(U, D0));
  free_deformationfield(D0);
  free_deformationfield(U);
  free_dbox(var);
}

TEST_F(MarkovSmoothingTest, PriorSameBitsAsTheTwoSweepRouteThroughRejections) {
  // lambda < 0 smooths, lambda > 0 pushes away from the neighbour means;
  // both meet rejected candidates on these fields.
  // The 9 x 8 x 7 grid has a core of voxels whose whole cube lies inside.
  const float cases[][2] = {{-2.0f, 0.2f}, {20.0f, 0.05f}};  // lambda, var
  const int grids[][3] = {{5, 4, 3}, {9, 8, 7}};
  for (const auto& g : grids)
    for (const auto& c : cases)
      for (int r : {1, 2}) {
        // Seeds depend only on r, so both lambda cases on a grid start from the same fields.
        SmoothingCase fields(g[0], g[1], g[2], 1.0f, 60 + r, 1.0f, 70 + r);
        deformationfield *D0 = fields.D0, *U = fields.U, *expected = fields.expected;
        dbox* var = constant_dbox(g[0], g[1], g[2], c[1]);
        // The zero variance must be clamped to 0.005 in the volume the routine receives as well as
        // in the reference's volume.
        var->data[1][2][3] = 0.0f;
        dbox* expected_var = constant_dbox(g[0], g[1], g[2], c[1]);
        expected_var->data[1][2][3] = 0.0f;
        const int rejected = reference_prior(D0, expected, c[0], r, expected_var);
        // Asserting rejections shows that bit equality also covers the halving branch.
        EXPECT_GT(rejected, 0) << g[0] << " lambda " << c[0] << " r " << r;
        Markov_Smoothing_Prior(D0, U, c[0], r, var);
        EXPECT_TRUE(same_bits(U, expected)) << g[0] << " lambda " << c[0] << " r " << r;
        EXPECT_EQ(var->data[1][2][3], 0.005f);
        free_dbox(var);
        free_dbox(expected_var);
      }
}

TEST(MarkovSmoothingDeathTest, FieldsAndVolumesOfAnotherGridAreRefused) {
  deformationfield* U = new_deformationfield(4, 4, 4);
  deformationfield* D0 = new_deformationfield(4, 4, 4);
  deformationfield* short_D0 = new_deformationfield(4, 4, 3);
  dbox* var = new_dbox(4, 4, 4);
  dbox* narrow_var = new_dbox(3, 4, 4);
  // Gtest death tests match the pattern against stderr, so stdout is redirected there for the
  // printed message to be seen.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Markov_Smoothing(short_D0, U, 1.0f, 1);
      },
      testing::ExitedWithCode(1), "Markov_Smoothing: D0 of 4 x 4 x 3 for a field of 4 x 4 x 4");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Markov_Smoothing_Weights(D0, U, 1.0f, 1, narrow_var);
      },
      testing::ExitedWithCode(1), "Markov_Smoothing_Weights: var of 3 x 4 x 4 for a field of 4 x 4 x 4");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Markov_Smoothing_Prior(short_D0, U, 1.0f, 1, var);
      },
      testing::ExitedWithCode(1), "Markov_Smoothing_Prior: D0 of 4 x 4 x 3 for a field of 4 x 4 x 4");
  // The weights volume is checked against the field's grid before the step is computed.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        markov_smoothing_step(D0, U, 1.0f, narrow_var, 1, D0);
      },
      testing::ExitedWithCode(1), "markov_smoothing_step: weights of 3 x 4 x 4 for a field of 4 x 4 x 4");
  free_deformationfield(U);
  free_deformationfield(D0);
  free_deformationfield(short_D0);
  free_dbox(var);
  free_dbox(narrow_var);
}

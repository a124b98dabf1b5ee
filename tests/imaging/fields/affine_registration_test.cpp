/*
 * Checks the affine registration routines against hand-worked values and synthetic volumes. The
 * routines covered map a point through A and t, fill an identity, build the boundary map of a
 * volume, resample through a map, sum energy and gradient in sweeps, and run three descents that
 * search for A and t. The descent tests take a smooth bump at the grid centre as the model and a
 * scaled or shifted copy as the subject, so the map each descent should find is known in advance.
 * The descents report on stdout, so many tests capture it and parse the iteration lines to see how
 * a run advanced, repeated steps and stopped. Matrices and volumes sit in owning pointers, while
 * the per-axis derivative volumes are raw and are freed at the end of each test.
 */
#include "imaging/fields/affine_registration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/features/filters.h"
#include "imaging/fields/internal/affine_registration_sweeps.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

using MatrixPtr = std::unique_ptr<Matrix, Releaser<FreeMatrix>>;

// Allocates a rows x cols matrix and hands it to a MatrixPtr, which releases it with FreeMatrix.
MatrixPtr matrix(int rows, int cols) {
  Matrix* m;
  CreateMatrix(&m, rows, cols);
  return MatrixPtr(m);
}

MatrixPtr identity3() {
  MatrixPtr m = matrix(3, 3);
  set_I_matrix(m.get());
  return m;
}

// A smooth bump with exact zeros outside radius R around c:
// peak * (1 - d^2 / R^2)^2.
double bump(double x, double y, double z, fpoint c, double R, double peak) {
  const double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z);
  // Outside the radius the value is exactly 0; inside, at distance 4 with R = 8, u = 1 - 16 / 64 =
  // 0.75 and the value is 0.5625 peak.
  if (d2 >= R * R) return 0.0;
  const double u = 1.0 - d2 / (R * R);
  return peak * u * u;
}

// The centre 15.5 is the middle of indices 0 to 31; at scale 1.1 the subject bump reaches 8.8 from
// it, and with a shift of 2 its edge at 15.5 + 8.8 + 2 = 26.3 still lies inside the grid.
constexpr int kGrid = 32;
constexpr fpoint kCentre{15.5f, 15.5f, 15.5f};
constexpr double kRadius = 8.0;

// Model bump at the grid centre; the subject is the model seen through
// q = A p + t, that is S(q) = M(A^-1 (q - t)) for a diagonal A = scale.
DboxPtr model_bump(double peak) {
  // Samples the bump at integer voxel coordinates.
  return DboxPtr(dbox_of(kGrid, kGrid, kGrid, [&](int x, int y, int z) { return bump(x, y, z, kCentre, kRadius, peak); }));
}

DboxPtr subject_bump(double peak, double scale, fpoint shift) {
  return DboxPtr(dbox_of(kGrid, kGrid, kGrid, [&](int x, int y, int z) {
    // p = (q - shift - c) / scale + c maps onto the model bump, whose centre c
    // the map q = scale (p - c) + c + shift carries to c + shift.
    const double px = (x - shift.x - kCentre.x) / scale + kCentre.x;
    const double py = (y - shift.y - kCentre.y) / scale + kCentre.y;
    const double pz = (z - shift.z - kCentre.z) / scale + kCentre.z;
    // With scale 1.1 and no shift, voxel x = 24.3 gives px = 8.8 / 1.1 + 15.5 = 23.5, the model's
    // edge, so the subject bump has radius 8.8.
    return bump(px, py, pz, kCentre, kRadius, peak);
  }));
}

// The iteration numbers of a descent's log, in order, with 0 standing for
// each "60% epsilon" line.
std::vector<int> iteration_log(const std::string& out) {
  // Lines of other forms are skipped; a line counts as an iteration once sscanf has read the
  // number after "Iteration ".
  std::vector<int> seen;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int n;
    if (std::sscanf(line.c_str(), "Iteration %d/100", &n) == 1) seen.push_back(n);
    // rfind at position 0 is true only when the line starts with the prefix.
    if (line.rfind("60% epsilon, and redo this iteration, epsilon = ", 0) == 0) seen.push_back(0);
  }
  return seen;
}

// Counts iteration lines, repeated numbers included, and skips the 0 markers: {1, 2, 0, 2, 3}
// gives 4.
int count_iterations(const std::vector<int>& log) {
  int n = 0;
  for (int v : log) n += v != 0;
  return n;
}

// ---- point mapping, identity, boundary map, resampling ---------------------------------

TEST(AffineRegistration, PointMappingIsAffineAndEvaluatedInDouble) {
  MatrixPtr I = identity3();
  fpoint t{0.25f, -1.0f, 3.0f};
  // With the identity, q is p + t: (1.5 + 0.25, 2 - 1, -4 + 3).
  const fpoint q = fpoint_affine_transform(I.get(), &t, fpoint{1.5f, 2.0f, -4.0f});
  EXPECT_EQ(q.x, 1.75f);
  EXPECT_EQ(q.y, 1.0f);
  EXPECT_EQ(q.z, -1.0f);

  MatrixPtr A = matrix(3, 3);
  const double rows[3][3] = {{1.0, 2.0, 3.0}, {0.5, -1.0, 0.0}, {0.0, 0.0, 2.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A->data[r][c] = rows[r][c];
  // Row by row: 1 + 4 + 9 + 0.25 = 14.25, 0.5 - 2 - 1 = -2.5, 6 + 3 = 9.
  const fpoint g = fpoint_affine_transform(A.get(), &t, fpoint{1.0f, 2.0f, 3.0f});
  EXPECT_EQ(g.x, 14.25f);
  EXPECT_EQ(g.y, -2.5f);
  EXPECT_EQ(g.z, 9.0f);

  // 2^24 (1 + 2^-25) - 2^24 = 0.5 in double; single precision would give 0.
  A->data[0][0] = 1.0 + std::ldexp(1.0, -25);
  A->data[0][1] = -1.0;
  A->data[0][2] = 0.0;
  fpoint zero{0, 0, 0};
  EXPECT_EQ(fpoint_affine_transform(A.get(), &zero, fpoint{16777216.0f, 16777216.0f, 0.0f}).x, 0.5f);
}

TEST(AffineRegistration, SetIdentityCoversEveryElement) {
  MatrixPtr m = matrix(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m->data[r][c] = 7.0;
  // The matrix is not square: ones where row equals column and zeros in the rest, replacing every
  // 7.
  set_I_matrix(m.get());
  const double expected[2][3] = {{1, 0, 0}, {0, 1, 0}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m->data[r][c], expected[r][c]) << r << "," << c;
}

TEST(AffineRegistration, BoundaryMapIsZeroOnUniformVolumes) {
  // Under the formula spelled out in the cube-count test, a cube with no zeros has f = 0 and a
  // cube of only zeros has f = 1, and both give 0.
  for (float value : {0.0f, 3.0f}) {
    DboxPtr v(dbox_of(9, 8, 7, [&](int, int, int) { return value; }));
    DboxPtr b(calculate_brainboundary(v.get()));
    DboxPtr zero(new_dbox(9, 8, 7));
    EXPECT_TRUE(same_bits(b.get(), zero.get())) << "value " << value;
  }
}

TEST(AffineRegistration, BoundaryMapAcrossAHalfSpace) {
  // Background for x < 6, tissue from x = 6 on.
  DboxPtr v(dbox_of(12, 9, 9, [](int x, int, int) { return x < 6 ? 0.0f : 5.0f; }));
  DboxPtr b(calculate_brainboundary(v.get()));
  // An interior voxel's 5 x 5 x 5 cube spans x - 2 to x + 2. At x = 4, four of its five columns
  // lie below 6, so f = 100 / 125 = 0.8 and 255 (1 - 0.3 / 0.5) = 102. At x = 5, f = 0.6 gives
  // 204, and at x = 6, f = 0.4 gives 0.4 / 0.5 * 255 = 204.
  const double inner[12] = {0, 0, 0, 0, 102, 204, 204, 102, 0, 0, 0, 0};
  for (int z = 0; z < 9; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) {
        // Voxels closer than 2 to any face have no full cube and stay 0.
        const bool interior = y >= 2 && y <= 6 && z >= 2 && z <= 6 && x >= 2 && x <= 9;
        EXPECT_NEAR(b->data[z][y][x], interior ? inner[x] : 0.0, 1e-3) << x << "," << y << "," << z;
      }
}

TEST(AffineRegistration, BoundaryMapMatchesTheDirectCubeCount) {
  // About half the voxels exactly zero, in no pattern.
  DboxPtr v(dbox_of(11, 9, 8, [](int x, int y, int z) {
    const float s = scrambled(x, y, z, 0.0f, 1.0f);
    return s < 0.5f ? 0.0f : s;
  }));
  DboxPtr b(calculate_brainboundary(v.get()));
  // The expected map applies the count directly. For each voxel at least 2 from every face, f is
  // the fraction of exact zeros in its cube, rounded to float. The value rises to 255 at f = 0.5
  // and falls back to 0 at f = 1.
  DboxPtr expected(dbox_of(11, 9, 8, [&](int x, int y, int z) -> float {
    if (x < 2 || y < 2 || z < 2 || x > 8 || y > 6 || z > 5) return 0.0f;
    int zeros = 0;
    for (int k = -2; k <= 2; ++k)
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) zeros += v->data[z + k][y + j][x + i] == 0.0f;
    const float f = static_cast<float>(zeros / 125.0);
    return static_cast<float>(f > 0.5 ? 255 * (1 - (f - 0.5) / 0.5) : f / 0.5 * 255);
  }));
  EXPECT_TRUE(same_bits(b.get(), expected.get()));

  // Too thin for any interior voxel.
  DboxPtr thin(dbox_of(4, 9, 9, [](int, int, int) { return 0.0f; }));
  // With width 4, no x lies at least 2 from both x faces.
  DboxPtr none(calculate_brainboundary(thin.get()));
  DboxPtr zero(new_dbox(4, 9, 9));
  EXPECT_TRUE(same_bits(none.get(), zero.get()));
}

TEST(AffineRegistration, ResamplingShiftsTowardLowerX) {
  const int X = 6, Y = 5, Z = 4;
  DboxPtr v(dbox_of(X, Y, Z, [](int x, int y, int z) { return 1.0f + scrambled(x, y, z, 0.0f, 9.0f); }));
  MatrixPtr I = identity3();
  struct Case {
    int interpolate;
    fpoint t;
  };
  // Nearest voxel rounds q + 0.5 down, so 0.5 and 1.4 both pick x + 1.
  for (const Case& c : {Case{0, {1.0f, 0.0f, 0.0f}}, Case{0, {0.5f, 0.0f, 0.0f}}, Case{0, {1.4f, -0.4f, 0.3f}},
                        Case{1, {1.0f, 0.0f, 0.0f}}}) {
    // With the identity and t = (1, 0, 0), the output at p reads the input at A p + t, one voxel
    // higher in x; reads that fall outside the volume give 0.
    DboxPtr out(affine_transform_inverse(v.get(), I.get(), c.interpolate, c.t));
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x) {
          // Trilinear reads need the whole 2 x 2 x 2 block inside the volume.
          const bool inside = c.interpolate ? (x + 1 <= X - 2 && y <= Y - 2 && z <= Z - 2) : x + 1 <= X - 1;
          const float expected = inside ? v->data[z][y][x + 1] : 0.0f;
          EXPECT_EQ(out->data[z][y][x], expected)
              << "interpolate " << c.interpolate << " t.x " << c.t.x << " at " << x << "," << y << "," << z;
        }
  }
}

TEST(AffineRegistration, NearestVoxelOfUnrepresentablePositionsIsZero) {
  DboxPtr v(dbox_of(4, 4, 4, [](int, int, int) { return 2.0f; }));
  MatrixPtr A = identity3();
  for (double a : {std::numeric_limits<double>::quiet_NaN(), 1e30, -1e30}) {
    // Only the y scale changes. Row y = 0 stays at y = 0 unless the element is NaN, and rows y = 1
    // to 3 land at plus or minus 1e30 times y, or at NaN, none of which is a voxel.
    A->data[1][1] = a;
    DboxPtr out(affine_transform_inverse(v.get(), A.get(), 0, fpoint{0, 0, 0}));
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < 4; ++x) {
        // Row y = 0 maps to 0 * a: NaN for a NaN element, else 0 (inside).
        EXPECT_EQ(out->data[z][0][x], std::isnan(a) ? 0.0f : 2.0f);
        for (int y = 1; y < 4; ++y) EXPECT_EQ(out->data[z][y][x], 0.0f) << a;
      }
  }
}

// ---- sweeps --------------------------------------------------------------------------

TEST(AffineRegistration, IntensitySweepAgainstAHandSum) {
  // Subject: the ramp x + 1 (0 on the last planes, where interpolation gives
  // 0); model: 2 at (1, 1, 1).  Its x derivative is 1 at the eight interior
  // voxels {1, 2}^3 and 0 elsewhere; the other two are 0.
  DboxPtr S(dbox_of(4, 4, 4, [](int x, int, int) { return x + 1.0f; }));
  DboxPtr M(dbox_of(4, 4, 4, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1 ? 2.0f : 0.0f; }));
  dbox* dS[3];
  // One derivative volume per axis, x, y and z for k = 0, 1, 2, freed at the end of the test.
  for (int k = 0; k < 3; ++k) dS[k] = calculate_3d_gradient_eachaxis(S.get(), k);
  MatrixPtr A = identity3();
  MatrixPtr G = matrix(3, 3);
  G->data[2][2] = 0.5;  // the sweep adds to what is there
  // With the identity and zero t, each subject voxel pairs with the model voxel at the same place;
  // the energy is returned and the gradient is added into G.
  const double E = affine_intensity_sweep(M.get(), S.get(), dS, A.get(), fpoint{0, 0, 0}, G.get());
  // r = x + 1 over {0, 1, 2}^3, less 2 at (1, 1, 1): 9 (1 + 4 + 9) - 4.
  EXPECT_EQ(E, 122.0);
  // Row x: sum over {1, 2}^3 of r p_c: c = 0: 4 (2 + 6) - 2; c = 1, 2: 2 * 5 * 3 - 2.
  const double expected[3][3] = {{30, 28, 28}, {0, 0, 0}, {0, 0, 0.5}};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(G->data[k][c], expected[k][c]) << k << "," << c;
  for (dbox* d : dS) free_dbox(d);
}

TEST(AffineRegistration, BoundaryGradientSweepOfSixDegreesIsTheDiagonalOfTwelve) {
  DboxPtr M = model_bump(100.0);
  DboxPtr S = subject_bump(100.0, 1.1, fpoint{0.5f, -0.5f, 1.0f});
  DboxPtr BM(calculate_brainboundary(M.get()));
  DboxPtr BS(calculate_brainboundary(S.get()));
  dbox* dS[3];
  dbox* dBS[3];
  for (int k = 0; k < 3; ++k) {
    dS[k] = calculate_3d_gradient_eachaxis(S.get(), k);
    dBS[k] = calculate_3d_gradient_eachaxis(BS.get(), k);
  }
  MatrixPtr A = identity3();
  MatrixPtr G6 = matrix(3, 3), G12 = matrix(3, 3);
  // Both sweeps get the same volumes, map and weights and fresh zero matrices; only the degrees of
  // freedom differ.
  affine_boundary_gradient_sweep(M.get(), S.get(), BM.get(), BS.get(), dS, dBS, A.get(), fpoint{0, 0, 0}, 6, 1.0f,
                                 0.5f, G6.get());
  affine_boundary_gradient_sweep(M.get(), S.get(), BM.get(), BS.get(), dS, dBS, A.get(), fpoint{0, 0, 0}, 12, 1.0f,
                                 0.5f, G12.get());
  // Six degrees leave the off-diagonal elements at 0, while the diagonal equals the twelve-degree
  // one exactly.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) {
      if (k == c) {
        EXPECT_EQ(G6->data[k][c], G12->data[k][c]);
        EXPECT_NE(G6->data[k][c], 0.0);
      } else {
        EXPECT_EQ(G6->data[k][c], 0.0);
        EXPECT_NE(G12->data[k][c], 0.0);
      }
    }
  for (int k = 0; k < 3; ++k) {
    free_dbox(dS[k]);
    free_dbox(dBS[k]);
  }
}

// ---- descents ------------------------------------------------------------------------

enum class Descent { intensity, gradient, boundary };

// Calls one descent. dof, eps, wI and wB reach only the boundary descent, and their defaults are
// 12 degrees, step 1e-6 and weights of 1.
void run(Descent d, const dbox* M, const dbox* S, Matrix* A, fpoint* t, int dof = 12, float eps = 1e-6f,
         float wI = 1.0f, float wB = 1.0f) {
  switch (d) {
    case Descent::intensity:
      determine_affine_transformation(M, S, A, t);
      break;
    case Descent::gradient:
      determine_affine_transformation_intensity_plus_gradient(M, S, A, t);
      break;
    case Descent::boundary:
      determine_affine_transformation_intensity_plus_brainboundary(M, S, A, t, dof, eps, wI, wB);
      break;
  }
}

TEST(AffineRegistration, EmptyModelOrSubjectGivesTheIdentityWithoutIterating) {
  DboxPtr blob = model_bump(100.0);
  // The boundary descent selects voxels above 0: a negative volume has none.
  DboxPtr negative(dbox_of(kGrid, kGrid, kGrid, [](int, int, int) { return -1.0f; }));
  DboxPtr zero(new_dbox(kGrid, kGrid, kGrid));
  struct Case {
    Descent descent;
    const dbox* M;
    const dbox* S;
  };
  for (const Case& c : {Case{Descent::intensity, zero.get(), blob.get()}, Case{Descent::intensity, blob.get(), zero.get()},
                        Case{Descent::gradient, zero.get(), blob.get()}, Case{Descent::gradient, blob.get(), zero.get()},
                        Case{Descent::boundary, negative.get(), blob.get()},
                        Case{Descent::boundary, blob.get(), negative.get()}}) {
    // A is filled with 2 and t set to (3, 4, 5), so the test shows both being overwritten.
    MatrixPtr A = matrix(3, 3);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) A->data[r][k] = 2.0;
    fpoint t{3, 4, 5};
    const std::string out = capture_stdout([&] { run(c.descent, c.M, c.S, A.get(), &t); });
    const std::string message = "no selected voxel in the model or the subject: identity returned\n";
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find("Iteration"), std::string::npos) << out;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(A->data[r][k], r == k ? 1.0 : 0.0);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.z, 0.0f);
  }
}

TEST(AffineRegistrationDeathTest, BoundaryDescentRefusesOtherDegreesOfFreedom) {
  DboxPtr M = model_bump(100.0);
  MatrixPtr A = identity3();
  fpoint t{0, 0, 0};
  // The pattern is anchored at both ends, so stderr must hold exactly this line.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        determine_affine_transformation_intensity_plus_brainboundary(M.get(), M.get(), A.get(), &t, 7, 1e-6f, 1, 1);
      },
      ::testing::ExitedWithCode(1), "^dof = 6 or 12, error\n$");
}

TEST(AffineRegistration, UnchangedEnergyStopsAtTheEarliestIteration) {
  // Flat volumes: every derivative, magnitude and boundary value is 0, so no
  // step moves A, the centroids agree and the energy repeats exactly.
  DboxPtr M(dbox_of(8, 8, 8, [](int, int, int) { return 3.0f; }));
  DboxPtr S(dbox_of(8, 8, 8, [](int, int, int) { return 5.0f; }));
  // The second value of each pair is the expected number of iteration lines before the run stops.
  for (const auto& [descent, lines] :
       {std::pair{Descent::intensity, 3}, std::pair{Descent::gradient, 3}, std::pair{Descent::boundary, 2}}) {
    MatrixPtr A = identity3();
    fpoint t{0, 0, 0};
    const std::string out = capture_stdout([&] { run(descent, M.get(), S.get(), A.get(), &t); });
    EXPECT_EQ(count_iterations(iteration_log(out)), lines) << out;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(A->data[r][k], r == k ? 1.0 : 0.0);
  }
}

TEST(AffineRegistration, WholeVoxelShiftIsRecoveredByEachDescent) {
  const fpoint shift{2.0f, -1.0f, 1.0f};
  struct Case {
    Descent descent;
    double peak;  // the gradient-magnitude descent starts from the caller's t
    const char* head;
  };
  // t from the centroids fits at once: energy 0 from the first iteration of
  // the intensity descent and from the second of the boundary descent (its
  // first uses the caller's t).
  for (const Case& c :
       {Case{Descent::intensity, 300.0, "Iteration 1/100, energy function : 0.000000\nIteration 2/100, "},
        Case{Descent::gradient, 30.0, "Iteration 1/100, energy function : "},
        Case{Descent::boundary, 300.0,
             "dof = 12\nmodel   center : 15.500000 15.500000 15.500000\n"
             "subject center : 17.500000 14.500000 16.500000\n"
             "Iteration 1/100, energy function : "}}) {
    DboxPtr M = model_bump(c.peak);
    // At scale 1 the subject is the model moved by shift, centred at (17.5, 14.5, 16.5), as the
    // boundary log reports.
    DboxPtr S = subject_bump(c.peak, 1.0, shift);
    MatrixPtr A = identity3();
    fpoint t{0, 0, 0};
    const std::string out = capture_stdout([&] { run(c.descent, M.get(), S.get(), A.get(), &t); });
    const std::vector<int> log = iteration_log(out);
    SCOPED_TRACE(static_cast<int>(c.descent));
    // At least two iteration lines for the boundary descent and three for the others.
    EXPECT_GE(count_iterations(log), c.descent == Descent::boundary ? 2 : 3);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(A->data[r][k], r == k ? 1.0 : 0.0, 0.01) << r << "," << k;
    EXPECT_NEAR(t.x, shift.x, 0.05);
    EXPECT_NEAR(t.y, shift.y, 0.05);
    EXPECT_NEAR(t.z, shift.z, 0.05);
    // rfind at position 0 checks that the output begins with the case's head.
    EXPECT_EQ(out.rfind(c.head, 0), 0u) << out;
    if (c.descent == Descent::boundary) {
      // Energy 0 at iteration 2, with the step still at 1e-6.
      EXPECT_NE(out.find(", epsilon = 0.000001\nIteration 2/100, energy function : 0.000000, epsilon = 0.000001\n"),
                std::string::npos)
          << out;
    }
    // The gradient descent is checked only for printing A; the others must print t as 2, -1 and 1
    // right after A's closing bracket.
    const std::string tail = c.descent == Descent::gradient ? "A:\n[\n" : "]\nT:\n2.000000\n-1.000000\n1.000000\n";
    EXPECT_NE(out.find(tail), std::string::npos) << out;
  }
}

TEST(AffineRegistration, IntensityDescentRecoversAScale) {
  DboxPtr M = model_bump(500.0);
  // The subject's support radius is 8.8, wholly inside the grid; A should reach 1.1 on the
  // diagonal.
  DboxPtr S = subject_bump(500.0, 1.1, fpoint{0, 0, 0});
  MatrixPtr A = identity3();
  fpoint t{0, 0, 0};
  capture_stdout([&] { determine_affine_transformation(M.get(), S.get(), A.get(), &t); });
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(A->data[r][k], r == k ? 1.1 : 0.0, 0.005) << r << "," << k;
  // q = 1.1 (p - c) + c: t = -0.1 c.
  EXPECT_NEAR(t.x, -0.1 * kCentre.x, 0.05);
  EXPECT_NEAR(t.y, -0.1 * kCentre.y, 0.05);
  EXPECT_NEAR(t.z, -0.1 * kCentre.z, 0.05);
}

TEST(AffineRegistration, SixDegreesKeepTheOffDiagonalElements) {
  DboxPtr M = model_bump(300.0);
  DboxPtr S = subject_bump(300.0, 1.1, fpoint{0, 0, 0});
  // The off-diagonal values below are all distinct, for example A[0][1] = 0.01 - 0.003 = 0.007 and
  // A[2][0] = 0.03; start keeps a copy for exact comparison.
  MatrixPtr A = identity3();
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      if (r != k) A->data[r][k] = 0.01 * (r + 1) - 0.003 * k;
  MatrixPtr start = matrix(3, 3);
  Mat_EqualCopy(start.get(), A.get());
  fpoint t{0, 0, 0};
  const std::string out = capture_stdout(
      [&] { determine_affine_transformation_intensity_plus_brainboundary(M.get(), S.get(), A.get(), &t, 6, 1e-6f, 1, 1); });
  // The output begins with the degrees of freedom and the model centre.
  EXPECT_EQ(out.rfind("dof = 6\nmodel   center : 15.500000 15.500000 15.500000\n", 0), 0u) << out;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      if (r == k) {
        EXPECT_GT(A->data[r][k], 1.02) << "the scales move toward 1.1";
      } else {
        EXPECT_EQ(A->data[r][k], start->data[r][k]) << r << "," << k;
      }
    }
}

TEST(AffineRegistration, RejectedStepsRepeatTheIterationNumber) {
  DboxPtr M = model_bump(300.0);
  DboxPtr S = subject_bump(300.0, 1.1, fpoint{0, 0, 0});
  MatrixPtr A = identity3();
  fpoint t{0, 0, 0};
  // A step far too large for the first iterations.
  const std::string out = capture_stdout(
      [&] { determine_affine_transformation_intensity_plus_brainboundary(M.get(), S.get(), A.get(), &t, 12, 1e-4f, 1, 1); });
  const std::vector<int> log = iteration_log(out);
  // At least four entries, so a rejected step has room to appear between two iteration lines.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], 1);
  bool redone = false;
  int last = 0;
  for (std::size_t i = 1; i < log.size(); ++i) {
    if (log[i] == 0) continue;
    last = log[i];
    // An entry right after a 0 marker repeats the number before the marker; any other entry is one
    // more than its predecessor.
    if (log[i - 1] == 0) {
      EXPECT_EQ(log[i], log[i - 2]) << "entry " << i;
      redone = true;
    } else {
      EXPECT_EQ(log[i], log[i - 1] + 1) << "entry " << i;
    }
  }
  EXPECT_TRUE(redone) << out;
  // The run goes on past iteration 2.
  EXPECT_GT(last, 2);
}

TEST(AffineRegistration, StepSizeStopReturnsTheTranslationOfTheRestoredMatrix) {
  // A negative step climbs the energy, so the first step is taken back and
  // the step (already below 1e-7) stops the descent.
  DboxPtr M = model_bump(300.0);
  DboxPtr S = subject_bump(300.0, 1.1, fpoint{1, 0, 0});
  MatrixPtr A = identity3();
  fpoint t{0, 0, 0};
  const std::string out = capture_stdout(
      [&] { determine_affine_transformation_intensity_plus_brainboundary(M.get(), S.get(), A.get(), &t, 12, -1e-5f, 1, 1); });
  const std::vector<int> log = iteration_log(out);
  // Two iteration lines, one rejection marker, and nothing more.
  ASSERT_EQ(log, (std::vector<int>{1, 2, 0})) << out;
  // Restored: the identity up to rounding, so t = c_S - c_M.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(A->data[r][k], r == k ? 1.0 : 0.0, 1e-12);
  // t = c_S - c_M: the subject centre is moved by (1, 0, 0).
  EXPECT_NEAR(t.x, 1.0f, 1e-4);
  EXPECT_NEAR(t.y, 0.0f, 1e-4);
  EXPECT_NEAR(t.z, 0.0f, 1e-4);
}

TEST(AffineRegistration, StepThatIsNotFiniteStopsAtTheFirstRejection) {
  // An infinite or NaN step makes A not-a-number, whose energy rises, and
  // 0.6 times the step never falls below the limit.
  DboxPtr M = model_bump(300.0);
  DboxPtr S = subject_bump(300.0, 1.1, fpoint{0, 0, 0});
  for (float eps : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    MatrixPtr A = identity3();
    fpoint t{0, 0, 0};
    const std::string out = capture_stdout(
        [&] { determine_affine_transformation_intensity_plus_brainboundary(M.get(), S.get(), A.get(), &t, 12, eps, 1, 1); });
    // The same log as for the negative step: two iteration lines, then one marker.
    EXPECT_EQ(iteration_log(out), (std::vector<int>{1, 2, 0})) << out;
  }
}

}  // namespace

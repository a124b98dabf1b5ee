/*
 * Checks affine_alignment, which fits a 3 x 3 linear part A and a translation t that carry each
 * source point to its paired target point. Point lists come from list_of or mapped, and each test
 * frees them with free_fpoints; Fit owns the matrix and runs the fit in its constructor. The cases
 * are exact maps from five points, the single map fixed by four pairs, and a noisy set checked
 * against a precomputed least-squares answer with the inputs left unchanged. They also check that
 * nothing is printed, and that the process exits with code 1 for an empty list, unequal counts or
 * a matrix that is not 3 x 3.
 */
#include "imaging/fields/affine_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tests/support/capture.h"

namespace {

// Noisy pairs and their least-squares map, from fixtures/make_affine_fixture.py.
constexpr int kNoisyCount = 12;
// Row i of kNoisySrc pairs with row i of kNoisyTgt.
constexpr float kNoisySrc[kNoisyCount][3] = {
    {13.7331924f, -35.2911568f, 58.7042007f},
    {16.754427f, -19.2289352f, 24.3245602f},
    {2.85655928f, 58.6401634f, -27.945776f},
    {-10.8660879f, 50.4252052f, -36.9970512f},
    {-36.130146f, -22.0650558f, -35.7176208f},
    {42.3557434f, 17.3810024f, 56.9580536f},
    {-15.8504496f, 16.4172993f, 58.6941757f},
    {-29.6769657f, -29.5355835f, 44.050766f},
    {6.35391045f, -1.08606005f, 58.8293304f},
    {-18.1216469f, 26.4923668f, -36.831192f},
    {10.2308388f, 2.01973438f, 26.0257607f},
    {26.8550854f, 46.1854935f, 14.1091118f},
};
constexpr float kNoisyTgt[kNoisyCount][3] = {
    {5.82447577f, -33.7012672f, 71.946846f},
    {16.8236809f, -24.645134f, 34.7516785f},
    {14.642663f, 43.1467972f, -3.9157176f},
    {2.3253994f, 36.8711891f, -16.2180176f},
    {-29.451313f, -30.8505535f, -39.0987663f},
    {39.4710464f, 13.6380863f, 86.0831985f},
    {-25.1788845f, 18.0682068f, 86.5746613f},
    {-39.3246078f, -24.9363441f, 57.7918434f},
    {-2.60651898f, -0.287986726f, 82.7706451f},
    {-9.18869305f, 13.1078873f, -25.4340572f},
    {10.0376844f, -2.50717402f, 44.8373489f},
    {31.1774292f, 35.6787033f, 42.347477f},
};
// The expected fit, in double; the noisy test allows 2e-5 on these elements and 2e-3 on kNoisyT.
constexpr double kNoisyA[3][3] = {
    {1.10694981126, 0.031240022299, -0.209240229243},
    {-0.107533557463, 0.955516282197, 0.157905840352},
    {-0.0045741213031, 0.307313954958, 1.21247001752},
};
constexpr double kNoisyT[3] = {3.70247520769, -7.76622508284, 11.7475758933};

// Copies v into a newly allocated list of the same length; the caller frees it with free_fpoints.
fpoints* list_of(const std::vector<fpoint>& v) {
  fpoints* p = new_fpoints(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) p->items[i] = v[i];
  return p;
}

// Applies f to each point of src, keeping order and count, so item i of the result is the target
// paired with source item i; the caller frees the result.
fpoints* mapped(const fpoints* src, const std::function<fpoint(fpoint)>& f) {
  fpoints* p = new_fpoints(src->n);
  for (int i = 0; i < src->n; ++i) p->items[i] = f(src->items[i]);
  return p;
}

// Five points spanning three dimensions, with fractions exact in float.
const std::vector<fpoint> kSpread = {{1.0f, 2.0f, 3.0f}, {-4.5f, 0.25f, 7.0f}, {10.0f, -3.0f, 0.5f},
                                     {2.0f, 8.0f, -6.0f}, {0.0f, 0.0f, 1.0f}};

// Allocates A as 3 x 3 and fits at construction, then frees A when the object goes out of scope,
// so a Fit declared in a loop body fits again on every pass.
struct Fit {
  Matrix* A;
  fpoint t;
  Fit(const fpoints* src, const fpoints* tgt) {
    CreateMatrix(&A, 3, 3);
    affine_alignment(src, tgt, A, &t);
  }
  ~Fit() { FreeMatrix(A); }
  // Compares every element of A against tol_a and each component of t against tol_t, and tags
  // element failures with row and column.
  void expect(const double (&a)[3][3], const double (&tv)[3], double tol_a, double tol_t) const {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(A->data[r][c], a[r][c], tol_a) << r << "," << c;
    EXPECT_NEAR(t.x, tv[0], tol_t);
    EXPECT_NEAR(t.y, tv[1], tol_t);
    EXPECT_NEAR(t.z, tv[2], tol_t);
  }
};

}  // namespace

TEST(AffineAlignment, ExactMapsAreRecovered) {
  fpoints* src = list_of(kSpread);
  struct Case {
    const char* name;
    std::function<fpoint(fpoint)> f;
    double A[3][3];
    double t[3];
  } cases[] = {
      {"identity", [](fpoint p) { return p; }, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
      {"translation", [](fpoint p) { return fpoint{p.x + 1, p.y + 2, p.z + 3}; }, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {1, 2, 3}},
      {"scale", [](fpoint p) { return fpoint{2 * p.x, 2 * p.y, 2 * p.z}; }, {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {0, 0, 0}},
      {"general",
       [](fpoint p) {
         // Row r of the expected A holds the coefficients of output coordinate r; for (1, 2, 3)
         // the x output is 0.5 - 2.5 + 0.375 + 4 = 2.375.
         return fpoint{0.5f * p.x - 1.25f * p.y + 0.125f * p.z + 4, 2 * p.y + 0.75f * p.z - 8,
                       -p.x + 0.25f * p.y + 1.5f * p.z + 0.5f};
       },
       {{0.5, -1.25, 0.125}, {0, 2, 0.75}, {-1, 0.25, 1.5}},
       {4, -8, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fpoints* tgt = mapped(src, c.f);
    Fit fit(src, tgt);
    fit.expect(c.A, c.t, 2e-5, 1e-4);
    free_fpoints(tgt);
  }
  free_fpoints(src);
}

TEST(AffineAlignment, FourExactPairsGiveTheMap) {
  // The origin lands on t, and each axis point at distance 10 fixes one column of A: (10, 0, 0)
  // goes to (17, -2, 0), and (17 - 5, -2 + 3, 0 - 2) / 10 = (1.2, 0.1, -0.2) is the first column.
  fpoints* src = list_of({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}});
  fpoints* tgt = list_of({{5, -3, 2}, {5 + 12, -3 + 1, 2 - 2}, {5 + 3, -3 + 9, 2}, {5 - 1, -3 + 2, 2 + 11}});
  Fit fit(src, tgt);
  const double A[3][3] = {{1.2, 0.3, -0.1}, {0.1, 0.9, 0.2}, {-0.2, 0, 1.1}};
  const double t[3] = {5, -3, 2};
  fit.expect(A, t, 1e-5, 1e-4);
  free_fpoints(src);
  free_fpoints(tgt);
}

TEST(AffineAlignment, NoisyPairsGiveTheLeastSquaresMap) {
  fpoints* src = new_fpoints(kNoisyCount);
  fpoints* tgt = new_fpoints(kNoisyCount);
  for (int i = 0; i < kNoisyCount; ++i) {
    src->items[i] = {kNoisySrc[i][0], kNoisySrc[i][1], kNoisySrc[i][2]};
    tgt->items[i] = {kNoisyTgt[i][0], kNoisyTgt[i][1], kNoisyTgt[i][2]};
  }
  Fit fit(src, tgt);
  fit.expect(kNoisyA, kNoisyT, 2e-5, 2e-3);
  // The lists are left as they were.
  for (int i = 0; i < kNoisyCount; ++i) {
    // Only the x of each source point and the z of each target point are checked.
    EXPECT_EQ(src->items[i].x, kNoisySrc[i][0]);
    EXPECT_EQ(tgt->items[i].z, kNoisyTgt[i][2]);
  }
  free_fpoints(src);
  free_fpoints(tgt);
}

TEST(AffineAlignment, PrintsNothing) {
  fpoints* src = list_of(kSpread);
  // One list serves as both source and target; Fit is built and destroyed inside the capture.
  EXPECT_EQ(capture_stdout([&] { Fit fit(src, src); }), "");
  free_fpoints(src);
}

TEST(AffineAlignmentDeathTest, RefusesWhatItCannotFit) {
  fpoints* none = new_fpoints(0);
  fpoints* src = list_of(kSpread);
  fpoints* shorter = list_of({{1, 2, 3}, {4, 5, 6}});
  Matrix* A;
  CreateMatrix(&A, 3, 3);
  Matrix* B;
  // A 3 x 4 matrix, for the shape check in the third call.
  CreateMatrix(&B, 3, 4);
  fpoint t;
  // gtest matches the pattern against the child's stderr, so stdout is sent there first; the
  // pattern may match anywhere in that output.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        affine_alignment(none, none, A, &t);
      },
      testing::ExitedWithCode(1), "affine_alignment: no points to fit");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        affine_alignment(src, shorter, A, &t);
      },
      testing::ExitedWithCode(1), "affine_alignment: 2 target points for 5 source points");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        affine_alignment(src, src, B, &t);
      },
      testing::ExitedWithCode(1), "affine_alignment: the linear part must be 3 x 3, not 3 x 4");
  FreeMatrix(A);
  FreeMatrix(B);
  free_fpoints(none);
  free_fpoints(src);
  free_fpoints(shorter);
}

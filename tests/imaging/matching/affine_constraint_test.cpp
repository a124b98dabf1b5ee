#include "imaging/matching/affine_constraint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imaging/matching/internal/affine_terms.h"
#include "imaging/numerics/internal/matrix_record.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

const point kSpread[6] = {{1, 1, 1}, {6, 1, 2}, {2, 5, 1}, {1, 2, 4}, {5, 5, 4}, {3, 3, 3}};

points* spread_points(int n) {
  points* p = new_points(n);
  for (int i = 0; i < n; ++i) p->items[i] = kSpread[i % 6];
  return p;
}

// u(v) = A v + t - v, rounded once from double.
struct AffineField {
  double A[3][3];
  double t[3];
  double image(int c, int i, int j, int k) const { return A[c][0] * i + A[c][1] * j + A[c][2] * k + t[c]; }
  deformationfield* make(int x, int y, int z) const {
    deformationfield* u = new_deformationfield(x, y, z);
    for (int k = 0; k < z; ++k)
      for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i)
          u->data[k][j][i] = {static_cast<float>(image(0, i, j, k) - i), static_cast<float>(image(1, i, j, k) - j),
                              static_cast<float>(image(2, i, j, k) - k)};
    return u;
  }
};

// Shrinks toward the centre, so every position stays inside an 8 x 7 x 6 grid.
const AffineField kInside{{{0.9, 0.02, -0.01}, {-0.03, 0.92, 0.02}, {0.01, 0.03, 0.88}}, {0.4, 0.3, 0.35}};

// Random displacements in [0, spread) with spread < 1: every position lies
// inside the grid, so the clamp leaves it alone.
deformationfield* inside_field(int x, int y, int z, float spread, unsigned seed) {
  deformationfield* u = random_field(x, y, z, spread, seed);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) {
        Fvector3d& v = u->data[k][j][i];
        v = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
      }
  return u;
}

void expect_near_fields(const deformationfield* a, const deformationfield* b, float tol) {
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i) {
        EXPECT_NEAR(a->data[k][j][i].x, b->data[k][j][i].x, tol) << i << "," << j << "," << k;
        EXPECT_NEAR(a->data[k][j][i].y, b->data[k][j][i].y, tol) << i << "," << j << "," << k;
        EXPECT_NEAR(a->data[k][j][i].z, b->data[k][j][i].z, tol) << i << "," << j << "," << k;
      }
}

}  // namespace

TEST(AffineImageOffset, SumsInDoubleAndRoundsOnce) {
  Matrix* A = AllocMatrixRecord();
  new_matrix(A, 3, 3);
  A->data[0][0] = 1.0 / 3.0;
  A->data[1][1] = 2.0;
  A->data[2][0] = 1.0;
  A->data[2][2] = 1.0;
  const fpoint o = affine_image_offset(A, fpoint{0.1f, 0.0f, 1e8f}, 3.0, 2.0, 1.0, fpoint{0.0f, 4.0f, 1e8f});
  EXPECT_EQ(o.x, static_cast<float>(1.0 / 3.0 * 3.0 + static_cast<double>(0.1f)));
  EXPECT_EQ(o.y, 0.0f);
  EXPECT_EQ(o.z, 4.0f);  // 3 + 1 + 1e8 - 1e8 in double; in float the 4 would be lost
  FreeMatrix(A);
}

TEST(ConstrainField, ExactlyAffineFieldStaysUnderItsOwnFit) {
  deformationfield* u = kInside.make(8, 7, 6);
  deformationfield* before = copy_of(u);
  deformationfield* u2 = random_field(8, 7, 6, 1.0f, 4);
  points* pts = spread_points(6);
  const std::string out = capture_stdout([&] { constrain_deformationfield(u, u2, pts, pts, 1.0f, 0.0f); });
  expect_near_fields(u, before, 1e-4f);
  // Two matrices, no warning.
  EXPECT_EQ(out.rfind("[\n", 0), 0u) << out;
  EXPECT_NE(out.find("]\n[\n"), std::string::npos);
  EXPECT_EQ(out.find("constrain_deformationfield"), std::string::npos);
  free_deformationfield(u);
  free_deformationfield(before);
  free_deformationfield(u2);
  free_points(pts);
}

TEST(ConstrainField, SecondMapOfTheSameFieldIsTheIdentity) {
  // u2 = u and pts2 the first points of pts1: A2 = I, t2 = 0, the b term
  // vanishes.  A longer pts2 is cut to pts1's length (with a warning) rather
  // than pairing its extra points with (0, 0, 0).
  deformationfield* u = inside_field(8, 7, 6, 0.6f, 9);
  deformationfield* before = copy_of(u);
  points* pts1 = spread_points(5);
  points* longer = spread_points(6);
  longer->items[5] = {7, 6, 5};
  const std::string out = capture_stdout([&] { constrain_deformationfield(u, u, pts1, longer, 0.0f, 1.0f); });
  expect_near_fields(u, before, 1e-4f);
  EXPECT_EQ(out.rfind("constrain_deformationfield: 5 points in the first list and 6 in the second; "
                      "the second fit uses the first 5 pairs\n[\n",
                      0),
            0u)
      << out;
  free_deformationfield(u);
  free_deformationfield(before);
  free_points(pts1);
  free_points(longer);
}

TEST(ConstrainField, ZeroWeightsOnlyClamp) {
  struct Case {
    int i, j, k;  // voxel of a 5 x 4 x 3 grid
    Fvector3d u;  // its displacement
    Fvector3d expected;
  };
  const Case cases[] = {
      {0, 1, 1, {-0.3f, 0.2f, 0.1f}, {0.0f, 0.2f, 0.1f}},    // position -0.3 -> 0
      {4, 1, 1, {1.2f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},     // position X + 0.2 -> X
      {4, 1, 1, {0.9f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f}},     // position X - 0.1 stays
      {2, 3, 0, {0.0f, 1.0f, -2.0f}, {0.0f, 1.0f, 0.0f}},    // y exactly Y -> Y; z below 0
      {1, 0, 2, {-5.0f, -0.5f, 3.0f}, {-1.0f, 0.0f, 1.0f}},  // every axis
  };
  for (const Case& c : cases) {
    deformationfield* u = new_deformationfield(5, 4, 3);
    u->data[c.k][c.j][c.i] = c.u;
    deformationfield* u2 = random_field(5, 4, 3, 1.0f, 2);
    u2->data[0][0][0].x = std::numeric_limits<float>::quiet_NaN();  // a failed second fit, weight 0
    points* pts = new_points(5);
    const point p[5] = {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {0, 0, 2}, {2, 2, 1}};
    for (int n = 0; n < 5; ++n) pts->items[n] = p[n];
    capture_stdout([&] { constrain_deformationfield(u, u2, pts, pts, 0.0f, 0.0f); });
    const Fvector3d& v = u->data[c.k][c.j][c.i];
    EXPECT_EQ(v.x, c.expected.x) << c.i << "," << c.j << "," << c.k;
    EXPECT_EQ(v.y, c.expected.y) << c.i << "," << c.j << "," << c.k;
    EXPECT_EQ(v.z, c.expected.z) << c.i << "," << c.j << "," << c.k;
    EXPECT_EQ(u->data[1][2][3].x, 0.0f);
    free_deformationfield(u);
    free_deformationfield(u2);
    free_points(pts);
  }
}

TEST(ConstrainField, BlendsBothMapsWithTheirWeights) {
  // u is 0 except at v0, which lies at v0 + w; pts1 sees only zeros, so
  // A1 = I and t1 = 0.  u2 shifts everything by s2, so A2 maps p + s2 back
  // onto p: A2 = I, t2 = -s2, and A2 (v + s2) + t2 = v.  At v0 both terms
  // are -w: the new position is v0 + (1 - a - b) w; elsewhere nothing moves.
  const Fvector3d w{0.8f, -0.4f, 0.6f};
  const Fvector3d s2{0.5f, 0.25f, -0.5f};
  deformationfield* u = new_deformationfield(8, 7, 6);
  deformationfield* u2 = new_deformationfield(8, 7, 6);
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 8; ++i) u2->data[k][j][i] = s2;
  u->data[2][3][4] = w;
  points* pts = spread_points(6);
  capture_stdout([&] { constrain_deformationfield(u, u2, pts, pts, 0.25f, 0.5f); });
  EXPECT_NEAR(u->data[2][3][4].x, 0.25f * w.x, 1e-5);
  EXPECT_NEAR(u->data[2][3][4].y, 0.25f * w.y, 1e-5);
  EXPECT_NEAR(u->data[2][3][4].z, 0.25f * w.z, 1e-5);
  for (const point q : {point{0, 0, 0}, point{7, 6, 5}, point{3, 3, 2}}) {
    EXPECT_NEAR(u->data[q.z][q.y][q.x].x, 0.0f, 1e-5);
    EXPECT_NEAR(u->data[q.z][q.y][q.x].y, 0.0f, 1e-5);
    EXPECT_NEAR(u->data[q.z][q.y][q.x].z, 0.0f, 1e-5);
  }
  free_deformationfield(u);
  free_deformationfield(u2);
  free_points(pts);
}

TEST(ConstrainFieldDeathTest, PointsOutsideTheGridNoPointsOrAnotherGridAreRefused) {
  deformationfield* u = new_deformationfield(4, 4, 4);
  points* outside = new_points(1);
  outside->items[0] = {0, 4, 0};
  points* none = new_points(0);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        constrain_deformationfield(u, u, outside, outside, 1.0f, 0.0f);
      },
      testing::ExitedWithCode(1),
      "constrain_deformationfield: pts2 point 0 \\(0, 4, 0\\) outside the field of 4 x 4 x 4");
  // An empty list is refused before the warning of unequal lists or a
  // fitted matrix is printed.
  points* one = new_points(1);
  one->items[0] = {1, 2, 3};
  const struct {
    const points* pts1;
    const points* pts2;
    const char* message;
  } empty_lists[] = {
      {none, none, "^constrain_deformationfield: no points in pts1 to fit\n$"},
      {none, one, "^constrain_deformationfield: no points in pts1 to fit\n$"},
      {one, none, "^constrain_deformationfield: no points in pts2 to fit\n$"},
  };
  for (const auto& c : empty_lists)
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          constrain_deformationfield(u, u, c.pts1, c.pts2, 1.0f, 0.0f);
        },
        testing::ExitedWithCode(1), c.message);
  const std::string fitted = capture_stdout([&] { constrain_deformationfield(u, u, one, one, 1.0f, 0.0f); });
  EXPECT_EQ(fitted.rfind("[\n", 0), 0u) << fitted;
  free_points(one);
  deformationfield* smaller = new_deformationfield(4, 3, 4);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        constrain_deformationfield(u, smaller, outside, outside, 1.0f, 0.0f);
      },
      testing::ExitedWithCode(1), "constrain_deformationfield: u2 of 4 x 3 x 4 for a field of 4 x 4 x 4");
  free_deformationfield(u);
  free_deformationfield(smaller);
  free_points(outside);
  free_points(none);
}

// u2 is read at the first min(L1, L2) points of pts2, u at every point of
// pts1; a point read outside the grid is refused before the warning line
// of unequal lists is printed, and one that is not read changes nothing.
TEST(ConstrainFieldDeathTest, PointsThatAreReadAreCheckedBeforeAnythingIsPrinted) {
  const std::string warning56 =
      "constrain_deformationfield: 5 points in the first list and 6 in the second; the second fit uses the first 5 "
      "pairs\n[\n";
  const std::string warning65 =
      "constrain_deformationfield: 6 points in the first list and 5 in the second; the second fit uses the first 5 "
      "pairs\n[\n";
  struct Row {
    int L1, L2;
    bool second;   // the point replaced is in pts2, else in pts1
    int k;         // its index
    point outside;
    point inside;  // the accepted neighbour's point k
    const std::string* head;
  } rows[] = {
      {5, 6, true, 2, {2, 7, 1}, {2, 6, 1}, &warning56},
      {5, 6, false, 4, {5, 5, -1}, {5, 5, 0}, &warning56},
      {6, 5, false, 5, {8, 3, 3}, {7, 3, 3}, &warning65},  // every point of the longer pts1 is read
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.L1) + " " + std::to_string(row.L2) + " " + std::to_string(row.k));
    const char* list = row.second ? "pts2" : "pts1";
    const point o = row.outside;
    const std::string message = std::string("constrain_deformationfield: ") + list + " point " +
                                std::to_string(row.k) + " \\(" + std::to_string(o.x) + ", " + std::to_string(o.y) +
                                ", " + std::to_string(o.z) + "\\) outside the field of 8 x 7 x 6\n";
    for (const point p : {row.outside, row.inside}) {
      deformationfield* u = inside_field(8, 7, 6, 0.6f, 9);
      deformationfield* u2 = random_field(8, 7, 6, 0.5f, 3);
      points* pts1 = spread_points(row.L1);
      points* pts2 = spread_points(row.L2);
      (row.second ? pts2 : pts1)->items[row.k] = p;
      if (p.x == row.outside.x && p.y == row.outside.y && p.z == row.outside.z) {
        EXPECT_EXIT(
            {
              REDIRECT_STDOUT_TO_STDERR();
              constrain_deformationfield(u, u2, pts1, pts2, 0.3f, 0.2f);
            },
            testing::ExitedWithCode(1), "^" + message + "$");
      } else {
        const std::string out = capture_stdout([&] { constrain_deformationfield(u, u2, pts1, pts2, 0.3f, 0.2f); });
        EXPECT_EQ(out.rfind(*row.head, 0), 0u) << out;
        EXPECT_NE(out.find("]\n[\n"), std::string::npos) << out;
      }
      free_deformationfield(u);
      free_deformationfield(u2);
      free_points(pts1);
      free_points(pts2);
    }
  }

  // The sixth point of a longer pts2 is not read: outside the grid it gives
  // the bits of one inside.
  deformationfield* results[2];
  const point sixth[2] = {{7, 6, 5}, {-3, 40, 2}};
  for (int n = 0; n < 2; ++n) {
    results[n] = inside_field(8, 7, 6, 0.6f, 9);
    deformationfield* u2 = random_field(8, 7, 6, 0.5f, 3);
    points* pts1 = spread_points(5);
    points* pts2 = spread_points(6);
    pts2->items[5] = sixth[n];
    const std::string out = capture_stdout([&] { constrain_deformationfield(results[n], u2, pts1, pts2, 0.3f, 0.2f); });
    EXPECT_EQ(out.rfind(warning56, 0), 0u) << out;
    free_deformationfield(u2);
    free_points(pts1);
    free_points(pts2);
  }
  EXPECT_TRUE(same_bits(results[0], results[1]));
  free_deformationfield(results[0]);
  free_deformationfield(results[1]);
}

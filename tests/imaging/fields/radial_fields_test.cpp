/*
 * Exercises the radial laws calculate_dt and calculate_inverse_dt, the fpoint helpers, and the
 * builders that lay those laws out on a cubic grid centred on its middle voxel. The builders print
 * their size and warnings, so stdout is captured and compared. Parameters that yield no size end
 * the process with code 1 and a message naming the builder.
 */
#include "imaging/fields/radial_fields.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/capture.h"

namespace {

// Runs a builder with stdout captured, handing back the text only when printed is given.
deformationfield* quietly(const std::function<deformationfield*()>& make, std::string* printed = nullptr) {
  deformationfield* u = nullptr;
  std::string out = capture_stdout([&] { u = make(); });
  if (printed != nullptr) *printed = out;
  return u;
}

void expect_vector(const Fvector3d& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

}  // namespace

// Below r, the law scales d by (R - r) / r. From r on, it is (d^3 + R^3 - r^3)^0.3333 - d, so R =
// 2 and d = r = 1 give 8^0.3333 - 1, just under 1. When R = r, the result is 0 at every distance.
TEST(RadialLaws, InnerScalingOuterCubeRootAndNoPullBeyondTheBall) {
  EXPECT_EQ(calculate_dt(2, 1, 0.5f), 0.5f);  // (R - r) / r * d
  EXPECT_EQ(calculate_dt(2, 1, 1), std::pow(8.0f, 0.3333f) - 1);  // R^0.9999 - r at d = r
  EXPECT_LT(calculate_dt(2, 1, 1), 1.0f);
  for (float d : {0.0f, 0.5f, 1.0f, 3.0f, 10.0f, 100.0f}) EXPECT_EQ(calculate_dt(4, 4, d), 0.0f) << d;
  // At this distance the rounded law dips below zero, and the function returns 0 instead.
  const float corner = 54.0f * std::sqrt(3.0f);  // of sphere_shrunk (10, 5, 0.1)
  EXPECT_LT(std::pow(corner * corner * corner + 875.0f, 0.3333f) - corner, -0.006f);  // the rounded exponent
  EXPECT_EQ(calculate_dt(10, 5, corner), 0.0f);
  EXPECT_LT(calculate_dt(5, 10, 12), 0.0f);  // R < r: the law's own sign
  // The inverse law is (r - R) / R times d below R, and (d^3 - R^3 + r^3)^0.3333 - d from R on.
  // For example, d = 50 gives 124993^0.3333 - 50.
  EXPECT_EQ(calculate_inverse_dt(2, 1, 2), -1.0f);  // (8 - 8 + 1)^0.3333 - 2
  EXPECT_EQ(calculate_inverse_dt(2, 1, 1), -0.5f);  // (r - R) / R * d
  EXPECT_EQ(calculate_inverse_dt(2, 1, 50), std::pow(124993.0f, 0.3333f) - 50);  // not clamped
}

TEST(RadialLaws, PointArithmetic) {
  fpoint n = normalize_fpoint({3, 0, 4});
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  fpoint z = normalize_fpoint({0, 0, 0});
  EXPECT_TRUE(z.x == 0 && z.y == 0 && z.z == 0);
  fpoint d = scale_fpoint(subtract_fpoint({1, 2, 3}, {0.5f, 4, -1}), 2);
  EXPECT_TRUE(d.x == 1 && d.y == -4 && d.z == 8);
}

// Size 9 puts the centre at 4. The voxels one step along x or y lie on r and carry dt(2, 1, 1)
// pointing away from the centre.
TEST(SphereShrunk, SizeCentreAndTheVoxelOnTheInnerRadius) {
  std::string printed;
  deformationfield* u = quietly([] { return sphere_shrunk(2, 1, 0.1f); }, &printed);
  EXPECT_EQ(printed, "sdf size: 9\n");
  ASSERT_EQ(u->x, 9);
  ASSERT_EQ(u->z, 9);
  expect_vector(u->data[4][4][4], 0, 0, 0);
  expect_vector(u->data[4][4][5], std::pow(8.0f, 0.3333f) - 1, 0, 0);
  expect_vector(u->data[4][4][3], -(std::pow(8.0f, 0.3333f) - 1), 0, 0);
  expect_vector(u->data[4][5][4], 0, std::pow(8.0f, 0.3333f) - 1, 0);
  free_deformationfield(u);
  free_deformationfield(quietly([] { return sphere_shrunk(1.5f, 0.5f, 0.1f); }, &printed));
  EXPECT_EQ(printed, "sdf size: 7\nI think r should be not less than 1\n");
}

// A non-negative dot product with the offset from the centre l means no displacement points
// inward.
TEST(SphereShrunk, EveryDisplacementPointsAwayFromTheCentre) {
  deformationfield* u = quietly([] { return sphere_shrunk(10, 5, 0.1f); });
  const int l = u->x / 2;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        ASSERT_GE(v.x * (i - l) + v.y * (j - l) + v.z * (k - l), 0.0f) << i << " " << j << " " << k;
      }
  expect_vector(u->data[0][0][0], 0, 0, 0);  // the corners lie beyond the exact law's reach
  free_deformationfield(u);
}

// The weight is the cosine of half the angle between the direction and the voxel-to-centre vector.
// Below the centre the angle is 0, giving the full law. Above, it is 180, leaving a rounding-sized
// remainder. Beside the centre, 90 halves to 45.
TEST(SphereShrunk, DirectionalWeightFollowsHalfTheAngleToTheDirection) {
  std::string printed;
  deformationfield* u = quietly([] { return sphere_shrunk_directional({0, 0, 1}, 2, 1, 0.1f); }, &printed);
  EXPECT_EQ(printed, "sdf size: 9\n");
  const float full = calculate_dt(2, 1, 2);
  const Fvector3d below = u->data[2][4][4], above = u->data[6][4][4], side = u->data[4][4][6];
  EXPECT_EQ(below.z, -full);  // inward along +z: the whole law
  EXPECT_GT(above.z, 0.0f);
  EXPECT_LT(above.z, 1e-5f * full);
  EXPECT_NEAR(side.x, full * std::cos(45 * 3.14159 / 180), 1e-4);
  EXPECT_EQ(side.z, 0.0f);
  expect_vector(u->data[4][4][4], 0, 0, 0);
  free_deformationfield(u);
}

// The size is 2 MMX + 1. At distance R the displacement is calculate_inverse_dt(2, 1, 2) = -1,
// toward the centre. A threshold at or below r - R cuts MMX to 1, and R < r only warns.
TEST(SphereExpand, SizeAndTheVoxelOnTheOuterRadius) {
  std::string printed;
  deformationfield* u = quietly([] { return sphere_expand(2, 1, -0.1f); }, &printed);
  EXPECT_EQ(printed, "MMX = 5\nsdf size: 11\n");
  ASSERT_EQ(u->x, 11);
  expect_vector(u->data[5][5][7], -1, 0, 0);  // distance 2 = R: one voxel inward
  expect_vector(u->data[5][5][5], 0, 0, 0);
  free_deformationfield(u);
  u = quietly([] { return sphere_expand(2, 1, -1.5f); }, &printed);
  EXPECT_EQ(printed, "MMX = 1\nsdf size: 3\n");  // thr <= r - R
  EXPECT_EQ(u->x, 3);
  free_deformationfield(u);
  free_deformationfield(quietly([] { return sphere_expand(1, 2, -0.1f); }, &printed));
  EXPECT_EQ(printed, "MMX = 1\nsdf size: 3\nwhy r>R? wrong\n");
}

// The patterns are regular expressions: 2.0+ accepts printed trailing zeros, and .* skips ahead to
// the square-root wording.
TEST(RadialFieldsDeathTest, ParametersWithoutAFieldSizeAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* pattern;
  } cases[] = {
      {"R < r", [] { sphere_shrunk(1, 2, 0.1f); }, "sphere_shrunk: no field size .*square root"},
      {"thr 0", [] { sphere_shrunk(2, 1, 0); }, "sphere_shrunk: no field size for R = 2.0+, r = 1.0+, thr = 0.0+"},
      {"NaN", [] { sphere_shrunk_directional({0, 0, 1}, std::nanf(""), 1, 0.1f); }, "sphere_shrunk_directional: no field size"},
      {"huge", [] { sphere_shrunk(1e6f, 1, 1e-6f); }, "sphere_shrunk: no field size"},
      {"expand root", [] { sphere_expand(2, 1, 0.5f); }, "sphere_expand: no field size .*square root"},
      {"expand negative", [] { sphere_expand(1, 2, 2); }, "sphere_expand: no field size for R = 1"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.make();
        },
        testing::ExitedWithCode(1), c.pattern)
        << c.name;
}

// The printed degree is half that corner angle; the pattern checks only its leading 27.3.
TEST(RadialFieldsDeathTest, DirectionalFieldStopsAtANegativeDisplacement) {
  // R < r with a negative threshold still has a size (3 x 3 x 3); the first
  // voxel, at the corner (0, 0, 0), lies 54.7 degrees off +z.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        sphere_shrunk_directional({0, 0, 1}, 1, 3, -4);
      },
      testing::ExitedWithCode(1), "sdf size: 3\ndt < 0 !, degree = 27\\.3");
}

// The byte map of local volume change, which only the shrinkplan build of
// the library carries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imaging/fields/byte_jacobian.h"
#include "tests/imaging/fields/field_fixtures.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using field_fixtures::affine_displacements;

TEST(ByteJacobianMap, ClampedPercentagesOfLinearFields) {
  struct Case {
    float A[3][3];
    int want;
    const char* printed;
  } cases[] = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 100, "max jacobian is 1.000000\n"},
      {{{1.2f, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 120, "max jacobian is 1.200000\n"},  // c0 = 0.2 x
      {{{1.5f, 0.25f, 0}, {0, 1, 0.5f}, {0.125f, 0, 2}}, 250, "max jacobian is 3.015625\n"},
      {{{-0.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, "max jacobian is 0.000000\n"},  // folded
      {{{1, 0, 0}, {0, 0.994f, 0}, {0, 0, 1}}, 99, "max jacobian is 0.994000\n"},
  };
  for (const Case& c : cases) {
    deformationfield* u = affine_displacements(5, 4, 3, c.A);
    bbox* out = new_bbox(5, 4, 3);
    // The call's entire stdout must be that one line, so any further output fails the case.
    EXPECT_EQ(capture_stdout([&] { calculate_Jakobian(u, out); }), c.printed);
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) ASSERT_EQ(out->data[k][j][i], c.want) << i << j << k;  // last indices too
    free_bbox(out);
    free_deformationfield(u);
  }
}

TEST(ByteJacobianMap, OneSidedDifferencesBackwardAtTheLastIndex) {
  // Only the last voxel along x moves: the forward difference into it at
  // x = 2 and the backward one at x = 3 both see the stretch; x = 0, 1 do not.
  deformationfield* u = new_deformationfield(4, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j) u->data[k][j][3] = {0.5f, 0.0f, 0.0f};
  // Along y and z, two voxels give differences of 1 everywhere, so each byte is 100 times the x
  // difference.
  bbox* out = new_bbox(4, 2, 2);
  EXPECT_EQ(capture_stdout([&] { calculate_Jakobian(u, out); }), "max jacobian is 1.500000\n");
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(std::vector<int>(out->data[k][j], out->data[k][j] + 4), (std::vector<int>{100, 100, 150, 150}));
  free_bbox(out);
  free_deformationfield(u);
}

// Recomputes each byte independently. Positions are index plus displacement, and differences are
// one voxel wide, taken forward except at the last index, where they run backward. The determinant
// is clamped to [0, 2.5] and rounded half up. The 2 x 2 x 2 grid puts every voxel on a first or
// last index.
TEST(ByteJacobianMap, SameBytesAsThePlainLoopsOnRandomFields) {
  const int grids[][3] = {{21, 5, 4}, {2, 2, 2}, {17, 3, 2}};
  unsigned seed = 9;
  for (const auto& g : grids) {
    deformationfield* u = smoothing_reference::random_field(g[0], g[1], g[2], 0.4f, seed++);
    bbox* out = new_bbox(g[0], g[1], g[2]);
    capture_stdout([&] { calculate_Jakobian(u, out); });
    auto P = [&](int x, int y, int z, int c) {
      const Fvector3d& v = u->data[z][y][x];
      return c == 0 ? x + v.x : c == 1 ? y + v.y : z + v.z;
    };
    for (int k = 0; k < g[2]; ++k)
      for (int j = 0; j < g[1]; ++j)
        for (int i = 0; i < g[0]; ++i) {
          // In the 21-wide grid, i = 20 gives xl = 19, so the last voxel repeats voxel 19's x
          // difference.
          const int xl = i == g[0] - 1 ? i - 1 : i, yl = j == g[1] - 1 ? j - 1 : j, zl = k == g[2] - 1 ? k - 1 : k;
          float a[3], b[3], d[3];
          for (int c = 0; c < 3; ++c) {
            a[c] = P(xl + 1, j, k, c) - P(xl, j, k, c);
            b[c] = P(i, yl + 1, k, c) - P(i, yl, k, c);
            d[c] = P(i, j, zl + 1, c) - P(i, j, zl, c);
          }
          float J = a[0] * (b[1] * d[2] - b[2] * d[1]) - b[0] * (a[1] * d[2] - a[2] * d[1]) +
                    d[0] * (a[1] * b[2] - a[2] * b[1]);
          J = J > 2.5f ? 2.5f : J < 0 ? 0 : J;
          // Half-up rounding: J = 1.234 gives floor(123.4 + 0.5) = 123.
          ASSERT_EQ(out->data[k][j][i], static_cast<int>(std::floor(100.0f * J + 0.5))) << i << " " << j << " " << k;
        }
    free_bbox(out);
    free_deformationfield(u);
  }
}

// A one-voxel y axis leaves no pair to difference. EXPECT_EXIT runs the call in a child and
// matches the pattern against its stderr, hence the redirection.
TEST(ByteJacobianMapDeathTest, AnAxisOfOneVoxelIsRefused) {
  deformationfield* u = new_deformationfield(3, 1, 3);
  bbox* out = new_bbox(3, 1, 3);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        calculate_Jakobian(u, out);
      },
      testing::ExitedWithCode(1), "calculate_Jakobian: the field needs at least two voxels along every axis");
  free_bbox(out);
  free_deformationfield(u);
}

// An output smaller than the field would be written outside its rows; a
// larger one receives the same bytes in the field's part.
TEST(ByteJacobianMapDeathTest, AnOutputSmallerThanTheFieldIsRefused) {
  const float A[3][3] = {{1.2f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  deformationfield* u = field_fixtures::affine_displacements(4, 3, 2, A);
  bbox* small = new_bbox(4, 2, 2);
  // The pattern is anchored at both ends, so the message must be the whole captured output.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        calculate_Jakobian(u, small);
      },
      testing::ExitedWithCode(1),
      "^calculate_Jakobian: the output volume of 4 x 2 x 2 is smaller than the field of 4 x 3 x 2\n$");
  bbox* out = new_bbox(4, 3, 2);
  // Every axis of the 5 x 5 x 5 output reaches the field's, so it is accepted; only its 4 x 3 x 2
  // corner is compared.
  bbox* big = new_bbox(5, 5, 5);
  const std::string printed = capture_stdout([&] { calculate_Jakobian(u, out); });
  EXPECT_EQ(capture_stdout([&] { calculate_Jakobian(u, big); }), printed);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(big->data[k][j][i], out->data[k][j][i]);
  free_bbox(big);
  free_bbox(out);
  free_bbox(small);
  free_deformationfield(u);
}

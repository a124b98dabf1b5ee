/*
 * Checks three Jacobian routines against independent references. Calculate_Jakobian writes one
 * float determinant per voxel, using central differences inside and one-sided ones at the faces;
 * it prints its extremes as whole numbers and must leave the field unchanged. Through
 * Calculate_Jakobian_with, each kernel must reproduce plain_jacobian bit for bit.
 * calculate_jacobian_C returns a new box, one voxel smaller per axis, whose values must equal
 * cubefit's mean of eight corner determinants exactly. A one-voxel axis ends Calculate_Jakobian
 * with exit code 1 but gives calculate_jacobian_C an empty box.
 */
#include "imaging/fields/jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/fields/internal/jacobian_kernels.h"
#include "programs/cubefit/volume_cost_cube.h"
#include "tests/imaging/fields/field_fixtures.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using field_fixtures::affine_displacements;
using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

// Calculate_Jakobian one voxel at a time, straight from its definition.
float plain_jacobian(const deformationfield* u, int i, int j, int k) {
  auto P = [&](int x, int y, int z, int c) {
    const Fvector3d& v = u->data[z][y][x];
    return c == 0 ? static_cast<float>(x) + v.x : c == 1 ? static_cast<float>(y) + v.y : static_cast<float>(z) + v.z;
  };
  // Neighbours are clamped to the grid, so the step is 2 inside and 1 at a face. For example, i =
  // 0 uses voxels 0 and 1, and i = x - 1 uses x - 2 and x - 1. An axis of two voxels is one-sided
  // at both ends.
  const int xl = std::max(i - 1, 0), xh = std::min(i + 1, u->x - 1);
  const int yl = std::max(j - 1, 0), yh = std::min(j + 1, u->y - 1);
  const int zl = std::max(k - 1, 0), zh = std::min(k + 1, u->z - 1);
  float a[3], b[3], d[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = (P(xh, j, k, c) - P(xl, j, k, c)) / static_cast<float>(xh - xl);
    b[c] = (P(i, yh, k, c) - P(i, yl, k, c)) / static_cast<float>(yh - yl);
    d[c] = (P(i, j, zh, c) - P(i, j, zl, c)) / static_cast<float>(zh - zl);
  }
  return a[0] * (b[1] * d[2] - b[2] * d[1]) - b[0] * (a[1] * d[2] - a[2] * d[1]) + d[0] * (a[1] * b[2] - a[2] * b[1]);
}

// A field of positions: f(x, y, z) per voxel.
template <typename F>
deformationfield* position_field(int x, int y, int z, F f) {
  // f's result is stored as the vector itself, not added to the index. The cube tests read it as a
  // position, so (y, x, z) is the pipeline's identity.
  deformationfield* u = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) u->data[k][j][i] = f(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
  return u;
}

}  // namespace

// With a linear field, every difference, central or one-sided, is a column of A, so the faces hold
// det A too; for the sheared matrix that is 1.5 x 2 + 0.25 x 0.0625 = 3.015625. The printout shows
// whole numbers: 3.015625 as 3 and -2.75 as -2. An all-negative field still prints max 0.
TEST(VoxelJacobian, ClosedFormsOfLinearFields) {
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float stretch[3][3] = {{1.5f, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // c0 = 0.5 x
  const float sheared[3][3] = {{1.5f, 0.25f, 0}, {0, 1, 0.5f}, {0.125f, 0, 2}};
  const float mirrored[3][3] = {{-2.75f, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const float (*A)[3];
    float det;
    const char* printed;
  } cases[] = {{identity, 1.0f, "max is 1\nmin is 1\n"},
               {stretch, 1.5f, "max is 1\nmin is 1\n"},
               {sheared, 3.015625f, "max is 3\nmin is 1\n"},
               {mirrored, -2.75f, "max is 0\nmin is -2\n"}};
  for (const Case& c : cases) {
    deformationfield* u = affine_displacements(6, 5, 4, c.A);
    // Compared after the call, to require that the input field is left untouched.
    deformationfield* before = copy_of(u);
    dbox* out = new_dbox(6, 5, 4);
    EXPECT_EQ(capture_stdout([&] { Calculate_Jakobian(u, out); }), c.printed);
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) ASSERT_EQ(out->data[k][j][i], c.det) << i << j << k;  // faces too
    EXPECT_TRUE(same_bits(u, before));
    free_dbox(out);
    free_deformationfield(u);
    free_deformationfield(before);
  }
}

const JacobianKernel kKernels[] = {JACOBIAN_AUTOMATIC, JACOBIAN_PLAIN, JACOBIAN_LANES4, JACOBIAN_LANES8,
                                   JACOBIAN_LANES16};

// Rows shorter than, equal to and longer than every kernel's width, with
// remainders.
TEST(VoxelJacobian, EveryKernelGivesTheBitsOfThePlainLoopsOnRandomFields) {
  // Here 35 is two 16-lane blocks plus 3, and 18 is four 4-lane blocks plus 2, so remainders of
  // several sizes occur.
  const int grids[][3] = {{17, 9, 6}, {2, 2, 2}, {3, 2, 5}, {40, 3, 2}, {18, 2, 3}, {35, 4, 2}};
  unsigned seed = 3;
  for (const auto& g : grids) {
    // All kernels read the same field, each writing into a fresh box.
    deformationfield* u = random_field(g[0], g[1], g[2], 1.5f, seed++);
    for (JacobianKernel kernel : kKernels) {
      dbox* out = new_dbox(g[0], g[1], g[2]);
      capture_stdout([&] { Calculate_Jakobian_with(u, out, kernel); });
      for (int k = 0; k < g[2]; ++k)
        for (int j = 0; j < g[1]; ++j)
          for (int i = 0; i < g[0]; ++i)
            ASSERT_TRUE(same_bits(out->data[k][j][i], plain_jacobian(u, i, j, k)))
                << "kernel " << kernel << " at " << i << " " << j << " " << k;
      free_dbox(out);
    }
    free_deformationfield(u);
  }
}

TEST(VoxelJacobianDeathTest, AnAxisOfOneVoxelIsRefused) {
  for (const auto& g : {std::vector<int>{1, 4, 4}, {4, 1, 4}, {4, 4, 1}}) {
    deformationfield* u = new_deformationfield(g[0], g[1], g[2]);
    dbox* out = new_dbox(g[0], g[1], g[2]);
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          Calculate_Jakobian(u, out);
        },
        testing::ExitedWithCode(1), "Calculate_Jakobian: the field needs at least two voxels along every axis");
    free_dbox(out);
    free_deformationfield(u);
  }
}

// Swapping the first two components gives +1 in the pipeline's order and -1 for plain (x, y, z),
// since the swap reverses orientation. Doubling gives 2^3 = 8, and adding 1 leaves every
// difference unchanged, so the result stays 1. The box is 4 x 3 x 2 for the 5 x 4 x 3 field.
TEST(CubeJacobian, IdentityAndScaledPositionFields) {
  struct Case {
    Fvector3d (*f)(float, float, float);
    float want;
  } cases[] = {
      {[](float x, float y, float z) { return Fvector3d{y, x, z}; }, 1.0f},         // pipeline order
      {[](float x, float y, float z) { return Fvector3d{x, y, z}; }, -1.0f},        // library order
      {[](float x, float y, float z) { return Fvector3d{2 * y, 2 * x, 2 * z}; }, 8.0f},
      {[](float x, float y, float z) { return Fvector3d{y + 1, x + 1, z + 1}; }, 1.0f},  // cubefit's own start
  };
  for (const Case& c : cases) {
    deformationfield* u = position_field(5, 4, 3, c.f);
    dbox* out = calculate_jacobian_C(u);
    ASSERT_EQ(out->x, 4);
    ASSERT_EQ(out->y, 3);
    ASSERT_EQ(out->z, 2);
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out->data[k][j][i], c.want);
    free_dbox(out);
    free_deformationfield(u);
  }
}

// No cubes fit: nothing is printed, the process continues, and one dimension is zero. x is
// clamped, so 0 x 0 x 0 gives 0 rather than -1.
TEST(CubeJacobian, AnAxisOfOneVoxelGivesNoCubes) {
  for (const auto& g : {std::vector<int>{1, 4, 3}, {4, 1, 3}, {4, 3, 1}, {0, 0, 0}}) {
    deformationfield* u = new_deformationfield(g[0], g[1], g[2]);
    dbox* out = nullptr;
    EXPECT_EQ(capture_stdout([&] { out = calculate_jacobian_C(u); }), "");
    EXPECT_EQ(static_cast<long>(out->x) * out->y * out->z, 0);
    EXPECT_EQ(out->x, std::max(g[0] - 1, 0));
    free_dbox(out);
    free_deformationfield(u);
  }
}

// cubefit's grid has rows = x, columns = y, slices = z and keeps the field's
// components in file order: its cube volume S / 8 must come out to the bit.
TEST(CubeJacobian, EveryKernelGivesTheBitsOfTheFittersCubeVolumes) {
  const int grids[][3] = {{19, 7, 5}, {2, 2, 2}, {3, 9, 2}, {34, 3, 3}, {17, 2, 4}, {9, 3, 2}};
  std::mt19937 gen(41);
  // A jitter of at most 0.2 per component keeps each cube near the unit cube.
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  for (const auto& g : grids) {
    const int r = g[0], c = g[1], s = g[2];
    deformationfield* u = position_field(r, c, s, [&](float x, float y, float z) {
      return Fvector3d{y + jitter(gen), x + jitter(gen), z + jitter(gen)};
    });
    std::vector<float> comp[3];
    for (auto& v : comp) v.resize(static_cast<std::size_t>(r) * c * s);
    for (int k = 0; k < s; ++k)
      for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i) {
          // x runs fastest, then y, then z, giving n = i + r (j + c k) in cubefit's layout, with
          // one planar array per component in file order.
          const std::size_t n = i + static_cast<std::size_t>(r) * (j + static_cast<std::size_t>(c) * k);
          comp[0][n] = u->data[k][j][i].x;
          comp[1][n] = u->data[k][j][i].y;
          comp[2][n] = u->data[k][j][i].z;
        }
    const float* p[3] = {comp[0].data(), comp[1].data(), comp[2].data()};
    for (JacobianKernel kernel : kKernels) {
      dbox* out = calculate_jacobian_C_with(u, kernel);
      for (int k = 0; k + 1 < s; ++k)
        for (int j = 0; j + 1 < c; ++j)
          for (int i = 0; i + 1 < r; ++i) {
            float e[8][3][3], J[8];
            // This is the cube's low corner; cube_edges steps r along a row and r c between slices
            // to reach the other corners.
            const std::ptrdiff_t base = i + static_cast<std::ptrdiff_t>(r) * (j + static_cast<std::ptrdiff_t>(c) * k);
            cubefit_detail::cube_edges(p, base, r, static_cast<std::ptrdiff_t>(r) * c, e);
            cubefit_detail::cube_determinants(e, J);
            for (float Jv : J) ASSERT_GT(Jv, 0.001f);  // clear of the fold barrier
            // corner_sum / 8 is cubefit's own arithmetic, so the kernel's mean must round exactly
            // as it does.
            ASSERT_TRUE(same_bits(out->data[k][j][i], cubefit_detail::corner_sum(J) / 8.0f))
                << "kernel " << kernel << " at " << i << " " << j << " " << k;
          }
      free_dbox(out);
    }
    free_deformationfield(u);
  }
}

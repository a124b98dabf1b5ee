// Field inversion and subtraction as the shrinkplan build carries them:
// five sub-samples per axis, no opening line, and a final smoothing pass of
// the inverse; the diagnostic weight file is reported as the volume writer
// of that build reports it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/field_inversion.h"
#include "tests/imaging/fields/field_fixtures.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using namespace smoothing_reference;

namespace {

// The five-sample splat of the inverse, without its smoothing.
deformationfield* splat_inverse(const deformationfield* u) {
  // Reference for the inverse before smoothing. Each voxel is split into 5 x 5 x 5 sub-samples at
  // steps of 1/5. Each sub-sample's displacement d is looked up, and -d is added to the voxel
  // nearest q + d unless that voxel is off the grid. Each voxel then divides by its sample count,
  // and voxels that no sample reached stay zero. The caller owns the returned field.
  deformationfield* inv = new_deformationfield(u->x, u->y, u->z);
  // One counter per voxel, flattened with x fastest: (z * Y + y) * X + x.
  std::vector<float> count(static_cast<std::size_t>(u->x) * u->y * u->z, 0.0f);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i)
        for (int l = 0; l < 5; ++l)
          for (int m = 0; m < 5; ++m)
            for (int a = 0; a < 5; ++a) {
              fpoint q{i + a / 5.0f, j + m / 5.0f, k + l / 5.0f};
              fpoint d = get_deformation_fpoint(u, q);
              // The sum q + d + 0.5 is formed in double and narrowed to float before floor. The
              // inverse is compared to the bit, so this order decides the target voxel in
              // borderline cases.
              int tx = static_cast<int>(std::floor(static_cast<float>(static_cast<double>(q.x) + d.x + 0.5)));
              int ty = static_cast<int>(std::floor(static_cast<float>(static_cast<double>(q.y) + d.y + 0.5)));
              int tz = static_cast<int>(std::floor(static_cast<float>(static_cast<double>(q.z) + d.z + 0.5)));
              if (tx < 0 || ty < 0 || tz < 0 || tx >= u->x || ty >= u->y || tz >= u->z) continue;
              count[(static_cast<std::size_t>(tz) * u->y + ty) * u->x + tx] += 1.0f;
              Fvector3d& v = inv->data[tz][ty][tx];
              v = {v.x + -d.x, v.y + -d.y, v.z + -d.z};
            }
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        float n = count[(static_cast<std::size_t>(k) * u->y + j) * u->x + i];
        Fvector3d& v = inv->data[k][j][i];
        if (n > 0) v = {v.x / n, v.y / n, v.z / n};
      }
  return inv;
}

}  // namespace

// 60 is the 5 x 4 x 3 voxel count. A zero field splats to zero, and smoothing leaves it zero.
TEST(ShrinkplanFieldInverse, ZeroFieldPrintsNoOpeningLineAndIsSmoothed) {
  deformationfield* u = new_deformationfield(5, 4, 3);
  deformationfield* inv = nullptr;
  EXPECT_EQ(capture_stdout([&] { inv = inverse_deformationfield(u); }),
            "number = 60\nsmoothing ...\nbegin smoothing ...\n");
  EXPECT_TRUE(same_bits(inv, u));
  free_deformationfield(inv);
  free_deformationfield(u);
}

TEST(ShrinkplanFieldInverse, FiveSamplesPerAxisThenTheSmallCubeSmoothing) {
  deformationfield* shift = new_deformationfield(9, 6, 5);
  field_fixtures::fill(shift, {2.0f, 0.0f, 0.0f});
  // The random field is created in the list and freed with shift at the end of each pass.
  for (deformationfield* u : {shift, random_field(7, 6, 5, 1.5f, 11)}) {
    deformationfield* expected = splat_inverse(u);
    if (u == shift) {
      EXPECT_EQ(expected->data[2][2][4].x, -2.0f);  // the splat alone inverts the shift inside
      EXPECT_EQ(expected->data[2][2][1].x, 0.0f);
    }
    // The inverse must equal the splat followed by an in-place 3 x 3 x 3 smoothing at alpha 0.5,
    // to the bit.
    smooth_in_place(expected, 0.5f, 3, nullptr);
    deformationfield* inv = nullptr;
    capture_stdout([&] { inv = inverse_deformationfield(u); });
    EXPECT_TRUE(same_bits(inv, expected));
    free_deformationfield(inv);
    free_deformationfield(expected);
    free_deformationfield(u);
  }
}

TEST(ShrinkplanFieldSubtraction, ReportsTheSizeOfTheWeightFile) {
  // getcwd with a null buffer allocates the string, which is released by std::free after returning
  // to it.
  char* cwd = getcwd(nullptr, 0);
  const std::string dir = make_temp_dir();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  deformationfield* a = new_deformationfield(4, 3, 2);
  deformationfield* out = new_deformationfield(4, 3, 2);
  EXPECT_EQ(capture_stdout([&] { subtract_deformationfield(a, a, out); }), "saved size: 4 3 2\n");
  // One float for each of the 4 x 3 x 2 voxels: 96 bytes.
  EXPECT_EQ(read_file(dir + "/test.img").size(), 4u * 3 * 2 * sizeof(float));
  free_deformationfield(a);
  free_deformationfield(out);
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
}

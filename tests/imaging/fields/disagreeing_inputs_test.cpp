// Routines that walk one grid and read or write other volumes, fields or
// matrices over it: an input too small for the walk is refused at entry
// (message naming the routine, status 1) instead of being read or written
// outside its arrays, while one of the same size or larger is accepted (a
// larger one is used over the walked part only, with the bits that one of
// the same size gives).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "imaging/features/favbox.h"
#include "imaging/fields/affine_registration.h"
#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/field_inversion.h"
#include "imaging/fields/field_smoothing.h"
#include "imaging/fields/internal/jacobian_kernels.h"
#include "imaging/fields/jacobian.h"
#include "imaging/fields/label_warp.h"
#include "imaging/fields/transformation.h"
#include "imaging/fields/warp.h"
#include "tests/imaging/fields/field_fixtures.h"
#include "tests/support/capture.h"
#include "tests/support/refused_calls.h"

namespace {

using field_fixtures::random_volume;

// Displacements of up to about two voxels, so that warps reach every part
// of the grid and beyond.
deformationfield* random_field(int x, int y, int z, unsigned seed) {
  // The seeded generator makes each seed give the same field on every run, and a braced list
  // evaluates left to right, so the three draws always land in x, y, z order.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  deformationfield* u = new_deformationfield(x, y, z);
  // Voxels are indexed [k][j][i] (z, then y, then x), matching the loops used throughout to fill
  // and compare volumes.
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) u->data[k][j][i] = Fvector3d{d(gen), d(gen), d(gen)};
  return u;
}

// A copy of v inside a larger volume (the extra voxels hold `pad`).
dbox* enlarged(const dbox* v, int ex, int ey, int ez, float pad) {
  // Each axis grows by its own amount; for example, 6 x 5 x 4 grown by 1, 2, 3 gives 7 x 7 x 7. A
  // voxel is copied only when all three indices fall inside v, and every other voxel gets `pad`.
  dbox* big = new_dbox(v->x + ex, v->y + ey, v->z + ez);
  for (int k = 0; k < big->z; ++k)
    for (int j = 0; j < big->y; ++j)
      for (int i = 0; i < big->x; ++i)
        big->data[k][j][i] = i < v->x && j < v->y && k < v->z ? v->data[k][j][i] : pad;
  return big;
}

// Every axis grows by the same e, and the padding vector {7, -7, 7} differs from the random
// displacements, which stay within ±2. With e of 0 this is a plain copy, which the smoothing block
// uses to get two identical fields to work on.
deformationfield* enlarged(const deformationfield* u, int e) {
  deformationfield* big = new_deformationfield(u->x + e, u->y + e, u->z + e);
  for (int k = 0; k < big->z; ++k)
    for (int j = 0; j < big->y; ++j)
      for (int i = 0; i < big->x; ++i)
        big->data[k][j][i] = i < u->x && j < u->y && k < u->z ? u->data[k][j][i] : Fvector3d{7.0f, -7.0f, 7.0f};
  return big;
}

// Same bits over the first x * y * z voxels of both.
bool same_part(const dbox* a, const dbox* b, int x, int y, int z) {
  // Compares bits row by row with memcmp, not float values, so 0.0 and -0.0 count as different.
  // The caller must pass x, y, z no larger than either volume.
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      if (std::memcmp(a->data[k][j], b->data[k][j], sizeof(float) * x) != 0) return false;
  return true;
}

// Same row-by-row bit comparison over Fvector3d elements. Any padding bytes inside the struct
// would also be compared.
bool same_part(const deformationfield* a, const deformationfield* b, int x, int y, int z) {
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      if (std::memcmp(a->data[k][j], b->data[k][j], sizeof(Fvector3d) * x) != 0) return false;
  return true;
}

// One refused call: `name` labels the failure through SCOPED_TRACE, `call` runs the routine, and
// `message` must equal the captured output in full.
struct Refusal {
  const char* name;
  std::function<void()> call;
  std::string message;  // everything printed, exactly
};

// Each test runs inside its own temporary directory. dir_ is initialised before saved_, so saved_
// records the starting directory before SetUp moves away from it.
class DisagreeingInputsTest : public testing::Test {
 protected:
  // The subtractions write "test.img" into the working directory.
  std::string dir_ = make_temp_dir();
  std::string saved_ = std::filesystem::current_path();
  // An ASSERT in SetUp stops the test here, so nothing can write "test.img" into the starting
  // directory if chdir fails.
  void SetUp() override { ASSERT_EQ(chdir(dir_.c_str()), 0); }
  // The working directory is restored before the temporary one is removed, so the process is never
  // left inside a deleted directory.
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }
};

TEST_F(DisagreeingInputsTest, InputsTooSmallForTheWalkAreRefused) {
  // The walked grid is 5 x 4 x 3. Each undersized input falls short on one axis: thin on y,
  // short_out on x, short_img and short_bytes on z, and empty_fb has an x of zero.
  deformationfield* u = random_field(5, 4, 3, 1);
  deformationfield* thin = new_deformationfield(5, 3, 3);
  dbox* img = random_volume(5, 4, 3, 2);
  dbox* short_out = new_dbox(4, 4, 3);
  dbox* short_img = new_dbox(5, 4, 2);
  bbox* short_bytes = new_bbox(5, 4, 2);
  favbox* fb = new_favbox(5, 4, 3, 1);
  favbox* short_fb = new_favbox(5, 4, 2, 1);
  favbox* empty_fb = new_favbox(0, 4, 3, 1);
  // A23 is too small for every matrix routine below, while A33 is a valid identity that serves as
  // the source for the copy case.
  Matrix* A23 = nullptr;
  CreateMatrix(&A23, 2, 3);
  Matrix* A33 = nullptr;
  CreateMatrix(&A33, 3, 3);
  set_I_matrix(A33);
  // T's own matrix is kept in `full` because the FSL case points T.A at A23. Restoring it
  // afterwards lets it be freed without touching A23 twice.
  transformation T = new_transformation();
  Matrix* full = T.A;
  fpoint t{0.0f, 0.0f, 0.0f};
  const std::string field_543 = "the field of 5 x 4 x 3\n";
  const Refusal cases[] = {
      {"warp with interpolation", [&] { volume_transform_interpolation(img, u, short_out); },
       "volume_transform_interpolation: the output volume of 4 x 4 x 3 is smaller than " + field_543},
      {"warp to the nearest voxel", [&] { volume_transform_nointerpolation(img, u, short_out); },
       "volume_transform_nointerpolation: the output volume of 4 x 4 x 3 is smaller than " + field_543},
      {"composition", [&] { add_deformationfield(u, u, thin); },
       "add_deformationfield: field out of 5 x 3 x 3 is smaller than field a of 5 x 4 x 3\n"},
      {"difference, b", [&] { minus_deformationfield(u, thin, u); },
       "minus_deformationfield: field b of 5 x 3 x 3 is smaller than field a of 5 x 4 x 3\n"},
      {"difference, out", [&] { minus_deformationfield(u, u, thin); },
       "minus_deformationfield: field out of 5 x 3 x 3 is smaller than field a of 5 x 4 x 3\n"},
      {"copy", [&] { copy_deformationfield(u, thin); },
       "copy_deformationfield: field dst of 5 x 3 x 3 is smaller than field src of 5 x 4 x 3\n"},
      {"forward warp", [&] { volume_transform_forward(short_img, u); },
       "volume_transform_forward: the volume of 5 x 4 x 2 is smaller than " + field_543},
      {"forward splat", [&] { volume_transform_forward_marsk(short_img, u); },
       "volume_transform_forward_marsk: the volume of 5 x 4 x 2 is smaller than " + field_543},
      {"forward splat, simple", [&] { volume_transform_forward_marsk_simple(short_img, u, 1); },
       "volume_transform_forward_marsk_simple: the volume of 5 x 4 x 2 is smaller than " + field_543},
      {"subtraction, b", [&] { subtract_deformationfield(u, thin, u); },
       "subtract_deformationfield: field b of 5 x 3 x 3 is smaller than the part of field a it uses of 5 x 4 x 3\n"},
      {"subtraction, out", [&] { subtract_deformationfield(u, u, thin); },
       "subtract_deformationfield: field out of 5 x 3 x 3 is smaller than the part of field a it uses of 5 x 4 x 3\n"},
      {"subtraction in a box, b", [&] { subtract_deformationfield_smallsize(u, thin, u, -1, 9, -1, 4, -1, 9); },
       "subtract_deformationfield_smallsize: field b of 5 x 3 x 3 is smaller than the part of field a it uses of "
       "5 x 4 x 3\n"},
      {"edge-preserving smoothing, A", [&] { Smooth_DeformationField_With_Edge_Preserving(u, 0.5f, short_fb, fb); },
       "Smooth_DeformationField_With_Edge_Preserving: favbox A of 5 x 4 x 2 is smaller than " + field_543},
      {"edge-preserving smoothing, B", [&] { Smooth_DeformationField_With_Edge_Preserving(u, 0.5f, fb, empty_fb); },
       "Smooth_DeformationField_With_Edge_Preserving: favbox B of 0 x 4 x 3 has no voxel for the field of "
       "5 x 4 x 3\n"},
      {"Jacobian map", [&] { Calculate_Jakobian(u, short_out); },
       "Calculate_Jakobian: the output volume of 4 x 4 x 3 is smaller than " + field_543},
      {"Jacobian kernel", [&] { Calculate_Jakobian_with(u, img, static_cast<JacobianKernel>(9)); },
       "Calculate_Jakobian: unknown kernel 9\n"},
      {"cube Jacobian kernel", [&] { calculate_jacobian_C_with(u, static_cast<JacobianKernel>(-1)); },
       "calculate_jacobian_C: unknown kernel -1\n"},
      {"matrix copy", [&] { copy_matrix(A33, A23); }, "copy_matrix: dst of 2 x 3 is smaller than src of 3 x 3\n"},
      {"FSL conversion",
       [&] {
         // The conversion reads the matrix through T, so the undersized matrix has to be put into
         // T itself. This assignment runs only when the case is called, inside the loop.
         T.A = A23;
         adjust_fsl_transform_to_myformat(&T, 4, 4, 4);
       },
       "adjust_fsl_transform_to_myformat: the linear part must be at least 3 x 3, not 2 x 3\n"},
      {"affine point", [&] { fpoint_affine_transform(A23, &t, t); },
       "fpoint_affine_transform: the matrix must be at least 3 x 3, not 2 x 3\n"},
      {"affine resampling", [&] { affine_transform_inverse(img, A23, 0, t); },
       "affine_transform_inverse: the matrix must be at least 3 x 3, not 2 x 3\n"},
      {"intensity registration", [&] { determine_affine_transformation(img, img, A23, &t); },
       "determine_affine_transformation: the matrix must be at least 3 x 3, not 2 x 3\n"},
      {"gradient registration", [&] { determine_affine_transformation_intensity_plus_gradient(img, img, A23, &t); },
       "determine_affine_transformation_intensity_plus_gradient: the matrix must be at least 3 x 3, not 2 x 3\n"},
      {"boundary registration",
       [&] { determine_affine_transformation_intensity_plus_brainboundary(img, img, A23, &t, 6, 1e-3f, 1.0f, 1.0f); },
       "dof = 6\ndetermine_affine_transformation_intensity_plus_brainboundary: the matrix must be at least 3 x 3, "
       "not 2 x 3\n"},
  };
  // Each case must return status 1 and print exactly its message, including the trailing newline.
  // For the boundary registration case, "dof = 6" is printed before the refusal, so that routine
  // writes output before checking the matrix.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(refusal_status(c.call, &out), 1);
    EXPECT_EQ(out, c.message);
  }
  (void)short_bytes;
  // T is pointed back at its own matrix before `full` and A23 are freed, so T no longer refers to
  // A23.
  T.A = full;
  FreeMatrix(full);
  FreeMatrix(A33);
  FreeMatrix(A23);
  free_favbox(empty_fb);
  free_favbox(short_fb);
  free_favbox(fb);
  free_bbox(short_bytes);
  free_dbox(short_img);
  free_dbox(short_out);
  free_dbox(img);
  free_deformationfield(thin);
  free_deformationfield(u);
}

// The neighbours of the refusals: inputs of the walked grid's size, or
// larger, give the same bits over the walked grid (and, where the routine
// prints, the same lines).
TEST_F(DisagreeingInputsTest, EqualAndLargerInputsKeepTheirResults) {
  // The walked grid is now 6 x 5 x 4. big_u is 8 x 7 x 6, and its extra vectors are {7, -7, 7}.
  deformationfield* u = random_field(6, 5, 4, 3);
  deformationfield* big_u = enlarged(u, 2);
  dbox* img = random_volume(6, 5, 4, 4);
  dbox* big_img = enlarged(img, 1, 2, 3, 9.0f);

  {
    // big_out is one voxel larger on each axis, and only the first 6 x 5 x 4 voxels of the two
    // outputs are compared.
    dbox* out = new_dbox(6, 5, 4);
    dbox* big_out = new_dbox(7, 6, 5);
    volume_transform_interpolation(img, u, out);
    volume_transform_interpolation(img, u, big_out);
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    volume_transform_nointerpolation(img, u, out);
    volume_transform_nointerpolation(img, u, big_out);
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    free_dbox(big_out);
    free_dbox(out);
  }
  {
    deformationfield* out = new_deformationfield(6, 5, 4);
    deformationfield* big_out = new_deformationfield(8, 7, 6);
    // The same field is passed as both inputs and the sum is written into outputs of two sizes.
    add_deformationfield(u, u, out);
    add_deformationfield(u, u, big_out);
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    // The first call makes b larger than a, and the second makes out larger. Both compute u minus
    // u, so the walked parts must match bit for bit.
    minus_deformationfield(u, big_u, out);
    minus_deformationfield(u, u, big_out);
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    // Copying into a larger destination must leave its first 6 x 5 x 4 voxels bit-identical to u.
    copy_deformationfield(u, big_out);
    EXPECT_TRUE(same_part(u, big_out, 6, 5, 4));
    free_deformationfield(big_out);
    free_deformationfield(out);
  }
  {
    // Label volumes: the larger volume's extra voxels are never used.
    dbox* labels = new_dbox(6, 5, 4);
    // Two label values alternate along the diagonals: (0,0,0) gives 150 and (1,0,0) gives 10. The
    // padding of 250 is a third value, so any read from the extra voxels would change the result.
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) labels->data[k][j][i] = (i + j + k) % 3 == 0 ? 150.0f : 10.0f;
    dbox* big_labels = enlarged(labels, 2, 1, 1, 250.0f);
    using Warp = std::function<dbox*(const dbox*)>;
    // All three forward warps share the same field u and differ only in the label volume passed
    // in.
    const Warp warps[] = {
        [&](const dbox* v) { return volume_transform_forward(v, u); },
        [&](const dbox* v) { return volume_transform_forward_marsk(v, u); },
        [&](const dbox* v) { return volume_transform_forward_marsk_simple(v, u, 0); },
    };
    for (const Warp& warp : warps) {
      dbox* a = nullptr;
      dbox* b = nullptr;
      // Output is captured separately for each call, so the printed lines for the plain and the
      // enlarged labels can be compared along with the voxels.
      const std::string printed_a = capture_stdout([&] { a = warp(labels); });
      const std::string printed_b = capture_stdout([&] { b = warp(big_labels); });
      EXPECT_EQ(printed_a, printed_b);
      EXPECT_TRUE(same_part(a, b, 6, 5, 4));
      free_dbox(a);
      free_dbox(b);
    }
    free_dbox(big_labels);
    free_dbox(labels);
  }
  {
    deformationfield* out = new_deformationfield(6, 5, 4);
    deformationfield* big_out = new_deformationfield(8, 7, 6);
    // The first subtraction's "test.img" is read before the second call overwrites it. The
    // enlarged b and out must then reproduce both the field and the file byte for byte.
    capture_stdout([&] { subtract_deformationfield(u, u, out); });
    const std::string sums = read_file("test.img");
    capture_stdout([&] { subtract_deformationfield(u, big_u, big_out); });
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    EXPECT_EQ(read_file("test.img"), sums);
    // In a box, b and out need only reach the box.
    deformationfield* part = new_deformationfield(4, 4, 3);
    deformationfield* part_out = new_deformationfield(4, 4, 3);
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) part->data[k][j][i] = u->data[k][j][i];
    capture_stdout([&] { subtract_deformationfield_smallsize(u, u, out, 0, 4, 0, 4, 0, 3); });
    capture_stdout([&] { subtract_deformationfield_smallsize(u, part, part_out, 0, 4, 0, 4, 0, 3); });
    EXPECT_TRUE(same_part(out, part_out, 4, 4, 3));
    free_deformationfield(part_out);
    free_deformationfield(part);
    free_deformationfield(big_out);
    free_deformationfield(out);
  }
  {
    // A matches the field, and big_A's extra voxels hold 255, a value the fill formula never
    // produces because it stays within 1..200. For example, at i=1, j=2, k=3 the value is 1 + (7 +
    // 6 + 3) % 200 = 17.
    favbox* A = new_favbox(6, 5, 4, 1);
    favbox* big_A = new_favbox(7, 7, 7, 1);
    favbox* B = new_favbox(3, 2, 1, 1);
    for (int k = 0; k < 7; ++k)
      for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i) {
          const auto g = static_cast<unsigned char>(1 + (i * 7 + j * 3 + k) % 200);
          if (i < 6 && j < 5 && k < 4) A->grd[k][j][i] = g;
          big_A->grd[k][j][i] = i < 6 && j < 5 && k < 4 ? g : 255;
        }
    // B is much smaller than the field, which is still accepted; the refusal above applies only to
    // a favbox with no voxel at all.
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) B->grd[0][j][i] = static_cast<unsigned char>(10 + i + 3 * j);
    // The smoothing result is read back from its field argument, so each call gets its own copy of
    // u and the two copies can be compared afterwards.
    deformationfield* v = enlarged(u, 0);
    deformationfield* w = enlarged(u, 0);
    const std::string pv = capture_stdout([&] { Smooth_DeformationField_With_Edge_Preserving(v, 0.5f, A, B); });
    const std::string pw = capture_stdout([&] { Smooth_DeformationField_With_Edge_Preserving(w, 0.5f, big_A, B); });
    EXPECT_EQ(pv, pw);
    EXPECT_TRUE(same_part(v, w, 6, 5, 4));
    free_deformationfield(w);
    free_deformationfield(v);
    free_favbox(B);
    free_favbox(big_A);
    free_favbox(A);
  }
  {
    // The 9 x 9 x 9 output is larger on every axis. Both the printed lines and the walked 6 x 5 x
    // 4 part must match the same-size output.
    dbox* out = new_dbox(6, 5, 4);
    dbox* big_out = new_dbox(9, 9, 9);
    const std::string p = capture_stdout([&] { Calculate_Jakobian(u, out); });
    EXPECT_EQ(capture_stdout([&] { Calculate_Jakobian(u, big_out); }), p);
    EXPECT_TRUE(same_part(out, big_out, 6, 5, 4));
    free_dbox(big_out);
    free_dbox(out);
  }
  {
    // Matrices larger than 3 x 3 are read in their 3 x 3 block; a 2 x 2 A
    // with no selected voxel is set to the identity without being read.
    Matrix* A = nullptr;
    // Both matrices start as identity with 0.25 at [0][1], so their 3 x 3 blocks agree, while big
    // has extra rows and columns beyond them.
    CreateMatrix(&A, 3, 3);
    Matrix* big = nullptr;
    CreateMatrix(&big, 4, 5);
    set_I_matrix(A);
    A->data[0][1] = 0.25;
    set_I_matrix(big);
    big->data[0][1] = 0.25;
    fpoint t{0.5f, -1.0f, 2.0f};
    const fpoint p{1.0f, 2.0f, 3.0f};
    // The transformed points are compared bitwise, including any padding bytes inside fpoint.
    const fpoint q = fpoint_affine_transform(A, &t, p), r = fpoint_affine_transform(big, &t, p);
    EXPECT_EQ(std::memcmp(&q, &r, sizeof q), 0);
    dbox* a = affine_transform_inverse(img, A, 1, t);
    dbox* b = affine_transform_inverse(img, big, 1, t);
    EXPECT_TRUE(same_part(a, b, 6, 5, 4));
    free_dbox(b);
    free_dbox(a);
    Matrix* dst = nullptr;
    // Copying a 3 x 3 matrix into a 5 x 5 one is accepted, and the entry at [0][1] carries over.
    CreateMatrix(&dst, 5, 5);
    copy_matrix(A, dst);
    EXPECT_EQ(dst->data[0][1], 0.25);
    Matrix* small = nullptr;
    CreateMatrix(&small, 2, 2);
    // small is only 2 x 2, so this call is accepted solely through the no-selected-voxel message.
    // Only [1][1] is checked for the identity.
    dbox* zero = new_dbox(6, 5, 4);
    EXPECT_EQ(capture_stdout([&] { determine_affine_transformation(zero, img, small, &t); }),
              "no selected voxel in the model or the subject: identity returned\n");
    EXPECT_EQ(small->data[1][1], 1.0);
    free_dbox(zero);
    FreeMatrix(small);
    FreeMatrix(dst);
    FreeMatrix(big);
    FreeMatrix(A);
  }
  // big_img is freed here along with the other shared inputs, in the reverse order of their
  // creation.
  free_dbox(big_img);
  free_dbox(img);
  free_deformationfield(big_u);
  free_deformationfield(u);
}

}  // namespace

// Fields whose displacements reach near the int limits (about +/-2e9, the
// largest floats below 2^31, -2^31 itself and the first floats beyond int),
// fed to every routine that turns field values into grid positions, search
// windows, hood targets, combination offsets or distances, together with
// search and hood offsets up to the int limits.  Far positions lie outside
// every grid; the calls must end normally with finite results (and, under
// the sanitizers, without undefined arithmetic).

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/field_inversion.h"
#include "imaging/fields/field_smoothing.h"
#include "imaging/fields/jacobian.h"
#include "imaging/fields/label_warp.h"
#include "imaging/fields/warp.h"
#include "imaging/matching/affine_constraint.h"
#include "imaging/matching/correspondence.h"
#include "imaging/matching/field_update.h"
#include "imaging/matching/markov_smoothing.h"
#include "imaging/matching/matching_forces.h"
#include "imaging/matching/subject_model_matching.h"
#include "imaging/volumes/weights.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

// Side of every cubic grid built in these tests, so each field and box has 216 voxels. A far
// displacement puts its position roughly 2e9 voxels outside that grid.
constexpr int kN = 6;

// far_field reads this table modulo 8 with three different strides. A voxel's three components
// therefore come from three different entries and can differ in sign and size.
const float kFar[] = {2e9f,           -2e9f,          2147483520.0f,  -2147483648.0f,
                      2147483648.0f,  -2147483904.0f, 1753500032.0f,  -1753500032.0f};

// Every entry of kFar exceeds 1.7e9 in magnitude, and the kept small displacements are at most
// 0.5. The 1e9 threshold therefore separates the two kinds of voxel. In far_field, a voxel is
// either small on all three axes or far on all three.
bool is_far(const Fvector3d& v) { return std::fabs(v.x) > 1e9f || std::fabs(v.y) > 1e9f || std::fabs(v.z) > 1e9f; }

// Every fifth voxel keeps a small displacement (its position stays in the
// grid); the others take far values, mixed per component.
FieldPtr far_field() {
  FieldPtr u = zero_field(kN, kN, kN);
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        // Linear index in x-fastest order. The test n % 5 == 0 keeps n = 0, 5, …, 215 small, which
        // is 44 voxels. The other 172 voxels are far.
        const int n = (k * kN + j) * kN + i;
        // Example: n = 1 takes kFar[3], kFar[4] and kFar[0], giving (-2147483648, 2147483648,
        // 2e9). n = 2 takes kFar[6], kFar[7] and kFar[3].
        u->data[k][j][i] = n % 5 == 0 ? Fvector3d{0.25f, -0.25f, 0.5f}
                                      : Fvector3d{kFar[(3 * n) % 8], kFar[(3 * n + 1) % 8], kFar[(3 * n + 5) % 8]};
      }
  return u;
}

// Builds a zero field with f's dimensions and copies f into it. Routines that change their
// argument can then run on a duplicate while the far original stays as it was.
FieldPtr copy(const deformationfield* f) {
  FieldPtr c = zero_field(f->x, f->y, f->z);
  copy_deformationfield(f, c.get());
  return c;
}

bool finite(const deformationfield* f) { return all_finite(f); }

// Scans z, then y, then x, and stops at the first NaN or infinity. A box with any side of zero has
// no voxels, so it counts as finite.
bool finite(const dbox* d) {
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i)
        if (!std::isfinite(d->data[k][j][i])) return false;
  return true;
}

// On a 6-voxel grid, i + j + k is at most 15, so 10 * (i + j + k) stays at 150 or less and the %
// 250 never wraps. The values run 0 to 150 in steps of 10. Only voxel (0,0,0) holds 0.
DboxPtr ramp() {
  DboxPtr d(new_dbox(kN, kN, kN));
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) d->data[k][j][i] = static_cast<float>(10 * (i + j + k) % 250);
  return d;
}

// Model and subject boxes of one group, the same vectors and bytes at every
// voxel, so that every in-grid candidate passes the label and vector tests.
FavboxPtr flat_box() {
  FavboxPtr f = favbox_of(kN, kN, kN, {4});
  // The vector entries depend on position and l. Two calls build M and S with equal values at each
  // voxel, so any in-grid candidate compares equal data.
  fill_vectors(f.get(), [](int x, int y, int z, int l) { return 0.5f + 0.01f * static_cast<float>(l + x + y + z); });
  fill_flags(f.get(), 1);
  // The byte values run from 100 to 115, which fits in a byte.
  fill_bytes(f->img, f.get(), [](int x, int y, int z) { return 100 + x + y + z; });
  return f;
}

// Offsets of small, large and extreme reach.
PointsPtr extreme_offsets() {
  // Adding any of the last four rows to a grid coordinate would overflow if done in int. The sweep
  // needs the searches to handle them without undefined arithmetic.
  return points_of({{0, 0, 0},
                    {1, 0, -1},
                    {128, -128, 0},
                    {INT_MAX, INT_MIN, INT_MAX},
                    {INT_MIN, INT_MAX, INT_MIN},
                    {-2147483520, 0, 0},
                    {2147483647, 2147483647, 2147483647}});
}

}  // namespace

TEST(FarField, FieldLookupCompositionAndCombination) {
  FieldPtr u = far_field();
  // Every representable rounded warped position is its own nearest one.
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        // Adding 0.5 before floor rounds to the nearest integer. Example: voxel (0,0,0) keeps
        // (0.25, -0.25, 0.5), so s = (0.75, 0.25, 1.0) and w = (0, 0, 1).
        const float s[3] = {static_cast<float>(i) + v.x + 0.5f, static_cast<float>(j) + v.y + 0.5f,
                            static_cast<float>(k) + v.z + 0.5f};
        // The comparison is strict, so components at -2^31, at 2^31 and at the largest float below
        // 2^31 are all skipped. This keeps the int conversion in range. A sum such as 2e9 + i +
        // 0.5 rounds back to 2e9, because floats near 2e9 are 128 apart, so those positions are
        // still tested.
        if (!(std::fabs(s[0]) < 2147483520.0f && std::fabs(s[1]) < 2147483520.0f && std::fabs(s[2]) < 2147483520.0f))
          continue;
        const point w{static_cast<int>(std::floor(s[0])), static_cast<int>(std::floor(s[1])),
                  static_cast<int>(std::floor(s[2]))};
        const point r = get_newmodelpoint(u.get(), w);
        EXPECT_EQ(r.x, w.x) << i << " " << j << " " << k;
        EXPECT_EQ(r.y, w.y) << i << " " << j << " " << k;
        EXPECT_EQ(r.z, w.z) << i << " " << j << " " << k;
      }
  // No warped position lies within reach of this corner: p itself.
  const point far_away = get_newmodelpoint(u.get(), point{INT_MIN, INT_MAX, INT_MIN});
  EXPECT_EQ(far_away.x, INT_MIN);
  EXPECT_EQ(far_away.y, INT_MAX);
  EXPECT_EQ(far_away.z, INT_MIN);

  // Composition: a far voxel reads no displacement of b, so out = a there.
  FieldPtr b = zero_field(kN, kN, kN);
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) b->data[k][j][i] = Fvector3d{0.5f, 0.25f, -0.125f};
  FieldPtr out = zero_field(kN, kN, kN);
  add_deformationfield(u.get(), b.get(), out.get());
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const Fvector3d& v = u->data[k][j][i];
        if (!is_far(v)) continue;
        // An exact equality is required: a far voxel must not pick up any of b's displacement.
        EXPECT_EQ(out->data[k][j][i].x, v.x);
        EXPECT_EQ(out->data[k][j][i].y, v.y);
        EXPECT_EQ(out->data[k][j][i].z, v.z);
      }
  // Subtracting u from itself is only required to give finite values here.
  minus_deformationfield(u.get(), u.get(), out.get());
  EXPECT_TRUE(finite(out.get()));

  // Centres near and at the int limits add nothing; one inside adds all.
  FieldPtr small = copy(u.get());
  // Three centres sit at or near the int limits on every axis, two are far on a single axis, and
  // one lies inside the grid.
  const point centres[] = {{INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN}, {2000000000, 2, 2},
                           {2, -2000000000, 2},       {INT_MAX, 2, INT_MIN},      {2, 2, 2}};
  for (const point& c : centres) {
    FieldPtr big = zero_field(kN, kN, kN);
    combine_deformationfield(big.get(), small.get(), c);
    const bool inside = c.x == 2 && c.y == 2 && c.z == 2;
    const Fvector3d& centre = big->data[2][2][2];
    // With centre (2,2,2), big voxel (i,j,k) takes small voxel (i+1,j+1,k+1). Every other centre
    // must leave the sampled voxels of big at zero.
    EXPECT_EQ(centre.x, inside ? small->data[3][3][3].x : 0.0f) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(big->data[0][0][0].y, inside ? small->data[1][1][1].y : 0.0f) << c.x << " " << c.y << " " << c.z;
  }
}

TEST(FarField, InversionWarpsJacobiansAndSmoothing) {
  FieldPtr u = far_field();
  const DboxPtr img = ramp();
  // What each routine gave, checked after the captures (which would hide a
  // failure message).
  std::vector<std::pair<std::string, bool>> finite_results;
  // The results are stored and only checked at the end of the test. A failure message raised
  // inside a capture_stdout call would be swallowed.
  auto note = [&](const char* name, bool ok) { finite_results.emplace_back(name, ok); };

  capture_stdout([&] {
    // The inverse is a new allocation, freed inside the same capture.
    deformationfield* inv = inverse_deformationfield(u.get());
    note("inverse_deformationfield", finite(inv));
    free_deformationfield(inv);
  });

  // The subtraction writes its weight sums into the working directory.
  const std::string dir = make_temp_dir();
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  FieldPtr out = zero_field(kN, kN, kN);
  capture_stdout([&] {
    subtract_deformationfield(u.get(), u.get(), out.get());
    note("subtract_deformationfield", finite(out.get()));
    // The bound arguments reach both int limits and -1.
    subtract_deformationfield_smallsize(u.get(), u.get(), out.get(), INT_MIN, INT_MAX, -1, kN, 0, kN - 1);
    note("subtract_deformationfield_smallsize", finite(out.get()));
  });
  // The original directory is restored before the temp directory is removed.
  ASSERT_EQ(chdir(saved), 0);
  std::filesystem::remove_all(dir);

  // A far voxel pulls nothing when interpolating.
  DboxPtr warped(volume_transform(img.get(), u.get()));
  DboxPtr pulled(new_dbox(kN, kN, kN));
  volume_transform_interpolation(img.get(), u.get(), pulled.get());
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i)
        if (is_far(u->data[k][j][i])) {
          // No far voxel of ramp lies at (0,0,0), the one voxel holding 0. A zero here therefore
          // shows that nothing was sampled.
          EXPECT_EQ(pulled->data[k][j][i], 0.0f);
          EXPECT_EQ(warped->data[k][j][i], 0.0f);
        }
  note("volume_transform", finite(warped.get()));
  note("volume_transform_interpolation", finite(pulled.get()));
  DboxPtr nearest(new_dbox(kN, kN, kN));
  volume_transform_nointerpolation(img.get(), u.get(), nearest.get());
  note("volume_transform_nointerpolation", finite(nearest.get()));
  // volume_transformation writes into its first argument, so it gets a fresh ramp rather than img.
  DboxPtr in_place = ramp();
  volume_transformation(in_place.get(), img.get(), u.get());
  note("volume_transformation", finite(in_place.get()));
  capture_stdout([&] {
    const char* names[] = {"volume_transform_forward", "volume_transform_forward_marsk",
                           "volume_transform_forward_marsk_simple"};
    // All three forward pushes return new boxes, which the loop checks and frees.
    dbox* pushed[] = {volume_transform_forward(img.get(), u.get()), volume_transform_forward_marsk(img.get(), u.get()),
                      volume_transform_forward_marsk_simple(img.get(), u.get(), 1)};
    for (int n = 0; n < 3; ++n) {
      note(names[n], finite(pushed[n]));
      free_dbox(pushed[n]);
    }
  });

  capture_stdout([&] {
    DboxPtr jac(new_dbox(kN, kN, kN));
    Calculate_Jakobian(u.get(), jac.get());
    DboxPtr cube(calculate_jacobian_C(u.get()));
    note("Calculate_Jakobian", finite(jac.get()));
    note("calculate_jacobian_C", finite(cube.get()));
  });

  FavboxPtr A = flat_box(), B = flat_box();
  capture_stdout([&] {
    // Three copies give each smoother the same far starting field.
    FieldPtr s1 = copy(u.get()), s2 = copy(u.get()), s3 = copy(u.get());
    Smooth_DeformationField(s1.get(), 0.5f);
    Smooth_DeformationField_Without_BoundaryConstraints(s2.get(), 0.5f);
    Smooth_DeformationField_With_Edge_Preserving(s3.get(), 0.5f, A.get(), B.get());
    note("Smooth_DeformationField", finite(s1.get()));
    note("Smooth_DeformationField_Without_BoundaryConstraints", finite(s2.get()));
    note("Smooth_DeformationField_With_Edge_Preserving", finite(s3.get()));
  });
  for (const auto& [name, ok] : finite_results) EXPECT_TRUE(ok) << name;
}

TEST(FarField, SearchesFromAFarStartAndWithExtremeOffsets) {
  FieldPtr u = far_field();
  FavboxPtr M = flat_box(), S = flat_box();
  SignalPtr w = weights_of({1.0f});
  const PointsPtr extreme = extreme_offsets();
  // The similarity map of the peak search spans the offsets: reach 128.
  const PointsPtr moderate = points_of({{0, 0, 0}, {1, 0, -1}, {128, -128, 0}, {-128, 128, 1}});
  std::vector<point> model;
  // The interior points 1 to 4 on each axis give 64 model points.
  for (int k = 1; k < kN - 1; ++k)
    for (int j = 1; j < kN - 1; ++j)
      for (int i = 1; i < kN - 1; ++i) model.push_back(point{i, j, k});
  const PointsPtr P = points_of(model);
  const std::vector<float> values(static_cast<std::size_t>(extreme->n), 0.5f);
  auto in_subject = [&](point c) { return c.x >= 0 && c.y >= 0 && c.z >= 0 && c.x < kN && c.y < kN && c.z < kN; };

  for (int i = 0; i < P->n; ++i) {
    for (int which = 0; which < 3; ++which) {
      // The -1 sentinels show whether the search wrote found and best.
      int found = -1;
      float best = -1.0f;
      point c;
      if (which == 0)
        c = get_corresponding_point(u.get(), M.get(), S.get(), P.get(), i, extreme.get(), values.data(), w.get(),
                                    extreme.get(), &found, &best);
      else if (which == 1)
        c = get_corresponding_point_heart(u.get(), M.get(), S.get(), P.get(), i, extreme.get(), values.data(), w.get(),
                                          moderate.get(), &found, &best, 0.1f, 0);
      else
        c = get_corresponding_point_moment(u.get(), M.get(), S.get(), P.get(), i, extreme.get(), values.data(),
                                           w.get(), extreme.get(), &found, &best);
      // Either nothing was found, or the point found lies in the 6-voxel subject grid.
      EXPECT_TRUE(found == 0 || (found == 1 && in_subject(c))) << which << " " << i;
      EXPECT_TRUE(best >= 0.0f && best <= 1.0f) << which << " " << i;
    }
    degreepoints* list = calculate_similarity_tove(u.get(), M.get(), S.get(), P.get(), i, extreme.get(),
                                                   values.data(), w.get(), extreme.get());
    for (int k = 0; k < list->n; ++k)
      EXPECT_TRUE(list->degree[k] == 10.0f || in_subject(list->items[k])) << i << " " << k;
    free_degreepoints(list);
  }
  for (const point& p : model) {
    int found = -1;
    float best = -1.0f;
    get_corresponding_point_favbox(u.get(), M.get(), S.get(), p, extreme.get(), values.data(), w.get(), 1, &found,
                                   &best);
    EXPECT_TRUE(best >= 0.0f && best <= 1.0f);
  }

  FpointsPtr disp(new_fpoints(P->n));
  capture_stdout([&] {
    get_corresponding_points_from_subject_to_model(u.get(), u.get(), M.get(), S.get(), P.get(), P.get(),
                                                   extreme.get(), 1.0f, w.get(), extreme.get(), 3.0f, disp.get(),
                                                   0.1f, 0);
  });
  // Each displacement must stay within the 3.0f bound passed above. The extra 0.0001 allows for
  // float rounding in the length.
  for (int k = 0; k < disp->n; ++k) EXPECT_LE(distance_3d_f(fpoint{0, 0, 0}, disp->items[k]), 3.0001f);

  // One entry per extreme offset, refilled for each model centre.
  FpointsPtr hoodfield(new_fpoints(extreme->n));
  for (const point& c : model) {
    calculating_hoodfield(c, extreme.get(), u.get(), hoodfield.get());
    for (int j = 0; j < extreme->n; ++j) EXPECT_TRUE(std::isfinite(hoodfield->items[j].x));
  }
}

TEST(FarField, UpdatesConstraintForcesAndMarkovSmoothing) {
  const FieldPtr far = far_field();
  // Of these six points, the displacements at the first five are far. (0,5,5) has linear index
  // 210, a multiple of 5, so it keeps a small displacement.
  const PointsPtr P = points_of({{1, 1, 1}, {4, 1, 2}, {2, 4, 1}, {1, 2, 4}, {3, 3, 3}, {0, 5, 5}});
  FpointsPtr d(new_fpoints(P->n)), target(new_fpoints(P->n)), P3(new_fpoints(P->n)), P4(new_fpoints(P->n));
  for (int i = 0; i < P->n; ++i) {
    const point m = P->items[i];
    d->items[i] = fpoint{1.0f, -0.5f, 0.25f};
    // The targets lie near 2e9 and -2^31 in x and y. The residuals are therefore about 2e9.
    target->items[i] = fpoint{2e9f, -2147483648.0f, 1.0f};
    P3->items[i] = fpoint{static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.z)};
    // P4 holds the field's displacement at each model point: far for the first five points, small
    // for the last.
    P4->items[i] = get_deformation_point(far.get(), m);
  }
  // The residuals are about 2e9: every cube covers the grid.
  FieldPtr work = zero_field(kN, kN, kN);
  FieldPtr by_displacement = copy(far.get()), at_one_point = copy(far.get()), combined = copy(far.get());
  const std::string printed = capture_stdout([&] {
    update_deformationfield_modelptsdfm(by_displacement.get(), P.get(), d.get(), 0.5f, work.get());
    // The target reaches the int limits on all three axes.
    update_deformationfield(at_one_point.get(), P.get(), 2, point{INT_MAX, INT_MIN, INT_MAX}, 0.5f);
    update_deformationfield_allpoint_combined(combined.get(), P.get(), target.get(), P3.get(), P4.get(), 1.0f, 0.5f,
                                              0.25f, 0.25f, work.get());
  });
  // A width beyond int is printed saturated at the int maximum.
  EXPECT_NE(printed.find("W = 2147483647\n"), std::string::npos);
  EXPECT_TRUE(finite(by_displacement.get()));
  EXPECT_TRUE(finite(at_one_point.get()));
  EXPECT_TRUE(finite(combined.get()));

  // Every finite position is clamped into [0, dimension].
  FieldPtr constrained = copy(far.get());
  capture_stdout([&] { constrain_deformationfield(constrained.get(), far.get(), P.get(), P.get(), 0.25f, 0.25f); });
  for (int k = 0; k < kN; ++k)
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const float x = static_cast<float>(i) + constrained->data[k][j][i].x;
        if (std::isfinite(x)) {
          // Only the x axis is checked. A position that ends up non-finite is not held to the
          // range.
          EXPECT_TRUE(x >= 0.0f && x <= kN) << x;
        }
      }

  FavboxPtr M = flat_box(), S = flat_box();
  std::vector<float> weights(4, 1.0f);
  std::vector<fpoint> force(static_cast<std::size_t>(P->n));
  // The neighbour table for the model points is built with 3 and freed once the forces are done.
  all_npts table = new_all_neighbor_pts(P.get(), 3);
  capture_stdout([&] {
    fast_matching_FAVBox_df(force.data(), S.get(), M.get(), P.get(), &table, weights.data(), far.get(), 0.5f, 0.5f, 3);
  });
  free_all_neighbor_pts(table);
  for (const fpoint& f : force) EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z));

  FieldPtr U = copy(far.get());
  // Reads far and writes the smoothed field into U.
  capture_stdout([&] { Markov_Smoothing(far.get(), U.get(), 0.5f, 1); });
  EXPECT_TRUE(finite(U.get()));
}

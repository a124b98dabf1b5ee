// The field update from target displacements as the shrinkplan build
// carries it: a line per model point and the 3 x 3 x 3 smoother.
#include <gtest/gtest.h>

#include <string>

#include "imaging/matching/field_update.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/imaging/matching/field_update_reference.h"
#include "tests/support/capture.h"

using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

TEST(ShrinkplanUpdateFromDisplacements, PrintsEachPointAndSmoothsOverTheSmallCube) {
  points* P;
  fpoints* d;
  field_update_reference::sample_targets(&P, &d);
  deformationfield* u = random_field(9, 8, 6, 0.4f, 7);
  deformationfield* expected = copy_of(u);
  deformationfield* work = new_deformationfield(9, 8, 6);
  deformationfield* expected_work = new_deformationfield(9, 8, 6);
  field_update_reference::modelptsdfm(expected, P, d, 0.7f, expected_work, 3);
  const std::string out = capture_stdout([&] { update_deformationfield_modelptsdfm(u, P, d, 0.7f, work); });
  EXPECT_TRUE(same_bits(u, expected));
  EXPECT_TRUE(same_bits(work, expected_work));
  EXPECT_EQ(out.rfind("generating hood\nhood generated\n0, 4\n1, 4\n2, 4\n3, 4\nsmoothing ...\n", 0), 0u) << out;
  free_points(P);
  free_fpoints(d);
  free_deformationfield(u);
  free_deformationfield(expected);
  free_deformationfield(work);
  free_deformationfield(expected_work);
}

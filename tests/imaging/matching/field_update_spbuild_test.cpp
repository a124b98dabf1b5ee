// The field update from target displacements as the shrinkplan build
// carries it: a line per model point and the 3 x 3 x 3 smoother.
#include <gtest/gtest.h>

#include <string>

#include "imaging/matching/field_update.h"
#include "tests/imaging/matching/field_update_reference.h"
#include "tests/imaging/matching/model_point_refusals.h"

TEST(ShrinkplanUpdateFromDisplacements, PrintsEachPointAndSmoothsOverTheSmallCube) {
  const std::string out = field_update_reference::compare_with_plain_loops(update_deformationfield_modelptsdfm, 3);
  EXPECT_EQ(out.rfind("generating hood\nhood generated\n0, 4\n1, 4\n2, 4\n3, 4\nsmoothing ...\n", 0), 0u) << out;
}

TEST(ShrinkplanFieldUpdateDeathTest, ModelPointsOutsideTheGridAreRefusedBeforeAnythingIsPrinted) {
  model_point_refusals::check_table(3, "generating hood\nhood generated\n0, 4\n1, 4\n2, 4\n3, 4\nsmoothing ...\n");
}

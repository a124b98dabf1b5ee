// The affine printer as the shrinkplan build carries it: shorter centre labels.
#include <gtest/gtest.h>

#include "imaging/fields/transformation.h"
#include "tests/support/capture.h"

TEST(ShrinkplanTransformation, DisplayLabelsTheCentresTyAndTx) {
  transformation T = new_transformation();
  T.A->data[1][2] = -2.5;
  T.center1[0] = 1.0f;
  T.center2[2] = 128.0f;
  const std::string out = capture_stdout([&] { display_transformation(T); });
  // The expected text labels center2 as Ty and center1 as Tx, with no parenthesised centre names.
  // Each value fills a nine-character field with five decimals, so 128 prints as 128.00000.
  EXPECT_EQ(out,
            "A:\n  0.00000   0.00000   0.00000 \n  0.00000   0.00000  -2.50000 \n  0.00000   0.00000   0.00000 \n"
            "Ty:   0.00000   0.00000 128.00000 \nTx:   1.00000   0.00000   0.00000 \n");
  FreeMatrix(T.A);
}

/*
 * Runs the small-memory Gram routine on a 4 x 3 matrix and checks its exact progress output: the
 * corr-matrix line, the printed index rows of that pass, and the eigen and normalizing lines. The
 * leading eigenvalue only has to be positive.
 */
#include "imaging/statistics/pca.h"

#include <gtest/gtest.h>

#include "tests/support/capture.h"

namespace {

TEST(ShrinkplanBuildPca, SmallMemoryGramReportsItsProgress) {
  Matrix* X = nullptr;
  CreateMatrix(&X, 4, 3);
  const double values[4][3] = {{1, 2, 4}, {0, 1, 1}, {3, 0, 2}, {1, 1, 5}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) X->data[i][j] = values[i][j];
  Matrix* P = nullptr;
  CreateMatrix(&P, 4, 3);
  vector* eig = new_vector(3);
  vector* mean = new_vector(4);
  const std::string out = capture_stdout([&] { KIVPCA_small_memory(X, P, eig, mean); });
  EXPECT_EQ(out,
            "calculating corr matrix\n"
            "  0 \n  0   1 \n  0   1   2 \n"
            "  1   2 \n  2 \n\n"
            "calculating eigenvector eigenvalues\n"
            "normalizing Phi\n");
  EXPECT_GT(eig->data[0], 0.0);
  free_vector(eig);
  free_vector(mean);
  FreeMatrix(P);
  FreeMatrix(X);
}

}  // namespace

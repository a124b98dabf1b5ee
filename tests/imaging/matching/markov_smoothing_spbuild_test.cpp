// The weighted Markov smoothing as the shrinkplan build carries it: the raw
// volume writer of that build reports the weight file it completes.
#include "imaging/matching/markov_smoothing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/imaging/features/feature_volumes.h"
#include "tests/imaging/statistics/scratch_directory.h"
#include "tests/support/capture.h"

namespace {

using ShrinkplanMarkovWeights = InScratchDirectory;

// Runs the weighted smoothing twice in one scratch directory: first where temp.weight can be
// created, then with a directory put in its place, so the second run has to print the failure line
// where the first prints "saved size".
TEST_F(ShrinkplanMarkovWeights, WeightFileIsFollowedByItsSizeOnlyWhenWritten) {
  for (const bool writable : {true, false}) {
    if (!writable) {
      // The first pass left temp.weight as a regular file, so unlink must succeed; the directory
      // made next blocks creating the file.
      ASSERT_EQ(unlink("temp.weight"), 0);
      ASSERT_EQ(mkdir("temp.weight", 0755), 0);
    }
    deformationfield* D0 = new_deformationfield(4, 3, 2);
    deformationfield* U = new_deformationfield(4, 3, 2);
    U->data[1][2][3] = {1.0f, -0.5f, 0.25f};
    dbox* var = dbox_of(4, 3, 2, [](int, int, int) { return 0.5f; });
    const std::string out = capture_stdout([&] { Markov_Smoothing_Weights(D0, U, 1.0f, 1, var); });
    const std::string first = writable ? "saved size: 4 3 2\n"
                                       : "Markov_Smoothing_Weights: cannot create temp.weight; going on without it\n";
    // rfind at position 0 only matches at the start, so the output must open with the expected
    // first line followed directly by the first iteration line.
    EXPECT_EQ(out.rfind(first + "iteration: 0, value ", 0), 0u) << out;
    // Searching from the end of the first line, "saved size" must not appear again.
    EXPECT_EQ(out.find("saved size", first.size()), std::string::npos) << out;
    free_deformationfield(D0);
    free_deformationfield(U);
    free_dbox(var);
  }
}

}  // namespace

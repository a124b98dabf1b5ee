#include "imaging/statistics/fuzzy_cmeans.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/capture.h"

namespace {

TEST(ShrinkplanBuildFcm, CentresSortedOnceAndNoClassChangesPrinted) {
  std::vector<float> h(20, 0.0f);
  const float left[] = {3, 8, 6, 2}, right[] = {1, 5, 9, 4};
  for (int i = 0; i < 4; ++i) {
    h[2 + i] = left[i];
    h[14 + i] = right[i];
  }
  struct signal* c = nullptr;
  const std::string out = capture_stdout([&] { c = fcm_center_no(h.data(), 20, 2); });
  EXPECT_EQ(out, "");
  ASSERT_EQ(c->n, 2);
  EXPECT_LT(c->data[0], c->data[1]);
  EXPECT_NEAR(c->data[0], 3.4, 0.5);
  free_signal(c);

  // The early-stopped order of the other build is sorted here: bins 2 and 3
  // end with the centres (2, 3, 2) there.
  std::vector<float> small = {0, 0, 4, 4};
  c = fcm_center_no(small.data(), 4, 3);
  EXPECT_LE(c->data[0], c->data[1]);
  EXPECT_LE(c->data[1], c->data[2]);
  free_signal(c);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "imaging/features/favbox.h"
#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"

namespace {

// This build also reports the size the favbox takes: 9 bytes per voxel and D
// per vector written.
TEST(FavboxShrinkplanBuild, WriterReportsTheSavedSize) {
  favbox* fb = make_favbox(3, 2, 1, {2, 3});
  fill_flags(fb, [](int x, int y, int) { return x == 0 || y == 1 ? 1 : 0; });  // 4 flagged voxels
  const std::string path = make_temp_dir() + "/fb";
  const std::string out = capture_stdout([&] { write_favbox(fb, path.c_str()); });
  EXPECT_EQ(out, "flag no = 4\nfavbox saved size: 74\n");
  EXPECT_EQ(read_file(path).size(), 20u + 8 + 15 * 6 + 4 * 5 * 4);
  free_favbox(fb);
}

}  // namespace

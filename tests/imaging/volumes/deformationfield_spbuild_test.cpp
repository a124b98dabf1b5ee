// The field writer as the shrinkplan build carries it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/volumes/deformationfield.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

// Each test writes into its own temporary directory, which TearDown removes.
class ShrinkplanFieldFileTest : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

}  // namespace

// With the switch, each voxel is stored as y, x, z, in z, y, x order. (1, 2, 3) becomes 2, 1, 3,
// and [1][0][1], the fourth voxel, becomes 4, 3, 12. Only the max df line is printed, and 13 is
// the length of (3, 4, 12).
TEST_F(ShrinkplanFieldFileTest, SwitchedWriterPrintsOnlyMaxDf) {
  deformationfield* f = new_deformationfield(2, 1, 2);
  f->data[0][0][0] = {1, 2, 3};
  f->data[1][0][1] = {3, 4, 12};
  EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("a.fld").c_str(), 1); }),
            "max df = 13.000000\n");
  EXPECT_EQ(bytes_to_floats(read_file(path("a.fld"))), (std::vector<float>{2, 1, 3, 0, 0, 0, 0, 0, 0, 4, 3, 12}));
  free_deformationfield(f);
}

// For a one-slice field this writer stores three components per voxel, with the switch on or off:
// 6 x 3 floats = 72 bytes. The plain writer stores two, 48 bytes, and reading that file back sets
// z to 0.
TEST_F(ShrinkplanFieldFileTest, OneSliceFieldKeepsThreeComponents) {
  deformationfield* f = new_deformationfield(3, 2, 1);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) f->data[0][j][i] = {float(i), float(j), 7.0f};
  capture_stdout([&] { write_deformationfield_with_switch(f, path("on.fld").c_str(), 1); });
  EXPECT_EQ(bytes_to_floats(read_file(path("on.fld"))),
            (std::vector<float>{0, 0, 7, 0, 1, 7, 0, 2, 7, 1, 0, 7, 1, 1, 7, 1, 2, 7}));
  capture_stdout([&] { write_deformationfield_with_switch(f, path("off.fld").c_str(), 0); });
  EXPECT_EQ(read_file(path("off.fld")).size(), 72u);

  // The plain writer and the readers keep the two-component layout.
  write_deformationfield(f, path("plain.fld").c_str());
  EXPECT_EQ(read_file(path("plain.fld")).size(), 48u);
  deformationfield* g = new_deformationfield(3, 2, 1);
  read_deformationfield(g, path("plain.fld").c_str());
  EXPECT_EQ(g->data[0][1][2].x, 2.0f);
  EXPECT_EQ(g->data[0][1][2].y, 1.0f);
  EXPECT_EQ(g->data[0][1][2].z, 0.0f);
  free_deformationfield(g);
  free_deformationfield(f);
}

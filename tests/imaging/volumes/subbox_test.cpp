/*
 * Tests read_small_bbox, read_small_dbox and read_small_deformationfield, which copy an inclusive
 * x0..x1, y0..y1, z0..z1 box of a volume file into a destination indexed from the box's corner.
 * The file's dimensions are the last three arguments. Box voxels outside the file's grid come out
 * 0, and destination voxels outside the box keep their values. A destination smaller than the box
 * on any axis, or a file that will not open, ends the process with status 1.
 */
#include "imaging/volumes/subbox.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/volumes/deformationfield.h"
#include "tests/support/capture.h"

namespace {

// A 10 x 3 x 2 byte volume whose voxel (x, y, z) holds x + 10 y + 30 z.
std::string numbered_byte_file(const std::string& dir) {
  std::string bytes;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x) bytes += static_cast<char>(x + 10 * y + 30 * z);
  std::string path = dir + "/vol.img";
  write_file(path, bytes);
  return path;
}

// Reference value for any position: the numbering of numbered_byte_file inside the 10 x 3 x 2
// grid, and 0 outside it to match the readers' zero fill.
int stored(int x, int y, int z) {
  return x >= 0 && x < 10 && y >= 0 && y < 3 && z >= 0 && z < 2 ? x + 10 * y + 30 * z : 0;
}

TEST(SubBox, ByteBoxWithZeroFillOutsideTheGrid) {
  std::string path = numbered_byte_file(make_temp_dir());
  // x -2..1, y 1..3 (y = 3 beyond the grid), z -1..0 (z = -1 before it)
  bbox* dst = new_bbox(4, 3, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) dst->data[z][y][x] = 99;  // every voxel of the box is overwritten
  // Each range is inclusive, so the box is 4 x 3 x 2, and box voxel (x, y, z) reads file voxel (x
  // - 2, y + 1, z - 1).
  read_small_bbox(dst, path.c_str(), -2, 1, 1, 3, -1, 0, 10, 3, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->data[z][y][x], stored(x - 2, y + 1, z - 1)) << x << y << z;
  // the first x row of the stored plane z = 0, y = 1: 0, 0, then 10, 11
  EXPECT_EQ(dst->data[1][0][0], 0);
  EXPECT_EQ(dst->data[1][0][1], 0);
  EXPECT_EQ(dst->data[1][0][2], 10);
  EXPECT_EQ(dst->data[1][0][3], 11);
  free_bbox(dst);

  // a larger destination keeps what lies outside the box
  bbox* big = new_bbox(5, 5, 5);
  big->data[4][4][4] = 42;
  // Box x 8..11 at y 0, z 1: the first two voxels read 8 + 30 = 38 and 39, and the next lies past
  // x = 9 and reads 0. The box never reaches [4][4][4].
  read_small_bbox(big, path.c_str(), 8, 11, 0, 0, 1, 1, 10, 3, 2);
  EXPECT_EQ(big->data[0][0][0], 38);
  EXPECT_EQ(big->data[0][0][1], 39);
  EXPECT_EQ(big->data[0][0][2], 0);
  EXPECT_EQ(big->data[4][4][4], 42);
  free_bbox(big);
}

TEST(SubBox, FloatBoxOfAByteFile) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/one.img";
  // The expected 200 and 255 show the bytes are read unsigned and widened to float. The box x 1..3
  // skips the first byte.
  write_file(path, std::string("\x05\xc8\x07\xff", 4));  // 4 x 1 x 1
  dbox* dst = new_dbox(3, 1, 1);
  read_small_dbox(dst, path.c_str(), 1, 3, 0, 0, 0, 0, 4, 1, 1);
  EXPECT_EQ(dst->data[0][0][0], 200.0f);
  EXPECT_EQ(dst->data[0][0][1], 7.0f);
  EXPECT_EQ(dst->data[0][0][2], 255.0f);
  free_dbox(dst);
}

TEST(SubBox, FieldBoxPastTheLastSlice) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/f.fld";
  deformationfield* f = new_deformationfield(2, 2, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) f->data[z][y][x] = Fvector3d{1.0f + x, 10.0f + y, 100.0f + z};
  write_deformationfield(f, path.c_str());
  deformationfield* dst = new_deformationfield(2, 1, 3);
  // Box x 0..1, y 1, z 1..3 of a 2 x 2 x 2 field: destination slice 0 is file slice z = 1 at y =
  // 1, so y reads 10 + 1 and z reads 100 + 1. Slices 1 and 2 lie past the last file slice and are
  // zero.
  read_small_deformationfield(dst, path.c_str(), 0, 1, 1, 1, 1, 3, 2, 2, 2);
  for (int x = 0; x < 2; ++x) {
    EXPECT_EQ(dst->data[0][0][x].x, 1.0f + x);
    EXPECT_EQ(dst->data[0][0][x].y, 11.0f);
    EXPECT_EQ(dst->data[0][0][x].z, 101.0f);
    for (int z = 1; z < 3; ++z) {
      EXPECT_EQ(dst->data[z][0][x].x, 0.0f);
      EXPECT_EQ(dst->data[z][0][x].y, 0.0f);
      EXPECT_EQ(dst->data[z][0][x].z, 0.0f);
    }
  }
  free_deformationfield(dst);
  free_deformationfield(f);

  // one slice: two floats per pixel in the file, z components 0
  std::string flat = dir + "/flat.fld";
  deformationfield* g = new_deformationfield(3, 1, 1);
  for (int x = 0; x < 3; ++x) g->data[0][0][x] = Fvector3d{static_cast<float>(x), -static_cast<float>(x), 5.0f};
  write_deformationfield(g, flat.c_str());
  // 3 pixels of two 4-byte floats give 24 bytes. The z of 5 written above is not stored, so it
  // reads back as 0.
  EXPECT_EQ(read_file(flat).size(), 24u);
  deformationfield* h = new_deformationfield(2, 1, 1);
  // Box x 2..3 of a 3-wide field: x = 2 is the last pixel, and x = 3 lies outside and reads zero.
  read_small_deformationfield(h, flat.c_str(), 2, 3, 0, 0, 0, 0, 3, 1, 1);
  EXPECT_EQ(h->data[0][0][0].x, 2.0f);
  EXPECT_EQ(h->data[0][0][0].y, -2.0f);
  EXPECT_EQ(h->data[0][0][0].z, 0.0f);
  EXPECT_EQ(h->data[0][0][1].x, 0.0f);
  free_deformationfield(h);
  free_deformationfield(g);
}

TEST(SubBox, EmptyBoxCopiesNothing) {
  std::string path = numbered_byte_file(make_temp_dir());
  bbox* dst = new_bbox(1, 1, 1);
  dst->data[0][0][0] = 9;
  read_small_bbox(dst, path.c_str(), 5, 4, 0, 9, 0, 9, 10, 3, 2);  // x1 < x0: nothing, whatever dst's size
  EXPECT_EQ(dst->data[0][0][0], 9);
  free_bbox(dst);
}

TEST(SubBoxDeathTest, DestinationSmallerThanTheBoxAndOpenFailures) {
  std::string dir = make_temp_dir();
  std::string path = numbered_byte_file(dir);
  bbox* small = new_bbox(4, 3, 1);
  // Messages may go to stdout, and EXPECT_EXIT matches only stderr, hence the redirect. The box is
  // 4 x 3 x 2, one slice more than the destination.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_small_bbox(small, path.c_str(), -2, 1, 1, 3, -1, 0, 10, 3, 2);
      },
      testing::ExitedWithCode(1), "read_small_bbox: destination of 4 x 3 x 1 is smaller than the box of 4 x 3 x 2");
  free_bbox(small);
  dbox* d = new_dbox(2, 2, 2);
  // Sizes are compared axis by axis: 2 x 2 x 2 holds more voxels than the 3 x 1 x 1 box but is too
  // narrow in x.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_small_dbox(d, path.c_str(), 0, 2, 0, 0, 0, 0, 10, 3, 2);
      },
      testing::ExitedWithCode(1), "read_small_dbox: destination of 2 x 2 x 2 is smaller than the box of 3 x 1 x 1");
  std::string missing = dir + "/missing.img";
  // The 2 x 2 x 2 box fits d, so the run gets as far as opening the file and fails there.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_small_dbox(d, missing.c_str(), 0, 1, 0, 1, 0, 1, 10, 3, 2);
      },
      testing::ExitedWithCode(1), "file open failed: .*missing.img");
  free_dbox(d);
  deformationfield* f = new_deformationfield(1, 1, 1);
  // Box z 0..1 needs two slices, so the size check fails before the byte file is ever read as a
  // field.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_small_deformationfield(f, path.c_str(), 0, 0, 0, 0, 0, 1, 10, 3, 2);
      },
      testing::ExitedWithCode(1), "read_small_deformationfield: destination of 1 x 1 x 1 is smaller");
  // The box 0..0 on each axis is 1 x 1 x 1 and fits, so the open failure ends the run. Its message
  // names read_deformationfield.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_small_deformationfield(f, missing.c_str(), 0, 0, 0, 0, 0, 0, 10, 3, 2);
      },
      testing::ExitedWithCode(1), "file open error in read_deformationfield");
  free_deformationfield(f);
}

}  // namespace

/*
 * Checks the vectorbox: a grid of X by Y by Z voxels, each with two byte maps, map1 and map2, and
 * a run of D floats in vec. In memory, the tests cover construction, attribute-box sizing, copying
 * an image into element 0, z-score normalisation over the voxels whose map1 is nonzero, and
 * central differences. The file tests write boxes and read them back, both from a regular file and
 * from a FIFO. They also pin the byte layout: a 16-byte header of X, Y, Z and D, then, for each
 * voxel in x-fastest order, its two map bytes followed by its D floats. Death tests check that bad
 * sizes, mismatched boxes, damaged files and failed writes end the process with status 1 and a
 * message.
 */
#include "imaging/features/vectorbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/volumes/volume.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"

namespace {

// map1 = 10 * index, map2 = index + 1, element l = index + l / 4 (index in
// z, y, x order): every byte and float of a small box distinct.
vectorbox* numbered_vectorbox(int X, int Y, int Z, int D) {
  // The byte casts wrap modulo 256 in larger boxes: n = 26 gives 260, which is stored as 4.
  vectorbox* vb = new_vectorbox(X, Y, Z, D);
  int n = 0;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x, ++n) {
        vb->map1[z][y][x] = static_cast<unsigned char>(10 * n);
        vb->map2[z][y][x] = static_cast<unsigned char>(n + 1);
        for (int l = 0; l < D; ++l) vb->vec[z][y][x][l] = static_cast<float>(n) + 0.25f * static_cast<float>(l);
      }
  return vb;
}

// The sizes are asserted first, so a mismatch returns from this helper before the loops can index
// past the smaller box; the calling test goes on.
void expect_same_vectorbox(const vectorbox* a, const vectorbox* b) {
  ASSERT_EQ(a->X, b->X);
  ASSERT_EQ(a->Y, b->Y);
  ASSERT_EQ(a->Z, b->Z);
  ASSERT_EQ(a->D, b->D);
  for (int z = 0; z < a->Z; ++z)
    for (int y = 0; y < a->Y; ++y)
      for (int x = 0; x < a->X; ++x) {
        EXPECT_EQ(a->map1[z][y][x], b->map1[z][y][x]);
        EXPECT_EQ(a->map2[z][y][x], b->map2[z][y][x]);
        for (int l = 0; l < a->D; ++l) EXPECT_EQ(a->vec[z][y][x][l], b->vec[z][y][x][l]);
      }
}

TEST(Vectorbox, NewIsZeroAndEveryVectorItsOwnRun) {
  vectorbox* vb = new_vectorbox(3, 2, 2, 4);
  EXPECT_EQ(vb->X, 3);
  EXPECT_EQ(vb->Y, 2);
  EXPECT_EQ(vb->Z, 2);
  EXPECT_EQ(vb->D, 4);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(vb->map1[z][y][x], 0);
        EXPECT_EQ(vb->map2[z][y][x], 0);
        for (int l = 0; l < 4; ++l) {
          EXPECT_EQ(vb->vec[z][y][x][l], 0.0f);
          // Each value encodes its own z, y, x and l, so a run that overlapped another voxel's
          // would show a foreign value; vec[1][1][2][3] should read 112 + 0.3.
          vb->vec[z][y][x][l] = static_cast<float>(100 * z + 10 * y + x) + 0.1f * l;
        }
      }
  // every write landed in its own voxel's run
  EXPECT_EQ(vb->vec[1][1][2][3], 112.3f);
  EXPECT_EQ(vb->vec[0][1][0][0], 10.0f);
  free_vectorbox(vb);
  // Zero-sized boxes, a box with D = 0, and nullptr must all be freed without ending the test.
  free_vectorbox(new_vectorbox(0, 0, 0, 0));
  free_vectorbox(new_vectorbox(2, 2, 2, 0));
  free_vectorbox(nullptr);
}

TEST(Vectorbox, AttributeBoxHasEightElementsPerLevel) {
  // D is eight per level plus one: 8 * 3 + 1 = 25 here, and 8 * 0 + 1 = 1 below; the third
  // argument becomes Z.
  vectorbox* vb = init_attribute_vector(2, 3, 4, 3);
  EXPECT_EQ(vb->D, 25);
  EXPECT_EQ(vb->Z, 4);
  free_vectorbox(vb);
  vb = init_attribute_vector(1, 1, 1, 0);
  EXPECT_EQ(vb->D, 1);
  free_vectorbox(vb);
}

TEST(VectorboxDeath, NegativeSizesAreRefused) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_vectorbox(2, 2, 2, -1);
      },
      ::testing::ExitedWithCode(1), "invalid dimensions");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_vectorbox(2, -2, 2, 1);
      },
      ::testing::ExitedWithCode(1), "invalid dimensions");
  // 8 * 300000000 + 1 elements per voxel is beyond the range of an int; the message names the
  // level count as given.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        init_attribute_vector(1, 1, 1, 300000000);
      },
      ::testing::ExitedWithCode(1), "init_attribute_vector: invalid level count 300000000\n");
}

TEST(Vectorbox, SetFirstCopiesTheImageIntoElementZero) {
  dbox* img = new_dbox(2, 2, 1);
  img->data[0][1][0] = 7.5f;
  img->data[0][0][1] = -2.0f;
  vectorbox* vb = new_vectorbox(2, 2, 1, 3);
  // A value preset in element 1 shows that only element 0 is written.
  vb->vec[0][1][0][1] = 9.0f;
  set_first_av(vb, img);
  EXPECT_EQ(vb->vec[0][1][0][0], 7.5f);
  EXPECT_EQ(vb->vec[0][0][1][0], -2.0f);
  EXPECT_EQ(vb->vec[0][1][0][1], 9.0f);  // other elements untouched
  free_vectorbox(vb);
  vb = new_vectorbox(2, 2, 1, 0);  // no element 0: nothing to set
  set_first_av(vb, img);
  free_vectorbox(vb);
  free_dbox(img);
}

TEST(Vectorbox, NormalizeIsAZScoreOverTheMask) {
  // element 0: 1, 2, 3 at the included voxels (mean 2, standard deviation 1);
  // element 1: 5 everywhere (spread 0, only the mean goes)
  vectorbox* vb = new_vectorbox(4, 1, 1, 2);
  // Voxel 2 gets map1 = 0 and the outlier 100, so it must stay out of the statistics and keep its
  // values; the other voxels get the nonzero labels 1, 2 and 4.
  const float e0[4] = {1.0f, 2.0f, 100.0f, 3.0f};
  for (int x = 0; x < 4; ++x) {
    vb->vec[0][0][x][0] = e0[x];
    vb->vec[0][0][x][1] = 5.0f;
    vb->map1[0][0][x] = x == 2 ? 0 : static_cast<unsigned char>(x + 1);
  }
  // The statistics are printed, so stdout is captured. Each included value of element 0 becomes (v
  // - 2) / 1, giving -1, 0 and 1.
  const std::string out = capture_stdout([&] { normalize_attribute_vector(vb); });
  EXPECT_EQ(out, "count = 3\nmean:2.000000 5.000000 \nvariance:1.000000 0.000000 \n");
  EXPECT_EQ(vb->vec[0][0][0][0], -1.0f);
  EXPECT_EQ(vb->vec[0][0][1][0], 0.0f);
  EXPECT_EQ(vb->vec[0][0][3][0], 1.0f);
  for (int x : {0, 1, 3}) EXPECT_EQ(vb->vec[0][0][x][1], 0.0f);
  EXPECT_EQ(vb->vec[0][0][2][0], 100.0f);  // outside the mask: kept
  EXPECT_EQ(vb->vec[0][0][2][1], 5.0f);
  free_vectorbox(vb);
}

TEST(Vectorbox, NormalizeWithOneOrNoIncludedVoxel) {
  vectorbox* vb = new_vectorbox(2, 1, 1, 1);
  vb->vec[0][0][0][0] = 4.0f;
  vb->vec[0][0][1][0] = 6.0f;
  // none: nothing changes, means and spreads print as 0
  EXPECT_EQ(capture_stdout([&] { normalize_attribute_vector(vb); }), "count = 0\nmean:0.000000 \nvariance:0.000000 \n");
  EXPECT_EQ(vb->vec[0][0][0][0], 4.0f);
  EXPECT_EQ(vb->vec[0][0][1][0], 6.0f);
  // one: no spread, the value loses its mean and becomes 0 (not 0/0)
  vb->map1[0][0][1] = 1;
  // With map1 set only at voxel 1, the count is 1, the mean is that voxel's 6, and the result is 6
  // - 6 = 0.
  EXPECT_EQ(capture_stdout([&] { normalize_attribute_vector(vb); }), "count = 1\nmean:6.000000 \nvariance:0.000000 \n");
  EXPECT_EQ(vb->vec[0][0][1][0], 0.0f);
  EXPECT_EQ(vb->vec[0][0][0][0], 4.0f);
  free_vectorbox(vb);
}

TEST(Vectorbox, CentralDifferencesAtInteriorVoxels) {
  dbox* img = new_dbox(4, 4, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) img->data[z][y][x] = static_cast<float>(2 * x + 10 * y * y + 100 * z);
  vectorbox* vb = calculate_dxdydz(img);
  EXPECT_EQ(vb->D, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // Only voxels with a neighbour on both sides along every axis are interior: in a 4 x 4 x 3
        // image, x and y in 1..2 at z = 1. There x gives (2(x + 1) - 2(x - 1)) / 2 = 2 and z gives
        // 200 / 2 = 100; every other voxel must stay 0.
        const bool interior = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z == 1;
        // d(10 y^2)/dy by central differences is 20 y
        const std::vector<float> want =
            interior ? std::vector<float>{2.0f, 20.0f * y, 100.0f} : std::vector<float>{0.0f, 0.0f, 0.0f};
        EXPECT_EQ(std::vector<float>(vb->vec[z][y][x], vb->vec[z][y][x] + 3), want) << x << y << z;
        // calculate_dxdydz leaves both byte maps at zero.
        EXPECT_EQ(vb->map1[z][y][x] | vb->map2[z][y][x], 0);
      }
  free_vectorbox(vb);
  free_dbox(img);
}

TEST(VectorboxFile, RecordsAreInterleavedPerVoxel) {
  const std::string dir = make_temp_dir();
  vectorbox* vb = numbered_vectorbox(1, 1, 1, 2);
  const std::string one = dir + "/one.vb";
  std::string out = capture_stdout([&] { EXPECT_EQ(write_vectorbox(vb, one.c_str()), 0); });
  EXPECT_EQ(out, "writing " + one + ", size: Z=1 Y=1 X=1 D=2\n");
  // The single voxel (index 0) writes map bytes 0 and 1, then floats 0 and 0.25, after the header
  // of X, Y, Z and D.
  EXPECT_EQ(read_file(one), header_bytes({1, 1, 1, 2}) + std::string("\x00\x01", 2) + floats_to_bytes({0.0f, 0.25f}));
  free_vectorbox(vb);

  // x fastest, then y, then z; Z is printed first
  vb = numbered_vectorbox(2, 1, 2, 1);
  const std::string four = dir + "/four.vb";
  out = capture_stdout([&] { write_vectorbox(vb, four.c_str()); });
  EXPECT_EQ(out, "writing " + four + ", size: Z=2 Y=1 X=2 D=1\n");
  std::string want = header_bytes({2, 1, 2, 1});
  // Voxel n of the four writes its bytes 10 n and n + 1, then its single float n.
  for (int n = 0; n < 4; ++n)
    want += std::string{static_cast<char>(10 * n), static_cast<char>(n + 1)} + floats_to_bytes({static_cast<float>(n)});
  EXPECT_EQ(read_file(four), want);
  free_vectorbox(vb);
}

TEST(VectorboxFile, ReadersGiveBackWhatWasWritten) {
  const std::string path = make_temp_dir() + "/box.vb";
  vectorbox* vb = numbered_vectorbox(3, 2, 2, 3);
  capture_stdout([&] { write_vectorbox(vb, path.c_str()); });
  // 12 voxels, each of 2 map bytes and 3 floats (12 bytes), follow a 16-byte header: 16 + 12 * 14
  // = 184.
  EXPECT_EQ(read_file(path).size(), 16u + 12u * (2 + 12));

  // get_vectorboxsize returns X, Y, Z and D in a heap array, which the caller releases with
  // std::free.
  int* size = get_vectorboxsize(path.c_str());
  EXPECT_EQ(std::vector<int>(size, size + 4), (std::vector<int>{3, 2, 2, 3}));
  std::free(size);

  vectorbox* back = read_new_vectorbox(path.c_str());
  expect_same_vectorbox(vb, back);
  free_vectorbox(back);

  back = new_vectorbox(3, 2, 2, 3);
  // A stray 77 in map2 shows that read_vectorbox overwrites the box it is given, maps included.
  back->map2[1][1][2] = 77;
  EXPECT_EQ(read_vectorbox(back, path.c_str()), 0);
  expect_same_vectorbox(vb, back);
  free_vectorbox(back);
  free_vectorbox(vb);
}

// A complete stream of several megabytes reads as the file does, into a
// new box and into one of its size.
TEST(VectorboxFile, CompleteStreamReadsLikeTheFile) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/box.vb", fifo_path = dir + "/pipe";
  vectorbox* vb = numbered_vectorbox(64, 64, 4, 32);
  capture_stdout([&] { write_vectorbox(vb, path.c_str()); });
  // 64 * 64 * 4 = 16384 voxels of 2 + 32 * 4 = 130 bytes make 2129920 bytes after the header,
  // above 2^21 = 2097152. A reader that kept only part of the stream would therefore fail the
  // comparison.
  ASSERT_GT(read_file(path).size(), std::size_t{1} << 21);
  {
    FifoWriter fifo(fifo_path, read_file(path));
    vectorbox* back = read_new_vectorbox(fifo_path.c_str());
    expect_same_vectorbox(vb, back);
    free_vectorbox(back);
  }
  // The FIFO path is removed between the two blocks so that the second FifoWriter can use the same
  // path again.
  std::remove(fifo_path.c_str());
  {
    FifoWriter fifo(fifo_path, read_file(path));
    vectorbox* back = new_vectorbox(64, 64, 4, 32);
    EXPECT_EQ(read_vectorbox(back, fifo_path.c_str()), 0);
    expect_same_vectorbox(vb, back);
    free_vectorbox(back);
  }
  free_vectorbox(vb);
}

TEST(VectorboxFileDeath, ReadIntoABoxOfAnotherSize) {
  const std::string path = make_temp_dir() + "/box.vb";
  vectorbox* vb = numbered_vectorbox(2, 2, 1, 3);
  capture_stdout([&] { write_vectorbox(vb, path.c_str()); });
  free_vectorbox(vb);
  // Each shape differs from the written 2 x 2 x 1 x 3 in one size only: a smaller D, a larger D,
  // or a smaller X. The pattern is anchored, so the message must be the whole output.
  for (const std::vector<int>& shape : std::vector<std::vector<int>>{{2, 2, 1, 2}, {2, 2, 1, 4}, {1, 2, 1, 3}}) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          read_vectorbox(new_vectorbox(shape[0], shape[1], shape[2], shape[3]), path.c_str());
        },
        ::testing::ExitedWithCode(1), "^size different in read_vectorbox\\(\\)\n$");
  }
}

TEST(VectorboxFileDeath, DamagedFilesAreRefused) {
  const std::string body = std::string(2, '\x05') + floats_to_bytes({1.0f});  // one voxel, D = 1
  // A voxel record is 2 bytes plus 4 per float. The one-byte-short file therefore claims 2 voxels
  // of 6 bytes (12 in all) but holds 11, and the huge-but-short header claims 2^42 voxels while
  // holding one.
  const std::vector<refused_file> files = {
      {"empty", "", "file too short"},
      {"half header", header_bytes({1, 1}), "file too short"},
      {"zero X", header_bytes({0, 1, 1, 1}), "invalid size X=0 Y=1 Z=1 D=1"},
      {"negative Z", header_bytes({1, 1, -3, 1}) + body, "invalid size X=1 Y=1 Z=-3 D=1"},
      {"negative D", header_bytes({1, 1, 1, -1}) + body, "invalid size"},
      {"product overflows", header_bytes({1 << 30, 1 << 30, 1 << 30, 1}), "invalid size"},
      {"record overflows", header_bytes({1 << 20, 1 << 20, 1 << 10, 1 << 30}), "invalid size"},
      {"huge but short", header_bytes({1 << 20, 1 << 20, 4, 8}) + body, "file too short"},
      {"one byte short", header_bytes({2, 1, 1, 1}) + body + body.substr(1), "file too short"},
  };
  // Both readers must refuse every damaged file with the same message.
  expect_refused_files(files, [](const char* path) { read_new_vectorbox(path); });
  expect_refused_files(files, [](const char* path) { get_vectorboxsize(path); });
}

TEST(VectorboxFileDeath, WriteFailuresAreFatal) {
  vectorbox* vb = numbered_vectorbox(64, 64, 2, 2);
  expect_write_failures([vb](const char* path) { write_vectorbox(vb, path); }, "write_vectorbox");
  free_vectorbox(vb);
  // an empty box would give a file that no reader takes: refused before opening
  const std::string empty = make_temp_dir() + "/empty.vb";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_vectorbox(new_vectorbox(0, 1, 1, 1), empty.c_str());
      },
      ::testing::ExitedWithCode(1), "write_vectorbox: invalid size X=0");
  // The box is refused before the file is opened, so read_file finds no content at the path.
  EXPECT_EQ(read_file(empty), "");
}

}  // namespace

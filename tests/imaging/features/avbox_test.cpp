/*
 * Checks the avbox container. new_avbox gives zeroed volumes, and write_avbox lays out a header of
 * ints (X, Y, Z, D, N, then the N sizes) followed by the volumes in a fixed order that is not vol1
 * .. vol6. read_avbox reads that layout back, from a file or from a pipe. numbered_avbox fills the
 * test boxes so that each volume's bytes are distinct, which lets header_bytes and volume_bytes
 * build the expected file byte by byte. Damaged or truncated input and failing writes end the
 * process with status 1 and a line naming the routine.
 */
#include "imaging/features/avbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"

namespace {

// Volume k (vol1 .. vol6 as k = 1 .. 6, av[d] as k = 7 + d) holds
// 20 * k + voxel index: every byte of a small box tells where it came from.
avbox* numbered_avbox(int X, int Y, int Z, int D, int N) {
  // Each size entry gets its own value, 1000 + i, so it can be found in the header right after X,
  // Y, Z, D and N.
  avbox* ab = new_avbox(X, Y, Z, D, N);
  for (int i = 0; i < N; ++i) ab->sizes[i] = 1000 + i;
  // k counts from 0 here, so vol1 gets 20 + n, vol6 gets 120 + n and av[d] gets 20 * (7 + d) + n;
  // with 8 voxels, volume k spans 20k .. 20k + 7 and no two volumes overlap.
  std::vector<unsigned char***> volumes = {ab->vol1, ab->vol2, ab->vol3, ab->vol4, ab->vol5, ab->vol6};
  for (int d = 0; d < D; ++d) volumes.push_back(ab->av[d]);
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    int n = 0;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x, ++n) volumes[k][z][y][x] = static_cast<unsigned char>(20 * (k + 1) + n);
  }
  return ab;
}

// The V bytes of volume k as numbered_avbox fills them.
std::string volume_bytes(int k, int V) {
  // Volume numbers are 1-based to match numbered_avbox: for k = 3 and V = 8 the bytes are 60 ..
  // 67.
  std::string s;
  for (int n = 0; n < V; ++n) s += static_cast<char>(20 * k + n);
  return s;
}

TEST(Avbox, NewIsZero) {
  avbox* ab = new_avbox(3, 2, 2, 4, 3);
  EXPECT_EQ(ab->D, 4);
  EXPECT_EQ(ab->N, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ab->sizes[i], 0);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(ab->vol1[z][y][x] | ab->vol2[z][y][x] | ab->vol3[z][y][x] | ab->vol4[z][y][x] |
                      ab->vol5[z][y][x] | ab->vol6[z][y][x],
                  0);
        for (int d = 0; d < 4; ++d) EXPECT_EQ(ab->av[d][z][y][x], 0);
      }
  free_avbox(ab);
  // A box with no attribute volumes and no sizes, and a null pointer, are both accepted by
  // free_avbox.
  free_avbox(new_avbox(1, 1, 1, 0, 0));
  free_avbox(nullptr);
}

TEST(AvboxFile, VolumesFollowTheFileOrder) {
  avbox* ab = numbered_avbox(2, 2, 2, 3, 2);
  const std::string path = make_temp_dir() + "/ab";
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(write_avbox(ab, path.c_str()), 0); }), "file opened\n");
  std::string want = header_bytes({2, 2, 2, 3, 2, 1000, 1001});
  // The file stores vol1, vol2, vol6, vol3, vol5, vol4 and then av[0 .. D-1], and k follows that
  // order.
  for (int k : {1, 2, 6, 3, 5, 4, 7, 8, 9}) want += volume_bytes(k, 8);
  EXPECT_EQ(read_file(path), want);
  // 7 header ints of 4 bytes make 28, and 9 volumes of 8 bytes make 72: 100 bytes in all.
  EXPECT_EQ(want.size(), 100u);

  avbox* back = nullptr;
  // Reading prints nothing, unlike writing, which announces the open.
  EXPECT_EQ(capture_stdout([&] { back = read_avbox(path.c_str()); }), "");
  ASSERT_EQ(back->N, 2);
  EXPECT_EQ(back->sizes[1], 1001);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(back->vol1[z][y][x], ab->vol1[z][y][x]);
        EXPECT_EQ(back->vol2[z][y][x], ab->vol2[z][y][x]);
        EXPECT_EQ(back->vol3[z][y][x], ab->vol3[z][y][x]);
        EXPECT_EQ(back->vol4[z][y][x], ab->vol4[z][y][x]);
        EXPECT_EQ(back->vol5[z][y][x], ab->vol5[z][y][x]);
        EXPECT_EQ(back->vol6[z][y][x], ab->vol6[z][y][x]);
        for (int d = 0; d < 3; ++d) EXPECT_EQ(back->av[d][z][y][x], ab->av[d][z][y][x]);
      }
  free_avbox(back);
  free_avbox(ab);
}

TEST(AvboxFile, NoAttributeVolumes) {
  avbox* ab = numbered_avbox(3, 1, 1, 0, 0);
  const std::string path = make_temp_dir() + "/ab";
  capture_stdout([&] { write_avbox(ab, path.c_str()); });
  // A header of 5 ints (20 bytes) with no sizes, followed by 6 volumes of 3 bytes: 38 bytes, with
  // no attribute volumes.
  std::string want = header_bytes({3, 1, 1, 0, 0});
  for (int k : {1, 2, 6, 3, 5, 4}) want += volume_bytes(k, 3);
  EXPECT_EQ(read_file(path), want);
  avbox* back = read_avbox(path.c_str());
  EXPECT_EQ(back->D, 0);
  EXPECT_EQ(back->vol6[0][0][2], ab->vol6[0][0][2]);
  free_avbox(back);
  free_avbox(ab);
}

// A complete stream of several megabytes reads as the file does.
TEST(AvboxFile, CompleteStreamReadsLikeTheFile) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/ab", fifo_path = dir + "/pipe";
  // 128 * 64 * 32 = 262144 voxels times 9 volumes is 2359296 bytes, above 2^21, so the reader must
  // handle data that reaches it in pieces.
  avbox* ab = numbered_avbox(128, 64, 32, 3, 2);
  capture_stdout([&] { write_avbox(ab, path.c_str()); });
  ASSERT_GT(read_file(path).size(), std::size_t{1} << 21);
  FifoWriter fifo(fifo_path, read_file(path));
  avbox* back = read_avbox(fifo_path.c_str());
  const std::string again = dir + "/again";
  // Writing the box read from the pipe back out and comparing the two files checks every byte, the
  // header included.
  capture_stdout([&] { write_avbox(back, again.c_str()); });
  EXPECT_EQ(read_file(again), read_file(path));
  free_avbox(back);
  free_avbox(ab);
}

TEST(AvboxFileDeath, DamagedFilesAreRefused) {
  const std::string dir = make_temp_dir();
  avbox* ab = numbered_avbox(2, 1, 1, 1, 1);
  const std::string good_path = dir + "/good";
  capture_stdout([&] { write_avbox(ab, good_path.c_str()); });
  free_avbox(ab);
  const std::string good = read_file(good_path);  // 24 + 7 * 2 bytes
  // Each entry holds a name, the bytes of a damaged file and the text the refusal must contain.
  // good.substr(20) keeps the size entry and volumes behind a replaced 5-int header. 2^30 cubed
  // overflows the voxel count, while 2^20 * 2^20 * 1 with D = 1000 is a valid header whose data is
  // missing.
  const std::vector<refused_file> files = {
      {"short header", header_bytes({2, 1, 1}), "file too short"},
      {"zero Z", header_bytes({2, 1, 0, 1, 0}), "invalid header X=2 Y=1 Z=0 D=1 N=0"},
      {"negative N", header_bytes({2, 1, 1, 1, -1}) + good.substr(20), "invalid header"},
      {"negative D", header_bytes({2, 1, 1, -7, 0}) + good.substr(20), "invalid header"},
      {"volume overflows", header_bytes({1 << 30, 1 << 30, 1 << 30, 0, 0}), "invalid header"},
      {"huge but short", header_bytes({1 << 20, 1 << 20, 1, 1000, 0}), "file too short"},
      {"one byte short", good.substr(0, good.size() - 1), "file too short"},
  };
  expect_refused_files(files, [](const char* path) { read_avbox(path); });
  // a pipe that ends early: refused when it ends
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_avbox(pipe_holding(good.substr(0, 30)).c_str());
      },
      ::testing::ExitedWithCode(1), "read_avbox: file too short: /dev/fd/");
}

TEST(AvboxFileDeath, WriteFailuresAreFatal) {
  // 8192 voxels in each of 8 volumes give 65536 data bytes after the header.
  avbox* ab = numbered_avbox(64, 64, 2, 2, 1);
  expect_write_failures([ab](const char* path) { write_avbox(ab, path); }, "write_avbox");
  free_avbox(ab);
}

}  // namespace

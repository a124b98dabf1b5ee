/*
 * Tests for the 4-D image routines: the byte layout that write_4dimage produces and read_4dimage
 * consumes, short files, cutting one volume out as a byte or float box, volume indices outside the
 * series, the voxel-share histogram, zero-filled 4-D point lists, and the fatal exits for file
 * errors and bad dimensions. numbered_image gives each small image distinct voxel values, so a
 * file's bytes show the order in which voxels were written. Death tests send stdout to stderr, so
 * EXPECT_EXIT can match the printed message.
 */
#include "imaging/volumes/image4d.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/capture.h"

namespace {

// voxel value 10*k + 4*z + 2*y + x: every voxel of a small image distinct
image4d* numbered_image(int x, int y, int z, int t) {
  // Voxel (t=k, z=c, y=b, x=a) gets 10k + 4c + 2b + a; for example, k=2, c=0, b=1, a=1 gives 23,
  // which is 0x17.
  image4d* img = new_4dimage(x, y, z, t);
  for (int k = 0; k < t; ++k)
    for (int c = 0; c < z; ++c)
      for (int b = 0; b < y; ++b)
        for (int a = 0; a < x; ++a) img->data[k][c][b][a] = static_cast<unsigned char>(10 * k + 4 * c + 2 * b + a);
  return img;
}

TEST(Image4d, FileLayoutIsVolumeAfterVolume) {
  std::string path = make_temp_dir() + "/img.4d";
  image4d* img = numbered_image(2, 2, 1, 3);
  write_4dimage(img, path.c_str());
  // Twelve bytes, one per voxel and nothing else: volume 0 holds 0..3 with x varying fastest, then
  // y; volume 1 adds 10 (0x0a..0x0d); volume 2 adds 20 (0x14..0x17).
  EXPECT_EQ(read_file(path), std::string("\x00\x01\x02\x03\x0a\x0b\x0c\x0d\x14\x15\x16\x17", 12));

  image4d* back = new_4dimage(2, 2, 1, 3);
  read_4dimage(back, path.c_str());
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(back->data[k][0][y][x], img->data[k][0][y][x]);
  free_4dimage(back);
  free_4dimage(img);

  // z > 1: within a volume the planes follow each other
  image4d* deep = numbered_image(1, 2, 2, 2);
  write_4dimage(deep, path.c_str());
  // For the 1 x 2 x 2 x 2 image, plane z=0 holds 0 and 2, plane z=1 adds 4 (4 and 6), and volume 1
  // adds 10 to each (10, 12, 14, 16).
  EXPECT_EQ(read_file(path), std::string("\x00\x02\x04\x06\x0a\x0c\x0e\x10", 8));
  free_4dimage(deep);
}

TEST(Image4d, ShortFileKeepsTheRest) {
  std::string path = make_temp_dir() + "/short.4d";
  // Three bytes fill the first three voxels in file order; the fourth voxel of volume 0 reads 0,
  // and volume 1, beyond the data, keeps its 99.
  write_file(path, std::string("\x07\x08\x09", 3));
  image4d* img = new_4dimage(2, 2, 1, 2);
  img->data[1][0][1][1] = 99;
  read_4dimage(img, path.c_str());
  EXPECT_EQ(img->data[0][0][0][0], 7);
  EXPECT_EQ(img->data[0][0][0][1], 8);
  EXPECT_EQ(img->data[0][0][1][0], 9);
  EXPECT_EQ(img->data[0][0][1][1], 0);
  EXPECT_EQ(img->data[1][0][1][1], 99);
  free_4dimage(img);
}

TEST(Image4d, CutsIntoVolumes) {
  image4d* img = numbered_image(2, 2, 2, 3);
  // 200 lies outside the numbered values, so both the byte copy and the float copy are checked
  // against a value set by hand.
  img->data[2][1][1][1] = 200;
  bbox* b = get_new_bbox_from_4dimage(img, 2);
  dbox* d = get_new_3dimage_from_4dimage(img, 2);
  ASSERT_EQ(b->x, 2);
  ASSERT_EQ(d->z, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(b->data[z][y][x], img->data[2][z][y][x]);
        EXPECT_EQ(d->data[z][y][x], static_cast<float>(img->data[2][z][y][x]));
      }
  EXPECT_EQ(d->data[1][1][1], 200.0f);
  dbox* bigger = new_dbox(3, 3, 3);
  bigger->data[2][2][2] = -1.0f;
  // Volume 1 goes into a larger 3 x 3 x 3 box: voxel z=1, y=0, x=1 is 10 + 4 + 0 + 1 = 15, and
  // voxels past the image's 2 x 2 x 2 extent keep their old value.
  get_3dimage_from_4dimage(img, 1, bigger);
  EXPECT_EQ(bigger->data[1][0][1], 15.0f);
  EXPECT_EQ(bigger->data[2][2][2], -1.0f);  // outside the image's size: untouched
  free_dbox(bigger);
  free_bbox(b);
  free_dbox(d);
  free_4dimage(img);
}

TEST(Image4d, VolumeIndexOutsideTheSeries) {
  image4d* img = numbered_image(2, 3, 4, 3);
  // 3 is one past the last volume and -1 is below the first; each getter prints the notice once
  // and still returns a zero-filled box with the image's x, y and z.
  for (int k : {3, -1}) {
    bbox* b = nullptr;
    dbox* d = nullptr;
    std::string out = capture_stdout([&] {
      b = get_new_bbox_from_4dimage(img, k);
      d = get_new_3dimage_from_4dimage(img, k);
    });
    EXPECT_EQ(out, "check input t, return empty\ncheck input t, return empty\n");
    ASSERT_EQ(b->x, 2);
    ASSERT_EQ(b->y, 3);
    ASSERT_EQ(b->z, 4);
    ASSERT_EQ(d->z, 4);
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
          EXPECT_EQ(b->data[z][y][x], 0);
          EXPECT_EQ(d->data[z][y][x], 0.0f);
        }
    free_bbox(b);
    free_dbox(d);
  }
  dbox* d = new_dbox(2, 3, 4);
  d->data[1][1][1] = 5.0f;
  // The variant that fills an existing box prints the same notice and leaves every voxel of d as
  // it was.
  EXPECT_EQ(capture_stdout([&] { get_3dimage_from_4dimage(img, 3, d); }), "check input t, return empty\n");
  EXPECT_EQ(d->data[1][1][1], 5.0f);
  free_dbox(d);
  free_4dimage(img);
}

TEST(Image4d, HistogramShares) {
  image4d* img = new_4dimage(2, 2, 1, 2);
  const unsigned char values[8] = {0, 0, 0, 0, 5, 5, 255, 255};
  // i / 4 picks the volume, (i / 2) % 2 the row and i % 2 the column; zero fills 4 of the 8 voxels
  // (share 0.5), while 5 and 255 fill 2 each (share 0.25).
  for (int i = 0; i < 8; ++i) img->data[i / 4][0][(i / 2) % 2][i % 2] = values[i];
  float* h = calculate_histogram_4dimage(img);
  for (int i = 0; i < 256; ++i) {
    float expected = i == 0 ? 0.5f : (i == 5 || i == 255) ? 0.25f : 0.0f;
    EXPECT_EQ(h[i], expected) << i;
  }
  std::free(h);
  free_4dimage(img);

  // With y = 0 the image holds no voxels, and every share is expected to be 0.
  image4d* empty = new_4dimage(3, 0, 2, 1);
  h = calculate_histogram_4dimage(empty);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(h[i], 0.0f);
  std::free(h);
  free_4dimage(empty);
}

TEST(Image4d, HistogramCountsBeyondFloatPrecision) {
  // 4097 * 4096 voxels, more than 2^24: a float counter would stop at 2^24
  image4d* img = new_4dimage(4097, 4096, 1, 1);
  img->data[0][0][0][0] = 1;
  float* h = calculate_histogram_4dimage(img);
  const float n = 4097.0f * 4096.0f;
  // Bin 0 holds every voxel but one, and both shares are divided by the same total, 4097 * 4096.
  EXPECT_EQ(h[0], static_cast<float>(4097 * 4096 - 1) / n);
  EXPECT_EQ(h[1], 1.0f / n);
  std::free(h);
  free_4dimage(img);
}

TEST(Image4d, FourDPointsAreZeroFilled) {
  points4d* p = new_4dpoints(5);
  ASSERT_EQ(p->n, 5);
  // Each item is 16 bytes, and new_4dpoints starts all four coordinates at zero.
  EXPECT_EQ(sizeof(p->items[0]), 16u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p->items[i].x | p->items[i].y | p->items[i].z | p->items[i].t, 0);
  free_4dpoints(p);
  // A list of zero points can be made and freed.
  free_4dpoints(new_4dpoints(0));
}

// Each failure ends the process with status 1; /dev/full opens but refuses every write, so it
// reaches the write-failure message rather than the open-failure one.
TEST(Image4dDeathTest, FileFailuresAndBadDimensions) {
  std::string missing = make_temp_dir() + "/none/img.4d";
  image4d* img = new_4dimage(2, 2, 1, 1);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_4dimage(img, missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed: .*none/img.4d");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_4dimage(img, missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed: .*none/img.4d");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_4dimage(img, "/dev/full");
      },
      testing::ExitedWithCode(1), "file write failed: /dev/full");
  // A negative volume count is refused, and the message lists all four dimensions.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_4dimage(2, 2, 2, -1);
      },
      testing::ExitedWithCode(1), "new_4dimage: invalid dimensions 2 x 2 x 2 x -1");
  free_4dimage(img);
}

}  // namespace

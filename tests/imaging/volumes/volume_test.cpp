/*
 * Tests the volume containers and their allocators: 2-D and 3-D arrays of several element types,
 * the float volume dbox, the byte volume bbox, and the image, image3d, signal and vector
 * containers. Allocation zero-fills and indexes [z][y][x], and release takes the two outer counts.
 * Zero sizes are accepted, while negative sizes or failed allocations end the process with status
 * 1 and a message. The remaining tests pin down the arithmetic and printed output of each
 * container's operations with small worked volumes.
 */
#include "imaging/volumes/volume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/dbox_parts.h"
#include "tests/support/capture.h"

// ---- allocators -----------------------------------------------------------------

TEST(VolumeAllocators, ThreeDimensionalArraysAreZeroFilledAndIndexedZYX) {
  // Arguments are x, y, z, the reverse of the [z][y][x] indexing. Release takes the z and y counts
  // to reach every row.
  float*** f = Falloc3d(4, 3, 2);
  unsigned short*** us = USalloc3d(4, 3, 2);
  short*** s = Salloc3d(4, 3, 2);
  unsigned char*** b = Balloc3d(4, 3, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(f[z][y][x], 0.0f);
        EXPECT_EQ(us[z][y][x], 0);
        EXPECT_EQ(s[z][y][x], 0);
        EXPECT_EQ(b[z][y][x], 0);
        f[z][y][x] = 1.0f;  // every row holds x elements (checked by the sanitizers)
        b[z][y][x] = 1;
      }
  Ffree3d(f, 2, 3);
  USfree3d(us, 2, 3);
  Sfree3d(s, 2, 3);
  Bfree3d(b, 2, 3);

  float** f2 = Falloc2d(5, 2);
  unsigned char** b2 = Balloc2d(5, 2);
  EXPECT_EQ(f2[1][4], 0.0f);
  EXPECT_EQ(b2[1][4], 0);
  Ffree2d(f2, 2);
  Bfree2d(b2, 2);
}

TEST(VolumeAllocators, AttributeTablesTakeTheSecondArgumentAsRowLength) {
  // [c][a][b]: 4 planes of 2 rows of 3 records.
  ImgAttribute*** img = ImgAttributealloc3d(2, 3, 4);
  HeadImgAttribute*** head = HeadImgAttributealloc3d(2, 3, 4);
  // Records are packed to 5 and 6 bytes, so indices 4 and 5 below are each record's last byte.
  EXPECT_EQ(sizeof(ImgAttribute), 5u);
  EXPECT_EQ(sizeof(HeadImgAttribute), 6u);
  for (int c = 0; c < 4; ++c)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(img[c][a][b].bytes[4], 0);
        EXPECT_EQ(head[c][a][b].bytes[5], 0);
      }
  ImgAttribute* one = ImgAttributealloc1d(7);
  HeadImgAttribute* head_one = HeadImgAttributealloc1d(7);
  EXPECT_EQ(one[6].bytes[0], 0);
  EXPECT_EQ(head_one[6].bytes[5], 0);
  // No release function exists for these tables; release them by hand.
  for (int c = 0; c < 4; ++c) {
    for (int a = 0; a < 2; ++a) {
      std::free(img[c][a]);
      std::free(head[c][a]);
    }
    std::free(img[c]);
    std::free(head[c]);
  }
  std::free(img);
  std::free(head);
  std::free(one);
  std::free(head_one);
}

TEST(VolumeAllocators, ZeroDimensionsAreNotFailures) {
  // A zero axis still needs the outer counts at release: here 2 planes of 3 empty rows are freed.
  Ffree3d(Falloc3d(0, 3, 2), 2, 3);
  Bfree3d(Balloc3d(3, 0, 2), 2, 0);
  Ffree3d(Falloc3d(3, 2, 0), 0, 2);
  Ffree2d(Falloc2d(0, 0), 0);
  free_dbox(new_dbox(0, 0, 0));
  free_bbox(new_bbox(0, 4, 4));
  free_signal(new_signal(0));
  free_vector(new_vector(0));
  free_image3d(new_image3d(0, 5, 5));
  // A zero element count does not end the process.
  std::free(checked_calloc(0, 8, "test"));
}

TEST(VolumeAllocatorsDeathTest, NoMemExitPrintsTheNameWithoutNewlineAndEndsWithStatus1) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        no_mem_exit("Falloc3d");
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: Falloc3d$");
  // A byte count that overflows 64 bits is an allocation failure of its own
  // name, found before any memory is asked for.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        checked_calloc(std::numeric_limits<std::int64_t>::max() / 2, 8, "Salloc3d");
      },
      testing::ExitedWithCode(1), "^Error : Could not allocate memory: Salloc3d$");
}

TEST(VolumeAllocatorsDeathTest, NegativeDimensionsAreRejected) {
  // Dimensions are printed in argument order, x first, and followed by a newline.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        Falloc3d(2, -3, 4);
      },
      testing::ExitedWithCode(1), "^Falloc3d: invalid dimensions 2 x -3 x 4\n$");
  // new_dbox fails through Falloc3d, so the message carries that name.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_dbox(-1, 1, 1);
      },
      testing::ExitedWithCode(1), "Falloc3d: invalid dimensions");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_signal(-5);
      },
      testing::ExitedWithCode(1), "new_signal: invalid dimensions");
  // new_vector and new_image3d print messages of their own, without the dimensions.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_vector(-1);
      },
      testing::ExitedWithCode(1), "^mem error in new_vector\\(\\)\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_image3d(4, -4, 4);
      },
      testing::ExitedWithCode(1), "^error\n$");
}

// ---- dbox -------------------------------------------------------------------------

TEST(Dbox, SetDboxMarksTheCentralBlock) {
  // In a 4 x 4 x 4 volume the block spans indices 1..2 on each axis, giving 2 x 2 x 2 = 8 voxels
  // set to 100.
  dbox* d = new_dbox(4, 4, 4);
  set_dbox(d);
  int count = 0;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool centre = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z >= 1 && z <= 2;
        EXPECT_EQ(d->data[z][y][x], centre ? 100.0f : 0.0f);
        count += d->data[z][y][x] == 100.0f;
      }
  EXPECT_EQ(count, 8);
  // Voxels outside the block keep their values.
  d->data[0][0][0] = 5.0f;
  set_dbox(d);
  EXPECT_EQ(d->data[0][0][0], 5.0f);
  free_dbox(d);
}

// Made plane by plane, the volume is new_dbox's: planes exist only once
// made, zero-filled, and free_dbox releases it at any stage.
TEST(Dbox, PlaneByPlaneIsTheVolumeNewDboxMakes) {
  // Only the dimensions and a table of z plane pointers exist, all null until alloc_dbox_plane
  // fills one.
  dbox* d = new_dbox_without_planes(3, 2, 4);
  EXPECT_EQ(d->x, 3);
  EXPECT_EQ(d->y, 2);
  EXPECT_EQ(d->z, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d->data[k], nullptr);
  // alloc_dbox_plane zero-fills plane k, stores it in d->data[k] and returns it.
  float** plane = alloc_dbox_plane(d, 2);
  EXPECT_EQ(plane, d->data[2]);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plane[j][i], 0.0f);
  plane[1][2] = 5.0f;
  free_dbox(d);  // two planes never made

  dbox* whole = new_dbox_without_planes(2, 2, 2);
  for (int k = 0; k < 2; ++k) alloc_dbox_plane(whole, k)[1][1] = static_cast<float>(k + 1);
  dbox* copy = new_dbox(2, 2, 2);
  // copy_dbox reads the planes made one by one like any other volume. Voxel [1][1][1] of plane 1
  // was set to 1 + 1.
  copy_dbox(whole, copy);
  EXPECT_EQ(copy->data[1][1][1], 2.0f);
  free_dbox(whole);
  free_dbox(copy);
  free_dbox(new_dbox_without_planes(0, 0, 0));
}

TEST(Dbox, ThresholdCopyAndClear) {
  dbox* d = new_dbox(3, 1, 1);
  d->data[0][0][0] = 9.99f;
  d->data[0][0][1] = 10.0f;
  d->data[0][0][2] = -3.0f;
  dbox* big = new_dbox(4, 2, 2);
  // Only the source's 3 x 1 x 1 is copied, and big's other voxels stay as they were, 0 here.
  copy_dbox(d, big);
  EXPECT_EQ(big->data[0][0][1], 10.0f);
  EXPECT_EQ(big->data[0][0][3], 0.0f);
  // Values at or above 10 become 255 and the rest become 0: 9.99 gives 0, and 10 gives 255.
  threshold_dbox(d, 10.0f);
  EXPECT_EQ(d->data[0][0][0], 0.0f);
  EXPECT_EQ(d->data[0][0][1], 255.0f);
  EXPECT_EQ(d->data[0][0][2], 0.0f);
  clear_dbox(big);
  EXPECT_EQ(big->data[0][0][1], 0.0f);
  free_dbox(big);
  free_dbox(d);

  dbox held;
  // init_dbox fills a caller-owned struct, so only its data is released, with Ffree3d and the z
  // and y counts.
  init_dbox(&held, 2, 2, 2);
  EXPECT_EQ(held.x, 2);
  EXPECT_EQ(held.data[1][1][1], 0.0f);
  Ffree3d(held.data, held.z, held.y);
}

TEST(Dbox, NormalizeStretchesFromMinToAtLeastZero) {
  dbox* d = new_dbox(3, 1, 1);
  d->data[0][0][0] = -10.0f;
  d->data[0][0][1] = -5.0f;
  d->data[0][0][2] = -2.0f;
  // The printed max is 0 though every value is negative, so the range runs from min to the larger
  // of 0 and the largest value. (v + 10) / 10 * 255 maps -5 to 127.5 and -2 to 204, below 255.
  EXPECT_EQ(capture_stdout([&] { normalize_dbox(d); }), "normalize dbox: max = 0.000000, min = -10.000000\n");
  EXPECT_EQ(d->data[0][0][0], 0.0f);
  EXPECT_EQ(d->data[0][0][1], 127.5f);
  EXPECT_EQ(d->data[0][0][2], (-2.0f + 10.0f) / 10.0f * 255.0f);
  EXPECT_LT(d->data[0][0][2], 255.0f);

  d->data[0][0][0] = 1.0f;
  d->data[0][0][1] = 3.0f;
  d->data[0][0][2] = 2.0f;
  // Here min is 1 and max is 3, so 2 maps to (2 - 1) / 2 * 255 = 127.5.
  capture_stdout([&] { normalize_dbox(d); });
  EXPECT_EQ(d->data[0][0][0], 0.0f);
  EXPECT_EQ(d->data[0][0][1], 255.0f);
  EXPECT_EQ(d->data[0][0][2], 127.5f);
  free_dbox(d);
}

TEST(Dbox, NormalizeOfAnAllZeroVolumeGivesZero) {
  dbox* d = new_dbox(2, 2, 1);
  // With max equal to min, every voxel comes out 0.
  EXPECT_EQ(capture_stdout([&] { normalize_dbox(d); }), "normalize dbox: max = 0.000000, min = 0.000000\n");
  EXPECT_EQ(d->data[0][1][1], 0.0f);
  free_dbox(d);
}

TEST(Dbox, NormalizeMvRemovesTheMean) {
  dbox* d = new_dbox(2, 2, 1);
  d->data[0][0][0] = 1.0f;
  d->data[0][0][1] = 2.0f;
  d->data[0][1][0] = 3.0f;
  d->data[0][1][1] = 6.0f;
  float mean = -1.0f, second = -1.0f;
  // The mean of 1, 2, 3 and 6 is 12 / 4 = 3, and each voxel loses it: 1 becomes -2 and 6 becomes
  // 3. The second output is 0 for this volume.
  normalize_dbox_mv(d, &mean, &second);
  EXPECT_EQ(mean, 3.0f);
  EXPECT_EQ(second, 0.0f);
  EXPECT_EQ(d->data[0][0][0], -2.0f);
  EXPECT_EQ(d->data[0][1][1], 3.0f);
  EXPECT_EQ(d->data[0][0][0] + d->data[0][0][1] + d->data[0][1][0] + d->data[0][1][1], 0.0f);
  free_dbox(d);
}

TEST(Dbox, DisplayPrintsRowsAndSlices) {
  dbox* d = new_dbox(2, 1, 2);
  d->data[1][0][1] = 1.5f;
  // Each row's values are printed with a trailing space and end in a newline, and each slice is
  // followed by an empty line.
  EXPECT_EQ(capture_stdout([&] { display_dbox(d); }), "0.000000 0.000000 \n\n0.000000 1.500000 \n\n");
  free_dbox(d);
}

// ---- bbox -------------------------------------------------------------------------

TEST(Bbox, MinusWrapsAndDifferenceCounts) {
  bbox* a = new_bbox(2, 1, 1);
  bbox* b = new_bbox(2, 1, 1);
  bbox* out = new_bbox(2, 1, 1);
  a->data[0][0][0] = 3;
  b->data[0][0][0] = 5;
  a->data[0][0][1] = 200;
  b->data[0][0][1] = 200;
  // Byte subtraction wraps modulo 256, so 3 - 5 gives 254.
  minux_bbox(a, b, out);
  EXPECT_EQ(out->data[0][0][0], 254);
  EXPECT_EQ(out->data[0][0][1], 0);
  EXPECT_EQ(difference_bbox(a, a), 0);
  // difference_bbox counts voxels that differ, and only the first of the two does.
  EXPECT_EQ(difference_bbox(a, b), 1);
  free_bbox(out);
  free_bbox(b);
  free_bbox(a);
}

TEST(Bbox, HalfIntensityRoundsHalfUp) {
  bbox* b = new_bbox(6, 1, 1);
  const unsigned char in[6] = {0, 1, 2, 3, 254, 255};
  const unsigned char expected[6] = {0, 1, 1, 2, 127, 128};
  for (int i = 0; i < 6; ++i) b->data[0][0][i] = in[i];
  // The results match (v + 1) / 2 in integer arithmetic: 3 gives 2, and 255 gives 128.
  half_intensity_bbox(b);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b->data[0][0][i], expected[i]) << int(in[i]);
  free_bbox(b);
}

TEST(Bbox, MaskCopyClearAndDisplay) {
  bbox* in = new_bbox(3, 1, 1);
  bbox* out = new_bbox(3, 1, 1);
  in->data[0][0][0] = 10;
  in->data[0][0][1] = 11;
  in->data[0][0][2] = 255;
  out->data[0][0][0] = 99;
  mask_bbox(in, nullptr, out, 10);  // the second volume is not read
  // Values at or below the threshold of 10 become 0 in out, and the others are copied, so the 99
  // is overwritten.
  EXPECT_EQ(out->data[0][0][0], 0);
  EXPECT_EQ(out->data[0][0][1], 11);
  EXPECT_EQ(out->data[0][0][2], 255);
  // Each byte is printed in a field of 3, followed by a space.
  EXPECT_EQ(capture_stdout([&] { display_bbox(in); }), " 10  11 255 \n\n");
  clear_bbox(out);
  copy_bbox(in, out);
  EXPECT_EQ(out->data[0][0][2], 255);
  clear_bbox(out);
  EXPECT_EQ(out->data[0][0][2], 0);
  free_bbox(out);
  free_bbox(in);

  bbox held;
  // Arguments are x, y, z: 4 planes of 3 rows of 2 bytes, placed in a caller-owned struct.
  calloc_bbox(&held, 2, 3, 4);
  EXPECT_EQ(held.z, 4);
  EXPECT_EQ(held.data[3][2][1], 0);
  // free_bbox_data releases only the arrays and nulls the pointer, leaving the struct itself in
  // place.
  free_bbox_data(&held);
  EXPECT_EQ(held.data, nullptr);
}

// ---- image, image3d, signal, vector ------------------------------------------------

TEST(SmallContainers, CreationIsZeroFilled) {
  image* img = new_image(3, 2);
  EXPECT_EQ(img->x, 3);
  EXPECT_EQ(img->data[1][2], 0.0f);
  free_image(img);

  // new_image3d returns a bare float array of 3 x 2 x 2 = 12 values, with no dimension fields.
  float* flat = new_image3d(3, 2, 2);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(flat[i], 0.0f);
  free_image3d(flat);

  struct signal* s = new_signal(3);
  EXPECT_EQ(s->n, 3);
  EXPECT_EQ(s->data[2], 0.0f);
  vector* v = new_vector(2);
  EXPECT_EQ(v->n, 2);
  EXPECT_EQ(v->data[1], 0.0);
  free_vector(v);
  free_signal(s);
}

TEST(SmallContainers, SignalCopyClearAndDisplay) {
  struct signal* a = new_signal(2);
  struct signal* b = new_signal(3);
  a->data[0] = 1.5f;
  a->data[1] = -2.0f;
  b->data[2] = 9.0f;
  // Only a's 2 values are copied, so b's third value keeps its 9.
  copy_signal(a, b);
  EXPECT_EQ(b->data[1], -2.0f);
  EXPECT_EQ(b->data[2], 9.0f);
  // A size line comes first, then one value per line.
  EXPECT_EQ(capture_stdout([&] { display_signal(a); }), "signal size is 2\n1.500000\n-2.000000\n");
  clear_signal(b);
  EXPECT_EQ(b->data[0], 0.0f);
  EXPECT_EQ(b->data[2], 0.0f);
  free_signal(b);
  free_signal(a);

  vector* v = new_vector(2);
  v->data[0] = 3.25;
  v->data[1] = -0.5;
  // Each value is printed right-aligned in a field of 10 characters.
  EXPECT_EQ(capture_stdout([&] { display_vector(v); }), "  3.250000\n -0.500000\n");
  free_vector(v);
}

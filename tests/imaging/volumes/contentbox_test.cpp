/*
 * Checks the bounding boxes of content in float and byte volumes, and a similarity measure between
 * two float volumes. Each helper builds a zeroed volume, marks the given voxels, calls one bound
 * routine, frees the volume and returns the six bounds as a box. Cases cover the margin around
 * content, clamping, empty and zero-size volumes, what counts as content, and the same-xy-size
 * widening.
 */
#include "imaging/volumes/contentbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using box = std::array<int, 6>;  // x0, x1, y0, y1, z0, z1

struct voxel {
  int x, y, z;
};

// Volumes are indexed [z][y][x]; value lets a test mark content other than 1.
box float_box(int X, int Y, int Z, const std::vector<voxel>& content, float value = 1.0f) {
  dbox* d = new_dbox(X, Y, Z);
  for (const voxel& v : content) d->data[v.z][v.y][v.x] = value;
  box r;
  get_a_smaller_size(d, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
  free_dbox(d);
  return r;
}

// fn is one of the two byte-volume bound routines; 7 stands for any non-zero byte.
template <typename F>
box byte_box(int X, int Y, int Z, const std::vector<voxel>& content, F fn) {
  bbox* b = new_bbox(X, Y, Z);
  for (const voxel& v : content) b->data[v.z][v.y][v.x] = 7;
  box r;
  fn(b, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
  free_bbox(b);
  return r;
}

box plain_bbox(int X, int Y, int Z, const std::vector<voxel>& c) { return byte_box(X, Y, Z, c, get_a_smaller_size_bbox); }
box square_bbox(int X, int Y, int Z, const std::vector<voxel>& c) {
  return byte_box(X, Y, Z, c, get_a_smaller_size_bbox_samexysize);
}

// A voxel at 10 shows the margins. Floats get 4 on every side. The plain byte routine keeps only 2
// below in y, giving 8, while the same-xy variant has 4 there.
TEST(ContentBox, SingleVoxelWithMargins) {
  EXPECT_EQ(float_box(20, 20, 20, {{10, 10, 10}}), (box{6, 14, 6, 14, 6, 14}));
  EXPECT_EQ(plain_bbox(20, 20, 20, {{10, 10, 10}}), (box{6, 14, 8, 14, 6, 14}));
  EXPECT_EQ(square_bbox(20, 20, 20, {{10, 10, 10}}), (box{6, 14, 6, 14, 6, 14}));
}

// Second case: x 18 +- 4 is clamped from 14..22 to 14..19, y 10 + 4 = 14 to 11, and z 7 + 4 = 11
// to 8.
TEST(ContentBox, BoundsAreClampedToTheVolume) {
  struct Case {
    int X, Y, Z;
    std::vector<voxel> content;
    box floats, bytes;
  };
  const Case cases[] = {
      {20, 20, 20, {{1, 1, 1}}, {0, 5, 0, 5, 0, 5}, {0, 5, 0, 5, 0, 5}},
      {20, 12, 9, {{18, 10, 7}}, {14, 19, 6, 11, 3, 8}, {14, 19, 8, 11, 3, 8}},
      {20, 12, 9, {{3, 2, 8}, {15, 9, 0}}, {0, 19, 0, 11, 0, 8}, {0, 19, 0, 11, 0, 8}},
      {30, 30, 30, {{5, 20, 12}, {25, 7, 13}}, {1, 29, 3, 24, 8, 17}, {1, 29, 5, 24, 8, 17}},
      {1, 1, 1, {{0, 0, 0}}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_box(c.X, c.Y, c.Z, c.content), c.floats) << c.X << " " << c.Y << " " << c.Z;
    EXPECT_EQ(plain_bbox(c.X, c.Y, c.Z, c.content), c.bytes) << c.X << " " << c.Y << " " << c.Z;
  }
}

TEST(ContentBox, EmptyVolumeGivesTheWholeVolume) {
  EXPECT_EQ(float_box(7, 5, 3, {}), (box{0, 6, 0, 4, 0, 2}));
  EXPECT_EQ(plain_bbox(7, 5, 3, {}), (box{0, 6, 0, 4, 0, 2}));
  // then squared like any other box: y widened to 7 about its middle
  EXPECT_EQ(square_bbox(7, 5, 3, {}), (box{0, 6, -1, 5, 0, 2}));
  // With zero sizes, each axis gives 0..-1.
  EXPECT_EQ(float_box(0, 0, 0, {}), (box{0, -1, 0, -1, 0, -1}));
}

// Negatives and NaN count as content; -0.0 compares equal to 0, so that volume is empty and gives
// the whole range.
TEST(ContentBox, FloatContentIsAnyNonZeroValue) {
  EXPECT_EQ(float_box(20, 20, 20, {{10, 10, 10}}, -0.5f), (box{6, 14, 6, 14, 6, 14}));
  EXPECT_EQ(float_box(20, 20, 20, {{10, 10, 10}}, std::nanf("")), (box{6, 14, 6, 14, 6, 14}));
  EXPECT_EQ(float_box(20, 20, 20, {{10, 10, 10}}, -0.0f), (box{0, 19, 0, 19, 0, 19}));  // -0.0 is zero
}

// The narrower of x and y starts half the length difference lower and takes the other's length; z
// keeps its own bounds.
TEST(ContentBox, SameXYSizeWidensTheNarrowerAxisUnclamped) {
  // x 10..12, y 10..20: margins give x 6..16 (11) and y 6..24 (19)
  EXPECT_EQ(square_bbox(40, 40, 40, {{10, 10, 5}, {12, 20, 5}}), (box{2, 20, 6, 24, 1, 9}));
  // y narrower: x 0..34 (35), y 0..4 (5): y0 = 0 - 15, beyond the volume
  EXPECT_EQ(square_bbox(40, 40, 40, {{0, 0, 0}, {30, 0, 0}}), (box{0, 34, -15, 19, 0, 4}));
  // odd difference truncates: x 6..14 (9), y 6..18 (13) -> x0 = 6 - 2, x1 = 4 + 12
  EXPECT_EQ(square_bbox(40, 40, 40, {{10, 10, 5}, {10, 14, 5}}), (box{4, 16, 6, 18, 1, 9}));
  // widened past the last index: x 15..19 (5), y 0..34 (35) -> x 0..34
  EXPECT_EQ(square_bbox(20, 40, 5, {{19, 0, 0}, {19, 30, 0}}), (box{0, 34, 0, 34, 0, 4}));
}

// Mean absolute difference over voxels where either volume is positive. {0,2,4} against {0,3,1}
// covers two voxels: (1 + 3) / 2 = 2. Once b[0] = 1, the pair (-5, 1) joins: (6 + 1 + 3) / 3. With
// no positive voxel the result is 0.
TEST(ImageSimilarity, MeanDifferenceOverCoveredVoxels) {
  dbox* a = new_dbox(3, 1, 1);
  dbox* b = new_dbox(3, 1, 1);
  const float av[] = {0, 2, 4}, bv[] = {0, 3, 1};
  for (int i = 0; i < 3; ++i) a->data[0][0][i] = av[i], b->data[0][0][i] = bv[i];
  EXPECT_EQ(image_similarity(a, b), 2.0f);
  EXPECT_EQ(image_similarity(a, a), 0.0f);
  // negative voxels do not count unless the other volume is positive there
  a->data[0][0][0] = -5.0f;
  EXPECT_EQ(image_similarity(a, b), 2.0f);
  b->data[0][0][0] = 1.0f;
  EXPECT_EQ(image_similarity(a, b), 10.0f / 3.0f);
  free_dbox(a);
  free_dbox(b);

  dbox* z1 = new_dbox(4, 4, 4);
  dbox* z2 = new_dbox(4, 4, 4);
  z2->data[1][2][3] = -2.0f;
  EXPECT_EQ(image_similarity(z1, z2), 0.0f);  // no positive voxel at all
  free_dbox(z1);
  free_dbox(z2);
}

}  // namespace

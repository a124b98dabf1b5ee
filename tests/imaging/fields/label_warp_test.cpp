#include "imaging/fields/label_warp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/capture.h"

namespace {

dbox* random_labels(int x, int y, int z, unsigned seed) {
  const float labels[5] = {0.0f, 10.0f, 50.0f, 150.0f, 250.0f};
  std::mt19937 gen(seed);
  dbox* v = new_dbox(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) v->data[k][j][i] = labels[gen() % 5];
  return v;
}

dbox* row_volume(const std::vector<float>& values) {
  dbox* v = new_dbox(static_cast<int>(values.size()), 1, 1);
  for (std::size_t i = 0; i < values.size(); ++i) v->data[0][0][i] = values[i];
  return v;
}

std::vector<float> row_of(const dbox* v) { return std::vector<float>(v->data[0][0], v->data[0][0] + v->x); }

void expect_same(const dbox* a, const dbox* b) {
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i) ASSERT_EQ(a->data[k][j][i], b->data[k][j][i]) << i << " " << j << " " << k;
}

// A row field moving every voxel by dx.
deformationfield* row_shift(int n, float dx) {
  deformationfield* u = new_deformationfield(n, 1, 1);
  for (int i = 0; i < n; ++i) u->data[0][0][i] = {dx, 0.0f, 0.0f};
  return u;
}

}  // namespace

TEST(ForwardLabelWarp, ZeroFieldReproducesTheLabels) {
  dbox* img = random_labels(6, 5, 4, 7);
  deformationfield* u = new_deformationfield(6, 5, 4);
  dbox* a = volume_transform_forward(img, u);
  dbox* b = nullptr;
  EXPECT_EQ(capture_stdout([&] { b = volume_transform_forward_marsk(img, u); }), "got = 0\n");
  dbox* c = volume_transform_forward_marsk_simple(img, u, 0);
  expect_same(a, img);
  expect_same(b, img);
  expect_same(c, img);
  free_dbox(a);
  free_dbox(b);
  free_dbox(c);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(ForwardLabelWarp, NearestPushKeepsTheSmallestLabelAndNeverFillsBackground) {
  for (bool swapped : {false, true}) {
    dbox* img = new_dbox(5, 3, 3);
    img->data[1][1][2] = 250.0f;                        // the target, not moved itself
    img->data[1][0][2] = swapped ? 10.0f : 150.0f;      // border voxels: never relabelled
    img->data[1][2][2] = swapped ? 150.0f : 10.0f;
    img->data[0][0][0] = 50.0f;                         // pushed onto background
    deformationfield* u = new_deformationfield(5, 3, 3);
    u->data[1][0][2] = {0.0f, 1.0f, 0.0f};
    u->data[1][2][2] = {0.0f, -1.4f, 0.0f};
    u->data[0][0][0] = {0.0f, 0.0f, 1.0f};
    dbox* out = volume_transform_forward(img, u);
    EXPECT_EQ(out->data[1][1][2], 10.0f);
    EXPECT_EQ(out->data[1][0][0], 0.0f);
    EXPECT_EQ(out->data[1][0][2], img->data[1][0][2]);  // a pushed voxel keeps its own value
    free_dbox(out);
    free_dbox(img);
    free_deformationfield(u);
  }
}

TEST(ForwardLabelWarp, MovedVoxelsAreRelabelledByTheirCube) {
  struct Case {
    int at150, below;  // in the 3 x 3 x 3 cube, the centre included; the rest 250
    float centre, want;
  } cases[] = {
      {14, 7, 10.0f, 10.0f},   // 14 > 2 x 7 fails
      {15, 7, 10.0f, 150.0f},  // and 150 is not below the second threshold
      {15, 7, 0.0f, 150.0f},   // background is relabelled too
      {20, 0, 250.0f, 250.0f}, // 250 lies above both thresholds
      {0, 21, 150.0f, 10.0f},  // 150: relabelled in the first pass only
  };
  for (const Case& c : cases) {
    dbox* img = new_dbox(3, 3, 3);
    int n150 = 0, nbelow = 0;
    // The centre is a value of its own category; fill the other 26.
    if (c.centre == 150.0f) ++n150;
    else if (c.centre < 150.0f) ++nbelow;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          float& v = img->data[k][j][i];
          if (i == 1 && j == 1 && k == 1) {
            v = c.centre;
          } else if (n150 < c.at150) {
            v = 150.0f;
            ++n150;
          } else if (nbelow < c.below) {
            v = 10.0f;
            ++nbelow;
          } else {
            v = 250.0f;
          }
        }
    deformationfield* u = new_deformationfield(3, 3, 3);
    u->data[1][1][1] = {0.2f, 0.0f, 0.0f};  // moved, but lands on itself
    dbox* out = volume_transform_forward(img, u);
    EXPECT_EQ(out->data[1][1][1], c.want) << c.at150 << " at 150, " << c.below << " below, centre " << c.centre;
    free_dbox(out);
    free_dbox(img);
    free_deformationfield(u);
  }
}

TEST(ForwardLabelWarp, ARelabelPassCountsTheValuesFromBeforeThePass) {
  // Two moved 150s side by side, the only interior voxels.  The first pass
  // turns v1 = (1, 1, 1) into 10 (two 150s against nine 10s); v2 = (2, 1, 1)
  // still counts v1 as 150 (seven 150s, three below) and stays 150, which
  // the second pass (threshold 100) no longer touches.  Counting v1's new
  // value would give six 150s and four below, and 10.
  dbox* img = new_dbox(4, 3, 3);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) img->data[k][j][i] = i == 0 ? 10.0f : 250.0f;
  img->data[1][1][1] = 150.0f;
  img->data[1][1][2] = 150.0f;
  int n = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j, ++n) img->data[k][j][3] = n < 5 ? 150.0f : n < 8 ? 10.0f : 250.0f;
  deformationfield* u = new_deformationfield(4, 3, 3);
  u->data[1][1][1] = {0.2f, 0.0f, 0.0f};  // both land on themselves
  u->data[1][1][2] = {0.2f, 0.0f, 0.0f};
  dbox* out = volume_transform_forward(img, u);
  EXPECT_EQ(out->data[1][1][1], 10.0f);
  EXPECT_EQ(out->data[1][1][2], 150.0f);
  EXPECT_EQ(out->data[0][0][3], 150.0f);  // border voxels keep their labels
  EXPECT_EQ(out->data[2][2][3], 250.0f);
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(ForwardLabelWarp, HoleTakesTheThirdLargestFaceValueWhenThreeArePositive) {
  struct Case {
    float faces[6];  // -x, +x, -y, +y, -z, +z
    float want;
  } cases[] = {{{150, 150, 150, 10, 0, 0}, 150.0f},
               {{0, 10, 150, 0, 0, 150}, 10.0f},
               {{150, 10, 0, 0, 0, 0}, 0.0f},
               {{250, 10, 150, 50, 0, 10}, 50.0f}};
  const int offsets[6][3] = {{0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}};
  for (const Case& c : cases) {
    dbox* img = new_dbox(3, 3, 3);
    for (int o = 0; o < 6; ++o) img->data[offsets[o][2]][offsets[o][1]][offsets[o][0]] = c.faces[o];
    img->data[1][1][1] = 250.0f;
    deformationfield* u = new_deformationfield(3, 3, 3);
    u->data[1][1][1] = {10.0f, 0.0f, 0.0f};  // the centre leaves the grid: a hole
    dbox* out = nullptr;
    EXPECT_EQ(capture_stdout([&] { out = volume_transform_forward_marsk(img, u); }), "got = 0\n");
    EXPECT_EQ(out->data[1][1][1], c.want);
    free_dbox(out);
    free_dbox(img);
    free_deformationfield(u);
  }
}

TEST(ForwardLabelWarp, FillingGrowsOneLayerPerPassFromTheMarkedVoxels) {
  dbox* img = row_volume({150, 150, 150, 150});
  deformationfield* u = new_deformationfield(4, 1, 1);
  u->data[0][0][0] = {100.0f, 0.0f, 0.0f};
  u->data[0][0][1] = {100.0f, 0.0f, 0.0f};
  dbox* out = nullptr;
  // Pass 1 reaches voxel 1 only (voxel 0's neighbour is filled in the same
  // pass, which it does not see); pass 2 reaches voxel 0.
  EXPECT_EQ(capture_stdout([&] { out = volume_transform_forward_marsk(img, u); }), "got = 1\ngot = 0\n");
  EXPECT_EQ(row_of(out), (std::vector<float>{0, 0, 150, 150}));
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(ForwardLabelWarp, FillingStopsWhenAPassFillsNothing) {
  dbox* img = new_dbox(3, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) img->data[k][j][i] = 150.0f;
  deformationfield* u = new_deformationfield(3, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) u->data[k][j][i] = {-20.0f, 0.0f, 0.0f};
  dbox* out = nullptr;
  EXPECT_EQ(capture_stdout([&] { out = volume_transform_forward_marsk(img, u); }), "got = 12\n");
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out->data[k][j][i], 0.0f);
  free_dbox(out);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(ForwardLabelWarp, SplatBlendsAreSnappedToTheNearestLabel) {
  // A shift of half a voxel: each output voxel is the mean of two inputs.
  dbox* img = row_volume({0, 10, 50, 150, 250, 250});
  deformationfield* u = row_shift(6, 0.5f);
  dbox* plain = volume_transform_forward_marsk_simple(img, u, 0);
  EXPECT_EQ(row_of(plain), (std::vector<float>{0, 5, 30, 100, 200, 250}));
  dbox* snapped = volume_transform_forward_marsk_simple(img, u, 1);
  EXPECT_EQ(row_of(snapped), (std::vector<float>{0, 0, 10, 10, 150, 250}));
  dbox* marsk = nullptr;
  EXPECT_EQ(capture_stdout([&] { marsk = volume_transform_forward_marsk(img, u); }), "got = 0\n");
  EXPECT_EQ(row_of(marsk), (std::vector<float>{0, 0, 10, 50, 150, 250}));
  for (dbox* d : {plain, snapped, marsk}) free_dbox(d);
  free_dbox(img);
  free_deformationfield(u);
}

TEST(ForwardLabelWarp, SnappingNeedsAtMostFiveInputBinsCountingOneForOutOfRange) {
  struct Case {
    std::vector<float> img;
    bool snapped;
  } cases[] = {
      {{0, 10, 50, 150, 250, 250}, true},
      {{0, 10, 50, 150, 250, 100}, false},  // six values
      {{0, 10, 50, 150, 250, 300}, false},  // 300 takes a bin of its own
      {{0, 10, 50, 300, -5, 400}, true},    // -5, 300 and 400 share one bin
      {{0, 10, 10.5f, 50, 150, -0.5f}, true},  // 10.5 and -0.5 truncate into used bins
  };
  for (const Case& c : cases) {
    dbox* img = row_volume(c.img);
    deformationfield* u = row_shift(static_cast<int>(c.img.size()), 0.5f);
    dbox* plain = volume_transform_forward_marsk_simple(img, u, 0);
    dbox* marsk = nullptr;
    capture_stdout([&] { marsk = volume_transform_forward_marsk(img, u); });
    bool changed = false;
    for (int i = 0; i < img->x; ++i) {
      const float v = plain->data[0][0][i];
      const bool label = v == 0 || v == 10 || v == 50 || v == 150 || v == 250;
      EXPECT_TRUE(!c.snapped || label || marsk->data[0][0][i] != v);
      changed = changed || marsk->data[0][0][i] != v;
    }
    EXPECT_EQ(changed, c.snapped) << c.img[5];
    free_dbox(plain);
    free_dbox(marsk);
    free_dbox(img);
    free_deformationfield(u);
  }
}

TEST(ForwardLabelWarp, FaintlyReachedVoxelIsAHoleOrKeepsItsUnnormalisedSum) {
  dbox* img = row_volume({150, 150, 150});
  deformationfield* u = new_deformationfield(3, 1, 1);
  u->data[0][0][0] = {0.95f, 0.0f, 0.0f};  // voxel 0 keeps weight 0.05 of itself
  dbox* simple = volume_transform_forward_marsk_simple(img, u, 0);
  const float r = 0.95f;
  const float w = (0.0f * r + (1.0f - r) * 1.0f) * 1.0f * 1.0f;
  EXPECT_EQ(simple->data[0][0][0], w * 150.0f);
  dbox* marsk = nullptr;
  EXPECT_EQ(capture_stdout([&] { marsk = volume_transform_forward_marsk(img, u); }), "got = 0\n");
  EXPECT_EQ(marsk->data[0][0][0], 0.0f);  // one positive face neighbour only
  EXPECT_EQ(marsk->data[0][0][2], 150.0f);
  free_dbox(simple);
  free_dbox(marsk);
  free_dbox(img);
  free_deformationfield(u);
}

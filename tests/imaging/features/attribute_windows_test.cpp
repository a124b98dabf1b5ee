#include "imaging/features/internal/attribute_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "tests/imaging/features/feature_volumes.h"

namespace {

// Work boxes are one block and boxes are rows of separate allocations: the
// two kinds cannot be released by each other's function.
static_assert(!std::is_convertible_v<work_dbox*, dbox*>);
static_assert(!std::is_convertible_v<dbox*, work_dbox*>);
static_assert(!std::is_invocable_v<decltype(free_dbox), work_dbox*>);
static_assert(!std::is_invocable_v<decltype(free_work_dbox), dbox*>);

TEST(AttributeWindows, WorkBoxIsZeroedAndIndexedLikeABox) {
  work_dbox* w = new_work_dbox(3, 4, 5);
  EXPECT_EQ(w->box.x, 3);
  EXPECT_EQ(w->box.y, 4);
  EXPECT_EQ(w->box.z, 5);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(w->box.data[z][y][x], 0.0f);
        w->box.data[z][y][x] = static_cast<float>(x + 3 * y + 12 * z);
      }
  // Rows follow each other in one block, x fastest.
  EXPECT_EQ(&w->box.data[4][3][2] - &w->box.data[0][0][0], 59);
  free_work_dbox(w);
}

// Values of magnitudes from 1 to 2^25 and both signs, so that single-precision
// sums of eight of them depend on the order of the additions.
dbox* wide_range_volume(int X, int Y, int Z) {
  return dbox_of(X, Y, Z, [](int x, int y, int z) {
    return std::ldexp(scrambled(x, y, z, -1, 1), ((x * 5 + y * 3 + z * 7) % 6) * 5);
  });
}

// The block of eight at (x, y, z) summed in a plain loop: z outermost, then
// y, then x (x fastest), or, as a wrong order to compare with, x outermost.
float block_mean(const dbox* img, int x, int y, int z, bool x_outermost) {
  float sum = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c)
        sum += x_outermost ? img->data[z + c][y + b][x + a] : img->data[z + a][y + b][x + c];
  return sum / 8;
}

// Every window position holds the plain block mean bit for bit where the
// block lies inside the volume, and keeps its value elsewhere (the volume's
// last planes and beyond); windows cut by each face of the volume.
TEST(AttributeWindows, BlockMeansSumAlongZThenYThenX) {
  const int X = 9, Y = 8, Z = 7, h = 3, count = 2 * h;
  dbox* img = wide_range_volume(X, Y, Z);
  int order_matters = 0, means = 0;
  const int centres[][3] = {{4, 4, 3}, {0, 4, 3}, {8, 1, 6}, {2, 7, 0}, {-2, 9, 3}};
  for (const auto& c : centres) {
    dbox* win = dbox_of(count, count, count, [](int, int, int) { return 7; });
    mean_block_window(img, c[0], c[1], c[2], h, count, win);
    for (int pz = 0; pz < count; ++pz)
      for (int py = 0; py < count; ++py)
        for (int px = 0; px < count; ++px) {
          const int x = c[0] - h + px, y = c[1] - h + py, z = c[2] - h + pz;
          const bool inside = x >= 0 && y >= 0 && z >= 0 && x + 1 < X && y + 1 < Y && z + 1 < Z;
          const float expected = inside ? block_mean(img, x, y, z, false) : 7.0f;
          const float got = win->data[pz][py][px];
          ASSERT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0)
              << "centre (" << c[0] << ", " << c[1] << ", " << c[2] << ") position (" << px << ", " << py << ", " << pz
              << "): " << got << " vs " << expected;
          if (inside) {
            ++means;
            order_matters += block_mean(img, x, y, z, true) != expected;
          }
        }
    free_dbox(win);
  }
  // The fixture tells the two orders apart.
  EXPECT_GT(order_matters, means / 4);
  free_dbox(img);
}

// The raw window of 2h + 1 positions: the voxel itself where its block lies
// inside the volume, untouched elsewhere.
TEST(AttributeWindows, RawWindowKeepsVoxelsWhoseBlockIsInside) {
  const int X = 9, Y = 8, Z = 7, h = 3, count = 2 * h + 1;
  dbox* img = wide_range_volume(X, Y, Z);
  const int centres[][3] = {{4, 4, 3}, {0, 4, 3}, {8, 1, 6}, {2, 7, 0}, {-2, 9, 3}};
  for (const auto& c : centres) {
    dbox* win = dbox_of(count, count, count, [](int, int, int) { return 7; });
    copy_block_window(img, c[0], c[1], c[2], h, count, win);
    dbox* expected = dbox_of(count, count, count, [&](int px, int py, int pz) {
      const int x = c[0] - h + px, y = c[1] - h + py, z = c[2] - h + pz;
      const bool inside = x >= 0 && y >= 0 && z >= 0 && x + 1 < X && y + 1 < Y && z + 1 < Z;
      return inside ? img->data[z][y][x] : 7.0f;
    });
    EXPECT_TRUE(same_bits(win, expected)) << "centre (" << c[0] << ", " << c[1] << ", " << c[2] << ")";
    free_dbox(expected);
    free_dbox(win);
  }
  free_dbox(img);
}

// The activity flag looks at the first corner of every block whose mean was
// formed: a bright voxel on the volume's last plane is no block's first
// corner, nor is one beyond the window's 2h positions.
TEST(AttributeWindows, BlockMeanFlagSeesFirstCornersOnly) {
  // 5 x 5 x 5: blocks have first corners 0 .. 3; the window of h = 2 at
  // centre 3 covers the voxels 1 .. 4, so first corners 1 .. 3.
  struct Case {
    int bx, by, bz;  // the one voxel of value 0.9
    bool flagged;
  } cases[] = {{3, 3, 3, true}, {1, 2, 1, true}, {4, 3, 3, false}, {3, 4, 2, false}, {0, 3, 3, false}};
  for (const Case& c : cases) {
    dbox* img = dbox_of(5, 5, 5, [&](int x, int y, int z) { return x == c.bx && y == c.by && z == c.bz ? 0.9f : 0; });
    dbox* win = new_dbox(4, 4, 4);
    EXPECT_EQ(mean_block_window(img, 3, 3, 3, 2, 4, win), c.flagged) << c.bx << ", " << c.by << ", " << c.bz;
    free_dbox(win);
    free_dbox(img);
  }
}

}  // namespace

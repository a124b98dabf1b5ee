#include "imaging/features/favbox.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"

namespace {

TEST(Favbox, NewIsZeroWithoutGroups) {
  favbox* fb = new_favbox(3, 2, 2, 5);
  EXPECT_EQ(fb->D, 5);
  EXPECT_EQ(fb->N, 0);
  EXPECT_EQ(fb->sizes, nullptr);
  for_each_voxel(fb, [&](int x, int y, int z) {
    EXPECT_EQ(fb->img[z][y][x] | fb->grd[z][y][x] | fb->tissue[z][y][x] | fb->edge[z][y][x] | fb->flag[z][y][x], 0);
    EXPECT_EQ(fb->fmap[z][y][x], 0.0f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(fb->dxdydz[z][y][x][c], 0);
    EXPECT_EQ(favbox_vector(fb, x, y, z), std::vector<float>(5, 0.0f));
  });
  free_favbox(fb);
  free_favbox(new_favbox(0, 0, 0, 0));
}

TEST(Favbox, BuilderFillsEveryVoxelOfItsOwn) {
  favbox* fb = make_favbox(3, 2, 2, {2, 1});
  ASSERT_EQ(fb->N, 2);
  EXPECT_EQ(fb->D, 3);
  fill_vectors(fb, [](int x, int y, int z, int l) { return 1000.0f * l + 100.0f * z + 10.0f * y + x; });
  fill_dxdydz(fb, [](int x, int y, int z, int c) { return -(100 * z + 10 * y + x) - 1000 * c; });
  fill_bytes(fb->edge, fb, [](int x, int y, int z) { return x + y + z; });
  EXPECT_EQ(favbox_vector(fb, 2, 1, 1), (std::vector<float>{112.0f, 1112.0f, 2112.0f}));
  EXPECT_EQ(fb->dxdydz[1][0][2][2], -2102);
  EXPECT_EQ(fb->edge[1][1][2], 4);
  free_favbox(fb);
}

TEST(Favbox, SetNTruncatesAndReplacesSizes) {
  favbox* fb = new_favbox(1, 1, 1, 16);
  struct signal* s = new_signal(3);
  s->data[0] = 4.0f;
  s->data[1] = 4.9f;
  s->data[2] = 8.0f;
  set_favbox_N(fb, s);
  ASSERT_EQ(fb->N, 3);
  EXPECT_EQ(std::vector<int>(fb->sizes, fb->sizes + 3), (std::vector<int>{4, 4, 8}));
  // a second call replaces (and releases) the first list; D stays
  s->n = 1;
  s->data[0] = 16.0f;
  set_favbox_N(fb, s);
  EXPECT_EQ(fb->N, 1);
  EXPECT_EQ(fb->sizes[0], 16);
  EXPECT_EQ(fb->D, 16);
  s->n = 0;
  set_favbox_N(fb, s);  // no groups is valid
  EXPECT_EQ(fb->N, 0);
  free_signal(s);
  free_favbox(fb);
}

TEST(FavboxDeath, SetNRefusesLengthsThatDoNotFitD) {
  struct Case {
    std::vector<float> lengths;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {{4.0f, 4.0f}, "do not add up to D = 16"},
      {{20.0f, -4.0f}, "invalid group length"},
      {{nan, 16.0f}, "invalid group length"},
      {{3e9f}, "invalid group length"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          favbox* fb = new_favbox(1, 1, 1, 16);
          struct signal* s = new_signal(static_cast<int>(c.lengths.size()));
          for (std::size_t i = 0; i < c.lengths.size(); ++i) s->data[i] = c.lengths[i];
          set_favbox_N(fb, s);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

}  // namespace

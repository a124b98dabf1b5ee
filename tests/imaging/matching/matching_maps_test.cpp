/*
 * Checks the similarity maps that hold one B voxel fixed, shift it by each hood offset and compare
 * it with every A voxel shifted the same way: a z-slice map, its moment variant and a whole-volume
 * map. Each test builds the Maps fixture, calls the map routine and recomputes the expected pixels
 * from the single-voxel measures, always with B passed first. The expected values pin down which
 * offsets count as usable, how hood weights divide the slice maps but not the volume map, and what
 * unflagged A voxels hold.
 */
#include "imaging/matching/matching_maps.h"

#include <gtest/gtest.h>

#include "imaging/matching/matching_forces.h"
#include "imaging/matching/similarity.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

// A of 4 x 3 x 2 and B of 3 x 3 x 2 with varied vectors and bytes; A has
// unflagged voxels where x + y + z is a multiple of 4.
struct Maps {
  // A is one voxel wider than B in x; the maps are sized by A, so slices come out 4 x 3.
  FavboxPtr A = favbox_of(4, 3, 2, {1, 2});
  FavboxPtr B = favbox_of(3, 3, 2, {1, 2});
  // w goes to the slice measures and must match B's N of 2; avw's three entries feed
  // AV_similarity_FAVBox in the volume map.
  SignalPtr w = weights_of({0.25f, 0.75f});
  float avw[3] = {1.0f, 0.5f, 2.0f};
  // The B voxel that the centre offset compares with every A voxel.
  point p{1, 1, 1};
  Maps() {
    fill_vectors(A.get(), [](int x, int y, int z, int l) { return 0.1f * (x + 2 * y + z) + 0.05f * l; });
    fill_vectors(B.get(), [](int x, int y, int z, int l) { return 0.08f * (2 * x + y + z) + 0.1f * l; });
    fill_bytes(A->img, A.get(), [](int x, int y, int z) { return 30 * x + 7 * y + z; });
    fill_bytes(B->img, B.get(), [](int x, int y, int z) { return 20 * y + x + 3 * z; });
    fill_bytes(A->grd, A.get(), [](int x, int, int z) { return 11 * x + 50 * z; });
    // Voxels such as (0, 0, 0), (3, 1, 0) and (2, 1, 1) are unflagged, so each slice mixes both
    // kinds of A voxel.
    fill_flags(A.get(), [](int x, int y, int z) { return (x + y + z) % 4 == 0 ? 0 : 1; });
    fill_flags(B.get(), 1);
  }
};

TEST(MatchingMaps, OneOffsetHoodGivesTheMeasureItself) {
  Maps f;
  auto hood = points_of({{0, 0, 0}});
  const float hw[1] = {1.0f};
  // Clearing B's flag at p makes the only offset unusable at every pixel, so every value must drop
  // to 0.
  for (int b_flag : {1, 0}) {
    f.B->flag[1][1][1] = static_cast<unsigned char>(b_flag);
    ImagePtr slice(get_matching_map_favbox_z(f.A.get(), f.B.get(), f.p, f.w.get(), hood.get(), hw, 1));
    ImagePtr moment(get_matching_map_favbox_z_moment(f.A.get(), f.B.get(), f.p, f.w.get(), hood.get(), hw, 1));
    DboxPtr volume(get_matching_map_favbox(f.A.get(), f.B.get(), f.p, f.avw, hood.get(), hw));
    ASSERT_EQ(slice->x, 4);
    ASSERT_EQ(slice->y, 3);
    ASSERT_EQ(volume->x, 4);
    ASSERT_EQ(volume->z, 2);
    for_each_voxel(f.A.get(), [&](int x, int y, int z) {
      const point v{x, y, z};
      const bool usable = f.A->flag[z][y][x] != 0 && b_flag != 0;
      // Unflagged A voxels read 1 in the volume map, while the slice maps give them 0.
      if (f.A->flag[z][y][x] == 0)
        EXPECT_EQ(volume->data[z][y][x], 1.0f);
      else
        EXPECT_EQ(volume->data[z][y][x], usable ? AV_similarity_FAVBox(f.B.get(), f.p, f.A.get(), v, f.avw) : 0.0f);
      // Only slice z = 1 was requested, so the 2-D maps are checked only there.
      if (z != 1) return;
      EXPECT_EQ(slice->data[y][x], usable ? av_similarity_showmap(f.B.get(), f.p, f.A.get(), v, f.w.get()) : 0.0f);
      EXPECT_EQ(moment->data[y][x], usable ? av_similarity_moment(f.B.get(), f.p, f.A.get(), v, f.w.get()) : 0.0f);
    });
  }
}

TEST(MatchingMaps, UnusableOffsetsStillCountInTheSliceWeights) {
  Maps f;
  auto hood = points_of({{0, 0, 0}, {1, 0, 0}});
  const float hw[2] = {1.0f, 3.0f};
  // At z = 0 the second offset moves B from p to (2, 1, 1) and A from (x, y, 0) to (x + 1, y, 0).
  ImagePtr slice(get_matching_map_favbox_z(f.A.get(), f.B.get(), f.p, f.w.get(), hood.get(), hw, 0));
  DboxPtr volume(get_matching_map_favbox(f.A.get(), f.B.get(), f.p, f.avw, hood.get(), hw));
  auto showmap = [&](point b, point a) { return av_similarity_showmap(f.B.get(), b, f.A.get(), a, f.w.get()); };
  // Pixel (3, 2, 0): (4, 2, 0) lies outside A, so only the centre counts, over
  // the weight sum 4.
  EXPECT_EQ(slice->data[2][3], showmap({1, 1, 1}, {3, 2, 0}) * 1.0f / 4.0f);
  // A positive value shows that the centre term is kept when only the other offset fails.
  EXPECT_GT(slice->data[2][3], 0.0f);
  // Pixel (1, 1, 0): both offsets usable.
  EXPECT_EQ(slice->data[1][1], (showmap({1, 1, 1}, {1, 1, 0}) * 1.0f + showmap({2, 1, 1}, {2, 1, 0}) * 3.0f) / 4.0f);
  // Pixel (2, 1, 0): (3, 1, 0) is unflagged in A (3 + 1 + 0 = 4).
  EXPECT_EQ(slice->data[1][2], showmap({1, 1, 1}, {2, 1, 0}) * 1.0f / 4.0f);
  // The whole-volume map is a plain weighted sum.
  EXPECT_EQ(volume->data[0][1][1], AV_similarity_FAVBox(f.B.get(), {1, 1, 1}, f.A.get(), {1, 1, 0}, f.avw) * 1.0f +
                                       AV_similarity_FAVBox(f.B.get(), {2, 1, 1}, f.A.get(), {2, 1, 0}, f.avw) * 3.0f);
}

TEST(MatchingMaps, ZeroWeightsAndSlicesOutsideTheVolume) {
  Maps f;
  auto hood = points_of({{0, 0, 0}, {0, 1, 0}});
  const float zero[2] = {0.0f, 0.0f};
  const float one[2] = {1.0f, 1.0f};
  struct Case {
    const float* hw;
    int z;
  };
  // Zero weights at a valid slice, and slices just below and just above A's two z layers, must
  // each give an all-zero 4 x 3 image.
  for (const Case& c : {Case{zero, 1}, Case{one, -1}, Case{one, 2}}) {
    ImagePtr slice(get_matching_map_favbox_z(f.A.get(), f.B.get(), f.p, f.w.get(), hood.get(), c.hw, c.z));
    ImagePtr moment(get_matching_map_favbox_z_moment(f.A.get(), f.B.get(), f.p, f.w.get(), hood.get(), c.hw, c.z));
    ASSERT_EQ(slice->x, 4);
    ASSERT_EQ(slice->y, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(slice->data[y][x], 0.0f);
        EXPECT_EQ(moment->data[y][x], 0.0f);
      }
  }
  // With zero weights, flagged voxels hold 0 and unflagged ones still hold 1, so that 1 does not
  // come from the weighted sum.
  DboxPtr volume(get_matching_map_favbox(f.A.get(), f.B.get(), f.p, f.avw, hood.get(), zero));
  for_each_voxel(f.A.get(), [&](int x, int y, int z) {
    EXPECT_EQ(volume->data[z][y][x], f.A->flag[z][y][x] ? 0.0f : 1.0f);
  });
}

TEST(MatchingMapsDeathTest, WeightCountIsCheckedAgainstTheSecondArgument) {
  Maps f;
  auto hood = points_of({{0, 0, 0}});
  const float hw[1] = {1.0f};
  // B's N is 2; the map passes B first to the measure.
  auto three = weights_of({1, 1, 1});
  // Three weights against B's N of 2 must end the process with code 1 and exactly this message;
  // stdout is sent to stderr so the death test can match it.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        get_matching_map_favbox_z(f.A.get(), f.B.get(), f.p, three.get(), hood.get(), hw, 1);
      },
      testing::ExitedWithCode(1), "^co->Size!=vb->N in av_similarity\\(\\)!\n$");
  // Without a usable offset no measure runs.
  f.B->flag[1][1][1] = 0;
  // With B's flag at p cleared the mismatched weights are never read, so the call returns and
  // pixel (0, 0) stays 0.
  ImagePtr slice(get_matching_map_favbox_z(f.A.get(), f.B.get(), f.p, three.get(), hood.get(), hw, 1));
  EXPECT_EQ(slice->data[0][0], 0.0f);
}

}  // namespace

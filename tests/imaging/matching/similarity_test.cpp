#include "imaging/matching/similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

const point kP{0, 0, 0};
const point kQ{1, 0, 0};

// Two voxels of one 2 x 1 x 1 favbox with groups {2, 2}: A at (0, 0, 0) and
// B at (1, 0, 0), both flagged, bytes and vectors as given.
struct VoxelPair {
  FavboxPtr fb = favbox_of(2, 1, 1, {2, 2});
  VoxelPair(const voxel_bytes& a, std::initializer_list<float> va, const voxel_bytes& b,
            std::initializer_list<float> vb) {
    set_voxel(fb.get(), kP, a, va);
    set_voxel(fb.get(), kQ, b, vb);
  }
  const favbox* f() const { return fb.get(); }
};

TEST(AvSimilarity, EqualVoxelsGiveTheSumOfTheWeights) {
  voxel_bytes bytes{.img = 90, .tissue = 2, .edge = 1, .grd = 40, .flag = 1, .fmap = 0.25f};
  VoxelPair v(bytes, {0.1f, 0.7f, 0.3f, 0.9f}, bytes, {0.1f, 0.7f, 0.3f, 0.9f});
  auto w = weights_of({0.25f, 0.5f});
  EXPECT_EQ(av_similarity(v.f(), kP, v.f(), kQ, w.get()), 0.75f);
  EXPECT_EQ(av_similarity_switch(v.f(), kP, v.f(), kQ, w.get(), 0), 0.75f);
  EXPECT_EQ(av_similarity_switch(v.f(), kP, v.f(), kQ, w.get(), 1), 1.0f);
  EXPECT_EQ(av_similarity_showmap(v.f(), kP, v.f(), kQ, w.get()), static_cast<float>(0.4 + 0.6 * 0.75));
  EXPECT_EQ(av_similarity_moment(v.f(), kP, v.f(), kQ, w.get()), 0.75f);
}

TEST(AvSimilarity, HandComputedScalarAndVectorTerms) {
  // Group 0: |0.5-0.25| + 0 = 0.25 -> 1 - 0.125; group 1: 0.5 + 0.5 -> 1 - 0.5.
  // V = 0.5 * 0.875 + 0.25 * 0.5 = 0.5625.
  // Scalar: fmap 0.75 vs 0.25 -> 0.5; img 51 -> 0.8; grd 102 -> 0.6: t = 0.24.
  VoxelPair v({.img = 51, .grd = 0, .fmap = 0.75f}, {0.5f, 0.25f, 0.0f, 1.0f}, {.img = 0, .grd = 102, .fmap = 0.25f},
              {0.25f, 0.25f, 0.5f, 0.5f});
  auto w = weights_of({0.5f, 0.25f});
  EXPECT_FLOAT_EQ(av_similarity(v.f(), kP, v.f(), kQ, w.get()), 0.5625f * 0.24f);
  EXPECT_FLOAT_EQ(av_similarity_switch(v.f(), kP, v.f(), kQ, w.get(), 3), 0.24f);
  // Intensity and gradient agreements 0.8 and 0.6: 0.4 * 0.7 + 0.6 * 0.5625.
  EXPECT_FLOAT_EQ(av_similarity_showmap(v.f(), kP, v.f(), kQ, w.get()), 0.6175f);
  // Moment: group means of 1 - |a - b|: (0.75 + 1) / 2 and (0.5 + 0.5) / 2.
  EXPECT_FLOAT_EQ(av_similarity_moment(v.f(), kP, v.f(), kQ, w.get()), 0.5f * 0.875f + 0.25f * 0.5f);
}

TEST(AvSimilarity, DifferentEdgeClassesAndTissueLabels) {
  auto w = weights_of({0.5f, 0.5f});
  // Edge classes differ: the scalar term is 0, the blended measure ignores edges.
  VoxelPair edges({.img = 0, .edge = 1}, {0, 0, 0, 0}, {.img = 51, .edge = 2}, {0, 0, 0, 0});
  EXPECT_EQ(av_similarity(edges.f(), kP, edges.f(), kQ, w.get()), 0.0f);
  EXPECT_EQ(av_similarity_switch(edges.f(), kP, edges.f(), kQ, w.get(), 1), 0.0f);
  EXPECT_FLOAT_EQ(av_similarity_showmap(edges.f(), kP, edges.f(), kQ, w.get()), 0.4f * 0.9f + 0.6f);
  // Tissue labels 0 and 2 give the factor 1 - 2 = -1.
  VoxelPair tissue({.tissue = 0}, {0, 0, 0, 0}, {.tissue = 2}, {0, 0, 0, 0});
  EXPECT_EQ(av_similarity(tissue.f(), kP, tissue.f(), kQ, w.get()), -1.0f);
  // Labels 1 apart give 0.
  VoxelPair near({.tissue = 3}, {0, 0, 0, 0}, {.tissue = 2}, {0, 0, 0, 0});
  EXPECT_EQ(av_similarity_switch(near.f(), kP, near.f(), kQ, w.get(), 1), 0.0f);
}

TEST(AvSimilarity, UnflaggedVoxels) {
  VoxelPair v({.img = 0, .flag = 0}, {1, 1, 1, 1}, {.img = 51, .flag = 2}, {1, 1, 1, 1});
  auto wrong = weights_of({1.0f});  // N is 2
  auto w = weights_of({0.5f, 0.5f});
  // No weight check once a flag is 0; a flag of 2 counts as set.
  EXPECT_EQ(av_similarity(v.f(), kP, v.f(), kQ, wrong.get()), 0.0f);
  EXPECT_EQ(av_similarity(v.f(), kQ, v.f(), kP, wrong.get()), 0.0f);
  EXPECT_EQ(av_similarity_switch(v.f(), kP, v.f(), kQ, wrong.get(), 1), 0.0f);
  // The blended measure keeps its intensity part: 0.4 * (0.8 + 1) / 2.
  EXPECT_FLOAT_EQ(av_similarity_showmap(v.f(), kP, v.f(), kQ, w.get()), 0.4f * 0.9f);
}

TEST(AvSimilarityDeathTest, WeightCountDiffersFromTheFirstFavboxN) {
  VoxelPair v({}, {0, 0, 0, 0}, {}, {0, 0, 0, 0});
  auto wrong = weights_of({1.0f, 1.0f, 1.0f});
  const char* message = "^co->Size!=vb->N in av_similarity\\(\\)!\n$";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        av_similarity(v.f(), kP, v.f(), kQ, wrong.get());
      },
      testing::ExitedWithCode(1), message);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        av_similarity_switch(v.f(), kP, v.f(), kQ, wrong.get(), 0);
      },
      testing::ExitedWithCode(1), message);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        av_similarity_moment(v.f(), kP, v.f(), kQ, wrong.get());
      },
      testing::ExitedWithCode(1), message);
  // The blended measure checks even when a flag is 0.
  v.fb->flag[0][0][0] = 0;
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        av_similarity_showmap(v.f(), kP, v.f(), kQ, wrong.get());
      },
      testing::ExitedWithCode(1), message);
  // The scalar term alone needs no weights.
  EXPECT_EQ(av_similarity_switch(v.f(), kQ, v.f(), kQ, wrong.get(), 1), 1.0f);
}

TEST(AvSimilarity, GroupOfSizeZeroContributesNothing) {
  FavboxPtr fb = favbox_of(2, 1, 1, {2, 0, 2});
  set_voxel(fb.get(), kP, {}, {0.5f, 0.5f, 0.5f, 0.5f});
  set_voxel(fb.get(), kQ, {}, {0.5f, 0.5f, 0.5f, 0.5f});
  auto w = weights_of({0.25f, 0.5f, 0.125f});
  EXPECT_EQ(av_similarity(fb.get(), kP, fb.get(), kQ, w.get()), 0.375f);
  EXPECT_EQ(av_similarity_moment(fb.get(), kP, fb.get(), kQ, w.get()), 0.375f);
  EXPECT_EQ(av_similarity_showmap(fb.get(), kP, fb.get(), kQ, w.get()), static_cast<float>(0.4 + 0.6 * 0.375));
}

TEST(VectorSimilarity, RangesAreInclusive) {
  const float a[] = {0.0f, 0.5f, 1.0f, 0.25f};
  const float b[] = {1.0f, 0.25f, 1.0f, 0.75f};
  EXPECT_EQ(vector_similarity(a, b, 1, 1), 0.75f);            // one element
  EXPECT_EQ(vector_similarity(a, b, 1, 3), 1.0f - 0.75f / 3);  // (0.25 + 0 + 0.5) / 3
  EXPECT_EQ(vector_similarity(a, b, 0, 3), 1.0f - 1.75f / 4);
  EXPECT_EQ(vector_similarity(a, b, 2, 1), 0.0f);  // empty range
}

TEST(NormSimilarity, OverlapOfTwoNormalDensities) {
  // Values from fixtures/norm_similarity_oracle.py (float32 step by step).
  EXPECT_EQ(norm_similarity(0, 1, 0, 1), 0.9972783923149109f);
  EXPECT_EQ(norm_similarity(0, 1, 1, 2), 0.6099132299423218f);
  EXPECT_EQ(norm_similarity(0.5f, 0.25f, 0.2f, 0.1f), 0.35127267241477966f);
  // Closed form: the mass of N(0, 1) within three deviations.
  EXPECT_NEAR(norm_similarity(0, 1, 0, 1), std::erf(3 / std::sqrt(2.0)), 1e-4);
  // A deviation of 0 compares the means.
  EXPECT_FLOAT_EQ(norm_similarity(0, 0, 0.3f, 1), 0.7f);
  EXPECT_FLOAT_EQ(norm_similarity(0.5f, 1, 0.25f, 0), 0.75f);
  // Far apart densities barely overlap.
  EXPECT_LT(norm_similarity(0, 0.5f, 10, 0.5f), 1e-6f);
}

TEST(NormalizeFavbox, QuartersScaledByTheirBandMaxima) {
  // One group of 8: quarters {0,1}, {2,3}, {4,5}, {6,7}.
  FavboxPtr fb = favbox_of(3, 1, 1, {8});
  set_voxel(fb.get(), {0, 0, 0}, {}, {1, 2, 8, 4, 0, -1, 6, 3});
  set_voxel(fb.get(), {1, 0, 0}, {}, {4, 1, 2, 2, 0, -2, 9, 9});
  set_voxel(fb.get(), {2, 0, 0}, {.flag = 0}, {100, 100, 100, 100, 100, 100, 100, 100});
  normalize_favbox(fb.get());
  // Low band: largest first-quarter value 4.  High band: largest third-quarter
  // value 0, so its quarters stay as they were.
  EXPECT_EQ(favbox_vector(fb.get(), 0, 0, 0), (std::vector<float>{0.25f, 0.5f, 2, 1, 0, -1, 6, 3}));
  EXPECT_EQ(favbox_vector(fb.get(), 1, 0, 0), (std::vector<float>{1, 0.25f, 0.5f, 0.5f, 0, -2, 9, 9}));
  EXPECT_EQ(favbox_vector(fb.get(), 2, 0, 0), std::vector<float>(8, 100.0f));
}

TEST(NormalizeFavbox, GroupsAreScaledSeparately) {
  FavboxPtr fb = favbox_of(1, 1, 1, {4, 0, 4});
  set_voxel(fb.get(), {0, 0, 0}, {}, {2, 4, 8, 16, 0.5f, 1, 0.25f, 2});
  normalize_favbox(fb.get());
  EXPECT_EQ(favbox_vector(fb.get(), 0, 0, 0), (std::vector<float>{1, 2, 1, 2, 1, 2, 1, 8}));
}

TEST(NormalizeFavboxMoment, ElementRangesOverFlaggedVoxels) {
  FavboxPtr fb = favbox_of(3, 1, 1, {4});
  set_voxel(fb.get(), {0, 0, 0}, {}, {150, 2, 50, -5});
  set_voxel(fb.get(), {1, 0, 0}, {}, {150, 4, 50, 0});
  set_voxel(fb.get(), {2, 0, 0}, {.flag = 0}, {7, 7, 7, 7});
  normalize_favbox_moment(fb.get());
  // Element 0: lo 100, hi 150.  Element 1: lo 2, hi 4.  Element 2: a single
  // value (lo = hi = 50) maps to 0.  Element 3: lo -5, hi 0.
  EXPECT_EQ(favbox_vector(fb.get(), 0, 0, 0), (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(favbox_vector(fb.get(), 1, 0, 0), (std::vector<float>{1, 1, 0, 1}));
  EXPECT_EQ(favbox_vector(fb.get(), 2, 0, 0), (std::vector<float>{7, 7, 7, 7}));
}

}  // namespace

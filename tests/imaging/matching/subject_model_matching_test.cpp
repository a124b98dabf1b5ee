#include "imaging/matching/subject_model_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

// Model and subject alike on an 8^3 grid; the subject field uS sends each
// subject point back onto a chosen model voxel, so that the residual of the
// pair is whatever the test sets.
struct Matching {
  FavboxPtr M = favbox_of(8, 8, 8, {2});
  FavboxPtr S = favbox_of(8, 8, 8, {2});
  FieldPtr uM = zero_field(8, 8, 8);
  FieldPtr uS = zero_field(8, 8, 8);
  PointsPtr hood = points_of({{0, 0, 0}});
  PointsPtr search = points_of({{0, 0, 0}});
  SignalPtr w = weights_of({1.0f});
  Matching() {
    for (favbox* f : {M.get(), S.get()}) {
      fill_vectors(f, 0.5f);
      fill_flags(f, 1);
    }
  }
  // Subject point D looks at model voxel K.
  void aim(point D, point K) {
    uS->data[D.z][D.y][D.x] = Fvector3d{static_cast<float>(K.x - D.x), static_cast<float>(K.y - D.y),
                                        static_cast<float>(K.z - D.z)};
  }
  std::string run(const points* P, const points* Q, fpoints* disp, float maxdisp, float thr = 0.3f, int mode = 0) {
    return capture_stdout([&] {
      get_corresponding_points_from_subject_to_model(uM.get(), uS.get(), M.get(), S.get(), P, Q, hood.get(), 1.0f,
                                                     w.get(), search.get(), maxdisp, disp, thr, mode);
    });
  }
};

TEST(SubjectToModel, ResidualsAreAveragedAndCapped) {
  const point K{3, 3, 3};
  auto P = points_of({{1, 1, 1}, K});
  auto Q = points_of({{5, 3, 3}, {3, 5, 3}});  // residuals (2, 0, 0) and (0, 2, 0)
  struct Case {
    float maxdisp;
    fpoint expected;
  };
  const float root2 = std::sqrt(2.0f);
  for (const Case& c : {Case{5.0f, {1, 1, 0}}, Case{root2, {1, 1, 0}},  // a length equal to maxdisp is kept
                        Case{1.0f, {1 / root2, 1 / root2, 0}}}) {
    Matching f;
    f.aim(Q->items[0], K);
    f.aim(Q->items[1], K);
    FpointsPtr disp(new_fpoints(2));
    disp->items[0] = fpoint{0.25f, 0, 0};  // not chosen: kept
    std::string out = f.run(P.get(), Q.get(), disp.get(), c.maxdisp);
    EXPECT_EQ(disp->items[0].x, 0.25f);
    EXPECT_NEAR(disp->items[1].x, c.expected.x, 1e-6);
    EXPECT_NEAR(disp->items[1].y, c.expected.y, 1e-6);
    EXPECT_EQ(disp->items[1].z, 0.0f);
    EXPECT_EQ(out,
              "   0% completed (finding correspondences from subject to model)\n"
              "  50% completed (finding correspondences from subject to model)\n"
              "correspondence found\n"
              "total model points matched is 1\n");
  }
}

TEST(SubjectToModel, BestScoreMustExceedZeroPointFour) {
  // Mode 1 scores the scalar term; an intensity 153 apart gives exactly
  // 1 - 0.6 = 0.4, and 152 apart a little more.
  ASSERT_EQ(static_cast<float>(1.0 - 153 / 255.0), 0.4f);
  for (int img : {153, 152}) {
    Matching f;
    const point K{3, 3, 3}, D{4, 3, 3};
    f.S->img[D.z][D.y][D.x] = static_cast<unsigned char>(img);
    f.aim(D, K);
    auto P = points_of({K});
    auto Q = points_of({D});
    FpointsPtr disp(new_fpoints(1));
    std::string out = f.run(P.get(), Q.get(), disp.get(), 10.0f, 0.3f, 1);
    EXPECT_EQ(disp->items[0].x, img == 153 ? 0.0f : 1.0f) << img;
    EXPECT_NE(out.find(img == 153 ? "matched is 0\n" : "matched is 1\n"), std::string::npos) << out;
  }
}

TEST(SubjectToModel, OnlyModelPointsAreCandidates) {
  Matching f;
  const point K{3, 3, 3}, D{4, 3, 3};
  f.aim(D, K);
  auto Q = points_of({D});
  // K is not a model point: nothing is matched.
  auto elsewhere = points_of({{2, 2, 2}});
  FpointsPtr disp(new_fpoints(1));
  EXPECT_NE(f.run(elsewhere.get(), Q.get(), disp.get(), 10.0f).find("matched is 0\n"), std::string::npos);
  EXPECT_EQ(disp->items[0].x, 0.0f);
  // Two model points at K: the later index owns the voxel.
  auto twice = points_of({K, K});
  FpointsPtr disp2(new_fpoints(2));
  f.run(twice.get(), Q.get(), disp2.get(), 10.0f);
  EXPECT_EQ(disp2->items[0].x, 0.0f);
  EXPECT_EQ(disp2->items[1].x, 1.0f);
  // A subject point outside the subject, or a similarity not above thr,
  // contributes nothing.
  auto outside = points_of({{-1, 3, 3}});
  FpointsPtr disp3(new_fpoints(1));
  auto P = points_of({K});
  f.run(P.get(), outside.get(), disp3.get(), 10.0f);
  f.run(P.get(), Q.get(), disp3.get(), 10.0f, 1.0f);
  EXPECT_EQ(disp3->items[0].x, 0.0f);
}

TEST(SubjectToModel, HoodVoxelsFollowAGaussianShareOfTheResidual) {
  // The hood voxel N = (4, 4, 4), (1, 1, 1) away from K, follows
  // exp(-1 / 2) = 0.61 of the residual (2, 0, 0): T = floor(4 + 1.21 + 0.5)
  // along x is 5, not 6.  The subject is flagged only at D and at one of
  // those two voxels, whose tissue label 2 scores -1 against the model's 0:
  // counted, it pulls the mean of the hood to 0.
  for (int flagged_x : {5, 6}) {
    Matching f;
    const point K{3, 3, 3}, D{5, 3, 3};
    f.aim(D, K);
    f.hood = points_of({{0, 0, 0}, {1, 1, 1}});
    fill_flags(f.S.get(), 0);
    f.S->flag[3][3][5] = 1;
    f.S->flag[4][4][flagged_x] = 1;
    f.S->tissue[4][4][flagged_x] = 2;
    auto P = points_of({K});
    auto Q = points_of({D});
    FpointsPtr disp(new_fpoints(1));
    f.run(P.get(), Q.get(), disp.get(), 10.0f);
    EXPECT_EQ(disp->items[0].x, flagged_x == 5 ? 0.0f : 2.0f) << flagged_x;
  }
}

TEST(SubjectToModel, ProgressLines) {
  Matching f;
  std::vector<point> list(25, point{-1, 0, 0});
  auto Q = points_of(list);
  auto P = points_of({{3, 3, 3}});
  FpointsPtr disp(new_fpoints(1));
  std::string out = f.run(P.get(), Q.get(), disp.get(), 1.0f);
  std::string expected;
  for (int i = 0; i <= 24; i += 2) {
    char line[100];
    std::snprintf(line, sizeof line, "%4.0f%% completed (finding correspondences from subject to model)\n",
                  static_cast<double>(static_cast<float>(i) / 25.0f * 100));
    expected += line;
  }
  EXPECT_EQ(out, expected + "correspondence found\ntotal model points matched is 0\n");
  EXPECT_NE(out.find("  96% completed"), std::string::npos);
  // Fewer than 10 points: a line for every point; none at all: no line.
  auto three = points_of(std::vector<point>(3, point{-1, 0, 0}));
  out = f.run(P.get(), three.get(), disp.get(), 1.0f);
  EXPECT_EQ(out.substr(0, 6), "   0% ");
  EXPECT_NE(out.find("  33% "), std::string::npos);
  EXPECT_NE(out.find("  67% "), std::string::npos);
  auto none = points_of(std::vector<point>{});
  EXPECT_EQ(f.run(P.get(), none.get(), disp.get(), 1.0f), "correspondence found\ntotal model points matched is 0\n");
}

TEST(ShiftByGuassianWeight, TableAndFormulaBranches) {
  const fpoint p{1, 2, 3}, shift{1, -2, 4};
  fpoint out;
  struct Case {
    float distance, sigma;
    double g;
    bool warns;
  };
  const Case cases[] = {
      {2.0f, 3.0f, std::exp(-4.0 / 18.0), false},  // table row 3, column 2
      {2.7f, 3.9f, std::exp(-4.0 / 18.0), false},  // indices truncate
      {2.0f, 0.5f, 0.0, false},                    // row 0 is all 0
      {5.0f, 25.0f, std::exp(-25.0 / 1250.0), true},
      {50.0f, 3.0f, std::exp(-2500.0 / 18.0), true},
      {2.0f, -1.5f, std::exp(-4.0 / 4.5), true},    // a negative index leaves the table
      {-0.5f, 2.0f, 1.0, false},                    // truncates to column 0
  };
  for (const Case& c : cases) {
    std::string printed = capture_stdout([&] { ShiftByGuassianWeight(p, &out, shift, c.distance, c.sigma); });
    EXPECT_EQ(printed, c.warns ? "\n\n\n\nWatch here!!!\n\n\n" : "") << c.distance << " " << c.sigma;
    EXPECT_NEAR(out.x, 1 + 1 * c.g, 1e-6) << c.distance << " " << c.sigma;
    EXPECT_NEAR(out.y, 2 - 2 * c.g, 1e-6);
    EXPECT_NEAR(out.z, 3 + 4 * c.g, 1e-6);
  }
  EXPECT_EQ(regist_CompGuassianOnce, 0);
  EXPECT_EQ(GuassianAtLevelSigma[3][2], static_cast<float>(std::exp(-4.0 / 18.0)));
  EXPECT_EQ(GuassianAtLevelSigma[19][49], static_cast<float>(std::exp(-49.0 * 49.0 / (2.0 * 19 * 19))));
  EXPECT_EQ(GuassianAtLevelSigma[0][0], 0.0f);
}

TEST(CalculatingHoodfield, RelativePositionsAfterWarping) {
  FieldPtr u = zero_field(4, 4, 4);
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  FpointsPtr out(new_fpoints(27));
  const point c{0, 1, 1};
  auto expect_offsets = [&](int skip) {
    for (int j = 0; j < 27; ++j) {
      if (j == skip) continue;
      const point& o = hood->items[j];
      EXPECT_EQ(out->items[j].x, static_cast<float>(o.x));
      EXPECT_EQ(out->items[j].y, static_cast<float>(o.y));
      EXPECT_EQ(out->items[j].z, static_cast<float>(o.z));
    }
  };
  calculating_hoodfield(c, hood.get(), u.get(), out.get());
  expect_offsets(-1);
  for_each_voxel(favbox_of(4, 4, 4, {1}).get(), [&](int x, int y, int z) { u->data[z][y][x] = Fvector3d{2, -1, 3}; });
  calculating_hoodfield(c, hood.get(), u.get(), out.get());
  expect_offsets(-1);
  // One hood voxel moves; voxels outside the grid (x = -1) keep their offsets
  // whatever the field holds.
  int j = 0;
  while (!(hood->items[j].x == 1 && hood->items[j].y == 0 && hood->items[j].z == 1)) ++j;
  u->data[2][1][1] = Fvector3d{2.5f, -1, 3};
  calculating_hoodfield(c, hood.get(), u.get(), out.get());
  EXPECT_EQ(out->items[j].x, 1.5f);
  expect_offsets(j);
}

TEST(CalculatingHoodfieldDeathTest, OutputTooShort) {
  FieldPtr u = zero_field(2, 2, 2);
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  FpointsPtr out(new_fpoints(26));
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        calculating_hoodfield(point{0, 0, 0}, hood.get(), u.get(), out.get());
      },
      testing::ExitedWithCode(1), "out holds 26 entries for 27 hood offsets");
}

}  // namespace

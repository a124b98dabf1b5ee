#include "imaging/matching/matching_forces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imaging/volumes/weights.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"

namespace {

// The vector value whose dissimilarity to a zero vector (D = 1, weight 1,
// equal bytes) is d: 0.8 * v / 255 = d.
float value_for_dissimilarity(double d) { return static_cast<float>(d * 255.0 / 0.8); }

TEST(AvSimilarityFavbox, HandComputedDissimilarities) {
  FavboxPtr A = favbox_of(2, 1, 1, {4});
  set_voxel(A.get(), {0, 0, 0}, {.img = 10, .grd = 20}, {0.5f, 1, -1, 0.25f});
  set_voxel(A.get(), {1, 0, 0}, {.img = 10, .grd = 20}, {1, 1, -0.5f, 0.5f});
  const float w[] = {1, 2, 1, 4};
  EXPECT_EQ(AV_similarity_FAVBox(A.get(), {0, 0, 0}, A.get(), {0, 0, 0}, w), 0.0f);
  // (0.5 * 1 + 0 + 0.5 * 1 + 0.25 * 4) / 255 / 4 = 0.5 / 255, times 0.8.
  EXPECT_NEAR(AV_similarity_FAVBox(A.get(), {0, 0, 0}, A.get(), {1, 0, 0}, w), 0.4 / 255, 1e-8);
  // Equal vectors, intensity and gradient 255 apart: 0.1 + 0.1.
  FavboxPtr B = favbox_of(1, 1, 1, {4});
  set_voxel(B.get(), {0, 0, 0}, {.img = 0, .grd = 255, .flag = 0}, {0.5f, 1, -1, 0.25f});
  set_voxel(A.get(), {0, 0, 0}, {.img = 255, .grd = 0}, {0.5f, 1, -1, 0.25f});
  EXPECT_EQ(AV_similarity_FAVBox(A.get(), {0, 0, 0}, B.get(), {0, 0, 0}, w), 0.2f);  // no flag consulted
  // The vector length is the second favbox's: a B of D = 2 compares two elements.
  FavboxPtr short_b = favbox_of(1, 1, 1, {2});
  set_voxel(short_b.get(), {0, 0, 0}, {.img = 10, .grd = 20}, {1, 1});
  EXPECT_EQ(AV_similarity_FAVBox(A.get(), {1, 0, 0}, short_b.get(), {0, 0, 0}, w), 0.0f);
}

// A 6 x 3 x 3 subject whose column x holds the vector value given, against a
// model of zero vectors.
struct Column {
  FavboxPtr M = favbox_of(6, 3, 3, {1});
  FavboxPtr S = favbox_of(6, 3, 3, {1});
  float w[1] = {1.0f};
  explicit Column(const std::vector<double>& dissimilarity_by_x) {
    fill_flags(M.get(), 1);
    fill_flags(S.get(), 1);
    fill_vectors(S.get(), [&](int x, int, int, int) { return value_for_dissimilarity(dissimilarity_by_x[x]); });
  }
  float at(fpoint pos, int* valid, point a = {1, 1, 1}) {
    return AV_similarity_FAVBox_inter(M.get(), a, w, pos, S.get(), valid);
  }
};

TEST(AvSimilarityFavboxInter, FourthRootsBlendedTrilinearly) {
  // Fourth roots 0.5 at x = 2 and 1 at x = 3; 16 (root 2) at x = 4.
  Column c({0.0625, 0.0625, 0.0625, 1.0, 16.0, 16.0});
  int valid = -1;
  EXPECT_EQ(c.at({2, 1, 1}, &valid), 0.5f);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(c.at({2.25f, 1, 0.5f}, &valid), 0.625f);
  EXPECT_EQ(c.at({3.5f, 1.5f, 1}, &valid), 1.0f);  // 1.5 capped at 1
  EXPECT_EQ(valid, 1);
}

TEST(AvSimilarityFavboxInter, InvalidPositions) {
  Column c({0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625});
  struct Case {
    fpoint pos;
    point a;
  };
  const Case cases[] = {
      {{5, 1, 1}, {1, 1, 1}},             // the last voxel along x: its far corners lie outside
      {{1, 2, 0}, {1, 1, 1}},             // the same along y
      {{-0.5f, 1, 1}, {1, 1, 1}},         // floor -1
      {{std::nanf(""), 1, 1}, {1, 1, 1}},  // no position at all
      {{3e9f, 1, 1}, {1, 1, 1}},
      {{2, 1, 1}, {6, 1, 1}},  // model voxel outside the model
  };
  for (const Case& k : cases) {
    int valid = -1;
    EXPECT_EQ(c.at(k.pos, &valid, k.a), 0.0f) << k.pos.x << " " << k.pos.y;
    EXPECT_EQ(valid, 0);
  }
  int valid = -1;
  c.M->flag[1][1][1] = 0;  // an unflagged model voxel makes every position invalid
  EXPECT_EQ(c.at({2, 1, 1}, &valid), 0.0f);
  EXPECT_EQ(valid, 0);
  c.M->flag[1][1][1] = 1;
  c.S->flag[1][2][3] = 0;  // corner (3, 2, 1) of position (2.5, 1.5, 0.5)
  EXPECT_EQ(c.at({2.5f, 1.5f, 0.5f}, &valid), 0.0f);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(c.at({2.5f, 0.5f, 0.5f}, &valid), 0.5f);
  EXPECT_EQ(valid, 1);
}

// ---- forces ------------------------------------------------------------------

// A model point m at the centre of a cube of side n, its neighbour table
// written out by hand.
struct Forces {
  int n;
  FavboxPtr M, S;
  FieldPtr u;
  std::vector<float> w = {1.0f};
  point m;
  Forces(int side, double dissimilarity) : n(side) {
    M = favbox_of(n, n, n, {1});
    S = favbox_of(n, n, n, {1});
    u = zero_field(n, n, n);
    fill_flags(M.get(), 1);
    fill_flags(S.get(), 1);
    fill_vectors(S.get(), value_for_dissimilarity(dissimilarity));
    m = point{n / 2, n / 2, n / 2};
  }
  // force[0] of P = {m, m + offsets...}; point 0's neighbours are the other
  // points with the rest distances given (point 0 itself first).
  fpoint force_on_m(const std::vector<point>& offsets, const std::vector<float>& rest, float delta, float lambda,
                    int c, std::string* printed = nullptr) {
    std::vector<point> pts{m};
    for (const point& o : offsets) pts.push_back(point{m.x + o.x, m.y + o.y, m.z + o.z});
    auto P = points_of(pts);
    std::vector<int> index{0};
    std::vector<float> dist{0.0f};
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      index.push_back(static_cast<int>(k + 1));
      dist.push_back(rest[k]);
    }
    std::vector<n_pts> lists(pts.size());
    std::vector<std::vector<int>> self(pts.size());
    std::vector<std::vector<float>> zero(pts.size(), std::vector<float>{0.0f});
    lists[0] = n_pts{static_cast<int>(index.size()), index.data(), dist.data()};
    for (std::size_t k = 1; k < pts.size(); ++k) {
      self[k] = {static_cast<int>(k)};
      lists[k] = n_pts{1, self[k].data(), zero[k].data()};
    }
    all_npts table{static_cast<int>(pts.size()), lists.data(), 1.0f};
    std::vector<fpoint> force(pts.size(), fpoint{-9, -9, -9});
    std::string out = capture_stdout([&] {
      fast_matching_FAVBox_df(force.data(), S.get(), M.get(), P.get(), &table, w.data(), u.get(), delta, lambda, c);
    });
    if (printed) *printed = out;
    for (std::size_t k = 1; k < pts.size(); ++k) {
      // The other points have no neighbours and a uniform subject: no force.
      EXPECT_EQ(force[k].x, 0.0f);
      EXPECT_EQ(force[k].y, 0.0f);
      EXPECT_EQ(force[k].z, 0.0f);
    }
    return force[0];
  }
};

TEST(MatchingForces, OneNeighbourOnTheXAxis) {
  // Rest length L = 2, stretched by e = 1: force_x = -4 e / L^2 = -1 with
  // lambda 1 for a neighbour on +x, +1 on -x.  Every hood size keeps enough
  // hood weight (with the sparse hoods scaled by the volume of a sample).
  for (int c : {3, 10, 12, 13, 20}) {
    Forces f(26, 0.0);
    fpoint plus = f.force_on_m({{3, 0, 0}}, {2.0f}, 0.5f, 1.0f, c);
    EXPECT_EQ(plus.x, -1.0f) << c;
    EXPECT_EQ(plus.y, 0.0f) << c;
    EXPECT_EQ(plus.z, 0.0f) << c;
    fpoint minus = f.force_on_m({{-3, 0, 0}}, {2.0f}, 0.5f, 1.0f, c);
    EXPECT_EQ(minus.x, 1.0f) << c;
    // A duplicate driving point (rest distance 0) is skipped.
    fpoint dup = f.force_on_m({{0, 0, 0}, {3, 0, 0}}, {0.0f, 2.0f}, 0.5f, 1.0f, c);
    EXPECT_EQ(dup.x, -1.0f) << c;
  }
}

TEST(MatchingForces, DeltaCorrectionAndOffAxisNeighbour) {
  // A neighbour at (3, 4, 0), rest length 5: the slope depends on the step.
  auto slope = [](double delta, int axis) {
    auto cost = [&](double s) {
      double dx = 3 - (axis == 0 ? s : 0), dy = 4 - (axis == 1 ? s : 0);
      double e = (std::sqrt(dx * dx + dy * dy) - 5) / 5;
      return e * e;
    };
    return (cost(delta) - cost(-delta)) / delta;
  };
  Forces f(12, 0.0);
  std::string printed;
  fpoint fixed = f.force_on_m({{3, 4, 0}}, {5.0f}, -2.0f, 1.0f, 3, &printed);
  EXPECT_EQ(printed, "delta should be positive, now new delta is 1.000000\n");
  EXPECT_NEAR(fixed.x, slope(1.0, 0), 1e-6);
  EXPECT_NEAR(fixed.y, slope(1.0, 1), 1e-6);
  EXPECT_EQ(fixed.z, 0.0f);
  fpoint two = f.force_on_m({{3, 4, 0}}, {5.0f}, 2.0f, 1.0f, 3, &printed);
  EXPECT_EQ(printed, "");
  EXPECT_NEAR(two.x, slope(2.0, 0), 1e-6);
  EXPECT_GT(std::fabs(slope(2.0, 0) - slope(1.0, 0)), 1e-2);
  f.force_on_m({{3, 4, 0}}, {5.0f}, 0.0f, 1.0f, 3, &printed);
  EXPECT_EQ(printed, "delta should be positive, now new delta is 1.000000\n");
}

TEST(MatchingForces, HoodCostAloneWithoutNeighbours) {
  // Fourth roots x / 16 along x: each hood position moved by +-1 changes its
  // dissimilarity by 1 / 16, so force_x = (1 - lambda) * 2 / 16 * (hood weight).
  Forces f(12, 0.0);
  fill_vectors(f.S.get(), [](int x, int, int, int) { return value_for_dissimilarity(std::pow(x / 16.0, 4)); });
  double omega = 0;
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  for (int j = 0; j < hood->n; ++j) omega += weight_sum2one(hood->items[j], 0.75f);
  EXPECT_NEAR(omega, std::pow(0.5319230 * (1 + 2 * std::exp(-1 / 1.125)), 3), 1e-5);
  for (float lambda : {0.0f, 0.25f, 1.0f}) {
    fpoint force = f.force_on_m({}, {}, 1.0f, lambda, 3);
    EXPECT_NEAR(force.x, (1 - lambda) * omega / 8, 1e-5) << lambda;
    EXPECT_NEAR(force.y, 0.0f, 1e-6);
    EXPECT_NEAR(force.z, 0.0f, 1e-6);
  }
  // A uniform subject gives no force at all.
  Forces uniform(12, 0.3);
  fpoint none = uniform.force_on_m({}, {}, 1.0f, 0.0f, 3);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  EXPECT_EQ(none.z, 0.0f);
}

TEST(MatchingForces, TooLittleUsableHoodGivesNoForce) {
  Forces f(12, 0.0);
  fill_flags(f.S.get(), 0);
  fpoint force = f.force_on_m({{3, 0, 0}}, {2.0f}, 0.5f, 1.0f, 3);
  EXPECT_EQ(force.x, 0.0f);
  // Near the top of the grid the positions are clamped to the last voxel,
  // whose cells lie outside the subject: along x the shifted hood at +delta
  // keeps too little weight, while y and z still count.
  Forces edge(12, 0.0);
  edge.m = point{10, 6, 6};
  fpoint border = edge.force_on_m({{0, 2, 0}}, {1.0f}, 1.0f, 1.0f, 3);
  EXPECT_EQ(border.x, 0.0f);
  EXPECT_EQ(border.y, -4.0f);  // stretched by 1 over a rest length of 1
  EXPECT_EQ(border.z, 0.0f);
}

}  // namespace

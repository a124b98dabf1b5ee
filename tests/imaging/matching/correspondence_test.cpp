#include "imaging/matching/correspondence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "tests/imaging/matching/matching_test_support.h"

namespace {

bool same(point a, point b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct SearchResult {
  point at;
  int found = -1;
  float best = -1.0f;
};

// ---- planted correspondence --------------------------------------------------

// A model of random attribute vectors and bytes, and a subject that is the
// model moved by kShift (subject voxel m + kShift holds model voxel m); the
// subject voxels that no model voxel reaches get random values of their own.
constexpr int kSide = 16;
const point kShift{2, -1, 1};

struct Planted {
  FavboxPtr M = favbox_of(kSide, kSide, kSide, {2, 2});
  FavboxPtr S = favbox_of(kSide, kSide, kSide, {2, 2});
  FieldPtr u = zero_field(kSide, kSide, kSide);
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  std::vector<float> values = std::vector<float>(27, 1.0f);
  SignalPtr w = weights_of({0.5f, 0.5f});

  Planted() {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    auto randomise = [&](favbox* f) {
      fill_vectors(f, [&](int, int, int, int) { return unit(rng); });
      fill_bytes(f->img, f, [&](int, int, int) { return byte(rng); });
      fill_bytes(f->grd, f, [&](int, int, int) { return byte(rng); });
      fill_flags(f, 1);
    };
    randomise(M.get());
    randomise(S.get());
    for_each_voxel(M.get(), [&](int x, int y, int z) {
      const int sx = x + kShift.x, sy = y + kShift.y, sz = z + kShift.z;
      if (sx < 0 || sy < 0 || sz < 0 || sx >= kSide || sy >= kSide || sz >= kSide) return;
      for (int l = 0; l < 4; ++l) S->av[sz][sy][sx][l] = M->av[z][y][x][l];
      S->img[sz][sy][sx] = M->img[z][y][x];
      S->grd[sz][sy][sx] = M->grd[z][y][x];
    });
  }

  void set_field(Fvector3d v) {
    for_each_voxel(M.get(), [&](int x, int y, int z) { u->data[z][y][x] = v; });
  }
};

// The cube of half-width 6 (2197 offsets) followed by offsets that leave the
// volume, 2500 entries in all, with `wanted` moved to an index that both
// strides (2 and 3) visit; *index receives it.
PointsPtr long_search_list(point wanted, int* index) {
  PointsPtr cube{generate_hood_byIncreasingRadius(13, 1, 1, 1)};
  std::vector<point> list(cube->items, cube->items + cube->n);
  list.resize(2500, point{-100, 0, 0});
  for (std::size_t k = 0; k < list.size(); ++k)
    if (same(list[k], wanted)) {
      *index = static_cast<int>(k - k % 6);
      std::swap(list[k], list[*index]);
      break;
    }
  return points_of(list);
}

TEST(CorrespondenceSearch, PlantedShiftIsFoundByEveryModelToSubjectSearch) {
  Planted f;
  const point m{8, 8, 8};
  auto P = points_of({m});
  const point expected{m.x + kShift.x, m.y + kShift.y, m.z + kShift.z};
  // With the field zero the start is m; with the field (1.2, 0, 0) it is one
  // voxel further along x and every hood voxel moves the same way.
  for (Fvector3d v : {Fvector3d{0, 0, 0}, Fvector3d{1.2f, 0, 0}}) {
    f.set_field(v);
    const point start{m.x + (v.x > 1 ? 1 : 0), m.y, m.z};
    int index = -1;
    auto search = long_search_list(point{expected.x - start.x, expected.y - start.y, expected.z - start.z}, &index);
    ASSERT_GT(index, 0);
    SearchResult r;
    r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), P.get(), 0, f.hood.get(), f.values.data(),
                                   f.w.get(), search.get(), &r.found, &r.best);
    EXPECT_TRUE(same(r.at, expected)) << r.at.x << " " << r.at.y << " " << r.at.z;
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.best, 1.0f);

    SearchResult h;
    h.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), P.get(), 0, f.hood.get(), f.values.data(),
                                         f.w.get(), search.get(), &h.found, &h.best, 0.5f, 0);
    EXPECT_TRUE(same(h.at, expected));
    EXPECT_EQ(h.found, 1);
    EXPECT_EQ(h.best, 1.0f);

    SearchResult mo;
    mo.at = get_corresponding_point_moment(f.u.get(), f.M.get(), f.S.get(), P.get(), 0, f.hood.get(),
                                           f.values.data(), f.w.get(), search.get(), &mo.found, &mo.best);
    EXPECT_TRUE(same(mo.at, expected));
    EXPECT_EQ(mo.found, 1);
    EXPECT_EQ(mo.best, 1.0f);

    degreepoints* list = calculate_similarity_tove(f.u.get(), f.M.get(), f.S.get(), P.get(), 0, f.hood.get(),
                                                   f.values.data(), f.w.get(), search.get());
    ASSERT_EQ(list->n, 2500);
    EXPECT_TRUE(same(list->items[index], expected));
    EXPECT_EQ(list->degree[index], 1.0f);
    // Entries that leave the volume keep (0, 0, 0) with degree 10.
    EXPECT_TRUE(same(list->items[2499], point{0, 0, 0}));
    EXPECT_EQ(list->degree[2499], 10.0f);
    free_degreepoints(list);
  }
}

TEST(CorrespondenceSearch, PlantedShiftFoundFromTheSubjectSide) {
  Planted f;
  const point m{8, 8, 8};
  const point p{m.x + kShift.x, m.y + kShift.y, m.z + kShift.z};
  SearchResult r;
  r.at = get_corresponding_point_favbox(f.u.get(), f.M.get(), f.S.get(), p, f.hood.get(), f.values.data(), f.w.get(),
                                        3, &r.found, &r.best);
  EXPECT_TRUE(same(r.at, m));
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.best, 1.0f);
  // A cube too small to reach the model voxel finds nothing and returns p.
  r.at = get_corresponding_point_favbox(f.u.get(), f.M.get(), f.S.get(), p, f.hood.get(), f.values.data(), f.w.get(),
                                        1, &r.found, &r.best);
  EXPECT_TRUE(same(r.at, p));
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(r.best, 0.0f);
}

// ---- small uniform volumes ---------------------------------------------------

// Model and subject alike everywhere: every candidate inside the subject
// scores 1.
struct Uniform {
  FavboxPtr M = favbox_of(8, 8, 8, {2});
  FavboxPtr S = favbox_of(8, 8, 8, {2});
  FieldPtr u = zero_field(8, 8, 8);
  PointsPtr hood = points_of({{0, 0, 0}});
  float values[1] = {1.0f};
  SignalPtr w = weights_of({1.0f});
  PointsPtr P = points_of({{4, 4, 4}});
  Uniform() {
    for (favbox* f : {M.get(), S.get()}) {
      fill_vectors(f, 0.5f);
      fill_flags(f, 1);
    }
  }
};

TEST(CorrespondenceSearch, StrideOfTheSearchList) {
  struct Case {
    int n, index;
    bool plain_finds, heart_finds;
  };
  // Plain search: every (n / 1000)-th entry; heart: every floor(n / 1000 + 0.5)-th.
  const Case cases[] = {{2500, 1, false, false}, {2500, 2, true, false}, {2500, 3, false, true},
                        {2500, 6, true, true},   {1500, 1, true, false}, {1500, 2, true, true},
                        {999, 1, true, true}};
  Uniform f;
  for (const Case& c : cases) {
    std::vector<point> list(c.n, point{-100, 0, 0});  // outside the subject
    list[c.index] = point{1, 0, 0};
    auto search = points_of(list);
    SearchResult r, h;
    r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values, f.w.get(),
                                   search.get(), &r.found, &r.best);
    h.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values,
                                         f.w.get(), search.get(), &h.found, &h.best, 0.5f, 0);
    EXPECT_EQ(r.found, c.plain_finds ? 1 : 0) << c.n << " " << c.index;
    EXPECT_EQ(h.found, c.heart_finds ? 1 : 0) << c.n << " " << c.index;
    EXPECT_TRUE(same(r.at, c.plain_finds ? point{5, 4, 4} : point{4, 4, 4}));
    EXPECT_TRUE(same(h.at, c.heart_finds ? point{5, 4, 4} : point{4, 4, 4}));
  }
}

TEST(CorrespondenceSearch, NothingUsableReturnsTheStart) {
  Uniform f;
  f.u->data[4][4][4] = Fvector3d{0.4f, -0.6f, 1.5f};  // start floor(4.9, 3.9, 6.0) = (4, 3, 6)
  const point start{4, 3, 6};
  auto empty = points_of(std::vector<point>{});
  auto one = points_of({{1, 0, 0}});
  // A hood value of 100 sends every hood target out of the subject, so the
  // one candidate has consistency 0.
  float far[1] = {100.0f};
  auto expect_start = [&](const SearchResult& r) {
    EXPECT_TRUE(same(r.at, start)) << r.at.x << " " << r.at.y << " " << r.at.z;
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.best, 0.0f);
  };
  for (auto [search, values] : {std::pair{empty.get(), f.values}, std::pair{one.get(), far}}) {
    SearchResult r;
    r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), values, f.w.get(),
                                   search, &r.found, &r.best);
    expect_start(r);
    r.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), values,
                                         f.w.get(), search, &r.found, &r.best, 0.5f, 0);
    expect_start(r);
    r.at = get_corresponding_point_moment(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), values,
                                          f.w.get(), search, &r.found, &r.best);
    expect_start(r);
  }
  // A threshold at the map's maximum (1.0) leaves no peak to examine.
  SearchResult h;
  h.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values,
                                       f.w.get(), one.get(), &h.found, &h.best, 1.0f, 0);
  expect_start(h);

  degreepoints* list = calculate_similarity_tove(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), far,
                                                 f.w.get(), one.get());
  ASSERT_EQ(list->n, 1);
  EXPECT_TRUE(same(list->items[0], point{5, 3, 6}));  // a valid candidate whose hood reaches nothing
  EXPECT_EQ(list->degree[0], 0.0f);
  free_degreepoints(list);
  list = calculate_similarity_tove(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values, f.w.get(),
                                   empty.get());
  EXPECT_EQ(list->n, 0);
  free_degreepoints(list);
}

TEST(CorrespondenceSearch, NonFiniteFieldHasNoCandidates) {
  Uniform f;
  f.u->data[4][4][4] = Fvector3d{std::nanf(""), 0, 0};
  auto search = points_of({{0, 0, 0}, {1, 0, 0}});
  SearchResult r;
  r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values, f.w.get(),
                                 search.get(), &r.found, &r.best);
  EXPECT_EQ(r.found, 0);
  EXPECT_TRUE(same(r.at, point{4, 4, 4}));
  // A huge hood field value sends that hood target nowhere.
  f.u->data[4][4][4] = Fvector3d{0, 0, 0};
  f.u->data[4][4][5] = Fvector3d{3e9f, 0, 0};
  auto hood = points_of({{1, 0, 0}});
  r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, hood.get(), f.values, f.w.get(),
                                 search.get(), &r.found, &r.best);
  EXPECT_EQ(r.found, 0);
}

// The plain search ends at the first candidate above 0.85; the moment search
// takes the best and keeps the earlier of equal ones.
TEST(CorrespondenceSearch, EarlyEndAndTies) {
  Uniform f;
  // Subject voxel (5, 4, 4): vectors 0.45 (0.95 agreement); (6, 4, 4): exact.
  f.S->av[4][4][5][0] = f.S->av[4][4][5][1] = 0.45f;
  auto search = points_of({{1, 0, 0}, {2, 0, 0}, {-1, 0, 0}});
  SearchResult r;
  r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values, f.w.get(),
                                 search.get(), &r.found, &r.best);
  EXPECT_TRUE(same(r.at, point{5, 4, 4}));
  EXPECT_NEAR(r.best, 0.4 + 0.6 * 0.95, 1e-6);
  r.at = get_corresponding_point_moment(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values,
                                        f.w.get(), search.get(), &r.found, &r.best);
  EXPECT_TRUE(same(r.at, point{6, 4, 4}));  // (3, 4, 4) scores the same 1.0 later
  EXPECT_EQ(r.best, 1.0f);
  EXPECT_EQ(r.found, 1);

  // Subject to model: every model voxel of the cube scores alike; the first
  // in z, y, x order wins.  The cube is clipped to the model.
  SearchResult s;
  s.at = get_corresponding_point_favbox(f.u.get(), f.M.get(), f.S.get(), point{1, 6, 0}, f.hood.get(), f.values,
                                        f.w.get(), 2, &s.found, &s.best);
  EXPECT_TRUE(same(s.at, point{0, 4, 0}));
  EXPECT_EQ(s.found, 1);
  // Half-width 0 tests p's own coordinates only.
  s.at = get_corresponding_point_favbox(f.u.get(), f.M.get(), f.S.get(), point{1, 6, 0}, f.hood.get(), f.values,
                                        f.w.get(), 0, &s.found, &s.best);
  EXPECT_TRUE(same(s.at, point{1, 6, 0}));
  EXPECT_EQ(s.found, 1);
  EXPECT_EQ(s.best, 1.0f);
}

TEST(CorrespondenceSearch, LabelAndFlagTests) {
  Uniform f;
  auto search = points_of({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  f.S->tissue[4][4][5] = 1;  // (5, 4, 4): tissue differs
  f.S->flag[4][4][6] = 0;    // (6, 4, 4): unflagged
  SearchResult r;
  r.at = get_corresponding_point(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values, f.w.get(),
                                 search.get(), &r.found, &r.best);
  EXPECT_TRUE(same(r.at, point{7, 4, 4}));
  // The heart compares edge classes only: (5, 4, 4) enters its map.  Its
  // score there is the scalar term, 0 across tissue labels 0 and 1, so mode 1
  // leaves only (7, 4, 4).
  r.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values,
                                       f.w.get(), search.get(), &r.found, &r.best, 0.5f, 1);
  EXPECT_TRUE(same(r.at, point{7, 4, 4}));
  degreepoints* list = calculate_similarity_tove(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(),
                                                 f.values, f.w.get(), search.get());
  EXPECT_EQ(list->degree[0], 10.0f);
  EXPECT_EQ(list->degree[1], 10.0f);
  EXPECT_EQ(list->degree[2], 1.0f);
  free_degreepoints(list);
  // An unflagged model point has no candidate at all.
  f.M->flag[4][4][4] = 0;
  r.at = get_corresponding_point_moment(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, f.hood.get(), f.values,
                                        f.w.get(), search.get(), &r.found, &r.best);
  EXPECT_EQ(r.found, 0);
}

// ---- the peaks of the heart search -------------------------------------------

// A row of model voxels along x.  The map value of shift d is a[d] (through
// the fmap of subject voxel (2 + d, 1, 0)); the second hood offset (0, 1, 0)
// compares subject row 2, whose agreement r[d] is set the same way, so the
// consistency of shift d is (a[d] + r[d]) / 2.
struct PeakRow {
  FavboxPtr M = favbox_of(24, 3, 1, {1});
  FavboxPtr S = favbox_of(24, 3, 1, {1});
  FieldPtr u = zero_field(24, 3, 1);
  PointsPtr hood = points_of({{0, 0, 0}, {0, 1, 0}});
  float values[2] = {1.0f, 1.0f};
  SignalPtr w = weights_of({1.0f});
  PointsPtr P = points_of({{2, 1, 0}});
  PeakRow() {
    for (favbox* f : {M.get(), S.get()}) {
      fill_vectors(f, 0.5f);
      fill_flags(f, 1);
    }
    fill_fmap(S.get(), [](int, int, int) { return 1.0f; });  // agreement 0
  }
  void set(int d, float a, float r) {
    S->fmap[0][1][2 + d] = 1.0f - a;
    S->fmap[0][2][2 + d] = 1.0f - r;
  }
  SearchResult run(const points* search) {
    SearchResult h;
    h.at = get_corresponding_point_heart(u.get(), M.get(), S.get(), P.get(), 0, hood.get(), values, w.get(), search,
                                         &h.found, &h.best, 0.1f, 0);
    return h;
  }
};

TEST(CorrespondenceHeart, NeighbouringPeaksAreSuppressed) {
  PeakRow f;
  f.set(1, 0.9f, 0.0f);
  f.set(2, 0.8f, 1.0f);  // better consistency, but next to the first peak
  auto search = points_of({{1, 0, 0}, {2, 0, 0}});
  SearchResult h = f.run(search.get());
  EXPECT_TRUE(same(h.at, point{3, 1, 0}));
  EXPECT_NEAR(h.best, 0.45f, 1e-6);
  // Apart from it, the second peak is examined and wins.
  auto apart = points_of({{1, 0, 0}, {3, 0, 0}});
  f.set(3, 0.8f, 1.0f);
  h = f.run(apart.get());
  EXPECT_TRUE(same(h.at, point{5, 1, 0}));
  EXPECT_NEAR(h.best, 0.9f, 1e-6);
}

TEST(CorrespondenceHeart, AtMostFivePeaks) {
  auto search = points_of({{1, 0, 0}, {3, 0, 0}, {5, 0, 0}, {7, 0, 0}, {9, 0, 0}, {11, 0, 0}});
  // Map values fall from 0.9 to 0.4 along the list; one shift has the best
  // consistency.
  struct Case {
    int best_shift;
    point expected;
    float best;
  };
  for (const Case& c : {Case{9, {11, 1, 0}, 0.75f}, Case{11, {3, 1, 0}, 0.45f}}) {
    PeakRow f;
    for (int k = 0; k < 6; ++k) f.set(1 + 2 * k, 0.9f - 0.1f * k, 1 + 2 * k == c.best_shift ? 1.0f : 0.0f);
    SearchResult h = f.run(search.get());
    EXPECT_TRUE(same(h.at, c.expected)) << c.best_shift;
    EXPECT_NEAR(h.best, c.best, 1e-6) << c.best_shift;
  }
}

TEST(CorrespondenceHeart, ABlankMapVoxelIsNoPeakWhateverTheThreshold) {
  // Both candidates fail the edge test, so the map stays 0.  A hood whose
  // only voxel follows none of the shift scores 1 for any shift; a blank map
  // voxel taken as a peak would return an unchecked candidate as found.
  Uniform f;
  f.S->edge[4][4][3] = 1;
  f.S->edge[4][4][5] = 1;
  auto search = points_of({{-1, 0, 0}, {1, 0, 0}});
  auto hood = points_of({{0, 1, 0}});
  float values[1] = {0.0f};
  SearchResult h;
  h.at = get_corresponding_point_heart(f.u.get(), f.M.get(), f.S.get(), f.P.get(), 0, hood.get(), values, f.w.get(),
                                       search.get(), &h.found, &h.best, -1.0f, 0);
  EXPECT_TRUE(same(h.at, point{4, 4, 4}));
  EXPECT_EQ(h.found, 0);
  EXPECT_EQ(h.best, 0.0f);
}

// ---- peak finder ---------------------------------------------------------------

TEST(FindMaxposition, LargestPositiveVoxel) {
  struct Case {
    std::vector<std::pair<point, float>> set;
    point at;
    float max;
  };
  const Case cases[] = {
      {{}, {0, 0, 0}, 0.0f},
      {{{{2, 1, 0}, 0.5f}}, {2, 1, 0}, 0.5f},
      {{{{0, 0, 0}, 5.0f}, {{1, 1, 1}, 3.0f}}, {0, 0, 0}, 5.0f},           // voxel (0, 0, 0) sets the start
      {{{{0, 0, 0}, -2.0f}, {{2, 0, 1}, -1.0f}}, {0, 0, 0}, -2.0f},        // nothing positive
      {{{{0, 0, 0}, -2.0f}, {{1, 0, 1}, 0.25f}}, {1, 0, 1}, 0.25f},
      {{{{2, 0, 0}, 0.75f}, {{0, 1, 0}, 0.75f}, {{1, 1, 1}, 0.75f}}, {2, 0, 0}, 0.75f},  // first of equals
  };
  for (const Case& c : cases) {
    dbox* d = new_dbox(3, 2, 2);
    for (const auto& [p, v] : c.set) d->data[p.z][p.y][p.x] = v;
    float max = -99.0f;
    point at = find_maxposition_dbox(d, &max);
    EXPECT_TRUE(same(at, c.at)) << at.x << " " << at.y << " " << at.z;
    EXPECT_EQ(max, c.max);
    free_dbox(d);
  }
  dbox* empty = new_dbox(0, 0, 0);
  float max = -1.0f;
  EXPECT_TRUE(same(find_maxposition_dbox(empty, &max), point{0, 0, 0}));
  EXPECT_EQ(max, 0.0f);
  free_dbox(empty);
}

}  // namespace

// Calls whose inputs disagree (a field smaller than the model, one favbox's
// vectors shorter than the other's, a point or a neighbour outside its list)
// are refused with a message naming the routine and status 1.  Next to each
// refusal stands an in-bounds neighbour, an input larger than needed or a
// form that reads nothing of the short input, whose result (bits and console
// lines) equals that of the call with inputs of one size.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/matching/correspondence.h"
#include "imaging/matching/internal/markov_smoothing_step.h"
#include "imaging/matching/markov_smoothing.h"
#include "imaging/matching/matching_forces.h"
#include "imaging/matching/matching_maps.h"
#include "imaging/matching/similarity.h"
#include "imaging/matching/subject_model_matching.h"
#include "tests/imaging/matching/matching_test_support.h"
#include "tests/support/capture.h"
#include "tests/support/refused_calls.h"

namespace {

// Element l of every vector depends on the voxel and l only, so that a box
// of a larger D holds a smaller one's vectors in its first elements.
float element(int x, int y, int z, int l) {
  std::uint32_t h = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663 ^ z * 83492791 ^ (l + 1) * 2654435761u);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return 0.4f + 0.2f * static_cast<float>(h % 1000) / 1000.0f;
}

// A flagged box of side n and one group of D elements, the same bytes at
// every voxel.
FavboxPtr box(int n, int D) {
  FavboxPtr f = favbox_of(n, n, n, {D});
  fill_vectors(f.get(), element);
  fill_flags(f.get(), 1);
  fill_bytes(f->img, f.get(), [](int x, int y, int z) { return 100 + x + y + z; });
  fill_bytes(f->grd, f.get(), [](int x, int, int z) { return 40 + x * z; });
  return f;
}

void append(std::string* s, float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  char text[16];
  std::snprintf(text, sizeof text, "%08x ", b);
  *s += text;
}

std::string text_of(point p) {
  return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + " ";
}

std::string text_of(const dbox* d) {
  std::string s;
  for (int z = 0; z < d->z; ++z)
    for (int y = 0; y < d->y; ++y)
      for (int x = 0; x < d->x; ++x) append(&s, d->data[z][y][x]);
  return s;
}

std::string text_of(const image* m) {
  std::string s;
  for (int y = 0; y < m->y; ++y)
    for (int x = 0; x < m->x; ++x) append(&s, m->data[y][x]);
  return s;
}

std::string text_of(const fpoint* f, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    append(&s, f[i].x);
    append(&s, f[i].y);
    append(&s, f[i].z);
  }
  return s;
}

std::string text_of(const deformationfield* u) {
  std::string s;
  for (int z = 0; z < u->z; ++z)
    for (int y = 0; y < u->y; ++y)
      for (int x = 0; x < u->x; ++x) {
        const Fvector3d& v = u->data[z][y][x];
        append(&s, v.x);
        append(&s, v.y);
        append(&s, v.z);
      }
  return s;
}

// Runs fn, capturing what it prints unless the caller captures (a refused
// call leaves by an exception, which a capture must not see).
std::string printed_by(bool capture, const std::function<void()>& fn) {
  if (!capture) {
    fn();
    return "";
  }
  return capture_stdout(fn);
}

// The inputs of the searches: model and subject boxes of given sides and
// vector lengths, fields of given sides (a small constant displacement), a
// 27-offset hood and a 125-offset search list.
struct Scene {
  FavboxPtr M, S;
  FieldPtr u, uS;
  PointsPtr P = points_of({{2, 3, 2}, {3, 2, 3}});
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  PointsPtr search{generate_hood_byIncreasingRadius(5, 1, 1, 1)};
  std::vector<float> values = std::vector<float>(27, 0.5f);
  SignalPtr w = weights_of({1.0f});
  bool capture = true;

  Scene(int m, int dm, int s, int ds, int um, int us)
      : M(box(m, dm)), S(box(s, ds)), u(zero_field(um, um, um)), uS(zero_field(us, us, us)) {
    for (deformationfield* f : {u.get(), uS.get()})
      for (int z = 0; z < f->z; ++z)
        for (int y = 0; y < f->y; ++y)
          for (int x = 0; x < f->x; ++x) f->data[z][y][x] = Fvector3d{0.3f, -0.2f, 0.1f};
  }

  // For a call that is to be refused.
  Scene& raw() {
    capture = false;
    return *this;
  }

  std::string point_search(int which, int mode = 0) {
    int found = -1;
    float best = -1.0f;
    point c{};
    std::string out = printed_by(capture, [&] {
      const favbox* m = M.get();
      const favbox* s = S.get();
      switch (which) {
        case 0:
          c = get_corresponding_point(u.get(), m, s, P.get(), 0, hood.get(), values.data(), w.get(), search.get(),
                                      &found, &best);
          break;
        case 1:
          c = get_corresponding_point_heart(u.get(), m, s, P.get(), 0, hood.get(), values.data(), w.get(),
                                            search.get(), &found, &best, 0.1f, mode);
          break;
        case 2:
          c = get_corresponding_point_moment(u.get(), m, s, P.get(), 0, hood.get(), values.data(), w.get(),
                                             search.get(), &found, &best);
          break;
        default:
          c = get_corresponding_point_favbox(u.get(), m, s, point{3, 3, 3}, hood.get(), values.data(), w.get(), 1,
                                             &found, &best);
      }
    });
    std::string r = out + text_of(c) + std::to_string(found) + " ";
    append(&r, best);
    return r;
  }

  std::string tove() {
    degreepoints* list = calculate_similarity_tove(u.get(), M.get(), S.get(), P.get(), 0, hood.get(), values.data(),
                                                   w.get(), search.get());
    std::string r;
    for (int k = 0; k < list->n; ++k) {
      r += text_of(list->items[k]);
      append(&r, list->degree[k]);
    }
    free_degreepoints(list);
    return r;
  }

  std::string subject_to_model(int mode) {
    FpointsPtr disp(new_fpoints(P->n));
    PointsPtr Q = points_of({{2, 3, 2}, {3, 2, 3}, {2, 2, 2}, {3, 3, 3}, {1, 2, 3}, {3, 2, 1}, {2, 2, 3}, {2, 3, 3},
                             {3, 3, 2}, {1, 1, 1}, {4, 4, 4}});
    std::string out = printed_by(capture, [&] {
      get_corresponding_points_from_subject_to_model(u.get(), uS.get(), M.get(), S.get(), P.get(), Q.get(),
                                                     hood.get(), 1.0f, w.get(), search.get(), 3.0f, disp.get(), 0.1f,
                                                     mode);
    });
    return out + text_of(disp->items, disp->n);
  }

  std::string forces(const all_npts* table = nullptr) {
    struct Table {
      all_npts t;
      ~Table() { free_all_neighbor_pts(t); }
    } own{new_all_neighbor_pts(P.get(), 3)};
    std::vector<float> weights(static_cast<std::size_t>(S->D), 1.0f);
    std::vector<fpoint> force(static_cast<std::size_t>(P->n));
    std::string out = printed_by(capture, [&] {
      fast_matching_FAVBox_df(force.data(), S.get(), M.get(), P.get(), table != nullptr ? table : &own.t,
                              weights.data(), u.get(), 0.5f, 0.3f, 3);
    });
    return out + text_of(force.data(), P->n);
  }
};

// The measures between voxel p of A (side 4, D = da) and voxel q of B
// (side 4, D = db).
std::string measure(int which, int da, int db, point p = {1, 2, 1}, point q = {2, 1, 1}, int mode = 0) {
  FavboxPtr A = box(4, da), B = box(4, db);
  SignalPtr w = weights_of({1.0f});
  std::vector<float> ew(static_cast<std::size_t>(std::max(da, db)), 1.0f);
  std::string r;
  switch (which) {
    case 0: append(&r, av_similarity(A.get(), p, B.get(), q, w.get())); break;
    case 1: append(&r, av_similarity_switch(A.get(), p, B.get(), q, w.get(), mode)); break;
    case 2: append(&r, av_similarity_showmap(A.get(), p, B.get(), q, w.get())); break;
    case 3: append(&r, av_similarity_moment(A.get(), p, B.get(), q, w.get())); break;
    case 4: append(&r, AV_similarity_FAVBox(A.get(), p, B.get(), q, ew.data())); break;
    default: {
      int valid = -1;
      append(&r, AV_similarity_FAVBox_inter(A.get(), p, ew.data(), fpoint{1.5f, 1.25f, 1.0f}, B.get(), &valid));
      r += std::to_string(valid);
    }
  }
  return r;
}

// The matching maps of A (side 5, D = da) for voxel (2, 2, 2) of B (side 5,
// D = db).
std::string map_of(int which, int da, int db) {
  FavboxPtr A = box(5, da), B = box(5, db);
  SignalPtr w = weights_of({1.0f});
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  std::vector<float> hw(27, 0.25f), avw(static_cast<std::size_t>(std::max(da, db)), 1.0f);
  std::string r;
  if (which == 0) {
    DboxPtr map(get_matching_map_favbox(A.get(), B.get(), point{2, 2, 2}, avw.data(), hood.get(), hw.data()));
    r = text_of(map.get());
  } else {
    ImagePtr map(which == 1 ? get_matching_map_favbox_z(A.get(), B.get(), point{2, 2, 2}, w.get(), hood.get(),
                                                        hw.data(), 2)
                            : get_matching_map_favbox_z_moment(A.get(), B.get(), point{2, 2, 2}, w.get(),
                                                               hood.get(), hw.data(), 2));
    r = text_of(map.get());
  }
  return r;
}

struct Row {
  const char* what;
  std::function<void()> refused;
  std::string message;
  std::function<std::string()> neighbour;  // in bounds, an input larger than needed
  std::function<std::string()> same_size;  // the same call with inputs of one size
};

TEST(DisagreeingInputs, AreRefusedWhileTheirInBoundsNeighboursKeepTheirResults) {
  const std::string cover6 = " of 3 x 3 x 3 does not cover the model of 6 x 6 x 6\n";
  const std::vector<Row> rows = {
      // A field smaller than the model: read at the hood voxels of M.
      {"get_corresponding_point u", [] { Scene(6, 2, 6, 2, 3, 6).raw().point_search(0); },
       "get_corresponding_point: field u" + cover6, [] { return Scene(6, 2, 6, 2, 8, 6).point_search(0); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(0); }},
      {"get_corresponding_point_heart u", [] { Scene(6, 2, 6, 2, 3, 6).raw().point_search(1); },
       "get_corresponding_point_heart: field u" + cover6, [] { return Scene(6, 2, 6, 2, 8, 6).point_search(1); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(1); }},
      {"get_corresponding_point_moment u", [] { Scene(6, 2, 6, 2, 3, 6).raw().point_search(2); },
       "get_corresponding_point_moment: field u" + cover6, [] { return Scene(6, 2, 6, 2, 8, 6).point_search(2); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(2); }},
      {"get_corresponding_point_favbox u", [] { Scene(6, 2, 6, 2, 3, 6).raw().point_search(3); },
       "get_corresponding_point_favbox: field u" + cover6, [] { return Scene(6, 2, 6, 2, 8, 6).point_search(3); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(3); }},
      {"calculate_similarity_tove u", [] { Scene(6, 2, 6, 2, 3, 6).raw().tove(); },
       "calculate_similarity_tove: field u" + cover6, [] { return Scene(6, 2, 6, 2, 8, 6).tove(); },
       [] { return Scene(6, 2, 6, 2, 6, 6).tove(); }},
      {"subject to model uM", [] { Scene(6, 2, 6, 2, 3, 6).raw().subject_to_model(0); },
       "get_corresponding_points_from_subject_to_model: field uM" + cover6,
       [] { return Scene(6, 2, 6, 2, 8, 6).subject_to_model(0); },
       [] { return Scene(6, 2, 6, 2, 6, 6).subject_to_model(0); }},
      {"subject to model uS", [] { Scene(6, 2, 6, 2, 6, 3).raw().subject_to_model(0); },
       "get_corresponding_points_from_subject_to_model: field uS of 3 x 3 x 3 does not cover the subject of "
       "6 x 6 x 6\n",
       [] { return Scene(6, 2, 6, 2, 6, 8).subject_to_model(0); },
       [] { return Scene(6, 2, 6, 2, 6, 6).subject_to_model(0); }},
      {"fast_matching_FAVBox_df u", [] { Scene(6, 2, 6, 2, 3, 6).raw().forces(); },
       "fast_matching_FAVBox_df: driving point 0 (2, 3, 2) outside the field of 3 x 3 x 3\n",
       [] { return Scene(6, 2, 6, 2, 8, 6).forces(); }, [] { return Scene(6, 2, 6, 2, 6, 6).forces(); }},

      // The model's vectors longer than the subject's.
      {"get_corresponding_point D", [] { Scene(6, 64, 6, 2, 6, 6).raw().point_search(0); },
       "get_corresponding_point: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return Scene(6, 2, 6, 64, 6, 6).point_search(0); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(0); }},
      {"get_corresponding_point_heart D", [] { Scene(6, 64, 6, 2, 6, 6).raw().point_search(1); },
       "get_corresponding_point_heart: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       // mode 1 compares no vectors: the same boxes stay accepted.
       [] { return Scene(6, 64, 6, 2, 6, 6).point_search(1, 1); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(1, 1); }},
      {"get_corresponding_point_moment D", [] { Scene(6, 64, 6, 2, 6, 6).raw().point_search(2); },
       "get_corresponding_point_moment: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return Scene(6, 2, 6, 64, 6, 6).point_search(2); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(2); }},
      {"get_corresponding_point_favbox D", [] { Scene(6, 64, 6, 2, 6, 6).raw().point_search(3); },
       "get_corresponding_point_favbox: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return Scene(6, 2, 6, 64, 6, 6).point_search(3); },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(3); }},
      {"calculate_similarity_tove D", [] { Scene(6, 64, 6, 2, 6, 6).raw().tove(); },
       "calculate_similarity_tove: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return Scene(6, 2, 6, 64, 6, 6).tove(); }, [] { return Scene(6, 2, 6, 2, 6, 6).tove(); }},
      {"subject to model D", [] { Scene(6, 64, 6, 2, 6, 6).raw().subject_to_model(0); },
       "get_corresponding_points_from_subject_to_model: groups spanning 64 vector elements for vectors of D = 64 "
       "and D = 2\n",
       [] { return Scene(6, 64, 6, 2, 6, 6).subject_to_model(1); },
       [] { return Scene(6, 2, 6, 2, 6, 6).subject_to_model(1); }},
      {"fast_matching_FAVBox_df D", [] { Scene(6, 2, 6, 64, 6, 6).raw().forces(); },
       "fast_matching_FAVBox_df: 64 vector elements read from vectors of D = 2\n",
       [] { return Scene(6, 64, 6, 2, 6, 6).forces(); }, [] { return Scene(6, 2, 6, 2, 6, 6).forces(); }},

      // The measures: A's groups read in B, or B's D read in A.
      {"av_similarity", [] { measure(0, 64, 2); },
       "av_similarity: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return measure(0, 2, 64); }, [] { return measure(0, 2, 2); }},
      {"av_similarity_switch", [] { measure(1, 64, 2); },
       "av_similarity_switch: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return measure(1, 64, 2, {1, 2, 1}, {2, 1, 1}, 1); },
       [] { return measure(1, 2, 2, {1, 2, 1}, {2, 1, 1}, 1); }},
      {"av_similarity_showmap", [] { measure(2, 64, 2); },
       "av_similarity_showmap: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return measure(2, 2, 64); }, [] { return measure(2, 2, 2); }},
      {"av_similarity_moment", [] { measure(3, 64, 2); },
       "av_similarity_moment: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return measure(3, 2, 64); }, [] { return measure(3, 2, 2); }},
      {"AV_similarity_FAVBox", [] { measure(4, 2, 64); },
       "AV_similarity_FAVBox: 64 vector elements read from vectors of D = 2\n", [] { return measure(4, 64, 2); },
       [] { return measure(4, 2, 2); }},
      {"AV_similarity_FAVBox_inter", [] { measure(5, 2, 64); },
       "AV_similarity_FAVBox_inter: 64 vector elements read from vectors of D = 2\n",
       [] { return measure(5, 64, 2); }, [] { return measure(5, 2, 2); }},
      {"av_similarity voxel", [] { measure(0, 2, 2, {1, 2, 4}); },
       "av_similarity: voxel (1, 2, 4) outside the first favbox of 4 x 4 x 4\n",
       [] { return measure(0, 2, 2, {1, 2, 3}); }, [] { return measure(0, 2, 2, {1, 2, 3}); }},
      {"AV_similarity_FAVBox voxel", [] { measure(4, 2, 2, {1, 2, 1}, {-1, 0, 0}); },
       "AV_similarity_FAVBox: voxel (-1, 0, 0) outside the second favbox of 4 x 4 x 4\n",
       [] { return measure(4, 2, 2, {1, 2, 1}, {0, 0, 0}); }, [] { return measure(4, 2, 2, {1, 2, 1}, {0, 0, 0}); }},

      // The maps compare B at p + o with A at v + o.
      {"get_matching_map_favbox", [] { map_of(0, 64, 2); },
       "get_matching_map_favbox: 64 vector elements read from vectors of D = 2\n", [] { return map_of(0, 2, 64); },
       [] { return map_of(0, 2, 2); }},
      {"get_matching_map_favbox_z", [] { map_of(1, 2, 64); },
       "get_matching_map_favbox_z: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return map_of(1, 64, 2); }, [] { return map_of(1, 2, 2); }},
      {"get_matching_map_favbox_z_moment", [] { map_of(2, 2, 64); },
       "get_matching_map_favbox_z_moment: groups spanning 64 vector elements for vectors of D = 64 and D = 2\n",
       [] { return map_of(2, 64, 2); }, [] { return map_of(2, 2, 2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out;
    EXPECT_EQ(refusal_status(row.refused, &out), 1);
    EXPECT_EQ(out, row.message);
    const std::string kept = row.neighbour();
    EXPECT_EQ(kept, row.same_size());
    EXPECT_FALSE(kept.empty());
  }
}

// Lists and points that disagree with their fields and tables.
TEST(DisagreeingInputs, PointsAndTablesOutsideTheirListsAreRefused) {
  std::string out;
  Scene scene(6, 2, 6, 2, 6, 6);
  int found;
  float best;
  EXPECT_EQ(refusal_status(
                [&] {
                  get_corresponding_point(scene.u.get(), scene.M.get(), scene.S.get(), scene.P.get(), 2,
                                          scene.hood.get(), scene.values.data(), scene.w.get(), scene.search.get(),
                                          &found, &best);
                },
                &out),
            1);
  EXPECT_EQ(out, "get_corresponding_point: point 2 of a list of 2\n");

  // A model point inside a larger u but outside M.
  Scene wide(6, 2, 6, 2, 8, 6);
  wide.P->items[0] = point{7, 0, 0};
  EXPECT_EQ(refusal_status([&] { wide.raw().tove(); }, &out), 1);
  EXPECT_EQ(out, "calculate_similarity_tove: voxel (7, 0, 0) outside the model of 6 x 6 x 6\n");

  // The subject voxel of the subject-to-model search, once its cube meets M.
  Scene small_subject(6, 2, 3, 2, 6, 6);
  EXPECT_EQ(refusal_status([&] { small_subject.raw().point_search(3); }, &out), 1);
  EXPECT_EQ(out, "get_corresponding_point_favbox: voxel (3, 3, 3) outside the subject of 3 x 3 x 3\n");

  // A neighbour table shorter than the list, or pointing outside it.
  all_npts one = new_all_neighbor_pts(scene.P.get(), 0);
  one.Num = 1;
  scene.raw();
  EXPECT_EQ(refusal_status([&] { scene.forces(&one); }, &out), 1);
  EXPECT_EQ(out, "fast_matching_FAVBox_df: a neighbour table of 1 points for 2 driving points\n");
  one.Num = 2;
  all_npts linked = new_all_neighbor_pts(scene.P.get(), 3);
  ASSERT_GE(linked.n_pts[0].Num, 2);
  const int kept = linked.n_pts[0].index[1];
  linked.n_pts[0].index[1] = 2;
  EXPECT_EQ(refusal_status([&] { scene.forces(&linked); }, &out), 1);
  EXPECT_EQ(out, "fast_matching_FAVBox_df: neighbour 1 of driving point 0 is point 2 of a list of 2\n");
  linked.n_pts[0].index[1] = kept;
  free_all_neighbor_pts(linked);
  free_all_neighbor_pts(one);

  // The hood field's centre.
  FpointsPtr hf(new_fpoints(scene.hood->n));
  EXPECT_EQ(refusal_status([&] { calculating_hoodfield(point{6, 0, 0}, scene.hood.get(), scene.u.get(), hf.get()); },
                           &out),
            1);
  EXPECT_EQ(out, "calculating_hoodfield: centre (6, 0, 0) outside the field of 6 x 6 x 6\n");
}

// The Jacobi step of the Markov smoothing has no neighbours below r = 1; the
// smoothing routines say so and leave U alone before they reach it.
TEST(DisagreeingInputs, TheMarkovStepNeedsNeighbours) {
  FieldPtr D0 = zero_field(4, 4, 4), U = zero_field(4, 4, 4), step = zero_field(4, 4, 4);
  U->data[1][2][3] = Fvector3d{1.0f, 2.0f, 3.0f};
  const std::string before = text_of(U.get());
  std::string out;
  EXPECT_EQ(refusal_status([&] { markov_smoothing_step(D0.get(), U.get(), 0.5f, nullptr, 0, step.get()); }, &out), 1);
  EXPECT_EQ(out, "markov_smoothing_step: a radius of 0 on a grid of 4 x 4 x 4 gives no neighbours\n");
  EXPECT_EQ(text_of(U.get()), before);
  EXPECT_EQ(refusal_status([&] { Markov_Smoothing(D0.get(), U.get(), 0.5f, 0); }, &out), 0);
  EXPECT_EQ(out, "Markov_Smoothing: a radius of 0 gives no neighbours; the field is left unchanged\n");
  EXPECT_EQ(text_of(U.get()), before);
}

}  // namespace

// A record whose group sizes were changed by hand to a negative one would
// move the reading before the start of a vector.
TEST(DisagreeingInputs, ANegativeGroupSizeIsRefused) {
  favbox* A = make_favbox(1, 1, 1, std::vector<int>{1, 1});
  A->sizes[0] = -2;
  A->sizes[1] = 2;
  A->flag[0][0][0] = 1;
  struct signal* w = new_signal(2);
  std::string out;
  EXPECT_EQ(refusal_status([&] { av_similarity(A, point{0, 0, 0}, A, point{0, 0, 0}, w); }, &out), 1);
  EXPECT_EQ(out, "av_similarity: group 0 has the negative size -2\n");
  free_signal(w);
  free_favbox(A);
}

// Calls whose inputs disagree (a field smaller than the model, one favbox's
// vectors shorter than the other's, a point or a neighbour outside its list)
// are refused with a message naming the routine and status 1.  Next to each
// refusal stands an in-bounds neighbour, an input larger than needed or a
// form that reads nothing of the short input, whose result (bits and console
// lines) equals that of the call with inputs of one size.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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

// A favbox or a smallfavbox, with its own release.
using BoxPtr = std::unique_ptr<favbox, void (*)(favbox*)>;

BoxPtr owned(FavboxPtr f) { return BoxPtr(f.release(), free_favbox); }

// How a box whose voxels `holes` were unflagged when it was written comes
// back from its file, with their flags set to `flag` after reading: a
// smallfavbox that has no vectors there, the same smallfavbox once those
// voxels were given vectors of zeros, or a favbox (zeros there too).
enum class Form { holes, filled, full };

BoxPtr read_back(favbox* f, const std::vector<point>& holes, Form form, int flag) {
  for (const point& h : holes) f->flag[h.z][h.y][h.x] = 0;
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/box";
  favbox* back = nullptr;
  capture_stdout([&] {
    write_favbox(f, path.c_str());
    back = form == Form::full ? read_favbox(path.c_str()) : read_smallfavbox(path.c_str());
  });
  std::filesystem::remove_all(dir);
  BoxPtr r(back, form == Form::full ? free_favbox : free_smallfavbox);
  for (const point& h : holes) {
    r->flag[h.z][h.y][h.x] = static_cast<unsigned char>(flag);
    if (form == Form::filled) r->av[h.z][h.y][h.x] = static_cast<float*>(std::calloc(r->D, sizeof(float)));
  }
  return r;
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
  BoxPtr M, S;
  FieldPtr u, uS;
  PointsPtr P = points_of({{2, 3, 2}, {3, 2, 3}});
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  PointsPtr search{generate_hood_byIncreasingRadius(5, 1, 1, 1)};
  std::vector<float> values = std::vector<float>(27, 0.5f);
  SignalPtr w = weights_of({1.0f});
  bool capture = true;

  Scene(int m, int dm, int s, int ds, int um, int us)
      : M(owned(box(m, dm))), S(owned(box(s, ds))), u(zero_field(um, um, um)), uS(zero_field(us, us, us)) {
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

  // The model's (or the subject's) voxel h read back in `form`, flagged or
  // not; a refused form is run raw.
  Scene& hole(bool model, point h, Form form, int flag = 1) {
    BoxPtr& b = model ? M : S;
    b = read_back(b.get(), {h}, form, flag);
    if (form == Form::holes) capture = false;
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

// Measure `which` between voxel p of A and voxel q of B, with one level
// weight, or unit element weights of the longer vector: 0 av_similarity,
// 1 av_similarity_switch (mode), 2 av_similarity_showmap, 3
// av_similarity_moment, 4 AV_similarity_FAVBox, else AV_similarity_FAVBox_inter
// at (1.5, 1.25, 1.0) (its cell has (2, 1, 1) as its second corner) and its
// validity.
std::string measure_between(int which, const favbox* A, point p, const favbox* B, point q, int mode) {
  SignalPtr w = weights_of({1.0f});
  std::vector<float> ew(static_cast<std::size_t>(std::max(A->D, B->D)), 1.0f);
  std::string r;
  switch (which) {
    case 0: append(&r, av_similarity(A, p, B, q, w.get())); break;
    case 1: append(&r, av_similarity_switch(A, p, B, q, w.get(), mode)); break;
    case 2: append(&r, av_similarity_showmap(A, p, B, q, w.get())); break;
    case 3: append(&r, av_similarity_moment(A, p, B, q, w.get())); break;
    case 4: append(&r, AV_similarity_FAVBox(A, p, B, q, ew.data())); break;
    default: {
      int valid = -1;
      append(&r, AV_similarity_FAVBox_inter(A, p, ew.data(), fpoint{1.5f, 1.25f, 1.0f}, B, &valid));
      r += std::to_string(valid);
    }
  }
  return r;
}

// The measures between voxel p of A (side 4, D = da) and voxel q of B
// (side 4, D = db).
std::string measure(int which, int da, int db, point p = {1, 2, 1}, point q = {2, 1, 1}, int mode = 0) {
  FavboxPtr A = box(4, da), B = box(4, db);
  return measure_between(which, A.get(), p, B.get(), q, mode);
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

// Each row's call is refused with its message and status 1, while its
// neighbour gives the result of the same call on inputs of one size.
void check_rows(const std::vector<Row>& rows) {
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
  check_rows(rows);
}

// A model or subject without voxels is read nowhere, so a field of any size
// goes with it and the call gives what it gives with a field that covers the
// grid; a grid of one slice already needs a field that covers it.
TEST(DisagreeingInputs, AFieldOfAnySizeGoesWithAModelOrSubjectWithoutVoxels) {
  // A box of 6 x 6 x z, flagged, with the vectors of `box`.
  auto slab = [](int z) {
    FavboxPtr f = favbox_of(6, 6, z, {2});
    fill_vectors(f.get(), element);
    fill_flags(f.get(), 1);
    return owned(std::move(f));
  };
  // Scene(6, 2, 6, 2, um, us) with the model (or the subject) replaced by a
  // slab of z slices.
  auto scene = [&](bool model, int z, int um, int us) {
    auto s = std::make_unique<Scene>(6, 2, 6, 2, um, us);
    (model ? s->M : s->S) = slab(z);
    s->raw();  // captured by refusal_status
    return s;
  };
  // What a call prints and gives when it has to be taken.
  auto taken = [](const std::function<std::string()>& call) {
    std::string result, out;
    EXPECT_EQ(refusal_status([&] { result = call(); }, &out), 0);
    return out + result;
  };
  struct Case {
    const char* what;
    bool model;  // the model's grid (else the subject's)
    int um, us;  // the small field's sides
    std::function<std::string(Scene&)> call;
    std::string refused;  // for a slab of one slice
  };
  const std::vector<Case> cases = {
      {"get_corresponding_point_favbox u", true, 3, 6, [](Scene& s) { return s.point_search(3); },
       "get_corresponding_point_favbox: field u of 3 x 3 x 3 does not cover the model of 6 x 6 x 1\n"},
      {"subject to model uM", true, 3, 6, [](Scene& s) { return s.subject_to_model(0); },
       "get_corresponding_points_from_subject_to_model: field uM of 3 x 3 x 3 does not cover the model of "
       "6 x 6 x 1\n"},
      {"subject to model uS", false, 6, 3, [](Scene& s) { return s.subject_to_model(0); },
       "get_corresponding_points_from_subject_to_model: field uS of 3 x 3 x 3 does not cover the subject of "
       "6 x 6 x 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(refusal_status([&] { c.call(*scene(c.model, 1, c.um, c.us)); }, &out), 1);
    EXPECT_EQ(out, c.refused);
    const std::string small = taken([&] { return c.call(*scene(c.model, 0, c.um, c.us)); });
    EXPECT_EQ(small, taken([&] { return c.call(*scene(c.model, 0, 6, 6)); }));
    EXPECT_FALSE(small.empty());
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

// ---- voxels without their vectors ----------------------------------------------------

// The vectors of the flagged voxels that have one, in z, y, x order.
std::string flagged_vectors(const favbox* f, int length) {
  std::string s;
  for (int z = 0; z < f->Z; ++z)
    for (int y = 0; y < f->Y; ++y)
      for (int x = 0; x < f->X; ++x) {
        const float* v = f->av[z][y][x];
        if (f->flag[z][y][x] == 0 || v == nullptr) continue;
        for (int l = 0; l < length; ++l) append(&s, v[l]);
      }
  return s;
}

// A measure between voxel p = (1, 2, 1) of A and q = (2, 1, 1) of B (side 4,
// one group of 4), the hole at p of A or at q of B.
std::string hole_measure(int which, bool in_a, Form form, int flag = 1, int mode = 0) {
  const point p{1, 2, 1}, q{2, 1, 1};
  BoxPtr A = owned(box(4, 4)), B = owned(box(4, 4));
  if (in_a)
    A = read_back(A.get(), {p}, form, flag);
  else
    B = read_back(B.get(), {q}, form, flag);
  return measure_between(which, A.get(), p, B.get(), q, mode);
}

// The matching maps of A (side 5) for voxel (2, 2, 2) of B, the hole at
// (2, 2, 2) of A.
std::string hole_map(int which, Form form) {
  BoxPtr A = read_back(owned(box(5, 2)).get(), {{2, 2, 2}}, form, 1);
  FavboxPtr B = box(5, 2);
  SignalPtr w = weights_of({1.0f});
  PointsPtr hood{generate_hood_byIncreasingRadius(3, 1, 1, 1)};
  std::vector<float> hw(27, 0.25f), avw(2, 1.0f);
  if (which == 0) {
    DboxPtr map(get_matching_map_favbox(A.get(), B.get(), point{2, 2, 2}, avw.data(), hood.get(), hw.data()));
    return text_of(map.get());
  }
  ImagePtr map(which == 1 ? get_matching_map_favbox_z(A.get(), B.get(), point{2, 2, 2}, w.get(), hood.get(),
                                                      hw.data(), 2)
                          : get_matching_map_favbox_z_moment(A.get(), B.get(), point{2, 2, 2}, w.get(),
                                                             hood.get(), hw.data(), 2));
  return text_of(map.get());
}

// A normalisation of a box of side 4 and one group of 4 with the hole at
// (1, 2, 1): the flagged vectors afterwards.
std::string hole_normalized(bool moment, Form form, int flag = 1) {
  BoxPtr f = read_back(owned(box(4, 4)).get(), {{1, 2, 1}}, form, flag);
  moment ? normalize_favbox_moment(f.get()) : normalize_favbox(f.get());
  return flagged_vectors(f.get(), 4);
}

// A death test's pattern for exactly `text`.
std::string exactly(const std::string& text) {
  std::string r = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
    r += c;
  }
  return r + "$";
}

struct HoleRow {
  const char* what;
  std::function<std::string(Form)> call;
  std::string message;  // empty: taken, since nothing is read at the hole
};

// A voxel of a smallfavbox has no vector where it was unflagged when read,
// and gets none when a caller sets its flag later: every routine that would
// read that vector refuses it, naming itself, whichever box holds it and
// whatever its flag.  Beside each refusal, the same call once the voxel has
// a vector gives what it gives on the favbox read from the same file.
TEST(DisagreeingInputs, VoxelsWithoutTheirVectorsAreRefused) {
  const std::string at4 = " of a 4 x 4 x 4 favbox\n", at6 = " of a 6 x 6 x 6 favbox\n", at5 = " of a 5 x 5 x 5 favbox\n";
  const std::string m = ": no attribute vector at voxel (2, 3, 2)" + at6;
  const std::string progress = "   0% completed (finding correspondences from subject to model)\n";
  const point model_point{2, 3, 2};
  const std::vector<HoleRow> rows = {
      // The dissimilarity reads both vectors whatever the flags.
      {"AV_similarity_FAVBox, first box, unflagged", [](Form f) { return hole_measure(4, true, f, 0); },
       "AV_similarity_FAVBox: no attribute vector at voxel (1, 2, 1)" + at4},
      {"AV_similarity_FAVBox, second box", [](Form f) { return hole_measure(4, false, f); },
       "AV_similarity_FAVBox: no attribute vector at voxel (2, 1, 1)" + at4},
      {"AV_similarity_FAVBox_inter, first box", [](Form f) { return hole_measure(5, true, f); },
       "AV_similarity_FAVBox_inter: no attribute vector at voxel (1, 2, 1)" + at4},
      {"AV_similarity_FAVBox_inter, corner", [](Form f) { return hole_measure(5, false, f); },
       "AV_similarity_FAVBox_inter: no attribute vector at voxel (2, 1, 1)" + at4},
      {"AV_similarity_FAVBox_inter, unflagged corner", [](Form f) { return hole_measure(5, false, f, 0); }, ""},
      // The measures read the vectors of flagged voxels, the moment measure
      // whatever the flags.
      {"av_similarity", [](Form f) { return hole_measure(0, true, f); },
       "av_similarity: no attribute vector at voxel (1, 2, 1)" + at4},
      {"av_similarity, second box", [](Form f) { return hole_measure(0, false, f); },
       "av_similarity: no attribute vector at voxel (2, 1, 1)" + at4},
      {"av_similarity unflagged", [](Form f) { return hole_measure(0, true, f, 0); }, ""},
      {"av_similarity_switch", [](Form f) { return hole_measure(1, false, f); },
       "av_similarity_switch: no attribute vector at voxel (2, 1, 1)" + at4},
      {"av_similarity_switch mode 1", [](Form f) { return hole_measure(1, false, f, 1, 1); }, ""},
      {"av_similarity_showmap", [](Form f) { return hole_measure(2, true, f); },
       "av_similarity_showmap: no attribute vector at voxel (1, 2, 1)" + at4},
      {"av_similarity_showmap unflagged", [](Form f) { return hole_measure(2, true, f, 0); }, ""},
      {"av_similarity_moment, unflagged", [](Form f) { return hole_measure(3, true, f, 0); },
       "av_similarity_moment: no attribute vector at voxel (1, 2, 1)" + at4},
      {"av_similarity_moment, second box", [](Form f) { return hole_measure(3, false, f); },
       "av_similarity_moment: no attribute vector at voxel (2, 1, 1)" + at4},
      // The normalisations read every flagged vector.
      {"normalize_favbox", [](Form f) { return hole_normalized(false, f); },
       "normalize_favbox: no attribute vector at voxel (1, 2, 1)" + at4},
      {"normalize_favbox unflagged", [](Form f) { return hole_normalized(false, f, 0); }, ""},
      {"normalize_favbox_moment", [](Form f) { return hole_normalized(true, f); },
       "normalize_favbox_moment: no attribute vector at voxel (1, 2, 1)" + at4},
      {"normalize_favbox_moment unflagged", [](Form f) { return hole_normalized(true, f, 0); }, ""},
      // The maps compare flagged voxels.
      {"get_matching_map_favbox", [](Form f) { return hole_map(0, f); },
       "get_matching_map_favbox: no attribute vector at voxel (2, 2, 2)" + at5},
      {"get_matching_map_favbox_z", [](Form f) { return hole_map(1, f); },
       "get_matching_map_favbox_z: no attribute vector at voxel (2, 2, 2)" + at5},
      {"get_matching_map_favbox_z_moment", [](Form f) { return hole_map(2, f); },
       "get_matching_map_favbox_z_moment: no attribute vector at voxel (2, 2, 2)" + at5},
      // The searches, at the model point (2, 3, 2) or the subject voxel.
      {"get_corresponding_point",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).point_search(0); },
       "get_corresponding_point" + m},
      {"get_corresponding_point_heart",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).point_search(1); },
       "get_corresponding_point_heart" + m},
      {"get_corresponding_point_heart mode 1",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).point_search(1, 1); }, ""},
      {"get_corresponding_point_moment",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).point_search(2); },
       "get_corresponding_point_moment" + m},
      {"get_corresponding_point_favbox",
       [](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(false, {3, 3, 3}, f).point_search(3); },
       "get_corresponding_point_favbox: no attribute vector at voxel (3, 3, 3)" + at6},
      {"calculate_similarity_tove", [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).tove(); },
       "calculate_similarity_tove" + m},
      {"subject to model",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(false, model_point, f).subject_to_model(0); },
       progress + "get_corresponding_points_from_subject_to_model" + m},
      {"subject to model mode 1",
       [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(false, model_point, f).subject_to_model(1); }, ""},
      {"fast_matching_FAVBox_df", [=](Form f) { return Scene(6, 2, 6, 2, 6, 6).hole(true, model_point, f).forces(); },
       "fast_matching_FAVBox_df" + m},
  };
  for (const HoleRow& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string full = row.call(Form::full);
    EXPECT_FALSE(full.empty());
    if (row.message.empty()) {
      std::string out, taken;
      EXPECT_EQ(refusal_status([&] { taken = row.call(Form::holes); }, &out), 0);
      EXPECT_EQ(out + taken, full);  // a raw search's console lines land in out
    } else {
      // In a child: most of these routines hold their own temporaries (a map,
      // a hood) when they come to the hole.
      EXPECT_EXIT(
          {
            REDIRECT_STDOUT_TO_STDERR();
            row.call(Form::holes);
          },
          ::testing::ExitedWithCode(1), exactly(row.message));
      EXPECT_EQ(row.call(Form::filled), full);
    }
  }
}

// ---- group sizes set by hand ---------------------------------------------------------

// f with its group sizes replaced by hand (N = sizes.size()), or, with
// `none`, N groups without a sizes list.
template <class Box>
Box with_sizes(Box f, const std::vector<int>& sizes, bool none = false) {
  std::free(f->sizes);
  f->sizes = nullptr;
  f->N = static_cast<int>(sizes.size());
  if (!none) {
    f->sizes = static_cast<int*>(std::malloc(sizes.size() * sizeof(int)));
    for (std::size_t g = 0; g < sizes.size(); ++g) f->sizes[g] = sizes[g];
  }
  return f;
}

// normalize_favbox on a box of side 3 whose vectors of D elements hold the
// groups `sizes`: the first `length` elements of the vectors afterwards.
std::string normalized(int D, const std::vector<int>& sizes, int length, bool none = false) {
  FavboxPtr f = with_sizes(box(3, D), sizes, none);
  normalize_favbox(f.get());
  return flagged_vectors(f.get(), length);
}

// av_similarity_switch in mode 1 (no weights, no vectors read) between two
// voxels of A.
std::string scalar_term_of(FavboxPtr A) {
  std::string r;
  append(&r, av_similarity_switch(A.get(), point{1, 2, 1}, A.get(), point{2, 1, 1}, nullptr, 1));
  return r;
}

// normalize_favbox walks the groups of its box: sizes set by hand that
// reach beyond D or below 0, or N groups without sizes, are refused before
// anything changes.  Beside each, groups inside the vectors (a smaller span,
// a group of size 0, no groups) give the result of the same groups in a box
// of just their length.  The check is the measures' own, which also refuses
// N groups without sizes.
TEST(DisagreeingInputs, GroupsThatDoNotFitTheVectorsAreRefused) {
  const std::string untouched = [] {
    FavboxPtr f = box(3, 8);
    return flagged_vectors(f.get(), 8);
  }();
  const std::vector<Row> rows = {
      {"normalize_favbox beyond D", [] { normalized(8, {4, 5}, 8); },
       "normalize_favbox: groups spanning 9 vector elements for vectors of D = 8\n",
       [] { return normalized(8, {4, 3}, 7); }, [] { return normalized(7, {4, 3}, 7); }},
      {"normalize_favbox negative", [] { normalized(8, {-2, 10}, 8); },
       "normalize_favbox: group 0 has the negative size -2\n", [] { return normalized(8, {0, 8}, 8); },
       [] { return normalized(8, {8}, 8); }},
      {"normalize_favbox no sizes", [] { normalized(8, {0, 0}, 8, true); },
       "normalize_favbox: 2 groups without sizes\n", [] { return normalized(8, {}, 8, true); },
       [&] { return untouched; }},
      // Elsewhere: a measure and a search, next to their forms that read no
      // vectors.
      {"av_similarity no sizes",
       [] {
         FavboxPtr A = with_sizes(box(4, 2), {0, 0}, true);
         SignalPtr w = weights_of({0.5f, 0.5f});
         av_similarity(A.get(), point{1, 2, 1}, A.get(), point{2, 1, 1}, w.get());
       },
       "av_similarity: 2 groups without sizes\n",
       [] { return scalar_term_of(with_sizes(box(4, 2), {0, 0}, true)); },
       [] { return scalar_term_of(box(4, 2)); }},
      {"get_corresponding_point_moment no sizes",
       [] {
         Scene s(6, 2, 6, 2, 6, 6);
         s.M = with_sizes(std::move(s.M), {0, 0}, true);
         s.raw().point_search(2);
       },
       "get_corresponding_point_moment: 2 groups without sizes\n",
       [] {
         Scene s(6, 2, 6, 2, 6, 6);
         s.M = with_sizes(std::move(s.M), {0, 0}, true);
         return s.point_search(1, 1);
       },
       [] { return Scene(6, 2, 6, 2, 6, 6).point_search(1, 1); }},
  };
  check_rows(rows);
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

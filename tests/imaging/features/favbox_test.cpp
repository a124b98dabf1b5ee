/*
 * Tests the favbox record: how it is created and given group lengths, how its byte and gradient
 * planes are set from float volumes, how vectors are flagged and upsampled, and the binary file
 * that write_favbox writes and read_favbox and read_smallfavbox read. numbered_favbox gives every
 * plane a value that differs from plane to plane and from voxel to voxel, so a comparison after
 * reading back notices a section that was swapped or shifted. Refusals are checked in two ways:
 * death tests expect exit code 1 and a message on stderr, and refusal_status reports a call's
 * status and its captured output. Memory-bounded cases start a child test under an address-space
 * limit and pass it an argument that child_test_argument returns.
 */
#include "imaging/features/favbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/features/avbox.h"
#include "imaging/features/internal/box_file.h"
#include "imaging/features/vectorbox.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"
#include "tests/support/refused_calls.h"

namespace {

// A quiet NaN, used as input that must be refused, stored as 0 or left uncounted, depending on the
// routine.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every plane of a favbox distinct from the others and from voxel to voxel
// (n is the voxel's index in z, y, x order); vectors at every voxel, flags
// as the caller gives them.
favbox* numbered_favbox(int X, int Y, int Z, const std::vector<int>& groups,
                        const std::function<int(int, int, int)>& flags) {
  // The plane offsets 10, 40, 70 and 100 keep the planes apart, and n is the voxel's index in z,
  // y, x order. For a 2 x 1 x 1 box this gives img bytes 10 and 11 and grd bytes 40 and 41, the
  // bytes that FavboxFile.SectionsFollowTheFileOrder expects in the file.
  favbox* fb = make_favbox(X, Y, Z, groups);
  auto n = [X, Y](int x, int y, int z) { return (z * Y + y) * X + x; };
  fill_bytes(fb->img, fb, [&](int x, int y, int z) { return 10 + n(x, y, z); });
  fill_bytes(fb->grd, fb, [&](int x, int y, int z) { return 40 + n(x, y, z); });
  fill_bytes(fb->tissue, fb, [&](int x, int y, int z) { return 70 + n(x, y, z); });
  fill_bytes(fb->edge, fb, [&](int x, int y, int z) { return 100 + n(x, y, z); });
  // The fmap holds n + 0.5, so a 2 x 1 x 1 box holds 0.5 and 1.5.
  fill_fmap(fb, [&](int x, int y, int z) { return 0.5f + static_cast<float>(n(x, y, z)); });
  // Component c holds -1000 c - n, so voxel 1 holds -1, -1001 and -2001.
  fill_dxdydz(fb, [&](int x, int y, int z, int c) { return -1000 * c - n(x, y, z); });
  // Element l holds n + 0.125 l, so with D = 3 voxel 1 holds 1, 1.125 and 1.25.
  fill_vectors(fb, [&](int x, int y, int z, int l) { return static_cast<float>(n(x, y, z)) + 0.125f * l; });
  fill_flags(fb, flags);
  return fb;
}

// Returns what write_favbox printed (its "flag no = ..." line) and expects it to return 0.
std::string write_quietly(const favbox* fb, const std::string& path) {
  return capture_stdout([&] { EXPECT_EQ(write_favbox(fb, path.c_str()), 0); });
}

// Planes, gradients and flags equal; vectors equal where flagged, zero (or
// absent in a smallfavbox) elsewhere.
void expect_read_back(const favbox* written, const favbox* read, bool small) {
  // The extents are asserted first because the voxel loop below uses written's extents to index
  // read; on a mismatch it would read outside read's planes.
  ASSERT_EQ(read->X, written->X);
  ASSERT_EQ(read->Y, written->Y);
  ASSERT_EQ(read->Z, written->Z);
  ASSERT_EQ(read->D, written->D);
  ASSERT_EQ(read->N, written->N);
  EXPECT_EQ(std::vector<int>(read->sizes, read->sizes + read->N),
            std::vector<int>(written->sizes, written->sizes + written->N));
  for_each_voxel(written, [&](int x, int y, int z) {
    EXPECT_EQ(read->img[z][y][x], written->img[z][y][x]);
    EXPECT_EQ(read->grd[z][y][x], written->grd[z][y][x]);
    EXPECT_EQ(read->tissue[z][y][x], written->tissue[z][y][x]);
    EXPECT_EQ(read->edge[z][y][x], written->edge[z][y][x]);
    EXPECT_EQ(read->fmap[z][y][x], written->fmap[z][y][x]);
    EXPECT_EQ(read->flag[z][y][x], written->flag[z][y][x]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(read->dxdydz[z][y][x][c], written->dxdydz[z][y][x][c]);
    // Vectors are compared only at flagged voxels, because the file carries only those. An
    // unflagged voxel reads back as D zeros from read_favbox and as a null vector from
    // read_smallfavbox.
    if (written->flag[z][y][x] != 0)
      EXPECT_EQ(favbox_vector(read, x, y, z), favbox_vector(written, x, y, z));
    else if (small)
      EXPECT_EQ(read->av[z][y][x], nullptr);
    else
      EXPECT_EQ(favbox_vector(read, x, y, z), std::vector<float>(written->D, 0.0f));
  });
}

// ---- creation and groups ----------------------------------------------------------

TEST(Favbox, NewIsZeroWithoutGroups) {
  // With only a vector length given there are no groups: N is 0, sizes is null, and every plane
  // and vector starts at zero.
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
  // An empty 0 x 0 x 0 box can also be created and freed.
  free_favbox(new_favbox(0, 0, 0, 0));
}

TEST(Favbox, BuilderFillsEveryVoxelOfItsOwn) {
  // The group list {2, 1} sets N = 2 and D = 3, the sum of the lengths.
  favbox* fb = make_favbox(3, 2, 2, {2, 1});
  ASSERT_EQ(fb->N, 2);
  EXPECT_EQ(fb->D, 3);
  fill_vectors(fb, [](int x, int y, int z, int l) { return 1000.0f * l + 100.0f * z + 10.0f * y + x; });
  fill_dxdydz(fb, [](int x, int y, int z, int c) { return -(100 * z + 10 * y + x) - 1000 * c; });
  fill_bytes(fb->edge, fb, [](int x, int y, int z) { return x + y + z; });
  // At (2, 1, 1) the base 100 + 10 + 2 = 112 gives elements 112, 1112 and 2112.
  EXPECT_EQ(favbox_vector(fb, 2, 1, 1), (std::vector<float>{112.0f, 1112.0f, 2112.0f}));
  // The indices run [z][y][x][c], so this is z 1, y 0, x 2, c 2: -(100 + 2) - 2000 = -2102.
  EXPECT_EQ(fb->dxdydz[1][0][2][2], -2102);
  // The edge byte is x + y + z = 2 + 1 + 1 = 4.
  EXPECT_EQ(fb->edge[1][1][2], 4);
  free_favbox(fb);
}

TEST(Favbox, SetNTruncatesAndReplacesSizes) {
  favbox* fb = new_favbox(1, 1, 1, 16);
  struct signal* s = new_signal(3);
  s->data[0] = 4.0f;
  s->data[1] = 4.9f;
  s->data[2] = 8.0f;
  // Each length is cut to an int, so 4.9 is stored as 4; the list 4, 4, 8 adds up to D = 16.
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
  // Here the signal has n = 0, which gives N = 0 with no error.
  set_favbox_N(fb, s);  // no groups is valid
  EXPECT_EQ(fb->N, 0);
  free_signal(s);
  free_favbox(fb);
}

// Each case must end the process with exit code 1 and a message containing the given text. A list
// that misses the sum D is refused, and so is a negative, NaN or out-of-int length such as 3e9.
TEST(FavboxDeath, SetNRefusesLengthsThatDoNotFitD) {
  struct Case {
    std::vector<float> lengths;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{4.0f, 4.0f}, "do not add up to D = 16"},
      {{20.0f, -4.0f}, "invalid group length"},
      {{kNaN, 16.0f}, "invalid group length"},
      {{3e9f}, "invalid group length"},
  };
  // Each case runs in its own EXPECT_EXIT child, so a box built before the exit never reaches the
  // parent.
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

// ---- planes -------------------------------------------------------------------------

TEST(FavboxPlanes, ByteUpdatesRoundAndKeepTheLowBits) {
  // The expected bytes follow one rule: add 0.5, cut toward zero, keep the low 8 bits. So 254.6
  // gives 255, 255.5 gives 256 and stores 0, -1.6 gives -1 and stores 255, 300.0 stores 44, and
  // 0.5 stores 1. NaN and ±1e20 store 0.
  struct Case {
    float in;
    int stored;
  };
  const std::vector<Case> cases = {
      {254.6f, 255}, {255.5f, 0},  {-0.4f, 0},   {-0.6f, 0},    {-1.6f, 255}, {3.49f, 3},
      {300.0f, 44},  {kNaN, 0},    {1e20f, 0},   {-1e20f, 0},   {511.5f, 0},  {0.5f, 1},
  };
  // One voxel along x per case, so voxel i holds case i.
  favbox* fb = new_favbox(static_cast<int>(cases.size()), 1, 1, 1);
  dbox* in = new_dbox(fb->X, 1, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) in->data[0][0][i] = cases[i].in;
  using Update = void (*)(favbox*, const dbox*);
  // The three byte updaters share the rounding. Each is paired with the plane pointer it should
  // write, taken before the calls, which works because the updates write through those same
  // planes.
  const std::vector<std::pair<Update, unsigned char***>> updates = {
      {update_img_in_favbox, fb->img}, {update_grd_in_favbox, fb->grd}, {update_edge_in_favbox, fb->edge}};
  for (const auto& [update, plane] : updates) {
    // The planes are reset before each updater, so the untouched-plane checks below see these fill
    // values and not an earlier updater's bytes.
    fill_bytes(fb->img, fb, [](int, int, int) { return 1; });
    fill_bytes(fb->grd, fb, [](int, int, int) { return 2; });
    fill_bytes(fb->edge, fb, [](int, int, int) { return 3; });
    fill_bytes(fb->tissue, fb, [](int, int, int) { return 4; });
    update(fb, in);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(plane[0][0][i], cases[i].stored) << cases[i].in;
    // only its own plane changes
    EXPECT_EQ(fb->tissue[0][0][0], 4);
    // The plane checked is grd when img was updated and img otherwise, so the expected value is
    // its fill, 2 or 1.
    const int untouched = (plane == fb->img ? fb->grd : fb->img)[0][0][0];
    EXPECT_EQ(untouched, plane == fb->img ? 2 : 1);
  }
  free_dbox(in);
  free_favbox(fb);
}

TEST(FavboxPlanes, ImageAsFloats) {
  // A favbox with D = 0 is valid when only the planes are used.
  favbox* fb = new_favbox(2, 1, 2, 0);
  fb->img[1][0][1] = 255;
  fb->img[0][0][1] = 7;
  dbox* out = new_dbox(2, 1, 2);
  // The -5 shows that every voxel of out is written, a zero img byte included.
  out->data[0][0][0] = -5.0f;
  get_img_from_favbox(fb, out);
  EXPECT_EQ(out->data[1][0][1], 255.0f);
  EXPECT_EQ(out->data[0][0][1], 7.0f);
  EXPECT_EQ(out->data[0][0][0], 0.0f);
  free_dbox(out);
  free_favbox(fb);
}

// As the cases expect, the tissue byte is the centre's label cut to an int and wrapped to 8 bits.
// A nonzero centre whose neighbour sum cuts to below 6 gets edge 1. Otherwise a positive edge
// value gives 2 for nonzero tissue and 3 for zero tissue, and any other voxel keeps its edge byte.
// NaN neighbours do not make the sum small.
TEST(FavboxPlanes, EdgeAndTissueOfInteriorVoxels) {
  // The centre of a 3 x 3 x 3 grid is its one interior voxel.
  struct Case {
    const char* name;
    float centre;      // tissue value at the centre
    float neighbours;  // tissue value at each of the six face neighbours
    float edge_value;  // edgeImg at the centre
    int tissue, edge;  // expected bytes at the centre (edge starts at 9)
  };
  const std::vector<Case> cases = {
      {"tissue at a boundary", 1.0f, 0.0f, 0.0f, 1, 1},
      {"sum 5.9 truncates to 5", 1.0f, 5.9f / 6.0f, 1.0f, 1, 1},
      {"inside, edge", 1.0f, 1.0f, 0.5f, 1, 2},
      {"inside, no edge keeps", 1.0f, 1.0f, 0.0f, 1, 9},
      {"outside, edge", 0.7f, 1.0f, 2.0f, 0, 3},
      {"outside, no edge keeps", 0.0f, 0.0f, -1.0f, 0, 9},
      {"label 256 wraps to 0", 256.0f, 1.0f, 1.0f, 0, 3},
      {"label 2.9 truncates", 2.9f, 2.0f, 0.0f, 2, 9},
      {"NaN neighbours: not few", 1.0f, kNaN, 1.0f, 1, 2},
  };
  for (const Case& c : cases) {
    favbox* fb = new_favbox(3, 3, 3, 0);
    dbox* tissue = new_dbox(3, 3, 3);
    dbox* edge = new_dbox(3, 3, 3);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          // The border voxels that are not face neighbours get 50, so only the six face neighbours
          // carry the case's value.
          tissue->data[z][y][x] = 50.0f;  // border voxels other than the face neighbours
          edge->data[z][y][x] = 1.0f;
        }
    // Offsets are given as x, y, z and used as [z][y][x] below.
    const int face[6][3] = {{0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}};
    for (const auto& f : face) tissue->data[f[2]][f[1]][f[0]] = c.neighbours;
    tissue->data[1][1][1] = c.centre;
    edge->data[1][1][1] = c.edge_value;
    fill_bytes(fb->edge, fb, [](int, int, int) { return 9; });
    fill_bytes(fb->tissue, fb, [](int, int, int) { return 8; });
    update_edge_tissue_in_favbox(fb, edge, tissue);
    EXPECT_EQ(fb->tissue[1][1][1], c.tissue) << c.name;
    EXPECT_EQ(fb->edge[1][1][1], c.edge) << c.name;
    // Border voxels are never written, so their preset bytes 8 and 9 remain.
    EXPECT_EQ(fb->tissue[0][1][1], 8) << c.name;  // border voxels keep their bytes
    EXPECT_EQ(fb->edge[2][2][2], 9) << c.name;
    free_dbox(edge);
    free_dbox(tissue);
    free_favbox(fb);
  }
}

TEST(FavboxPlanes, EdgeAndTissueSeparately) {
  // With X = 4 the interior voxels are (1, 1, 1) and (2, 1, 1). Tissue 3.7 is stored as 3 with
  // edge 1, and tissue 0 with a positive edge value gets edge 2.
  favbox* fb = new_favbox(4, 3, 3, 0);
  dbox* tissue = new_dbox(4, 3, 3);
  dbox* edge = new_dbox(4, 3, 3);
  fill_bytes(fb->edge, fb, [](int, int, int) { return 9; });
  fill_bytes(fb->tissue, fb, [](int, int, int) { return 8; });
  // interior voxels (1,1,1) and (2,1,1)
  tissue->data[1][1][1] = 3.7f;
  edge->data[1][1][1] = 1.0f;
  tissue->data[1][1][2] = 0.0f;
  edge->data[1][1][2] = 0.1f;
  tissue->data[0][0][0] = 5.0f;  // border: ignored
  edge->data[0][0][0] = 1.0f;
  update_edge_tissue_in_favbox_separately(fb, edge, tissue);
  EXPECT_EQ(fb->tissue[1][1][1], 3);
  EXPECT_EQ(fb->edge[1][1][1], 1);
  EXPECT_EQ(fb->tissue[1][1][2], 0);
  EXPECT_EQ(fb->edge[1][1][2], 2);
  EXPECT_EQ(fb->tissue[0][0][0], 8);
  // The separate form clears the edge byte outside the rows it handles. The row z = 1, y = 1,
  // which holds both interior voxels, is not checked here.
  for_each_voxel(fb, [&](int x, int y, int z) {
    if (!(z == 1 && y == 1)) {
      EXPECT_EQ(fb->edge[z][y][x], 0);  // cleared everywhere else
    }
  });
  free_dbox(edge);
  free_dbox(tissue);
  free_favbox(fb);
}

TEST(FavboxPlanes, GradientTriplesTruncateToSixteenBits) {
  // Components are cut toward zero and kept in 16 bits: 40000 wraps to 40000 - 65536 = -25536, and
  // -32769 wraps to 32767. NaN and 1e30 give 0.
  const std::vector<std::pair<float, short>> cases = {
      {3.9f, 3}, {-3.9f, -3}, {40000.0f, -25536}, {-32769.0f, 32767}, {kNaN, 0}, {1e30f, 0}};
  favbox* fb = new_favbox(static_cast<int>(cases.size()), 1, 1, 0);
  // A vectorbox larger than the grid and with D = 4 is taken; only its first three components per
  // voxel are read. Components 0 and 2 hold 2c, that is 0 and 4.
  vectorbox* vb = new_vectorbox(fb->X + 1, 2, 1, 4);  // larger than the favbox is fine
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (int c = 0; c < 3; ++c) vb->vec[0][0][i][c] = c == 1 ? cases[i].first : 2.0f * c;
  update_dxdydzin_favbox(fb, vb);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fb->dxdydz[0][0][i][0], 0);
    EXPECT_EQ(fb->dxdydz[0][0][i][1], cases[i].second) << cases[i].first;
    EXPECT_EQ(fb->dxdydz[0][0][i][2], 4);
  }
  free_vectorbox(vb);
  free_favbox(fb);
}

// Volumes that do not cover what a routine reads or writes are refused
// before it starts; each refusal stands next to an in-bounds neighbour (a
// larger volume, or one of just the extent visited) that is accepted.
TEST(FavboxPlanes, VolumesThatDoNotCoverTheGridAreRefused) {
  // The last argument is a single D of 3, not a group list.
  favbox* fb = make_favbox(4, 3, 3, 3);       // interior voxels: x 1..2, y 1, z 1
  favbox* flat = make_favbox(4, 3, 2, 3);     // no interior voxel
  favbox* slice = make_favbox(4, 3, 1, 3);    // one slice of voxels
  favbox* none = make_favbox(4, 3, 0, 3);     // no voxel at all
  // box and vbox allocate, and vbox fills element l with 10 l + 1 so a taken call leaves a value
  // that can be checked.
  auto box = [](int x, int y, int z) { return new_dbox(x, y, z); };
  auto vbox = [](int x, int y, int z, int D) {
    vectorbox* vb = new_vectorbox(x, y, z, D);
    for (int k = 0; k < z; ++k)
      for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i)
          for (int l = 0; l < D; ++l) vb->vec[k][j][i][l] = 10.0f * l + 1.0f;
    return vb;
  };
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;  // empty: taken
  };
  std::vector<dbox*> volumes;
  std::vector<vectorbox*> vectors;
  // keep and keepv record every allocation made while the cases are built, so all of them can be
  // freed after the loop whatever each call did.
  auto keep = [&](dbox* d) { return volumes.push_back(d), d; };
  auto keepv = [&](vectorbox* v) { return vectors.push_back(v), v; };
  // Suffix shared by the refusal messages for fb's extent.
  const std::string of = " for a favbox of 4 x 3 x 3\n";
  // A vectorbox with D below 3 is refused, while D of 3 or more is taken. The edge image only has
  // to reach the interior voxels (x up to 2, y 1, z 1), hence 3 x 2 x 2, but the tissue image must
  // also reach their neighbours, hence 4 x 3 x 3.
  const std::vector<Case> cases = {
      {"dxdydz D 2", [&, v = keepv(vbox(4, 3, 3, 2))] { update_dxdydzin_favbox(fb, v); },
       "update_dxdydzin_favbox: a vectorbox of 4 x 3 x 3 with D = 2" + of},
      {"dxdydz D 3", [&, v = keepv(vbox(4, 3, 3, 3))] { update_dxdydzin_favbox(fb, v); }, ""},
      {"dxdydz D 5", [&, v = keepv(vbox(4, 3, 3, 5))] { update_dxdydzin_favbox(fb, v); }, ""},
      {"dxdydz narrow", [&, v = keepv(vbox(3, 3, 3, 3))] { update_dxdydzin_favbox(fb, v); },
       "update_dxdydzin_favbox: a vectorbox of 3 x 3 x 3 with D = 3" + of},
      {"dxdydz thin", [&, v = keepv(vbox(4, 3, 2, 3))] { update_dxdydzin_favbox(fb, v); },
       "update_dxdydzin_favbox: a vectorbox of 4 x 3 x 2 with D = 3" + of},
      {"dxdydz larger", [&, v = keepv(vbox(5, 4, 4, 3))] { update_dxdydzin_favbox(fb, v); }, ""},
      {"img out short", [&, d = keep(box(4, 3, 2))] { get_img_from_favbox(fb, d); },
       "get_img_from_favbox: out of 4 x 3 x 2" + of},
      {"img out", [&, d = keep(box(4, 3, 3))] { get_img_from_favbox(fb, d); }, ""},
      {"img out larger", [&, d = keep(box(5, 3, 3))] { get_img_from_favbox(fb, d); }, ""},
      // a grid without voxels is read nowhere; one slice is
      {"img out one slice", [&, d = keep(box(1, 1, 1))] { get_img_from_favbox(slice, d); },
       "get_img_from_favbox: out of 1 x 1 x 1 for a favbox of 4 x 3 x 1\n"},
      {"img out no voxel", [&, d = keep(box(1, 1, 1))] { get_img_from_favbox(none, d); }, ""},
      {"img in no voxel", [&, d = keep(box(1, 1, 1))] { update_img_in_favbox(none, d); }, ""},
      {"img in narrow", [&, d = keep(box(3, 3, 3))] { update_img_in_favbox(fb, d); },
       "update_img_in_favbox: in of 3 x 3 x 3" + of},
      {"grd in short", [&, d = keep(box(4, 2, 3))] { update_grd_in_favbox(fb, d); },
       "update_grd_in_favbox: in of 4 x 2 x 3" + of},
      {"edge in short", [&, d = keep(box(4, 3, 1))] { update_edge_in_favbox(fb, d); },
       "update_edge_in_favbox: in of 4 x 3 x 1" + of},
      {"edge in", [&, d = keep(box(4, 3, 3))] { update_edge_in_favbox(fb, d); }, ""},
      // the edge image is read at interior voxels, the tissue image at their neighbours too
      {"edge tissue exact",
       [&, e = keep(box(3, 2, 2)), t = keep(box(4, 3, 3))] { update_edge_tissue_in_favbox(fb, e, t); }, ""},
      {"edge tissue edge short",
       [&, e = keep(box(2, 2, 2)), t = keep(box(4, 3, 3))] { update_edge_tissue_in_favbox(fb, e, t); },
       "update_edge_tissue_in_favbox: edgeImg of 2 x 2 x 2" + of},
      {"edge tissue tissue short",
       [&, e = keep(box(4, 3, 3)), t = keep(box(3, 3, 3))] { update_edge_tissue_in_favbox(fb, e, t); },
       "update_edge_tissue_in_favbox: tissueImg of 3 x 3 x 3" + of},
      {"edge tissue no interior",
       [&, e = keep(box(1, 1, 1)), t = keep(box(1, 1, 1))] { update_edge_tissue_in_favbox(flat, e, t); }, ""},
      {"separately exact",
       [&, e = keep(box(3, 2, 2)), t = keep(box(3, 2, 2))] { update_edge_tissue_in_favbox_separately(fb, e, t); }, ""},
      {"separately tissue short",
       [&, e = keep(box(3, 2, 2)), t = keep(box(3, 2, 1))] { update_edge_tissue_in_favbox_separately(fb, e, t); },
       "update_edge_tissue_in_favbox_separately: tissueImg of 3 x 2 x 1" + of},
      {"separately edge short",
       [&, e = keep(box(3, 1, 2)), t = keep(box(3, 2, 2))] { update_edge_tissue_in_favbox_separately(fb, e, t); },
       "update_edge_tissue_in_favbox_separately: edgeImg of 3 x 1 x 2" + of},
      {"first av short", [&, v = keepv(vbox(4, 3, 3, 2)), d = keep(box(4, 3, 2))] { set_first_av(v, d); },
       "set_first_av: img of 4 x 3 x 2 for a vectorbox of 4 x 3 x 3\n"},
      {"first av", [&, v = keepv(vbox(4, 3, 3, 2)), d = keep(box(4, 3, 3))] { set_first_av(v, d); }, ""},
      {"first av no element", [&, v = keepv(vbox(4, 3, 3, 0)), d = keep(box(1, 1, 1))] { set_first_av(v, d); }, ""},
  };
  // refusal_status runs the call and returns its exit status and output. An empty message stands
  // for status 0 and no output.
  for (const Case& c : cases) {
    std::string out;
    const int status = refusal_status(c.call, &out);
    EXPECT_EQ(status, c.message.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
  }
  // the calls taken gave their results
  EXPECT_EQ(fb->dxdydz[2][2][3][2], 21);
  // The second-last vectorbox recorded is the one of "first av", since "first av no element"
  // records one more. set_first_av replaced its element 0, which was 1, with 0 from the zero
  // image.
  EXPECT_EQ(vectors[vectors.size() - 2]->vec[2][2][3][0], 0.0f);  // set from the zero image
  for (dbox* d : volumes) free_dbox(d);
  for (vectorbox* v : vectors) free_vectorbox(v);
  free_favbox(none);
  free_favbox(slice);
  free_favbox(flat);
  free_favbox(fb);
}

// ---- vectors --------------------------------------------------------------------------

TEST(FavboxVectors, FlagNeedsEveryElementAtLeastOneHundredThousandth) {
  // A voxel is flagged 1 only when every element's magnitude reaches the threshold. NaN fails the
  // test and infinity passes.
  struct Case {
    float element;  // element 1; element 0 is 1.0
    int flag;
  };
  // 0.00001f is a float just below 1e-5: compared in double it does not count
  const std::vector<Case> cases = {{1.1e-5f, 1}, {-1.1e-5f, 1}, {9e-6f, 0}, {0.00001f, 0},
                                   {0.0f, 0},    {kNaN, 0},     {-3.0f, 1}, {std::numeric_limits<float>::infinity(), 1}};
  favbox* fb = new_favbox(static_cast<int>(cases.size()), 1, 1, 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fb->av[0][0][i][0] = 1.0f;
    fb->av[0][0][i][1] = cases[i].element;
    // The preset 2 shows that every flag is rewritten, to 0 or to 1.
    fb->flag[0][0][i] = 2;  // every flag is rewritten, a 2 too
  }
  recalculate_favbox_flag(fb);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fb->flag[0][0][i], cases[i].flag) << cases[i].element;
  free_favbox(fb);
}

// Fine voxel i lies at coarse coordinate (i - 0.5) / 2, so where both neighbouring coarse voxels
// exist a linear field comes back exactly.
TEST(FavboxVectors, UpsamplingByTwoInterpolatesBetweenCoarseVoxels) {
  // coarse element 0 = x + 10 y + 100 z, element 1 = 7: the fine vector is
  // the same linear function at the coarse coordinate ((i - 0.5) / 2 per axis)
  favbox* coarse = make_favbox(3, 3, 3, 2);
  fill_vectors(coarse, [](int x, int y, int z, int l) { return l == 0 ? x + 10.0f * y + 100.0f * z : 7.0f; });
  favbox* fine = make_favbox(6, 6, 6, 2);
  // Preset vectors of -1 show which fine voxels are left unwritten.
  fill_vectors(fine, -1.0f);
  fill_flags(fine, 5);
  interpolate_favbox(coarse, 2, fine);
  for_each_voxel(fine, [&](int x, int y, int z) {
    // fine 0 maps to -0.25 and fine 5 to 2.25: outside the last coarse interval
    const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 4 && z >= 1 && z <= 4;
    const std::vector<float> got = favbox_vector(fine, x, y, z);
    if (!inside) {
      EXPECT_EQ(got, (std::vector<float>{-1.0f, -1.0f})) << x << y << z;
      return;
    }
    auto c = [](int i) { return (i - 0.5) / 2.0; };
    EXPECT_NEAR(got[0], c(x) + 10 * c(y) + 100 * c(z), 1e-4) << x << y << z;
    EXPECT_NEAR(got[1], 7.0f, 1e-5);
  });
  // At (1, 1, 1) each coarse coordinate is 0.25, so element 0 is 0.25 + 2.5 + 25.
  EXPECT_FLOAT_EQ(favbox_vector(fine, 1, 1, 1)[0], 0.25f + 2.5f + 25.0f);
  // The flag preset to 5 stays, so only the vectors change.
  EXPECT_EQ(fine->flag[2][2][2], 5);  // only vectors change
  free_favbox(fine);
  free_favbox(coarse);
}

TEST(FavboxVectors, UpsamplingWritesOnlyTheCommonLength) {
  favbox* coarse = make_favbox(2, 2, 2, 3);
  fill_vectors(coarse, [](int, int, int, int l) { return 1.0f + l; });
  // factor 1 copies every voxel but the last along each axis
  favbox* shorter = make_favbox(2, 2, 2, 1);
  // With factor 1 only (0, 0, 0) of the 2 x 2 x 2 box is written. It gets just the one element the
  // target holds, and (1, 0, 0) keeps its initial 0.
  interpolate_favbox(coarse, 1, shorter);
  EXPECT_EQ(favbox_vector(shorter, 0, 0, 0), std::vector<float>{1.0f});
  EXPECT_EQ(favbox_vector(shorter, 1, 0, 0), std::vector<float>{0.0f});
  favbox* longer = make_favbox(2, 2, 2, 5);
  fill_vectors(longer, 9.0f);
  // The target's elements past the source's D = 3 keep their 9s.
  interpolate_favbox(coarse, 1, longer);
  EXPECT_EQ(favbox_vector(longer, 0, 0, 0), (std::vector<float>{1.0f, 2.0f, 3.0f, 9.0f, 9.0f}));
  free_favbox(longer);
  free_favbox(shorter);
  free_favbox(coarse);
}

// A smallfavbox holds no vector at its unflagged voxels: the routines that
// read or write every vector refuse it, and take it where they would touch
// only vectors it has.
TEST(FavboxVectors, SmallfavboxWithoutVectorsIsRefused) {
  favbox* fb = make_favbox(2, 2, 2, 1);
  fill_vectors(fb, 1.0f);
  // Only voxels with x = 0 are flagged, so the smallfavbox read back has vectors there alone.
  fill_flags(fb, [](int x, int, int) { return x == 0; });
  const std::string path = make_temp_dir() + "/fb";
  write_quietly(fb, path);
  favbox* small = nullptr;
  capture_stdout([&] { small = read_smallfavbox(path.c_str()); });
  favbox* full = make_favbox(2, 2, 2, 1);
  favbox* empty = make_favbox(2, 2, 2, 0);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;  // empty: taken
  };
  // A call is refused where it would read or write a vector that the smallfavbox lacks, such as
  // (1, 0, 0) when used as a source, or (1, 1, 1) when written at factor 2. With factor 1 only (0,
  // 0, 0) is written, and it is flagged. A D = 0 target reads no element.
  const std::vector<Case> cases = {
      {"flags", [&] { recalculate_favbox_flag(small); },
       "recalculate_favbox_flag: no attribute vector at voxel (1, 0, 0) of a 2 x 2 x 2 favbox\n"},
      {"coarse", [&] { interpolate_favbox(small, 1, full); },
       "interpolate_favbox: no attribute vector at voxel (1, 0, 0) of a 2 x 2 x 2 favbox\n"},
      {"fine", [&] { interpolate_favbox(full, 1, small); }, ""},  // factor 1 writes voxel (0, 0, 0) only
      {"fine of factor 2", [&] { interpolate_favbox(full, 2, small); },
       "interpolate_favbox: no attribute vector at voxel (1, 1, 1) of a 2 x 2 x 2 favbox\n"},
      {"no elements", [&] { interpolate_favbox(small, 1, empty); }, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(refusal_status(c.call, &out), c.message.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
  }
  free_favbox(empty);
  free_favbox(full);
  free_smallfavbox(small);
  free_favbox(fb);
}

TEST(FavboxVectorsDeath, UpsamplingFactorMustBePositive) {
  // A factor of 0 is refused before any voxel is visited.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        favbox* fb = new_favbox(2, 2, 2, 1);
        interpolate_favbox(fb, 0, fb);
      },
      ::testing::ExitedWithCode(1), "interpolate_favbox: invalid factor 0\n");
}

// ---- file ----------------------------------------------------------------------------

TEST(FavboxFile, SectionsFollowTheFileOrder) {
  // 2 x 1 x 1, groups (1, 2); only voxel 1 flagged, with a flag of 2
  favbox* fb = numbered_favbox(2, 1, 1, {1, 2}, [](int x, int, int) { return x == 1 ? 2 : 0; });
  // File layout, as expected below: the header of X, Y, Z, D, N and the N group lengths, then the
  // img, grd, tissue and edge bytes, the fmap floats, the flag bytes, the dxdydz shorts, and last
  // the vectors of flagged voxels only.
  const std::string path = make_temp_dir() + "/fb";
  EXPECT_EQ(write_quietly(fb, path), "flag no = 1\n");
  // Header for X 2, Y 1, Z 1, D 3, N 2 and the groups 1 and 2.
  std::string want = header_bytes({2, 1, 1, 3, 2, 1, 2});
  want += std::string("\x0a\x0b", 2);  // img
  want += std::string("\x28\x29", 2);  // grd
  want += std::string("\x46\x47", 2);  // tissue
  want += std::string("\x64\x65", 2);  // edge
  want += floats_to_bytes({0.5f, 1.5f});
  // The flag plane stores the flag bytes as they are, 0 and 2, not as 0 and 1.
  want += std::string("\x00\x02", 2);  // flag
  want += shorts_to_bytes({0, -1000, -2000, -1, -1001, -2001});
  want += floats_to_bytes({1.0f, 1.125f, 1.25f});  // voxel 1's vector only
  EXPECT_EQ(read_file(path), want);
  // The size is 20 header bytes, 4 per group length, 15 per voxel (4 plane bytes, a 4-byte fmap
  // float, a flag byte and three 2-byte shorts), and 4 D per flagged voxel.
  EXPECT_EQ(want.size(), 20u + 4 * 2 + 15 * 2 + 4 * 3 * 1);
  free_favbox(fb);
}

TEST(FavboxFile, NoFlaggedVoxelWritesOnlyThePlanes) {
  favbox* fb = numbered_favbox(3, 2, 2, {2, 2}, [](int, int, int) { return 0; });
  const std::string path = make_temp_dir() + "/fb";
  EXPECT_EQ(write_quietly(fb, path), "flag no = 0\n");
  // 12 voxels and no flagged voxel: 20 + 8 + 180 bytes and no vector data.
  EXPECT_EQ(read_file(path).size(), 20u + 4 * 2 + 15 * 12);
  favbox* back = nullptr;
  const std::string out = capture_stdout([&] { back = read_favbox(path.c_str()); });
  // The reader prints the extents with D, then N and the group lengths.
  EXPECT_EQ(out, "reading favbox " + path + ": 3 2 2 4\nN = 2\n  2   2 \n");
  expect_read_back(fb, back, false);
  free_favbox(back);
  free_favbox(fb);

  // no groups at all, as new_favbox makes it
  fb = new_favbox(1, 1, 1, 2);
  write_quietly(fb, path);
  EXPECT_EQ(read_file(path).size(), 35u);
  EXPECT_EQ(capture_stdout([&] { back = read_favbox(path.c_str()); }), "reading favbox " + path + ": 1 1 1 2\nN = 0\n\n");
  EXPECT_EQ(back->N, 0);
  free_favbox(back);
  free_favbox(fb);
}

TEST(FavboxFile, BothReadersGiveBackWhatWasWritten) {
  // flags 0, 1 and 2 in a pattern; every flagged vector travels
  favbox* fb = numbered_favbox(4, 3, 2, {3, 1, 2}, [](int x, int y, int z) { return (x + y + z) % 3; });
  const std::string path = make_temp_dir() + "/fb";
  EXPECT_EQ(write_quietly(fb, path), "flag no = 16\n");
  EXPECT_EQ(read_file(path).size(), 20u + 4 * 3 + 15 * 24 + 4 * 6 * 16);

  favbox* full = nullptr;
  favbox* small = nullptr;
  const std::string out_full = capture_stdout([&] { full = read_favbox(path.c_str()); });
  const std::string out_small = capture_stdout([&] { small = read_smallfavbox(path.c_str()); });
  EXPECT_EQ(out_full, "reading favbox " + path + ": 4 3 2 6\nN = 3\n  3   1   2 \n");
  // Both readers print the same lines.
  EXPECT_EQ(out_small, out_full);
  expect_read_back(fb, full, false);
  expect_read_back(fb, small, true);

  // a smallfavbox is written like the favbox it came from
  const std::string again = path + ".again";
  write_quietly(small, again);
  // The smallfavbox writes the same bytes as the full favbox it was read from.
  EXPECT_EQ(read_file(again), read_file(path));
  free_favbox(full);
  free_favbox(fb);

  // its vectors are released whatever the flags say now
  fill_flags(small, 0);
  free_smallfavbox(small);
}

// A voxel of a smallfavbox flagged after reading has no vector: it is
// written as D zeros.
TEST(FavboxFile, SmallfavboxFlaggedAfterReadingWritesZeros) {
  favbox* fb = numbered_favbox(3, 1, 1, {2}, [](int x, int, int) { return x == 1 ? 1 : 0; });
  const std::string path = make_temp_dir() + "/fb";
  write_quietly(fb, path);
  favbox* small = nullptr;
  capture_stdout([&] { small = read_smallfavbox(path.c_str()); });
  // Voxels 0 and 2 have no vector in the smallfavbox; flagging them makes the writer emit D zeros
  // for each.
  small->flag[0][0][0] = 1;
  small->flag[0][0][2] = 3;
  const std::string again = path + ".again";
  EXPECT_EQ(write_quietly(small, again), "flag no = 3\n");
  // the same as the full favbox with those flags and zero vectors there
  fb->flag[0][0][0] = 1;
  fb->flag[0][0][2] = 3;
  // The full favbox gets the same flags with zero vectors at those voxels, so the two files must
  // match byte for byte.
  for (int x : {0, 2}) fb->av[0][0][x][0] = fb->av[0][0][x][1] = 0.0f;
  write_quietly(fb, path);
  EXPECT_EQ(read_file(again), read_file(path));
  free_smallfavbox(small);
  free_favbox(fb);
}

// Run by FavboxFile.HugeVectorLengthInLittleMemory: a smallfavbox whose D
// is far beyond the memory the process may use is read and written back,
// and written with a flag set after reading.
TEST(FavboxMemoryChild, HugeVectorLengthWrittenBack) {
  // This test runs only when the parent passes a directory, and child_test_argument returns null
  // otherwise.
  const char* dir = child_test_argument();
  if (dir == nullptr) GTEST_SKIP() << "runs as a child of FavboxFile.HugeVectorLengthInLittleMemory";
  // Each file is a header with N = 0 and the 15 zero plane bytes of one unflagged voxel, so no
  // vector data follows. Both D values are far beyond the parent's 256 MiB limit, so the child
  // passes only if reading and writing do not allocate D floats.
  for (int D : {1 << 28, INT_MAX}) {
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    const std::string bytes = header_bytes({1, 1, 1, D, 0}) + std::string(15, '\0');
    write_file(in, bytes);
    favbox* small = nullptr;
    capture_stdout([&] { small = read_smallfavbox(in.c_str()); });
    EXPECT_EQ(write_quietly(small, out), "flag no = 0\n");
    EXPECT_EQ(read_file(out), bytes);
    if (D == 1 << 28) {
      // 2^28 floats are 1 GiB, more than the limit allows, so the child passes only if the writer
      // emits those zeros without holding them all at once.
      small->flag[0][0][0] = 1;  // 1 GiB of zeros
      EXPECT_EQ(write_quietly(small, "/dev/null"), "flag no = 1\n");
    }
    free_smallfavbox(small);
  }
}

TEST(FavboxFile, HugeVectorLengthInLittleMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string child = "FavboxMemoryChild.HugeVectorLengthWrittenBack";
  // 256LL << 20 is a 256 MiB address-space limit for the child.
  const ProcessResult r = run_child_test_with_memory_limit(child, make_temp_dir(), 256LL << 20);
  EXPECT_TRUE(child_test_passed(r, child)) << r.status << "\n" << r.out << r.err;
}

TEST(FavboxFileDeath, DamagedFilesAreRefused) {
  const std::string dir = make_temp_dir();
  favbox* fb = numbered_favbox(2, 1, 1, {1, 1}, [](int x, int, int) { return x; });
  const std::string good_path = dir + "/good";
  write_quietly(fb, good_path);
  free_favbox(fb);
  const std::string good = read_file(good_path);
  // The header of this 2 x 1 x 1 file with N = 2 is 20 + 8 = 28 bytes, followed by 2 × 15 = 30
  // plane bytes.
  const std::string planes = good.substr(28, 30);  // the planes of the 2 x 1 x 1 file
  // Header values are checked before anything is allocated. 0x7fffffff twice overflows the group
  // sum, and 2^90 voxels overflow the volume. A valid but huge header, or N = 2^28, is refused as
  // too short rather than allocated. "planes short" ends at 50 of the 58 bytes the planes need.
  const std::vector<refused_file> files = {
      {"empty", "", "file too short"},
      {"no N", header_bytes({2, 1, 1, 2}), "file too short"},
      {"short sizes", header_bytes({2, 1, 1, 2, 2, 1}), "file too short"},
      {"zero Y", header_bytes({2, 0, 1, 2, 0}), "invalid header X=2 Y=0 Z=1 D=2 N=0"},
      {"negative D", header_bytes({2, 1, 1, -2, 0}), "invalid header"},
      {"negative N", header_bytes({2, 1, 1, 2, -1}) + planes, "invalid header X=2 Y=1 Z=1 D=2 N=-1"},
      {"negative group", header_bytes({2, 1, 1, 2, 2, 3, -1}) + planes, "invalid header"},
      {"groups miss D", header_bytes({2, 1, 1, 2, 2, 1, 2}) + planes, "invalid header"},
      {"groups overflow", header_bytes({2, 1, 1, 2, 2, 0x7fffffff, 0x7fffffff}) + planes, "invalid header"},
      {"volume overflows", header_bytes({1 << 30, 1 << 30, 1 << 30, 2, 0}), "invalid header"},
      {"huge but short", header_bytes({1 << 20, 1 << 20, 1 << 10, 2, 0}) + planes, "file too short"},
      {"N larger than the file", header_bytes({2, 1, 1, 2, 1 << 28}) + planes, "file too short"},
      {"planes short", good.substr(0, 50), "file too short"},
      {"vector short", good.substr(0, good.size() - 1), "file too short"},
  };
  // Every damaged file must be refused by both readers with the same message.
  expect_refused_files(files, [](const char* path) { read_favbox(path); });
  expect_refused_files(files, [](const char* path) { read_smallfavbox(path); });
}

// A stream whose length is not known beforehand (a pipe) that ends early is
// refused when it ends, and the record built so far is released.
TEST(FavboxFileDeath, StreamThatEndsEarly) {
  // With all 6 voxels flagged and D = 2 the file is 20 + 4 + 90 + 48 bytes.
  favbox* fb = numbered_favbox(3, 2, 1, {2}, [](int, int, int) { return 1; });
  const std::string path = make_temp_dir() + "/fb";
  write_quietly(fb, path);
  free_favbox(fb);
  const std::string bytes = read_file(path);
  // Cutting 4 bytes ends the stream inside the last vector, and cutting to 60 ends it inside the
  // planes, which start at byte 24.
  for (std::size_t keep : {bytes.size() - 4, std::size_t{60}}) {
    for (auto reader : {read_favbox, read_smallfavbox}) {
      EXPECT_EXIT(
          {
            REDIRECT_STDOUT_TO_STDERR();
            reader(pipe_holding(bytes.substr(0, keep)).c_str());
          },
          ::testing::ExitedWithCode(1), "file too short: /dev/fd/");
    }
  }
}

// What the box readers read ahead from a stream: several chunks, read and
// counted across their boundaries, and then the rest of the stream itself.
TEST(BoxInput, StreamReadAheadAcrossChunks) {
  // 3 MiB of zeros with a nonzero byte, 1 + i % 255, every 997 bytes, so each chunk of the stream
  // holds a few nonzero bytes at known places.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(1 + i % 255);
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/pipe";
  // FifoWriter feeds the bytes through a named pipe, whose length the reader cannot know
  // beforehand.
  FifoWriter fifo(path, bytes);
  std::FILE* f = open_box_input(path.c_str());
  box_input in(f, "read_favbox");
  // On a pipe, prefetch reads ahead and holds the bytes, which held() reports.
  ASSERT_EQ(in.prefetch(static_cast<std::int64_t>(bytes.size()) - 5), box_read::ok);
  EXPECT_TRUE(in.held());
  std::string got(10, '\0');
  ASSERT_EQ(in.read(got.data(), got.size()), box_read::ok);
  // The count starts at offset 10 + skip, 290 bytes before 1 MiB, and ends 410 bytes past 2 MiB,
  // so it crosses both boundaries.
  const std::size_t skip = (1 << 20) - 300, n = (1 << 20) + 700;
  EXPECT_EQ(in.count_nonzero(skip, n),
            std::count_if(bytes.begin() + 10 + skip, bytes.begin() + 10 + skip + n, [](char b) { return b != 0; }));
  // count_nonzero does not consume: reading resumes at offset 10. The chunk of 300007 bytes does
  // not line up with the 1 MiB boundaries.
  for (std::size_t at = 10; at < bytes.size(); at += got.size()) {
    got.resize(std::min<std::size_t>(bytes.size() - at, 300007));
    ASSERT_EQ(in.read(got.data(), got.size()), box_read::ok) << at;
    ASSERT_EQ(got, bytes.substr(at, got.size())) << at;
  }
  // Once the held bytes are consumed the rest is read from the stream itself, and reading past its
  // end gives short_file.
  EXPECT_FALSE(in.held());
  EXPECT_EQ(in.read(got.data(), 1), box_read::short_file);
  std::fclose(f);

  // a file whose length covers the bytes is left to be read as it is consumed
  const std::string file = dir + "/file";
  write_file(file, bytes);
  f = open_box_input(file.c_str());
  box_input direct(f, "read_favbox");
  // For a regular file prefetch only checks the length, holds nothing, and gives short_file when
  // asked for one byte more than the file has.
  EXPECT_EQ(direct.prefetch(static_cast<std::int64_t>(bytes.size())), box_read::ok);
  EXPECT_FALSE(direct.held());
  EXPECT_EQ(direct.prefetch(static_cast<std::int64_t>(bytes.size()) + 1), box_read::short_file);
  std::fclose(f);
}

// A complete stream of some megabytes reads as the file does, its flag
// plane straddling the reader's first 1 MiB of read-ahead.
TEST(FavboxFile, CompleteStreamReadsLikeTheFile) {
  // 122400 voxels. The img, grd, tissue and edge bytes and the fmap floats take 28 + 8 × 122400
  // bytes, so the flag plane runs from byte 979228 to byte 1101628 and straddles the 1 MiB offset
  // 1048576.
  favbox* fb = numbered_favbox(60, 60, 34, {1, 1}, [](int x, int y, int z) { return (x * 7 + y + z) % 5 == 0; });
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/fb";
  write_quietly(fb, path);
  ASSERT_GT(read_file(path).size(), std::size_t{3} << 19);
  for (bool small : {false, true}) {
    // A fifo can be read once, so each reader gets its own writer, and the fifo is removed at the
    // end of the pass.
    FifoWriter fifo(dir + "/pipe", read_file(path));
    favbox* back = nullptr;
    const std::string fifo_path = dir + "/pipe";
    const std::string out =
        capture_stdout([&] { back = small ? read_smallfavbox(fifo_path.c_str()) : read_favbox(fifo_path.c_str()); });
    EXPECT_EQ(out, "reading favbox " + fifo_path + ": 60 60 34 2\nN = 2\n  1   1 \n");
    expect_read_back(fb, back, small);
    small ? free_smallfavbox(back) : free_favbox(back);
    std::remove(fifo_path.c_str());
  }
  free_favbox(fb);
}

// Run by AttributeBoxFiles.PipeThatEndsEarlyInLittleMemory with "<reader>
// <path>": the reader must refuse the stream.
TEST(AttributeBoxMemoryChild, ReadStream) {
  const char* argument = child_test_argument();
  if (argument == nullptr) GTEST_SKIP() << "runs as a child of AttributeBoxFiles.PipeThatEndsEarlyInLittleMemory";
  // The argument is "<reader> <path>": the reader's name is what comes before the first space, and
  // the path is everything after it.
  const std::string reader(argument, std::strchr(argument, ' '));
  const char* path = std::strchr(argument, ' ') + 1;
  if (reader == "read_new_vectorbox") read_new_vectorbox(path);
  if (reader == "read_favbox") read_favbox(path);
  if (reader == "read_smallfavbox") read_smallfavbox(path);
  if (reader == "read_avbox") read_avbox(path);
  // Each reader named here must exit on the short stream, so returning from one fails the child.
  FAIL() << reader << " took the stream";
}

// A pipe whose header announces gigabytes and which ends early is refused
// when it ends, by a reader that holds about what arrived: run in a child
// whose address space is a fraction of what the header announces.
TEST(AttributeBoxFiles, PipeThatEndsEarlyInLittleMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  // Planes of one voxel: four plane bytes and four fmap bytes of zero, a flag byte of 1, and six
  // dxdydz bytes of zero.
  const std::string planes = std::string(8, '\0') + std::string(1, '\1') + std::string(6, '\0');  // one flagged voxel
  struct Case {
    const char* reader;
    std::string bytes;
  };
  // Each header announces far more than the 256 MiB limit allows, while only about a hundred
  // bytes, or three floats, follow.
  const std::vector<Case> cases = {
      // 2^30 voxel records of 6 bytes
      {"read_new_vectorbox", header_bytes({1 << 12, 1 << 12, 1 << 6, 1}) + std::string(100, '\0')},
      // 2^30 voxels of planes
      {"read_favbox", header_bytes({1 << 10, 1 << 10, 1 << 10, 2, 0}) + std::string(100, '\0')},
      {"read_smallfavbox", header_bytes({1 << 10, 1 << 10, 1 << 10, 2, 0}) + std::string(100, '\0')},
      // complete planes with one flagged voxel, whose 2^28 floats do not come
      {"read_favbox", header_bytes({1, 1, 1, 1 << 28, 0}) + planes + floats_to_bytes({1, 2, 3})},
      {"read_smallfavbox", header_bytes({1, 1, 1, 1 << 28, 0}) + planes + floats_to_bytes({1, 2, 3})},
      // 2^30 voxels of seven volumes
      {"read_avbox", header_bytes({1 << 10, 1 << 10, 1 << 10, 1, 0}) + std::string(100, '\0')},
  };
  const std::string dir = make_temp_dir();
  const std::string child = "AttributeBoxMemoryChild.ReadStream";
  for (const Case& c : cases) {
    const std::string path = dir + "/pipe";
    ProcessResult r;
    {
      // The FifoWriter's scope ends after the child has run, before the fifo is removed.
      FifoWriter fifo(path, c.bytes);
      r = run_child_test_with_memory_limit(child, std::string(c.reader) + " " + path, 256LL << 20);
    }
    std::remove(path.c_str());
    // The child must exit with 1 and print the reader's name, "file too short" and the path.
    EXPECT_EQ(r.status, 1) << c.reader << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(c.reader) + ": file too short: " + path + "\n"), std::string::npos)
        << c.reader << "\n" << r.out;
  }
}

TEST(FavboxFileDeath, WriteFailuresAreFatal) {
  // 4096 voxels with every one flagged, so a write failure can strike the planes as well as the
  // vectors.
  favbox* fb = numbered_favbox(64, 64, 1, {1}, [](int, int, int) { return 1; });
  expect_write_failures([fb](const char* path) { write_favbox(fb, path); }, "write_favbox");
  const std::string dir = make_temp_dir();
  // group lengths that no reader would take: refused before the file is made
  const std::string path = dir + "/fb";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        fb->sizes[0] = 2;
        write_favbox(fb, path.c_str());
      },
      ::testing::ExitedWithCode(1), "write_favbox: invalid favbox X=64 Y=64 Z=1 D=1 N=1");
  // No file, or an empty one, was left at the path.
  EXPECT_EQ(read_file(path), "");
  free_favbox(fb);
}

}  // namespace

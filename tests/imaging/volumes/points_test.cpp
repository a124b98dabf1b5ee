/*
 * Tests the point-list routines: the shell-ordered neighbourhood generator, neighbour tables
 * bounded by a distance, the sorts of float and degree-weighted lists, and the text format that
 * the readers, writers and display functions share. The text format is a count line followed by
 * one comma-separated item per line. Readers leave any item they cannot scan, and every item after
 * it, at zero. A bad count, a count the input cannot hold, or an open or write failure ends the
 * process with status 1. Death tests send stdout to stderr so the message can be matched. Some
 * cases rerun this binary as a child under an address-space limit, and one case reads and writes
 * under a decimal-comma locale.
 */
#include "imaging/volumes/points.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/comma_locale.h"

namespace {

using triple = std::tuple<int, int, int>;

// Flattens an integer list into (x, y, z) tuples, so whole lists compare with EXPECT_EQ and print
// readably when they differ.
std::vector<triple> entries(const points* p) {
  std::vector<triple> out;
  for (int i = 0; i < p->n; ++i) out.emplace_back(p->items[i].x, p->items[i].y, p->items[i].z);
  return out;
}

// ---- hood ----------------------------------------------------------------------

TEST(Hood, SizeThreeInFullOrder) {
  // Size 3 means radius 1, which gives the 27 offsets of the 3×3×3 cube: the centre first, then
  // the shell of 26 in the face order listed.
  points* h = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  const std::vector<triple> expected = {
      {0, 0, 0},
      // face z = -1: x outer, y inner
      {-1, -1, -1}, {-1, 0, -1}, {-1, 1, -1}, {0, -1, -1}, {0, 0, -1}, {0, 1, -1}, {1, -1, -1}, {1, 0, -1}, {1, 1, -1},
      // face z = +1
      {-1, -1, 1}, {-1, 0, 1}, {-1, 1, 1}, {0, -1, 1}, {0, 0, 1}, {0, 1, 1}, {1, -1, 1}, {1, 0, 1}, {1, 1, 1},
      // faces x = -1, x = +1 at z = 0
      {-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0}, {1, -1, 0}, {1, 0, 0}, {1, 1, 0},
      // faces y = -1, y = +1
      {0, -1, 0}, {0, 1, 0}};
  EXPECT_EQ(entries(h), expected);
  free_points(h);
}

// A hood of radius 2 must start with the complete radius-1 cube, so each shell is appended in full
// before the next one begins.
TEST(Hood, EveryCubePrefixIsTheCube) {
  points* h5 = generate_hood_byIncreasingRadius(5, 1.0f, 1.0f, 1.0f);
  points* h3 = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  // Size 5 is radius 2, and 5^3 = 125 offsets.
  ASSERT_EQ(h5->n, 125);
  std::vector<triple> all5 = entries(h5);
  EXPECT_EQ(std::vector<triple>(all5.begin(), all5.begin() + 27), entries(h3));
  for (int r : {1, 2}) {
    int side = 2 * r + 1;
    // If the set of the first side^3 entries still has side^3 members, there are no duplicates;
    // with every coordinate within r, those entries fill the cube exactly (27 for r = 1, 125 for r
    // = 2).
    std::set<triple> prefix(all5.begin(), all5.begin() + side * side * side);
    EXPECT_EQ(prefix.size(), static_cast<size_t>(side * side * side));
    for (const triple& t : prefix) {
      EXPECT_LE(std::abs(std::get<0>(t)), r);
      EXPECT_LE(std::abs(std::get<1>(t)), r);
      EXPECT_LE(std::abs(std::get<2>(t)), r);
    }
  }
  // shell 2 starts with the face z = -2 at (-2, -2, -2), (-2, -1, -2)
  EXPECT_EQ(all5[27], triple(-2, -2, -2));
  EXPECT_EQ(all5[28], triple(-2, -1, -2));
  // even sizes round down; 0, 1 and negative sizes give the centre alone
  points* h4 = generate_hood_byIncreasingRadius(4, 1.0f, 1.0f, 1.0f);
  // Size 4 gives radius 4 / 2 = 2, so it yields the same 125 offsets as size 5.
  EXPECT_EQ(h4->n, 125);
  // A radius of 0 or below yields only the centre.
  for (int size : {0, 1, -1, -7}) {
    points* h = generate_hood_byIncreasingRadius(size, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(entries(h), std::vector<triple>{triple(0, 0, 0)}) << size;
    free_points(h);
    // the centre alone is stored as it is, whatever the scales
    h = generate_hood_byIncreasingRadius(size, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(entries(h), std::vector<triple>{triple(0, 0, 0)}) << size;
    free_points(h);
  }
  free_points(h3);
  free_points(h4);
  free_points(h5);
}

// Each offset is divided by its own axis scale and rounded as floor(0.5 + u / s). The order is
// kept, so entry i of the scaled hood matches entry i of the plain one.
TEST(Hood, ScaleRoundsHalfUp) {
  points* plain = generate_hood_byIncreasingRadius(5, 1.0f, 1.0f, 1.0f);
  points* scaled = generate_hood_byIncreasingRadius(5, 2.0f, 1.0f, 4.0f);
  ASSERT_EQ(scaled->n, plain->n);
  // floor(0.5 + u/2) for u = -2..2 is -1, 0, 0, 1, 1; floor(0.5 + w/4) is 0, 0, 0, 0, 1
  const int by2[] = {-1, 0, 0, 1, 1};
  const int by4[] = {0, 0, 0, 0, 1};
  for (int i = 0; i < plain->n; ++i) {
    EXPECT_EQ(scaled->items[i].x, by2[plain->items[i].x + 2]) << i;
    EXPECT_EQ(scaled->items[i].y, plain->items[i].y) << i;
    EXPECT_EQ(scaled->items[i].z, by4[plain->items[i].z + 2]) << i;
  }
  // a non-integral scale: u/1.5 in single precision, then rounded half up
  points* odd = generate_hood_byIncreasingRadius(5, 1.5f, -1.0f, 1.0f);
  for (int i = 0; i < plain->n; ++i) {
    int u = plain->items[i].x;
    EXPECT_EQ(odd->items[i].x, static_cast<int>(std::floor(0.5f + static_cast<float>(u) / 1.5f))) << i;
    EXPECT_EQ(odd->items[i].y, static_cast<int>(std::floor(0.5f - static_cast<float>(plain->items[i].y)))) << i;
  }
  free_points(plain);
  free_points(scaled);
  free_points(odd);
}

TEST(HoodDeathTest, ZeroScaleIsRejected) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_hood_byIncreasingRadius(3, 1.0f, 0.0f, 1.0f);
      },
      testing::ExitedWithCode(1), "scale must not be 0");
  // With size 3 the offset 1 / 1e-30 = 1e30 cannot be held in an int, so the generator exits
  // instead of storing it.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1e-30f);
      },
      testing::ExitedWithCode(1), "offset out of range");
  // A radius of 10^9 makes the cube count (2·10^9 + 1)^3, far beyond int, and the generator
  // refuses it.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        generate_hood_byIncreasingRadius(2000000000, 1.0f, 1.0f, 1.0f);
      },
      testing::ExitedWithCode(1), "too large");
}

// ---- neighbour tables ----------------------------------------------------------

TEST(NeighborTable, CityBlockBoundAndDisplay) {
  // Item 0 is left as created and is taken to be (0, 0, 0), so the three points are (0,0,0),
  // (1,0,0) and (1,1,0).
  points* p = new_points(3);
  p->items[1] = point{1, 0, 0};
  p->items[2] = point{1, 1, 0};
  // With a = 1, points 0 and 2 differ by 1 on two axes and are not neighbours. Each list holds the
  // point itself first at distance 0, then the others in index order.
  all_npts t = new_all_neighbor_pts(p, 1);
  EXPECT_EQ(t.Num, 3);
  EXPECT_EQ(t.bound, 1.0f);
  ASSERT_EQ(t.n_pts[0].Num, 2);
  EXPECT_EQ(t.n_pts[0].index[0], 0);
  EXPECT_EQ(t.n_pts[0].index[1], 1);
  EXPECT_EQ(t.n_pts[0].dist[0], 0.0f);
  EXPECT_EQ(t.n_pts[0].dist[1], 1.0f);
  ASSERT_EQ(t.n_pts[1].Num, 3);
  EXPECT_EQ(t.n_pts[1].index[0], 1);
  EXPECT_EQ(t.n_pts[1].index[1], 0);
  EXPECT_EQ(t.n_pts[1].index[2], 2);
  // The display prints a header, the count, then one line per point of (index, distance) pairs
  // with six decimals.
  EXPECT_EQ(std::string(capture_stdout([&] { display_all_neighbor_pts(t); })),
            "Display all_neighbor points\n"
            "Num: 3\n"
            "all_npts.n_pts[0].Num = 2\n(0, 0.000000),(1, 1.000000),\n"
            "all_npts.n_pts[1].Num = 3\n(1, 0.000000),(0, 1.000000),(2, 1.000000),\n"
            "all_npts.n_pts[2].Num = 2\n(2, 0.000000),(1, 1.000000),\n");
  free_all_neighbor_pts(t);

  // with a = 2 point 2 reaches point 0 at distance sqrt(2); a negative bound
  // leaves every point alone with itself
  all_npts wide = new_all_neighbor_pts(p, 2);
  ASSERT_EQ(wide.n_pts[2].Num, 3);
  EXPECT_EQ(wide.n_pts[2].index[1], 0);
  EXPECT_EQ(wide.n_pts[2].dist[1], std::sqrt(2.0f));
  free_all_neighbor_pts(wide);
  // A negative bound admits nobody, so each list holds only the point itself.
  all_npts none = new_all_neighbor_pts(p, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(none.n_pts[i].Num, 1);
  free_all_neighbor_pts(none);
  free_points(p);
}

// The x coordinates differ by 2^32 - 1. Even at the largest int bound the pair must not be linked,
// so only each point itself is listed.
TEST(NeighborTable, FarApartCoordinatesDoNotOverflow) {
  points* p = new_points(2);
  p->items[0] = point{INT32_MIN, 0, 0};
  p->items[1] = point{INT32_MAX, 0, 0};
  all_npts t = new_all_neighbor_pts(p, INT32_MAX);
  EXPECT_EQ(t.n_pts[0].Num, 1);  // 2^32 - 1 apart: beyond any int bound
  free_all_neighbor_pts(t);
  free_points(p);
}

// ---- sorts ---------------------------------------------------------------------

fpoints* make_fpoints(const std::vector<fpoint>& v) {
  // Builds an fpoints list of the vector's length and copies each item in.
  fpoints* p = new_fpoints(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) p->items[i] = v[i];
  return p;
}

// Turns a float list into tuples so it can be compared with the expected vector.
std::vector<std::tuple<float, float, float>> fentries(const fpoints* p) {
  std::vector<std::tuple<float, float, float>> out;
  for (int i = 0; i < p->n; ++i) out.emplace_back(p->items[i].x, p->items[i].y, p->items[i].z);
  return out;
}

// The same tuple form built from a plain vector, so expected lists can be written inline.
std::vector<std::tuple<float, float, float>> fentries(const std::vector<fpoint>& v) {
  std::vector<std::tuple<float, float, float>> out;
  for (const fpoint& f : v) out.emplace_back(f.x, f.y, f.z);
  return out;
}

// reorder_fpoints sorts ascending by z, then y, then x. It returns 1 if it exchanged any pair and
// 0 if the list was already in order.
TEST(Reorder, SortsByZThenYThenX) {
  fpoints* p = make_fpoints({{0, 0, 1}, {5, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(reorder_fpoints(p), 1);
  EXPECT_EQ(fentries(p), fentries(std::vector<fpoint>{{1, 0, 0}, {5, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(reorder_fpoints(p), 0);  // already ordered
  free_fpoints(p);

  fpoints* q = make_fpoints({{9, 2, 0}, {3, 1, 7}, {9, 1, 0}, {9, 2, 0}, {-1, 1, 0}});
  EXPECT_EQ(reorder_fpoints(q), 1);
  // z decides first, so (3,1,7) goes last; among the z = 0 items, y and then x order the rest, and
  // the two equal (9,2,0) items stay side by side.
  EXPECT_EQ(fentries(q), fentries(std::vector<fpoint>{{-1, 1, 0}, {9, 1, 0}, {9, 2, 0}, {9, 2, 0}, {3, 1, 7}}));
  free_fpoints(q);

  fpoints* equal = make_fpoints({{1, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(reorder_fpoints(equal), 0);  // equal points are never exchanged
  free_fpoints(equal);
}

TEST(Reorder, TwoSetsMoveTogether) {
  fpoints* p = make_fpoints({{0, 0, 1}, {5, 0, 0}, {1, 0, 0}});
  fpoints* q = make_fpoints({{10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
  // Each exchange made on p is repeated on q at the same indices, so q goes [10,20,30] →
  // [20,10,30] → [30,10,20] → [30,20,10].
  EXPECT_EQ(reorder_fpoints_twosets(p, q), 1);
  // exchanges (0,1) then (0,2) then (1,2) on p: q follows them
  EXPECT_EQ(fentries(q), fentries(std::vector<fpoint>{{30, 0, 0}, {20, 0, 0}, {10, 0, 0}}));
  free_fpoints(p);
  free_fpoints(q);
}

// queque_degreepoints sorts by degree, largest first, and moves each point together with its
// degree.
TEST(Queque, LargestDegreeFirstWithPoints) {
  degreepoints* d = new_degreepoints(3);
  const float degrees[] = {0.5f, 2.0f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    d->items[i] = point{i, 10 * i, 100 * i};
    d->degree[i] = degrees[i];
  }
  queque_degreepoints(d);
  EXPECT_EQ(d->degree[0], 2.0f);
  EXPECT_EQ(d->degree[1], 1.0f);
  EXPECT_EQ(d->degree[2], 0.5f);
  // Point 1 had degree 2 and now leads; point 0, with degree 0.5, ends last with its z of 0
  // intact.
  EXPECT_EQ(d->items[0].x, 1);
  EXPECT_EQ(d->items[1].x, 2);
  EXPECT_EQ(d->items[2].x, 0);
  EXPECT_EQ(d->items[2].z, 0);
  free_degreepoints(d);

  // exchange order with ties: 1a, 1b, 3 -> (0,2) swap gives 3, 1b, 1a
  degreepoints* t = new_degreepoints(3);
  t->degree[0] = 1.0f;
  t->degree[1] = 1.0f;
  t->degree[2] = 3.0f;
  for (int i = 0; i < 3; ++i) t->items[i].x = i;
  queque_degreepoints(t);
  // After the (0,2) exchange, degrees 1b and 1a are equal and are not exchanged again, so the tied
  // items end in reverse of their input order.
  EXPECT_EQ(t->items[0].x, 2);
  EXPECT_EQ(t->items[1].x, 1);
  EXPECT_EQ(t->items[2].x, 0);
  free_degreepoints(t);
}

// ---- text files ----------------------------------------------------------------

TEST(PointFiles, RoundTripsByteForByte) {
  // For each case, the file is read, written back out and displayed. Both the written file and the
  // captured stdout must equal the input text byte for byte.
  std::string dir = make_temp_dir();
  struct Case {
    std::string text;
    int kind;  // 0 points, 1 fpoints, 2 degreepoints
  };
  // The cases cover the int extremes, an empty list, and floats whose %f form with six decimals
  // reads back to the same float.
  const Case cases[] = {
      {"2\n1,2,3\n4,5,6\n", 0},
      {"3\n-7,0,2147483647\n0,0,0\n-2147483648,1,1\n", 0},
      {"0\n", 0},
      {"2\n0.500000,1.000000,2.000000\n-3.250000,0.000001,123456.789062\n", 1},
      {"2\n1,2,3,0.500000\n-4,5,6,-1234.500000\n", 2},
  };
  for (const Case& c : cases) {
    std::string in = dir + "/in.txt", out = dir + "/out.txt";
    write_file(in, c.text);
    std::string displayed;
    if (c.kind == 0) {
      points* p = read_points(in.c_str());
      write_points(p, out.c_str());
      displayed = capture_stdout([&] { display_points(p); });
      free_points(p);
    } else if (c.kind == 1) {
      fpoints* p = read_fpoints(in.c_str());
      write_fpoints(p, out.c_str());
      displayed = capture_stdout([&] { display_fpoints(p); });
      free_fpoints(p);
    } else {
      degreepoints* d = read_degreepoints(in.c_str());
      write_degreepoints(d, out.c_str());
      displayed = capture_stdout([&] { display_degreepoints(d); });
      free_degreepoints(d);
    }
    EXPECT_EQ(read_file(out), c.text);
    EXPECT_EQ(displayed, c.text);
  }
}

TEST(PointFiles, FloatPointsWriteSixDecimals) {
  // write_fpoints prints every coordinate with %f, that is, six decimals.
  std::string path = make_temp_dir() + "/f.txt";
  fpoints* p = new_fpoints(1);
  p->items[0] = fpoint{0.5f, 1.0f, 2.0f};
  write_fpoints(p, path.c_str());
  EXPECT_EQ(read_file(path), "1\n0.500000,1.000000,2.000000\n");
  free_fpoints(p);
}

TEST(PointFiles, LinesThatDoNotScanLeaveZeros) {
  std::string path = make_temp_dir() + "/p.txt";
  // second item breaks off after two numbers: it and all later items stay 0
  write_file(path, "3\n1,2,3\n7,8\n4,5,6\n");
  // A count of 3 is kept even though only the first item scans.
  points* p = read_points(path.c_str());
  ASSERT_EQ(p->n, 3);
  EXPECT_EQ(entries(p), (std::vector<triple>{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}));
  free_points(p);
  // fewer lines than the count; extra white space is accepted like scanf does
  write_file(path, "2\n  10, 20, 30\n\n");
  p = read_points(path.c_str());
  EXPECT_EQ(entries(p), (std::vector<triple>{{10, 20, 30}, {0, 0, 0}}));
  free_points(p);
  // extra lines are ignored
  write_file(path, "1\n1,2,3\n4,5,6\n");
  p = read_points(path.c_str());
  EXPECT_EQ(entries(p), (std::vector<triple>{{1, 2, 3}}));
  free_points(p);
  // a number beyond int does not scan
  write_file(path, "2\n1,2,3\n1,99999999999,3\n");
  p = read_points(path.c_str());
  EXPECT_EQ(entries(p), (std::vector<triple>{{1, 2, 3}, {0, 0, 0}}));
  free_points(p);

  // Item 0 scans all four fields. Item 1 breaks at "x", so both its point and its degree stay 0.
  write_file(path, "2\n1,2,3,4.5\n1,2,x\n");
  degreepoints* d = read_degreepoints(path.c_str());
  EXPECT_EQ(d->items[0].z, 3);
  EXPECT_EQ(d->degree[0], 4.5f);
  EXPECT_EQ(d->items[1].x, 0);
  EXPECT_EQ(d->degree[1], 0.0f);
  free_degreepoints(d);
}

TEST(PointFiles, DisplayNoZeroSkipsPointsOnAPlaneZero) {
  // Item 0 sits on the plane x = 0 and is left out, yet the header still prints the full count 2.
  degreepoints* d = new_degreepoints(2);
  d->items[0] = point{0, 1, 1};
  d->items[1] = point{2, 3, 4};
  d->degree[1] = 0.25f;
  EXPECT_EQ(capture_stdout([&] { display_degreepoints_nozero(d); }), "2\n2,3,4,0.250000\n");
  free_degreepoints(d);
}

TEST(PointFilesDeathTest, BadCountsAndOpenFailures) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/bad.txt";
  struct Case {
    std::string text;
    const char* pattern;
  };
  // Empty, non-numeric and negative counts are invalid. A count larger than the file's size could
  // hold is refused before any item is read.
  const Case cases[] = {
      {"", "invalid point count, read_points"},
      {"two\n1,2,3\n", "invalid point count, read_points"},
      {"-1\n", "invalid point count, read_points"},
      {"2147483647\n1,2,3\n", "larger than the file holds, read_points"},
      {"3\n1,2,3\n4,5\n", "larger than the file holds, read_points"},  // 10 bytes hold at most 2
  };
  for (const Case& c : cases) {
    write_file(path, c.text);
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          read_points(path.c_str());
        },
        testing::ExitedWithCode(1), c.pattern)
        << c.text;
  }
  write_file(path, "99999\n1,2,3\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_fpoints(path.c_str());
      },
      testing::ExitedWithCode(1), "larger than the file holds, read_fpoints");
  // A count of 2 with one eight-byte item is more than the file holds.
  write_file(path, "2\n1,2,3,4\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_degreepoints(path.c_str());
      },
      testing::ExitedWithCode(1), "larger than the file holds, read_degreepoints");

  std::string missing = dir + "/missing.txt";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_points(missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, read_points\\(.*missing.txt\\)");
  // read_fpoints's open failure must match the same text as read_points, with the path.
  // read_degreepoints prints empty parentheses instead of the path.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_fpoints(missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, read_points\\(.*missing.txt\\)");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_degreepoints(missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, read_degreepoints\\(\\)");

  // The path runs through directories that do not exist, so opening it for writing fails.
  std::string unwritable = dir + "/no/such/dir.txt";
  points* p = new_points(1);
  fpoints* f = new_fpoints(1);
  degreepoints* d = new_degreepoints(1);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_points(p, unwritable.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, write_points");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_fpoints(f, unwritable.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, write_points");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_degreepoints(d, unwritable.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, write_degreepoints\\(\\)");
  // a full device: the write error is reported with the file's name
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_points(p, "/dev/full");
      },
      testing::ExitedWithCode(1), "file write failed, write_points\\(/dev/full\\)");
  // Only write_points and write_degreepoints are checked against /dev/full here.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_degreepoints(d, "/dev/full");
      },
      testing::ExitedWithCode(1), "file write failed, write_degreepoints\\(/dev/full\\)");
  free_points(p);
  free_fpoints(f);
  free_degreepoints(d);
}

TEST(PointListsDeathTest, CopyChecksTheDestination) {
  points* src = new_points(3);
  points* dst = new_points(2);
  // The destination has room for 2 items and the source has 3, so the copy exits with both counts
  // in its message.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        copy_points(src, dst);
      },
      testing::ExitedWithCode(1), "copy_points: destination holds 2 points, source 3");
  src->items[1] = point{4, 5, 6};
  copy_points(dst, src);  // a larger destination keeps its count
  EXPECT_EQ(src->n, 3);
  // Item 1 now holds dst's zero item, which shows the copy ran without changing src's count of 3.
  EXPECT_EQ(src->items[1].x, 0);
  free_points(src);
  free_points(dst);
  fpoints* fs = make_fpoints({{1, 2, 3}});
  fpoints* fd = new_fpoints(1);
  copy_fpoints(fs, fd);
  EXPECT_EQ(fd->items[0].z, 3.0f);
  free_fpoints(fs);
  free_fpoints(fd);
}

// ---- readers that parse as the bytes arrive ------------------------------------

// Numbers are read as strtof reads them in the "C" locale, with the same
// end: the z coordinate of the first item is the token, and the second item
// is read only when strtof took the whole token.
TEST(PointFiles, FloatsReadAsStrtofReadsThem) {
  const std::string path = make_temp_dir() + "/f.txt";
  // The tokens cover hex floats, infinities, NaN forms with payloads, partial forms such as "1e"
  // or "0x" that strtof takes only in part, the edges of the float range, and long digit strings
  // whose rounding depends on every digit.
  std::vector<std::string> tokens = {
      "0.5", "-0", "+1.25", "1e+x", "1e", "1.e-3", ".5", "5.", "0x1.8p3", "0X.8P-2", "0x", "0x.", "0xp1", "0x1p",
      "inf", "-Infinity", "infin", "nan", "-nan", "nan()", "nan(123)", "nan(0x7f)", "nan(08)", "nan(abc", "nan(_)",
      "1e-46", "1e-45", "3.4028235e38", "3.4028236e38", "1e39", "1e999999999999999999999", "0e99999999999",
      "1.00000005960464477539062500000000000000000000000000000000000000000000000000000000000000000000001",
      "1.000000059604644775390625", "0.000000000000000000000000000000000000000000000000000000000000000001e50",
      std::string(2000, '9') + "e-2000", "0." + std::string(3000, '0') + "1e3000", "0x" + std::string(100, 'f') + "p-400",
      "1" + std::string(5000, '0') + "e-5000"};
  // and random strings of the characters numbers are made of
  std::mt19937 gen(7);
  const std::string alphabet = "0123456789.eEpPxX+-infatyINFATY()_";
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // Each random token is 1 to 12 characters long.
    const int len = 1 + static_cast<int>(gen() % 12);
    for (int k = 0; k < len; ++k) t += alphabet[gen() % alphabet.size()];
    tokens.push_back(t);
  }
  for (const std::string& t : tokens) {
    // The token is the z of the first item, followed by a second, well-formed item.
    write_file(path, "2\n0,0," + t + "\n1,2,3\n");
    char* end = nullptr;
    const float expected = std::strtof(t.c_str(), &end);
    fpoints* p = read_fpoints(path.c_str());
    // strtof consumed nothing, so the reader stores nothing and z keeps its initial 0.
    if (end == t.c_str()) {
      EXPECT_EQ(p->items[0].z, 0.0f) << t;  // no number: nothing read
    } else {
      // The bit patterns are compared, so -0 against 0 and NaN payloads must match exactly, where
      // a float compare would let them differ.
      std::uint32_t a, b;
      std::memcpy(&a, &p->items[0].z, 4);
      std::memcpy(&b, &expected, 4);
      EXPECT_EQ(a, b) << t;
    }
    const bool whole = end == t.c_str() + t.size();
    // If strtof leaves characters behind, the reader stops there, and item 1 stays zero instead of
    // reading (1,2,3).
    EXPECT_EQ(p->items[1].z, whole ? 3.0f : 0.0f) << t;
    free_fpoints(p);
  }
}

// A pipe is read as it arrives: a whole list, or one that breaks off where
// the bytes up to the break could hold the count, reads as the same file
// does; a pipe ends at its break, so a count that those bytes cannot hold is
// refused, where a regular file is measured to its end.
TEST(PointFiles, APipeEndsAtItsBreak) {
  const std::string dir = make_temp_dir();
  // Reads text from a regular file, or from a FIFO at the same name that FifoWriter feeds. The
  // FIFO path is removed after each read.
  auto from = [&](const std::string& text, bool pipe) {
    if (!pipe) {
      write_file(dir + "/file", text);
      return read_points((dir + "/file").c_str());
    }
    FifoWriter fifo(dir + "/pipe", text);
    points* p = read_points((dir + "/pipe").c_str());
    std::filesystem::remove(dir + "/pipe");
    return p;
  };
  // The cases are a last item without a newline, a broken item with enough bytes behind the count,
  // and a count of 0. Each must read the same from a pipe as from a file.
  for (const std::string text : {"3\n1,2,3\n4,5,6\n-7,8,9", "3\n1,2,3\n4,5,6\n7,8\n9,9,9\n", "0\n"}) {
    points* file = from(text, false);
    points* pipe = from(text, true);
    EXPECT_EQ(entries(pipe), entries(file)) << text;
    free_points(file);
    free_points(pipe);
  }
  // The regular file is measured to its end, so a count of 3 fits and the break only zeroes the
  // rest. The pipe stops at the break, where the 10 bytes read cannot hold 3 items, so it is
  // refused.
  const std::string broken = "3\n1,2,3\n  4 , 5,6\n";  // breaks at " ," after 10 bytes
  points* file = from(broken, false);
  EXPECT_EQ(entries(file), (std::vector<triple>{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}));
  free_points(file);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        from(broken, true);
      },
      testing::ExitedWithCode(1), "point count 3 larger than the file holds, read_points\\(.*pipe\\)");
  std::filesystem::remove_all(dir);
}

// The child runs of the next test: each reads the file "input" in its
// working directory with one of the readers.
TEST(PointListChild, DISABLED_ReadPoints) { free_points(read_points("input")); }
TEST(PointListChild, DISABLED_ReadFpoints) { free_fpoints(read_fpoints("input")); }
TEST(PointListChild, DISABLED_ReadDegreepoints) { free_degreepoints(read_degreepoints("input")); }

// On Linux, /proc/self/exe links to the running test binary.
std::string own_binary() { return std::filesystem::read_symlink("/proc/self/exe"); }

// /dev/zero, a pipe that announces many items and ends after two, and one
// that breaks off after an item and then runs on for 96 MB: each is refused
// at once, in a process whose address space is far too small to hold the
// input.
TEST(PointFiles, EndlessOrLyingInputsAreRefusedInLittleMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  // The child's address space is limited to 64 MiB.
  const long long limit = 64LL << 20;
  struct Reader {
    const char* test;
    const char* name;
    std::string item;
  };
  const Reader readers[] = {{"ReadPoints", "read_points", "1,2,3\n"},
                            {"ReadFpoints", "read_fpoints", "1.5,2,3\n"},
                            {"ReadDegreepoints", "read_degreepoints", "1,2,3,0.5\n"}};
  for (const Reader& r : readers) {
    const std::string dir = make_temp_dir();
    const std::vector<std::string> argv = {own_binary(), "--gtest_also_run_disabled_tests",
                                           std::string("--gtest_filter=PointListChild.DISABLED_") + r.test};
    // /dev/zero gives endless NUL bytes, so no digits for a count, and the reader must report an
    // invalid count and not keep reading.
    std::filesystem::create_symlink("/dev/zero", dir + "/input");
    ProcessResult res = run_process_with_memory_limit(argv, limit, dir);
    EXPECT_EQ(res.status, 1) << r.name << res.out;
    EXPECT_NE(res.out.find(std::string("invalid point count, ") + r.name + "(input)\n"), std::string::npos)
        << r.name << res.out;
    std::filesystem::remove(dir + "/input");

    // Both pipe cases below must fail with this message.
    const std::string too_large = std::string("point count 2000000000 larger than the file holds, ") + r.name + "(input)\n";
    {
      // The pipe announces 2·10^9 items and then ends after two.
      FifoWriter fifo(dir + "/input", "2000000000\n" + r.item + r.item);
      res = run_process_with_memory_limit(argv, limit, dir);
    }
    EXPECT_EQ(res.status, 1) << r.name << res.out;
    EXPECT_NE(res.out.find(too_large), std::string::npos) << r.name << res.out;
    std::filesystem::remove(dir + "/input");

    {
      // After one item, a "#" stops the scan, and 96 MiB of digits follow. That is more than the
      // 64 MiB limit, so the child passes only if it refuses without holding the input.
      FifoWriter fifo(dir + "/input", "2000000000\n" + r.item + "#" + std::string(96 << 20, '7'));
      res = run_process_with_memory_limit(argv, limit, dir);
    }
    EXPECT_EQ(res.status, 1) << r.name << res.out;
    EXPECT_NE(res.out.find(too_large), std::string::npos) << r.name << res.out;
    std::filesystem::remove_all(dir);
  }
}

// ---- text files under any locale -------------------------------------------------

// A file written with LC_NUMERIC set to a decimal-comma locale holds the
// bytes the "C" locale writes, a file written in the "C" locale reads the
// same under the comma locale, and each reads back in the other.
TEST(PointFiles, SameBytesAndValuesUnderADecimalCommaLocale) {
  const std::string dir = make_temp_dir();
  // Builds a path inside the test's temporary directory.
  auto in = [&](const char* name) { return dir + "/" + name; };
  const std::string text_f = "2\n0.500000,1.000000,2.250000\n-3.125000,0.000001,1000.000000\n";
  const std::string text_d = "2\n1,2,3,0.500000\n-4,5,6,-1234.500000\n";
  const std::string text_p = "2\n1,2,3\n-4,5,6\n";
  write_file(in("f.c"), text_f);
  write_file(in("d.c"), text_d);
  write_file(in("p.c"), text_p);
  // Reads one file of each kind and checks values that only parse correctly when "." is taken as
  // the decimal point.
  auto check = [&](const char* f, const char* d, const char* p, const char* when) {
    fpoints* fp = read_fpoints(in(f).c_str());
    degreepoints* dp = read_degreepoints(in(d).c_str());
    points* pp = read_points(in(p).c_str());
    EXPECT_EQ(fp->items[0].z, 2.25f) << when;
    EXPECT_EQ(fp->items[1].x, -3.125f) << when;
    EXPECT_EQ(fp->items[1].y, 0.000001f) << when;
    EXPECT_EQ(dp->degree[1], -1234.5f) << when;
    EXPECT_EQ(pp->items[1].x, -4) << when;
    free_fpoints(fp);
    free_degreepoints(dp);
    free_points(pp);
  };
  // Reads the C-locale originals and writes each kind again under the locale in force, with the
  // given suffix.
  auto rewrite = [&](const char* suffix) {
    fpoints* fp = read_fpoints(in("f.c").c_str());
    degreepoints* dp = read_degreepoints(in("d.c").c_str());
    points* pp = read_points(in("p.c").c_str());
    write_fpoints(fp, in((std::string("f.") + suffix).c_str()).c_str());
    write_degreepoints(dp, in((std::string("d.") + suffix).c_str()).c_str());
    write_points(pp, in((std::string("p.") + suffix).c_str()).c_str());
    free_fpoints(fp);
    free_degreepoints(dp);
    free_points(pp);
  };
  // This puts a decimal-comma locale in force for the scope. A null name means no such locale is
  // installed.
  const CommaLocaleInForce comma(dir);
  if (comma.name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(capture_stdout([] { std::printf("%f", 0.5); }), "0,500000");  // the console follows the locale
  check("f.c", "d.c", "p.c", "C file read under the comma locale");
  rewrite("comma");
  EXPECT_EQ(read_file(in("f.comma")), text_f);
  EXPECT_EQ(read_file(in("d.comma")), text_d);
  EXPECT_EQ(read_file(in("p.comma")), text_p);
  // Back in the "C" locale, the files written under the comma locale must read the same.
  std::setlocale(LC_NUMERIC, "C");
  check("f.comma", "d.comma", "p.comma", "comma-locale file read in C");
  rewrite("again");
  EXPECT_EQ(read_file(in("f.again")), text_f);
  EXPECT_EQ(read_file(in("d.again")), text_d);
  std::filesystem::remove_all(dir);
}

}  // namespace

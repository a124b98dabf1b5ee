// Routines that walk one container's extent in another: a second container
// smaller on some axis is refused at entry (message naming the routine,
// status 1) instead of being read or written outside its array, while a
// larger one, or any one when the first holds nothing, is accepted and
// used over the first one's extent only.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/volumes/contentbox.h"
#include "imaging/volumes/image4d.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/subbox.h"
#include "imaging/volumes/volume.h"
#include "tests/support/capture.h"
#include "tests/support/refused_calls.h"

namespace {

// Containers of the table live for the whole test.
struct Pool {
  std::vector<std::function<void()>> releases;
  ~Pool() {
    for (auto& r : releases) r();
  }
  dbox* d(int x, int y, int z, float v = 0.0f) {
    dbox* b = new_dbox(x, y, z);
    for (int k = 0; k < z; ++k)
      for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i) b->data[k][j][i] = v;
    releases.push_back([b] { free_dbox(b); });
    return b;
  }
  bbox* b(int x, int y, int z, unsigned char v = 0) {
    bbox* b = new_bbox(x, y, z);
    for (int k = 0; k < z; ++k)
      for (int j = 0; j < y; ++j)
        for (int i = 0; i < x; ++i) b->data[k][j][i] = v;
    releases.push_back([b] { free_bbox(b); });
    return b;
  }
  struct signal* s(int n, float v = 0.0f) {
    struct signal* s = new_signal(n);
    for (int i = 0; i < n; ++i) s->data[i] = v;
    releases.push_back([s] { free_signal(s); });
    return s;
  }
  image4d* i4(int x, int y, int z, int t, unsigned char v) {
    image4d* img = new_4dimage(x, y, z, t);
    for (int l = 0; l < t; ++l)
      for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
          for (int i = 0; i < x; ++i) img->data[l][k][j][i] = v;
    releases.push_back([img] { free_4dimage(img); });
    return img;
  }
};

struct Case {
  const char* name;
  std::function<void()> refused;
  std::string message;
  std::function<void()> neighbour;  // the same call in bounds, with its result checked
};

TEST(DisagreeingInputs, RefusedAtEntryNextToTheirInBoundsNeighbours) {
  Pool p;
  const std::string dir = make_temp_dir();
  write_file(dir + "/v.raw", std::string(27, '\x05'));
  const std::string raw = dir + "/v.raw";
  const Case cases[] = {
      {"copy_dbox", [&] { copy_dbox(p.d(3, 2, 2, 1), p.d(3, 1, 2)); },
       "copy_dbox: dst of 3 x 1 x 2 is smaller than src of 3 x 2 x 2\n",
       [&] {
         dbox* dst = p.d(4, 2, 3, 9);
         copy_dbox(p.d(3, 2, 2, 1), dst);
         EXPECT_EQ(dst->data[1][1][2], 1.0f);
         EXPECT_EQ(dst->data[1][1][3], 9.0f);
         copy_dbox(p.d(3, 0, 2, 1), p.d(1, 1, 1));  // nothing to copy
       }},
      {"copy_bbox", [&] { copy_bbox(p.b(2, 2, 2, 1), p.b(2, 2, 1)); },
       "copy_bbox: dst of 2 x 2 x 1 is smaller than src of 2 x 2 x 2\n",
       [&] {
         bbox* dst = p.b(2, 3, 2);
         copy_bbox(p.b(2, 2, 2, 7), dst);
         EXPECT_EQ(dst->data[1][1][1], 7);
         EXPECT_EQ(dst->data[1][2][1], 0);
       }},
      {"minux_bbox b", [&] { minux_bbox(p.b(2, 2, 2, 3), p.b(1, 2, 2, 5), p.b(2, 2, 2)); },
       "minux_bbox: b of 1 x 2 x 2 is smaller than a of 2 x 2 x 2\n",
       [&] {
         bbox* out = p.b(2, 2, 2);
         minux_bbox(p.b(2, 2, 2, 3), p.b(3, 2, 2, 5), out);
         EXPECT_EQ(out->data[1][1][1], 254);
       }},
      {"minux_bbox out", [&] { minux_bbox(p.b(2, 2, 2, 3), p.b(2, 2, 2, 5), p.b(2, 2, 1)); },
       "minux_bbox: out of 2 x 2 x 1 is smaller than a of 2 x 2 x 2\n",
       [&] {
         bbox* out = p.b(2, 2, 3);
         minux_bbox(p.b(2, 2, 2, 3), p.b(2, 2, 2, 5), out);
         EXPECT_EQ(out->data[1][0][0], 254);
         EXPECT_EQ(out->data[2][0][0], 0);
       }},
      {"difference_bbox", [&] { difference_bbox(p.b(2, 2, 2, 3), p.b(2, 1, 2, 3)); },
       "difference_bbox: b of 2 x 1 x 2 is smaller than a of 2 x 2 x 2\n",
       [&] { EXPECT_EQ(difference_bbox(p.b(2, 2, 2, 3), p.b(2, 3, 2, 4)), 8); }},
      {"mask_bbox", [&] { mask_bbox(p.b(2, 2, 2, 9), p.b(1, 1, 1), p.b(2, 2, 1), 4); },
       "mask_bbox: out of 2 x 2 x 1 is smaller than in of 2 x 2 x 2\n",
       [&] {
         bbox* out = p.b(2, 2, 2);
         mask_bbox(p.b(2, 2, 2, 9), p.b(1, 1, 1), out, 4);  // the second volume is not read
         EXPECT_EQ(out->data[1][1][1], 9);
       }},
      {"copy_signal", [&] { copy_signal(p.s(4, 2), p.s(3)); }, "copy_signal: dst holds 3, src 4\n",
       [&] {
         struct signal* dst = p.s(5, 8);
         copy_signal(p.s(4, 2), dst);
         EXPECT_EQ(dst->data[3], 2.0f);
         EXPECT_EQ(dst->data[4], 8.0f);
         copy_signal(p.s(0), p.s(0));
       }},
      {"image_similarity", [&] { image_similarity(p.d(3, 1, 1, 1), p.d(2, 1, 1, 2)); },
       "image_similarity: b of 2 x 1 x 1 is smaller than a of 3 x 1 x 1\n",
       [&] { EXPECT_EQ(image_similarity(p.d(3, 1, 1, 1), p.d(4, 2, 1, 3)), 2.0f); }},
      {"get_3dimage_from_4dimage", [&] { get_3dimage_from_4dimage(p.i4(2, 2, 2, 2, 6), 1, p.d(2, 2, 1)); },
       "get_3dimage_from_4dimage: d of 2 x 2 x 1 is smaller than the 4-D image of 2 x 2 x 2\n",
       [&] {
         dbox* d = p.d(3, 2, 2);
         get_3dimage_from_4dimage(p.i4(2, 2, 2, 2, 6), 1, d);
         EXPECT_EQ(d->data[1][1][1], 6.0f);
         // an index outside the series copies nothing, whatever d's size
         dbox* small = p.d(1, 1, 1, 4);
         EXPECT_EQ(capture_stdout([&] { get_3dimage_from_4dimage(p.i4(2, 2, 2, 2, 6), 2, small); }),
                   "check input t, return empty\n");
         EXPECT_EQ(small->data[0][0][0], 4.0f);
       }},
      {"copy_points",
       [&] {
         points* a = new_points(3);
         points* b = new_points(2);
         p.releases.push_back([a, b] { free_points(a), free_points(b); });
         copy_points(a, b);
       },
       "copy_points: destination holds 2 points, source 3\n", [] {}},
      {"read_small_bbox", [&] { read_small_bbox(p.b(2, 2, 1), raw.c_str(), 0, 1, 0, 1, 0, 1, 3, 3, 3); },
       "read_small_bbox: destination of 2 x 2 x 1 is smaller than the box of 2 x 2 x 2\n",
       [&] {
         bbox* dst = p.b(2, 2, 3, 1);
         read_small_bbox(dst, raw.c_str(), 0, 1, 0, 1, 0, 1, 3, 3, 3);
         EXPECT_EQ(dst->data[1][1][1], 5);
         EXPECT_EQ(dst->data[2][1][1], 1);
       }},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(refusal_status(c.refused, &out), 1) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
    c.neighbour();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// Inputs whose sizes disagree: each call that would read or write outside an
// array is refused at entry with a line naming the routine and status 1,
// and its in-bounds neighbour (the same call with sizes that fit, larger
// companions and a volume without voxels included) runs to its end and
// prints nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/features/box_smoothers.h"
#include "imaging/features/favbox_attributes.h"
#include "imaging/features/histogram.h"
#include "imaging/features/wavelet.h"
#include "tests/imaging/features/feature_volumes.h"
#include "tests/support/refused_calls.h"

namespace {

// Values 0 .. 10 that change along every axis; for example (1, 1, 1) gives 15 % 11 = 4.
float ramp(int x, int y, int z) { return static_cast<float>((x * 3 + y * 5 + z * 7) % 11); }

dbox* ramp_dbox(int X, int Y, int Z) { return dbox_of(X, Y, Z, ramp); }
// Masks and weights of all ones, so that sizes, not contents, decide how each case behaves.
bbox* ones_bbox(int X, int Y, int Z) {
  return bbox_of(X, Y, Z, [](int, int, int) { return 1; });
}
dbox* ones_dbox(int X, int Y, int Z) {
  return dbox_of(X, Y, Z, [](int, int, int) { return 1; });
}

// Owners for the refused calls: the refusal leaves by an exception, which
// releases them on the way out.
template <typename T, void (*Free)(T*)>
struct Owned {
  // Holds one pointer and frees it with Free when the scope ends, including when a refusal throws
  // past it.
  T* p;
  explicit Owned(T* q) : p(q) {}
  ~Owned() { Free(p); }
  // Copying is forbidden so that each pointer is freed exactly once.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // Converts to T*, so an Owned can be passed straight to the routine under test.
  operator T*() const { return p; }
};
using OwnedDbox = Owned<dbox, free_dbox>;
using OwnedBbox = Owned<bbox, free_bbox>;
using OwnedSignal = Owned<struct signal, free_signal>;

// One routine checked twice: refused must exit with status 1 and print exactly message, and
// neighbour, the nearest call that fits, must finish and print nothing.
struct Case {
  const char* name;
  std::function<void()> refused;
  std::string message;
  std::function<void()> neighbour;  // fits: runs to the end
};

// Every call releases what it creates.
std::vector<Case> cases() {
  // Each refused lambda builds its inputs through Owned because it never reaches its own end; the
  // neighbours run to completion and free by hand.
  return {
      {"wt_1d_same past the end",
       [] {
         OwnedSignal s(new_signal(4));
         // The two arguments after the signal are a start and an end, printed as [start, end); an
         // end of 8 on 4 elements is refused.
         wt_1d_same(s, 0, 8);
       },
       "wt_1d_same: the segment [0, 8) lies outside the signal of 4 elements\n",
       [] {
         struct signal* s = new_signal(4);
         wt_1d_same(s, 0, 4);
         // An end below the start makes an empty segment, which is accepted even though 6 lies
         // past the signal.
         wt_1d_same(s, 6, 2);  // empty: nothing to do, wherever it lies
         free_signal(s);
       }},
      {"wt_1d_same before the start",
       [] {
         OwnedSignal s(new_signal(4));
         // A negative start is refused even though the end lies inside.
         wt_1d_same(s, -2, 2);
       },
       "wt_1d_same: the segment [-2, 2) lies outside the signal of 4 elements\n",
       [] {
         struct signal* s = new_signal(4);
         wt_1d_same(s, 2, 4);
         free_signal(s);
       }},
      {"iwt_1d_same",
       [] {
         OwnedSignal s(new_signal(4));
         iwt_1d_same(s, 2, 6);
       },
       "iwt_1d_same: the segment [2, 6) lies outside the signal of 4 elements\n",
       [] {
         struct signal* s = new_signal(4);
         iwt_1d_same(s, 0, 4);
         free_signal(s);
       }},
      {"wt_3d_same",
       [] {
         OwnedDbox v(new_dbox(8, 8, 8));
         // Three start/end pairs for x, y and z; only x's end of 9 passes the edge at 8.
         wt_3d_same(v, 0, 9, 0, 8, 0, 8);
       },
       "wt_3d_same: the box [0, 9) x [0, 8) x [0, 8) lies outside the volume (8 x 8 x 8)\n",
       [] {
         dbox* v = new_dbox(8, 8, 8);
         wt_3d_same(v, 0, 8, 0, 8, 0, 8);
         free_dbox(v);
       }},
      {"iwt_3d_same",
       [] {
         OwnedDbox v(new_dbox(8, 8, 8));
         // A z start of -1 is refused, while the neighbour's box [1, 8) starts inside.
         iwt_3d_same(v, 0, 8, 0, 8, -1, 7);
       },
       "iwt_3d_same: the box [0, 8) x [0, 8) x [-1, 7) lies outside the volume (8 x 8 x 8)\n",
       [] {
         dbox* v = new_dbox(8, 8, 8);
         iwt_3d_same(v, 0, 8, 0, 8, 1, 8);
         free_dbox(v);
       }},
      {"wt_3d_base_same",
       [] {
         OwnedDbox v(new_dbox(8, 8, 8));
         wt_3d_base_same(v, 0, 8, 0, 10, 0, 8);
       },
       "wt_3d_base_same: the box [0, 8) x [0, 10) x [0, 8) lies outside the volume (8 x 8 x 8)\n",
       [] {
         dbox* v = new_dbox(8, 8, 8);
         // A box need not start at 0, as long as it ends inside the volume.
         wt_3d_base_same(v, 0, 8, 2, 8, 0, 8);
         free_dbox(v);
       }},
      {"wt_3d_base_same_db2",
       [] {
         OwnedDbox v(new_dbox(4, 4, 4));
         wt_3d_base_same_db2(v, 0, 4, 0, 4, 0, 5);
       },
       "wt_3d_base_same_db2: the box [0, 4) x [0, 4) x [0, 5) lies outside the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = new_dbox(4, 4, 4);
         wt_3d_base_same_db2(v, 0, 4, 0, 4, 0, 4);
         free_dbox(v);
       }},
      {"iwt_3d_base_same",
       [] {
         OwnedDbox v(new_dbox(4, 4, 4));
         iwt_3d_base_same(v, 0, 5, 0, 4, 0, 4);
       },
       "iwt_3d_base_same: the box [0, 5) x [0, 4) x [0, 4) lies outside the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = new_dbox(4, 4, 4);
         iwt_3d_base_same(v, 0, 4, 0, 4, 0, 4);
         free_dbox(v);
       }},
      {"wt_3d_base",
       [] {
         OwnedDbox v(new_dbox(8, 8, 8));
         // wt_3d_base takes extents from the origin: 16 means [0, 16) in x.
         wt_3d_base(v, 16, 8, 8);
       },
       "wt_3d_base: the box [0, 16) x [0, 8) x [0, 8) lies outside the volume (8 x 8 x 8)\n",
       [] {
         dbox* v = new_dbox(8, 8, 8);
         wt_3d_base(v, 8, 8, 8);
         // A second, smaller box inside the same volume is also accepted.
         wt_3d_base(v, 4, 4, 4);
         free_dbox(v);
       }},
      {"wt_1d_same_no_downsampling",
       [] {
         OwnedSignal s(new_signal(5));
         OwnedSignal high(new_signal(4));
         // high must hold at least as many elements as s, and 4 < 5.
         wt_1d_same_no_downsampling(s, high, 1);
       },
       "wt_1d_same_no_downsampling: the high signal holds 4 elements, 5 needed\n",
       [] {
         struct signal* s = new_signal(5);
         // A longer high is accepted; LargerCompanionsGiveTheSameResults shows that its extra
         // elements stay untouched.
         struct signal* high = new_signal(6);
         wt_1d_same_no_downsampling(s, high, 1);
         free_signal(s);
         free_signal(high);
       }},
      {"wt_3d_same_no_downsampling",
       [] {
         OwnedDbox v(ramp_dbox(4, 4, 4));
         // The output must be at least the volume's size on every axis, and here z is 3 < 4.
         OwnedDbox out(new_dbox(4, 4, 3));
         wt_3d_same_no_downsampling(v, out, 1);
       },
       "wt_3d_same_no_downsampling: the output (4 x 4 x 3) is smaller than the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = ramp_dbox(4, 4, 4);
         dbox* out = new_dbox(5, 5, 5);
         wt_3d_same_no_downsampling(v, out, 1);
         free_dbox(v);
         free_dbox(out);
       }},
      {"calculate_histogram_mask",
       [] {
         OwnedDbox v(ramp_dbox(4, 4, 4));
         OwnedBbox m(ones_bbox(3, 4, 4));
         calculate_histogram_mask(v, m);
       },
       "calculate_histogram_mask: the mask (3 x 4 x 4) is smaller than the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = ramp_dbox(4, 4, 4);
         bbox* m = ones_bbox(5, 4, 4);
         // The histogram is released with std::free, and a mask larger on one axis is accepted.
         std::free(calculate_histogram_mask(v, m));
         dbox* flat = ramp_dbox(0, 4, 4);  // no voxel: nothing is read
         // This mask is shorter in y than the volume yet accepted, because a volume with no voxels
         // reads no mask entry.
         bbox* short_m = ones_bbox(0, 3, 4);
         std::free(calculate_histogram_mask(flat, short_m));
         free_dbox(v);
         free_dbox(flat);
         free_bbox(m);
         free_bbox(short_m);
       }},
      {"calculate_histogram_mask128",
       [] {
         OwnedDbox v(ramp_dbox(4, 4, 4));
         OwnedBbox m(ones_bbox(4, 3, 4));
         calculate_histogram_mask128(v, m);
       },
       "calculate_histogram_mask128: the mask (4 x 3 x 4) is smaller than the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = ramp_dbox(4, 4, 4);
         bbox* m = ones_bbox(4, 4, 4);
         std::free(calculate_histogram_mask128(v, m));
         free_dbox(v);
         free_bbox(m);
       }},
      {"histogram_kiv",
       [] {
         OwnedDbox v(ramp_dbox(4, 4, 4));
         OwnedDbox m(ones_dbox(4, 4, 3));
         histogram_kiv(v, m);
       },
       "histogram_kiv: the mask (4 x 4 x 3) is smaller than the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = ramp_dbox(4, 4, 4);
         dbox* m = ones_dbox(4, 4, 6);
         // histogram_kiv takes a dbox mask and returns a vector that is freed with free_vector.
         free_vector(histogram_kiv(v, m));
         dbox* flat = ramp_dbox(4, 4, 0);  // no voxel: nothing is read
         // This mask is smaller than the volume in x and y, and is accepted because the volume is
         // empty.
         dbox* short_m = ones_dbox(3, 1, 0);
         free_vector(histogram_kiv(flat, short_m));
         free_dbox(v);
         free_dbox(flat);
         free_dbox(m);
         free_dbox(short_m);
       }},
      {"histogram_gi",
       [] {
         OwnedDbox v(ramp_dbox(4, 4, 4));
         OwnedDbox m(ones_dbox(1, 1, 1));
         histogram_gi(v, m);
       },
       "histogram_gi: the mask (1 x 1 x 1) is smaller than the volume (4 x 4 x 4)\n",
       [] {
         dbox* v = ramp_dbox(4, 4, 4);
         dbox* m = ones_dbox(4, 4, 4);
         // histogram_gi returns an image that is freed with free_image.
         free_image(histogram_gi(v, m));
         free_dbox(v);
         free_dbox(m);
       }},
      {"strong_smooth_dbox_mask",
       [] {
         OwnedDbox v(ramp_dbox(5, 5, 5));
         OwnedBbox m(ones_bbox(3, 5, 5));
         // The mask must reach index X - 2 on every axis, which takes 4 entries for 5 voxels, so 3
         // is refused.
         strong_smooth_dbox_mask(v, m);
       },
       "strong_smooth_dbox_mask: the mask (3 x 5 x 5) does not cover the interior of the volume (5 x 5 x 5)\n",
       [] {
         dbox* v = ramp_dbox(5, 5, 5);
         bbox* m = ones_bbox(4, 4, 4);  // reaches every interior voxel
         strong_smooth_dbox_mask(v, m);
         dbox* flat = ramp_dbox(2, 5, 5);  // no interior: nothing is read
         // A width of 2 leaves no voxel with 1 <= x <= 0, so the same 4^3 mask is accepted for it.
         strong_smooth_dbox_mask(flat, m);
         free_dbox(v);
         free_dbox(flat);
         free_bbox(m);
       }},
      {"adaptive_smooth_dbox",
       [] {
         OwnedDbox v(ramp_dbox(5, 5, 5));
         OwnedDbox w(ones_dbox(5, 5, 3));
         // The weights need the same reach as the mask above, and a z extent of 3 falls short of
         // 4.
         adaptive_smooth_dbox(v, w);
       },
       "adaptive_smooth_dbox: the weight volume (5 x 5 x 3) does not cover the interior of the volume (5 x 5 x 5)\n",
       [] {
         dbox* v = ramp_dbox(5, 5, 5);
         dbox* w = ones_dbox(4, 4, 4);
         adaptive_smooth_dbox(v, w);
         free_dbox(v);
         free_dbox(w);
       }},
      {"get_wt_low_high_featuresubimages, low band",
       [] {
         OwnedDbox d(ramp_dbox(8, 8, 8));
         OwnedDbox low(new_dbox(3, 4, 4));
         OwnedDbox high(new_dbox(4, 4, 4));
         // Level 8 splits into bands of 4 on each axis, and low is only 3 wide in x.
         get_wt_low_high_featuresubimages(d, 8, low, high);
       },
       "get_wt_low_high_featuresubimages: the low volume (3 x 4 x 4) is smaller than the band (4 x 4 x 4)\n",
       [] {
         dbox* d = ramp_dbox(8, 8, 8);
         dbox* low = new_dbox(4, 4, 4);
         dbox* high = new_dbox(5, 5, 5);
         // A high volume larger than the band is accepted.
         get_wt_low_high_featuresubimages(d, 8, low, high);
         for (dbox* b : {d, low, high}) free_dbox(b);
       }},
      {"get_wt_low_high_featuresubimages, high band",
       [] {
         OwnedDbox d(ramp_dbox(8, 8, 8));
         OwnedDbox low(new_dbox(4, 4, 4));
         OwnedDbox high(new_dbox(4, 4, 2));
         get_wt_low_high_featuresubimages(d, 8, low, high);
       },
       "get_wt_low_high_featuresubimages: the high volume (4 x 4 x 2) is smaller than the band (4 x 4 x 4)\n",
       [] {
         dbox* d = ramp_dbox(8, 8, 8);
         dbox* low = new_dbox(2, 2, 2);
         dbox* high = new_dbox(2, 2, 2);
         // Level 4 makes bands of 2, so 2^3 low and high volumes fit inside an 8^3 cube.
         get_wt_low_high_featuresubimages(d, 4, low, high);
         for (dbox* b : {d, low, high}) free_dbox(b);
       }},
      {"get_wt_low_high_featuresubimages, transformed cube",
       [] {
         OwnedDbox d(ramp_dbox(8, 7, 8));
         OwnedDbox low(new_dbox(4, 4, 4));
         OwnedDbox high(new_dbox(4, 4, 4));
         // Level 8 needs the transformed cube to be 8 on every axis, and y here is 7.
         get_wt_low_high_featuresubimages(d, 8, low, high);
       },
       "get_wt_low_high_featuresubimages: the transformed cube (8 x 7 x 8) is smaller than the level's bands (8 x 8 x "
       "8)\n",
       [] {
         dbox* d = ramp_dbox(8, 7, 8);
         // Level 7 yields bands of 3, matching these 3^3 low and high volumes, and the 8 x 7 x 8
         // cube covers them.
         dbox* low = new_dbox(3, 3, 3);
         dbox* high = new_dbox(3, 3, 3);
         get_wt_low_high_featuresubimages(d, 7, low, high);  // bands of [0, 6): inside
         for (dbox* b : {d, low, high}) free_dbox(b);
       }},
  };
}

TEST(EntryChecks, DisagreeingSizesAreRefusedAndTheirNeighboursRun) {
  // Filter 2 stays selected for every case in the loop, refused and neighbour alike.
  select_filter(2);
  for (const Case& c : cases()) {
    std::string out;
    // refusal_status gives the call's exit status and puts what it printed in out; the same out is
    // then reused for the neighbour.
    EXPECT_EQ(refusal_status(c.refused, &out), 1) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
    EXPECT_EQ(refusal_status(c.neighbour, &out), 0) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
}

// The in-bounds neighbours keep their results: a larger companion is read
// over the volume's own dimensions (or its interior) only.
TEST(EntryChecks, LargerCompanionsGiveTheSameResults) {
  dbox* v = ramp_dbox(5, 5, 5);
  bbox* exact = ones_bbox(5, 5, 5);
  bbox* larger = ones_bbox(7, 6, 5);
  // A mask larger in x and y must give the same 256 bins as a mask of exactly the volume's size.
  float* a = calculate_histogram_mask(v, exact);
  float* b = calculate_histogram_mask(v, larger);
  EXPECT_EQ(std::vector<float>(a, a + 256), std::vector<float>(b, b + 256));
  std::free(a);
  std::free(b);

  dbox* s1 = ramp_dbox(5, 5, 5);
  dbox* s2 = ramp_dbox(5, 5, 5);
  bbox* interior = ones_bbox(4, 4, 4);
  // A 5^3 mask and a 4^3 one agree bit for bit, because only entries at interior indices are read.
  strong_smooth_dbox_mask(s1, exact);
  strong_smooth_dbox_mask(s2, interior);
  EXPECT_TRUE(same_bits(s1, s2));

  struct signal* x1 = signal_of({1, 2, 4, 8, 16});
  struct signal* x2 = signal_of({1, 2, 4, 8, 16});
  struct signal* h1 = new_signal(5);
  // A 7-element high prefilled with 9 shows that only its first five entries, the length of x, are
  // written.
  struct signal* h2 = filled_signal(7, 9);
  wt_1d_same_no_downsampling(x1, h1, 2);
  wt_1d_same_no_downsampling(x2, h2, 2);
  // The input signal is transformed in place, and its result must not depend on the size of high.
  EXPECT_EQ(values_of(x1), values_of(x2));
  std::vector<float> first5(h2->data, h2->data + 5);
  EXPECT_EQ(values_of(h1), first5);
  EXPECT_EQ(h2->data[5], 9.0f);
  EXPECT_EQ(h2->data[6], 9.0f);
  for (struct signal* s : {x1, x2, h1, h2}) free_signal(s);
  for (dbox* d : {v, s1, s2}) free_dbox(d);
  for (bbox* m : {exact, larger, interior}) free_bbox(m);
}

}  // namespace

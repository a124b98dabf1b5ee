/*
 * Checks the field lookup and arithmetic routines on small grids whose data is indexed [z][y][x].
 * Integer lookup must return grid position plus displacement and must exit on points off the grid.
 * Fractional lookup is checked against hand values and, bit for bit, against interpolate_dbox
 * applied to each component that component() splits out. Composition, difference, combining a
 * small field around a centre, the nearest warped position search and copy/clear are checked by
 * hand-traced cases and by comparing whole fields with same_bits.
 */
#include "imaging/fields/field_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "imaging/volumes/volume.h"
#include "imaging/volumes/weights.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/support/capture.h"

using smoothing_reference::copy_of;
using smoothing_reference::random_field;
using smoothing_reference::same_bits;

namespace {

// One component of a field as a float volume.
dbox* component(const deformationfield* f, float Fvector3d::*c) {
  // Copies the member selected by c from every voxel into a new volume of the same size, indexed
  // [k][j][i] like the field. The caller owns the result and releases it with free_dbox.
  dbox* d = new_dbox(f->x, f->y, f->z);
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int i = 0; i < f->x; ++i) d->data[k][j][i] = f->data[k][j][i].*c;
  return d;
}

// EXPECT_EQ treats -0.0f as equal to 0.0f, so either sign of zero passes.
void expect_zero(fpoint p) {
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 0.0f);
}

}  // namespace

// The point (2, 1, 1) addresses data[1][1][2], and adding its vector gives 2 + 0.5, 1 - 1.25 and 1
// + 3, all exact in float.
TEST(FieldLookup, GridPointIsPositionPlusDisplacement) {
  deformationfield* u = new_deformationfield(3, 2, 2);
  u->data[1][1][2] = {0.5f, -1.25f, 3.0f};
  fpoint q = get_deformation_point(u, point{2, 1, 1});
  EXPECT_EQ(q.x, 2.5f);
  EXPECT_EQ(q.y, -0.25f);
  EXPECT_EQ(q.z, 4.0f);
  free_deformationfield(u);
}

// Each point misses on one axis only: x equal to the x size 3, y of -1, or z equal to the z size
// 2. Stdout goes to stderr inside the child because EXPECT_EXIT matches its pattern against
// stderr.
TEST(FieldLookupDeathTest, GridPointOutsideTheFieldIsRefused) {
  deformationfield* u = new_deformationfield(3, 2, 2);
  for (point p : {point{3, 0, 0}, point{0, -1, 0}, point{0, 0, 2}})
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          get_deformation_point(u, p);
        },
        testing::ExitedWithCode(1), "get_deformation_point: point .* outside the field of 3 x 2 x 2");
  free_deformationfield(u);
}

TEST(FieldLookup, FractionalLookupAtVoxelsAndEdges) {
  deformationfield* u = random_field(4, 3, 5, 2.0f, 4);
  // The integer position (2, 1, 3) lies on a voxel of the 4 x 3 x 5 grid that is on no last plane,
  // so the lookup must return the stored vector unchanged.
  fpoint v = get_deformation_fpoint(u, fpoint{2.0f, 1.0f, 3.0f});
  EXPECT_EQ(v.x, u->data[3][1][2].x);
  EXPECT_EQ(v.y, u->data[3][1][2].y);
  EXPECT_EQ(v.z, u->data[3][1][2].z);
  // The last plane of an axis and positions below 0 read as no displacement.
  expect_zero(get_deformation_fpoint(u, fpoint{3.0f, 0.0f, 0.0f}));
  expect_zero(get_deformation_fpoint(u, fpoint{0.0f, 2.0f, 0.0f}));
  expect_zero(get_deformation_fpoint(u, fpoint{0.0f, 0.0f, 4.5f}));
  expect_zero(get_deformation_fpoint(u, fpoint{-0.001f, 0.0f, 0.0f}));
  expect_zero(get_deformation_fpoint(u, fpoint{1.0f, 1.0f, -0.001f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  expect_zero(get_deformation_fpoint(u, fpoint{nan, 1.0f, 1.0f}));
  expect_zero(get_deformation_fpoint(u, fpoint{1.0f, 3e9f, 1.0f}));
  expect_zero(get_deformation_fpoint(u, fpoint{1.0f, 1.0f, std::numeric_limits<float>::infinity()}));
  free_deformationfield(u);

  // The centre of a cube of corners 0 and 8 (hand value: the mean).
  deformationfield* w = new_deformationfield(2 + 1, 2 + 1, 2 + 1);
  // Only corner (1, 1, 1) of the cube between 0 and 1 is non-zero, and at its centre each of the
  // eight corners counts 1/8: 8/8, 16/8 and -8/8.
  w->data[1][1][1] = {8.0f, 16.0f, -8.0f};
  fpoint c = get_deformation_fpoint(w, fpoint{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_EQ(c.y, 2.0f);
  EXPECT_EQ(c.z, -1.0f);
  free_deformationfield(w);
}

// Positions drawn from [-1, 7) cover the interior, the last planes and points beyond the 6 x 5 x 4
// grid on every side. same_bits demands identical bits, so the field lookup must match
// interpolate_dbox on each component everywhere. The fixed seed makes the 2000 points repeatable.
TEST(FieldLookup, FractionalLookupAgreesWithTheVolumeInterpolationToTheBit) {
  deformationfield* u = random_field(6, 5, 4, 10.0f, 9);
  dbox* cx = component(u, &Fvector3d::x);
  dbox* cy = component(u, &Fvector3d::y);
  dbox* cz = component(u, &Fvector3d::z);
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> pos(-1.0f, 7.0f);
  for (int n = 0; n < 2000; ++n) {
    fpoint p{pos(gen), pos(gen), pos(gen)};
    fpoint v = get_deformation_fpoint(u, p);
    EXPECT_TRUE(same_bits(v.x, interpolate_dbox(cx, p.x, p.y, p.z)));
    EXPECT_TRUE(same_bits(v.y, interpolate_dbox(cy, p.x, p.y, p.z)));
    EXPECT_TRUE(same_bits(v.z, interpolate_dbox(cz, p.x, p.y, p.z)));
  }
  for (dbox* d : {cx, cy, cz}) free_dbox(d);
  free_deformationfield(u);
}

TEST(FieldArithmetic, CompositionWithZeroFields) {
  deformationfield* zero = new_deformationfield(4, 3, 3);
  deformationfield* b = random_field(4, 3, 3, 1.0f, 5);
  deformationfield* out = new_deformationfield(4, 3, 3);
  // The result at voxel v is a(v) plus b looked up at v + a(v). With a zero, that is b at v
  // itself, so b's last planes read as zero and out keeps b only where i < 3, j < 2 and k < 2.
  add_deformationfield(zero, b, out);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) {
        const bool inside = i < 3 && j < 2 && k < 2;  // b's last planes read as 0
        EXPECT_EQ(out->data[k][j][i].x, inside ? b->data[k][j][i].x : 0.0f);
        EXPECT_EQ(out->data[k][j][i].z, inside ? b->data[k][j][i].z : 0.0f);
      }
  // In the other order the lookup goes into the zero field, which gives zero everywhere, so out
  // equals b exactly, last planes included.
  add_deformationfield(b, zero, out);
  EXPECT_TRUE(same_bits(out, b));
  for (deformationfield* f : {zero, b, out}) free_deformationfield(f);
}

TEST(FieldArithmetic, CompositionFollowsAThenB) {
  // a moves every voxel one step along x; b adds (0, 0.5, 0) where it lands.
  deformationfield* a = new_deformationfield(4, 2, 2);
  deformationfield* b = new_deformationfield(4, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) a->data[k][j][i] = {1.0f, 0.0f, 0.0f};
  b->data[0][0][1] = {0.0f, 0.5f, 0.0f};
  deformationfield* out = new_deformationfield(4, 2, 2);
  // Voxel (0, 0, 0) moves to x = 1, where b holds y = 0.5, so out gets (1, 0.5, 0). Voxel 1 lands
  // on voxel 2, where b is zero.
  add_deformationfield(a, b, out);
  EXPECT_EQ(out->data[0][0][0].x, 1.0f);
  EXPECT_EQ(out->data[0][0][0].y, 0.5f);  // voxel 0 lands on b's voxel 1
  EXPECT_EQ(out->data[0][0][1].y, 0.0f);
  for (deformationfield* f : {a, b, out}) free_deformationfield(f);
}

TEST(FieldArithmetic, CompositionIntoOneOfItsInputs) {
  deformationfield* a = random_field(6, 5, 4, 1.5f, 12);
  deformationfield* b = random_field(6, 5, 4, 1.5f, 13);
  deformationfield* expected = new_deformationfield(6, 5, 4);
  // The expected result goes to a separate field. Each copy below reuses an input as the output,
  // down to a field composed with itself into itself, and must give the same bits.
  add_deformationfield(a, b, expected);

  deformationfield* a1 = copy_of(a);
  add_deformationfield(a1, b, a1);
  EXPECT_TRUE(same_bits(a1, expected));
  deformationfield* b1 = copy_of(b);
  add_deformationfield(a, b1, b1);
  EXPECT_TRUE(same_bits(b1, expected));

  deformationfield* self = new_deformationfield(6, 5, 4);
  add_deformationfield(a, a, self);
  deformationfield* both = copy_of(a);
  add_deformationfield(both, both, both);
  EXPECT_TRUE(same_bits(both, self));
  for (deformationfield* f : {a, b, expected, a1, b1, self, both}) free_deformationfield(f);
}

TEST(FieldArithmetic, DifferenceOfPositions) {
  deformationfield* a = random_field(3, 3, 2, 5.0f, 1);
  deformationfield* out = random_field(3, 3, 2, 5.0f, 2);
  // out starts with random values, so a zero result shows that every voxel is overwritten.
  minus_deformationfield(a, a, out);
  deformationfield* zero = new_deformationfield(3, 3, 2);
  EXPECT_TRUE(same_bits(out, zero));

  deformationfield* b = new_deformationfield(3, 3, 2);
  a->data[1][2][1] = {0.75f, 2.0f, -1.0f};
  b->data[1][2][1] = {0.25f, 3.0f, 1.0f};
  minus_deformationfield(a, b, a);  // out may be an input
  EXPECT_EQ(a->data[1][2][1].x, 0.5f);
  EXPECT_EQ(a->data[1][2][1].y, -1.0f);
  EXPECT_EQ(a->data[1][2][1].z, -2.0f);
  for (deformationfield* f : {a, out, zero, b}) free_deformationfield(f);
}

TEST(FieldArithmetic, CombineAddsTheSmallFieldAroundTheCentre) {
  deformationfield* small = new_deformationfield(5, 5, 5);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) small->data[k][j][i] = {float(i), float(j), float(k + 100)};

  // At a corner only small's voxels 2..4 fall inside.
  deformationfield* big = new_deformationfield(6, 6, 6);
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) big->data[k][j][i] = {1.0f, 1.0f, 1.0f};
  // small is 5 per axis with its centre at index 2, so big voxel i receives small voxel i + 2 only
  // for i = 0..2 on each axis. There x becomes 1 + (i + 2) and z becomes 1 + (k + 2 + 100), while
  // every other voxel keeps 1.
  combine_deformationfield(big, small, point{0, 0, 0});
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) {
        const bool hit = i <= 2 && j <= 2 && k <= 2;
        EXPECT_EQ(big->data[k][j][i].x, hit ? 1.0f + float(i + 2) : 1.0f);
        EXPECT_EQ(big->data[k][j][i].z, hit ? 1.0f + float(k + 2 + 100) : 1.0f);
      }
  free_deformationfield(big);

  // Two voxels inside every face: all 125 vectors, small's centre on c.
  deformationfield* inner = new_deformationfield(7, 8, 9);
  // With c = (2, 3, 4), the offsets -2..2 reach x 0..4, y 1..5 and z 2..6, all inside 7 x 8 x 9,
  // so each of the 125 vectors lands once. Their z values average 102, giving the sum 125 * 102.
  // Voxel [4][3][2] is c and takes small's centre, with x = 2. Voxel [2][1][0] is offset -2 on
  // every axis and takes small's voxel 0, with y = 0.
  combine_deformationfield(inner, small, point{2, 3, 4});
  float total = 0.0f;
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 7; ++i) total += inner->data[k][j][i].z;
  EXPECT_EQ(total, 125.0f * 102.0f);
  EXPECT_EQ(inner->data[4][3][2].x, 2.0f);
  EXPECT_EQ(inner->data[2][1][0].y, 0.0f);
  free_deformationfield(inner);

  // An even size: offsets -2 .. 1, small's voxel 2 on c.
  deformationfield* even = new_deformationfield(4, 1, 1);
  for (int i = 0; i < 4; ++i) even->data[0][0][i] = {float(i + 1), 0.0f, 0.0f};
  deformationfield* row = new_deformationfield(5, 1, 1);
  // Row voxel i has offset i - 2 and takes even's voxel i, so voxels 0..3 read i + 1. Voxel 4, at
  // offset 2, gets nothing.
  combine_deformationfield(row, even, point{2, 0, 0});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row->data[0][0][i].x, i < 4 ? float(i + 1) : 0.0f);
  for (deformationfield* f : {small, even, row}) free_deformationfield(f);
}

TEST(FieldArithmetic, NearestWarpedPosition) {
  // Zero field: p itself, found at the voxel p.
  deformationfield* zero = new_deformationfield(5, 5, 5);
  // The search returns the rounded warped position nearest p, not the voxel that produced it. In a
  // zero field every voxel warps to itself, so p comes back.
  point p = get_newmodelpoint(zero, point{3, 1, 4});
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 1);
  EXPECT_EQ(p.z, 4);
  free_deformationfield(zero);

  // Row of four voxels warped to x = 20, 21, 23, 24 (0.4 rounds down, 0.5 up).
  deformationfield* u = new_deformationfield(4, 1, 1);
  u->data[0][0][0] = {20.4f, 0.0f, 0.0f};
  u->data[0][0][1] = {19.5f, 0.0f, 0.0f};
  u->data[0][0][2] = {21.0f, 0.0f, 0.0f};
  u->data[0][0][3] = {21.0f, 0.0f, 0.0f};
  struct Case {
    point p, expected;
  } cases[] = {
      {{26, 0, 0}, {24, 0, 0}},  // nearest
      {{21, 0, 0}, {21, 0, 0}},  // exact
      {{22, 1, 0}, {21, 0, 0}},  // tie of 21 and 23 (distance sqrt 2): the first voxel wins
      {{34, 0, 0}, {34, 0, 0}},  // distance 10 does not qualify: p itself
      {{0, 0, 0}, {0, 0, 0}},    // nothing within reach
  };
  // For p = 26 the nearest position is 24, at distance 2. 34 is 10 from 24 and 0 is 20 from 20, so
  // a distance of 10 is already too far, while the far-grid cases below accept 9.
  for (const Case& c : cases) {
    point r = get_newmodelpoint(u, c.p);
    EXPECT_EQ(r.x, c.expected.x) << c.p.x << "," << c.p.y;
    EXPECT_EQ(r.y, c.expected.y) << c.p.x << "," << c.p.y;
    EXPECT_EQ(r.z, c.expected.z) << c.p.x << "," << c.p.y;
  }
  // Rounded positions may be negative and still match; positions beyond
  // int never do.
  u->data[0][0][0] = {-0.6f, -3.0f, 0.0f};
  // Voxel 0 now warps to (-0.6, -3), which rounds to (-1, -3) and matches p exactly. Voxel 1 warps
  // to a NaN x and must not be taken.
  u->data[0][0][1] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
  point r = get_newmodelpoint(u, point{-1, -3, 0});
  EXPECT_EQ(r.x, -1);
  EXPECT_EQ(r.y, -3);
  free_deformationfield(u);
}

TEST(FieldArithmetic, NearestWarpedPositionFarFromTheGrid) {
  // A one-voxel field warped to far positions: each far point beside one
  // within reach of the same position.  The distance of the first far pair
  // wraps to 2 in 64-bit arithmetic; it is about 6.07e9.
  struct Case {
    // u is the displacement of the single voxel (0, 0, 0), so it is also that voxel's warped
    // position.
    Fvector3d u;
    point p, expected;
  } cases[] = {
      {{2147483520.0f, 2147483520.0f, 0.0f},
       {-2147479680, -2147479680, -8388606},
       {-2147479680, -2147479680, -8388606}},
      {{2147483520.0f, 2147483520.0f, 0.0f}, {2147483520, 2147483511, 0}, {2147483520, 2147483520, 0}},
      {{-2147483648.0f, 2e9f, -2e9f}, {2147483647, -2147483648, 2147483647}, {2147483647, -2147483648, 2147483647}},
      {{-2147483648.0f, 2e9f, -2e9f}, {-2147483645, 2000000004, -2000000005}, {-2147483648, 2000000000, -2000000000}},
      // Three differences of about 1.7535e9: squares that fit in 64 bits, a
      // sum that does not.
      {{1753500032.0f, -1753500032.0f, 1753500032.0f}, {0, 0, 0}, {0, 0, 0}},
      {{1753500032.0f, -1753500032.0f, 1753500032.0f},
       {1753500032, -1753500032, 1753500041},
       {1753500032, -1753500032, 1753500032}},
  };
  deformationfield* u = new_deformationfield(1, 1, 1);
  for (const Case& c : cases) {
    u->data[0][0][0] = c.u;
    // In each pair the first query lies billions away and must return p itself despite the 64-bit
    // wrap. The second lies 9, sqrt 50 or 9 from the warped position and must return that
    // position.
    const point r = get_newmodelpoint(u, c.p);
    EXPECT_EQ(r.x, c.expected.x) << c.p.x << "," << c.p.y << "," << c.p.z;
    EXPECT_EQ(r.y, c.expected.y) << c.p.x << "," << c.p.y << "," << c.p.z;
    EXPECT_EQ(r.z, c.expected.z) << c.p.x << "," << c.p.y << "," << c.p.z;
  }
  free_deformationfield(u);
}

TEST(FieldArithmetic, CopyAndClear) {
  deformationfield* src = random_field(3, 4, 2, 1.0f, 8);
  deformationfield* dst = new_deformationfield(3, 4, 2);
  copy_deformationfield(src, dst);
  EXPECT_TRUE(same_bits(src, dst));
  clear_deformationfield(src);
  deformationfield* zero = new_deformationfield(3, 4, 2);
  EXPECT_TRUE(same_bits(src, zero));
  for (deformationfield* f : {src, dst, zero}) free_deformationfield(f);
}

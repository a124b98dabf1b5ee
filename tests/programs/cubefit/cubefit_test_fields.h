/*
 * Small grids and helpers for the cubefit tests. TestField holds three coordinate arrays over r x
 * c x s points and one value per cube, and identity_field fills them. TestRandom gives repeatable
 * noise from a seed, and same_bits compares floats bit for bit.
 */
#ifndef TESTS_PROGRAMS_CUBEFIT_CUBEFIT_TEST_FIELDS_H
#define TESTS_PROGRAMS_CUBEFIT_CUBEFIT_TEST_FIELDS_H

// Small fields and prescribed volumes for the cubefit tests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct TestField {
  int r = 0, c = 0, s = 0;
  std::vector<float> p[3];
  std::vector<float> T;

  std::size_t points() const { return static_cast<std::size_t>(r) * c * s; }
  // A dimension under 2 leaves no cubes; a 3 x 4 x 3 grid has 2 * 3 * 2 = 12.
  std::size_t cubes() const {
    return r < 2 || c < 2 || s < 2 ? 0 : static_cast<std::size_t>(r - 1) * (c - 1) * (s - 1);
  }
  // Row varies fastest, then column, then slice: in a 3 x 3 x 3 grid, at(1, 2, 1) = 1 + 3 * (2 + 3
  // * 1) = 16.
  std::size_t at(int row, int col, int sl) const {
    return static_cast<std::size_t>(row) + static_cast<std::size_t>(r) * (col + static_cast<std::size_t>(c) * sl);
  }
};

// The identity (column, row, slice) + offset, scaled, with every T = t.
inline TestField identity_field(int r, int c, int s, float offset, float t, float scale = 1.0f) {
  TestField f;
  f.r = r;
  f.c = c;
  f.s = s;
  for (auto& comp : f.p) comp.resize(f.points());
  for (int sl = 0; sl < s; ++sl)
    for (int col = 0; col < c; ++col)
      for (int row = 0; row < r; ++row) {
        const std::size_t i = f.at(row, col, sl);
        f.p[0][i] = (col + offset) * scale;
        f.p[1][i] = (row + offset) * scale;
        f.p[2][i] = (sl + offset) * scale;
      }
  // One T per cube, so a grid with a dimension under 2 gets an empty T.
  f.T.assign(f.cubes(), t);
  return f;
}

// A deterministic pseudo-random generator for test data.
struct TestRandom {
  std::uint64_t state;
  explicit TestRandom(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Keeps 32 bits of the state above the low 11, so uniform() maps 0 .. 2^32 - 1 onto [-1, 1).
    return static_cast<std::uint32_t>(state >> 11);
  }
  // Uniform in [-1, 1).
  double uniform() { return next() / 2147483648.0 - 1.0; }
};

// Compares representations, so -0.0 and +0.0 differ, and a NaN equals another only when all bits
// agree.
inline bool same_bits(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

#endif

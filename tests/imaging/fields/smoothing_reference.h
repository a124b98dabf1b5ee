#ifndef TESTS_IMAGING_FIELDS_SMOOTHING_REFERENCE_H
#define TESTS_IMAGING_FIELDS_SMOOTHING_REFERENCE_H

// Plain loops of the field smoothers, written straight from their
// description (every neighbour tested, no split rows), and the fixtures the
// smoothing tests share.  The library's smoothers must give the same bits.

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"

namespace smoothing_reference {

// The mean of the counted neighbours of (i, j, k) over hood entries 1..n-1,
// read from f as it is now; returns the count.
inline int neighbour_mean(const deformationfield* f, const points* hood, int i, int j, int k, float m[3]) {
  float s[3] = {0.0f, 0.0f, 0.0f};
  int n = 0;
  for (int o = 1; o < hood->n; ++o) {
    int ii = i + hood->items[o].x, jj = j + hood->items[o].y, kk = k + hood->items[o].z;
    if (ii < 0 || jj < 0 || kk < 0 || ii >= f->x || jj >= f->y || kk >= f->z) continue;
    const Fvector3d& v = f->data[kk][jj][ii];
    s[0] += v.x;
    s[1] += v.y;
    s[2] += v.z;
    ++n;
  }
  for (int c = 0; c < 3; ++c) m[c] = s[c] / static_cast<float>(n);
  return n;
}

// The in-place smoother with a hood of `size`; weights null or one per voxel.
inline void smooth_in_place(deformationfield* u, float alpha, int size, const dbox* weights) {
  points* hood = generate_hood_byIncreasingRadius(size, 1.0f, 1.0f, 1.0f);
  const int dim[3] = {u->x, u->y, u->z};
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        float m[3];
        neighbour_mean(u, hood, i, j, k, m);
        Fvector3d& v = u->data[k][j][i];
        float* c[3] = {&v.x, &v.y, &v.z};
        const int index[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          if (weights != nullptr)
            *c[a] = *c[a] + (m[a] - *c[a]) * alpha * weights->data[k][j][i];
          else
            *c[a] = *c[a] + (m[a] - *c[a]) * alpha;
        }
        for (int a = 0; a < 3; ++a)
          if (index[a] + *c[a] < 0) *c[a] = static_cast<float>(-index[a]);
        for (int a = 0; a < 3; ++a)
          if (index[a] + *c[a] >= dim[a] - 1) *c[a] = static_cast<float>(dim[a] - 1 - index[a]);
      }
  free_points(hood);
}

inline void smooth_without_bounds(deformationfield* u, float alpha) {
  points* hood = generate_hood_byIncreasingRadius(3, 1.0f, 1.0f, 1.0f);
  deformationfield* w = new_deformationfield(u->x, u->y, u->z);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        float m[3];
        neighbour_mean(u, hood, i, j, k, m);
        const Fvector3d& v = u->data[k][j][i];
        w->data[k][j][i] = {(1 - alpha) * m[0] + alpha * v.x, (1 - alpha) * m[1] + alpha * v.y,
                            (1 - alpha) * m[2] + alpha * v.z};
      }
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) u->data[k][j][i] = w->data[k][j][i];
  free_deformationfield(w);
  free_points(hood);
}

// A field of random displacements in [-spread, spread].
inline deformationfield* random_field(int x, int y, int z, float spread, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-spread, spread);
  deformationfield* f = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) f->data[k][j][i] = {d(gen), d(gen), d(gen)};
  return f;
}

inline deformationfield* copy_of(const deformationfield* f) {
  deformationfield* c = new_deformationfield(f->x, f->y, f->z);
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int i = 0; i < f->x; ++i) c->data[k][j][i] = f->data[k][j][i];
  return c;
}

// Bit-for-bit equality of two floats.
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bit-for-bit equality of two fields of one grid.
inline bool same_bits(const deformationfield* a, const deformationfield* b) {
  if (a->x != b->x || a->y != b->y || a->z != b->z) return false;
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      if (std::memcmp(a->data[k][j], b->data[k][j], sizeof(Fvector3d) * a->x) != 0) return false;
  return true;
}

}  // namespace smoothing_reference

#endif

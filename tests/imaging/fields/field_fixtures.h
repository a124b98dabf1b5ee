#ifndef TESTS_IMAGING_FIELDS_FIELD_FIXTURES_H
#define TESTS_IMAGING_FIELDS_FIELD_FIXTURES_H

// Small fields and volumes that the warp, inversion and Jacobian tests share.

#include <random>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/volume.h"

namespace field_fixtures {

// Every vector of u set to d.
inline void fill(deformationfield* u, Fvector3d d) {
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) u->data[k][j][i] = d;
}

// The displacements of the linear map v -> A v (u = A v - v), in single
// precision: exact for small grids and dyadic entries.
inline deformationfield* affine_displacements(int x, int y, int z, const float A[3][3]) {
  deformationfield* u = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) {
        const float v[3] = {static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)};
        float w[3];
        for (int r = 0; r < 3; ++r) w[r] = A[r][0] * v[0] + A[r][1] * v[1] + A[r][2] * v[2] - v[r];
        u->data[k][j][i] = {w[0], w[1], w[2]};
      }
  return u;
}

// A volume of random values in [-10, 10].
inline dbox* random_volume(int x, int y, int z, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-10.0f, 10.0f);
  dbox* v = new_dbox(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) v->data[k][j][i] = d(gen);
  return v;
}

}  // namespace field_fixtures

#endif

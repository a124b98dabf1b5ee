/*
 * Wraps the imaging library's C records in std::unique_ptr owners that call the matching free
 * routine, so each test releases what it builds when the owner leaves scope. Each builder
 * allocates with the library's new or make call, then fills items in list order.
 */
#ifndef TESTS_IMAGING_MATCHING_MATCHING_TEST_SUPPORT_H
#define TESTS_IMAGING_MATCHING_MATCHING_TEST_SUPPORT_H

// Small helpers for the matching tests: owned records that release
// themselves, level weights, point lists from braces and a set-up of one
// voxel's bytes.

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"
#include "tests/support/favbox_builder.h"

// Calls Free on the record when the owning pointer goes.
template <auto Free>
struct Releaser {
  // Free is a function given as a template argument; std::unique_ptr calls its deleter only for a
  // non-null pointer.
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using FavboxPtr = std::unique_ptr<favbox, Releaser<free_favbox>>;
using SignalPtr = std::unique_ptr<struct signal, Releaser<free_signal>>;
using PointsPtr = std::unique_ptr<points, Releaser<free_points>>;
using FieldPtr = std::unique_ptr<deformationfield, Releaser<free_deformationfield>>;
using ImagePtr = std::unique_ptr<image, Releaser<free_image>>;
using DboxPtr = std::unique_ptr<dbox, Releaser<free_dbox>>;
using FpointsPtr = std::unique_ptr<fpoints, Releaser<free_fpoints>>;

inline FavboxPtr favbox_of(int X, int Y, int Z, const std::vector<int>& groups) {
  return FavboxPtr(make_favbox(X, Y, Z, groups));
}

// The signal has one entry per list value, in list order.
inline SignalPtr weights_of(std::initializer_list<float> values) {
  struct signal* s = new_signal(static_cast<int>(values.size()));
  int i = 0;
  for (float v : values) s->data[i++] = v;
  return SignalPtr(s);
}

inline PointsPtr points_of(std::initializer_list<point> items) {
  points* p = new_points(static_cast<int>(items.size()));
  int i = 0;
  for (const point& q : items) p->items[i++] = q;
  return PointsPtr(p);
}

// Same as the braces overload, for lists built at run time.
inline PointsPtr points_of(const std::vector<point>& items) {
  points* p = new_points(static_cast<int>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) p->items[i] = items[i];
  return PointsPtr(p);
}

inline FieldPtr zero_field(int x, int y, int z) { return FieldPtr(new_deformationfield(x, y, z)); }

// The bytes and fmap of one voxel.
struct voxel_bytes {
  // flag defaults to 1, so a voxel set without naming it stays flagged.
  int img = 0, tissue = 0, edge = 0, grd = 0, flag = 1;
  float fmap = 0.0f;
};

// Arrays are indexed [z][y][x]; each int is cast to unsigned char, so only its low 8 bits survive,
// and the vector fills av from element 0 while an empty list leaves av as it was.
inline void set_voxel(favbox* f, point p, const voxel_bytes& b, std::initializer_list<float> vector = {}) {
  f->img[p.z][p.y][p.x] = static_cast<unsigned char>(b.img);
  f->tissue[p.z][p.y][p.x] = static_cast<unsigned char>(b.tissue);
  f->edge[p.z][p.y][p.x] = static_cast<unsigned char>(b.edge);
  f->grd[p.z][p.y][p.x] = static_cast<unsigned char>(b.grd);
  f->flag[p.z][p.y][p.x] = static_cast<unsigned char>(b.flag);
  f->fmap[p.z][p.y][p.x] = b.fmap;
  int l = 0;
  for (float v : vector) f->av[p.z][p.y][p.x][l++] = v;
}

// True when every component of every vector of f is finite.
inline bool all_finite(const deformationfield* f) {
  // Scans z, y, x and returns at the first NaN or infinite component.
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int i = 0; i < f->x; ++i) {
        const Fvector3d& v = f->data[k][j][i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
      }
  return true;
}

#endif

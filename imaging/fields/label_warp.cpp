/*
 * Forward warps of label volumes: each voxel of img is pushed along its displacement onto u's
 * grid, and the caller owns the result. volume_transform_forward pushes to the nearest voxel,
 * keeping the smallest value, then runs relabel twice, passing the result between two buffers. The
 * two "marsk" forms share splat, which accumulates trilinear weights and then normalises them.
 * Only volume_transform_forward_marsk marks the reached points, so that fill_holes can find the
 * unreached ones afterwards. Snapping to the five labels uses is_label and nearest_label.
 */
#include "imaging/fields/label_warp.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"

namespace {

// The labels in the order in which the nearest one is chosen.
constexpr float kLabels[5] = {0.0f, 10.0f, 50.0f, 150.0f, 250.0f};

// Exact float comparisons, so a normalised splat value such as 149.99 is not a label and gets
// snapped.
bool is_label(float v) { return v == 0.0f || v == 50.0f || v == 150.0f || v == 10.0f || v == 250.0f; }

// The label nearest to v (smallest |v - label|, the earlier label on a tie).
float nearest_label(float v) {
  // The strict < keeps the earlier label on a tie: v = 30 is 20 from both 10 and 50 and gives 10;
  // v = 100 gives 50 rather than 150.
  float best = kLabels[0];
  float best_distance = std::fabs(v - kLabels[0]);
  for (int n = 1; n < 5; ++n) {
    const float d = std::fabs(v - kLabels[n]);
    if (d < best_distance) {
      best = kLabels[n];
      best_distance = d;
    }
  }
  return best;
}

// True for any displacement of nonzero length; a zero displacement keeps its voxel out of
// relabelling.
bool moved(const Fvector3d& d) { return distance_3d_f(fpoint{0.0f, 0.0f, 0.0f}, fpoint{d.x, d.y, d.z}) > 0.0f; }

// One relabel pass of the nearest-voxel push, reading a and writing b.
void relabel(const dbox* a, dbox* b, const deformationfield* u, float threshold) {
  // Border voxels are skipped so that the 3 x 3 x 3 reads stay inside the grid; b keeps its
  // earlier contents there. Only a is read, so writing b in any order gives the same result.
  for (int k = 1; k < a->z - 1; ++k)
    for (int j = 1; j < a->y - 1; ++j)
      for (int i = 1; i < a->x - 1; ++i) {
        if (!moved(u->data[k][j][i]) || !(a->data[k][j][i] < threshold)) continue;
        int equal = 0, below = 0;
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy) {
            const float* row = a->data[k + dz][j + dy];
            for (int dx = -1; dx <= 1; ++dx) {
              const float v = row[i + dx];
              if (v == 150.0f) ++equal;
              if (v < 150.0f) ++below;
            }
          }
        // Values above 150 count in neither tally: equal 11 and below 5 give 150, while equal 10
        // and below 5 give 10, since 10 > 10 fails.
        b->data[k][j][i] = equal > 2 * below ? 150.0f : 10.0f;
      }
}

// The trilinear splat and its normalisation into out (zero at the start).
// With marks, every grid point a corner reaches is marked, and afterwards
// the points left unnormalised are unmarked (holes).
void splat(const dbox* img, const deformationfield* u, dbox* out, bbox* mark) {
  dbox* weights = new_dbox(u->x, u->y, u->z);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const Fvector3d& d = u->data[k][j][i];
        const float q[3] = {static_cast<float>(i) + d.x, static_cast<float>(j) + d.y, static_cast<float>(k) + d.z};
        int f[3];
        // A coordinate that floor_index rejects sends the whole voxel nowhere, none of its eight
        // corners included.
        if (!grid_steps::floor_index(q[0], &f[0]) || !grid_steps::floor_index(q[1], &f[1]) ||
            !grid_steps::floor_index(q[2], &f[2]))
          continue;
        float r[3];
        for (int c = 0; c < 3; ++c) r[c] = q[c] - static_cast<float>(f[c]);
        const float value = img->data[k][j][i];
        for (int c = 0; c < 2; ++c)
          for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
              const std::int64_t tx = static_cast<std::int64_t>(f[0]) + a;
              const std::int64_t ty = static_cast<std::int64_t>(f[1]) + b;
              const std::int64_t tz = static_cast<std::int64_t>(f[2]) + c;
              if (!grid_steps::inside(tx, ty, tz, u->x, u->y, u->z)) continue;
              // Each factor is r or 1 - r: with r = 0.25, a = 0 gives 0.75 and a = 1 gives 0.25,
              // so the eight weights sum to 1 before clipping at the grid edge.
              const float wx = static_cast<float>(a) * r[0] + (1.0f - r[0]) * static_cast<float>(1 - a);
              const float wy = static_cast<float>(b) * r[1] + (1.0f - r[1]) * static_cast<float>(1 - b);
              const float wz = static_cast<float>(c) * r[2] + (1.0f - r[2]) * static_cast<float>(1 - c);
              const float w = wx * wy * wz;
              out->data[tz][ty][tx] += w * value;
              weights->data[tz][ty][tx] += w;
              if (mark != nullptr) mark->data[tz][ty][tx] = 1;
            }
      }
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const float w = weights->data[k][j][i];
        // A point reached only with total weight 0.1 or less was marked above but is unmarked here
        // and keeps its raw sum, so it becomes a hole.
        const bool normalised = static_cast<double>(w) > 0.1 && (mark == nullptr || mark->data[k][j][i] == 1);
        if (normalised)
          out->data[k][j][i] = out->data[k][j][i] / w;
        else if (mark != nullptr)
          mark->data[k][j][i] = 0;
      }
  free_dbox(weights);
}

// The face-neighbour offsets in the order the hole filling reads them.
constexpr int kFaces[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Fills the holes of out pass by pass (see the header).
void fill_holes(dbox* out, bbox* mark) {
  // Holes are collected once in z, y, x order; later passes only shrink this list.
  std::vector<point> holes;
  without_bad_alloc("volume_transform_forward_marsk", [&] {
    for (int k = 0; k < out->z; ++k)
      for (int j = 0; j < out->y; ++j)
        for (int i = 0; i < out->x; ++i)
          if (mark->data[k][j][i] == 0) holes.push_back(point{i, j, k});
  });
  std::vector<float> fill;
  std::vector<char> reached;
  std::vector<point> remaining;
  for (;;) {
    without_bad_alloc("volume_transform_forward_marsk", [&] {
      // Reset for each pass and sized to the current holes, so a reached hole with fewer than
      // three positive neighbours is written as 0.
      fill.assign(holes.size(), 0.0f);
      reached.assign(holes.size(), 0);
      remaining.clear();
      remaining.reserve(holes.size());
    });
    for (std::size_t n = 0; n < holes.size(); ++n) {
      const point h = holes[n];
      float values[6];
      int positive = 0;
      for (int o = 0; o < 6; ++o) {
        const std::int64_t x = static_cast<std::int64_t>(h.x) + kFaces[o][0];
        const std::int64_t y = static_cast<std::int64_t>(h.y) + kFaces[o][1];
        const std::int64_t z = static_cast<std::int64_t>(h.z) + kFaces[o][2];
        values[o] = 0.0f;
        if (!grid_steps::inside(x, y, z, out->x, out->y, out->z)) continue;
        values[o] = out->data[z][y][x];
        // A hole counts as reached through any marked face neighbour, whatever that neighbour's
        // value.
        if (mark->data[z][y][x] == 1) reached[n] = 1;
        if (values[o] > 0.0f) ++positive;
      }
      if (positive < 3) continue;
      // The exchanges sort the six values in descending order, so values[2] is the third largest:
      // {5, 0, 7, 3, 9, 0} sorts to 9, 7, 5, 3, 0, 0 and gives 5.
      for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 6; ++b)
          if (values[a] < values[b]) {
            const float t = values[a];
            values[a] = values[b];
            values[b] = t;
          }
      fill[n] = values[2];
    }
    // Writes wait until every hole has been read, and filled holes are marked, so they feed their
    // neighbours only in the next pass.
    for (std::size_t n = 0; n < holes.size(); ++n) {
      const point h = holes[n];
      if (reached[n]) {
        out->data[h.z][h.y][h.x] = fill[n];
        mark->data[h.z][h.y][h.x] = 1;
      } else {
        remaining.push_back(h);
      }
    }
    std::printf("got = %d\n", static_cast<int>(remaining.size()));
    // A pass that fills nothing would be repeated unchanged for ever.
    if (remaining.empty() || remaining.size() == holes.size()) break;
    holes.swap(remaining);
  }
}

// Whether img holds at most five distinct bins: one per integer 0 .. 255 of
// the truncated value, and one shared by all values outside that range.
bool few_labels(const dbox* img) {
  bool used[257] = {};
  int count = 0;
  for (int k = 0; k < img->z; ++k)
    for (int j = 0; j < img->y; ++j)
      for (int i = 0; i < img->x; ++i) {
        int bin;
        // Truncation bins 10.7 as 10; values beyond 0 .. 255, or ones that cannot be converted,
        // share bin 256.
        if (!checked_trunc_int(static_cast<double>(img->data[k][j][i]), &bin) || bin < 0 || bin > 255) bin = 256;
        if (!used[bin]) {
          used[bin] = true;
          ++count;
        }
      }
  return count <= 5;
}

}  // namespace

dbox* volume_transform_forward(const dbox* img, const deformationfield* u) {
  // Ends the process when img is smaller than the field on any axis.
  require_covering("volume_transform_forward", "the volume", img, "the field", u);
  dbox* a = new_dbox(u->x, u->y, u->z);
  dbox* b = new_dbox(u->x, u->y, u->z);
  // The output starts as img over the field's grid (all of img when they
  // have one size).
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) a->data[k][j][i] = img->data[k][j][i];
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const float value = img->data[k][j][i];
        // Skips zero, negative and NaN values; they never overwrite a target.
        if (!(value > 0.0f)) continue;
        const Fvector3d& d = u->data[k][j][i];
        int x, y, z;
        if (!grid_steps::nearest_index(static_cast<float>(i) + d.x, &x) ||
            !grid_steps::nearest_index(static_cast<float>(j) + d.y, &y) ||
            !grid_steps::nearest_index(static_cast<float>(k) + d.z, &z) ||
            !grid_steps::inside(x, y, z, a->x, a->y, a->z))
          continue;
        // Since a starts as img, a pushed value competes with the target's own value, and the
        // smallest of all arrivals stays.
        if (value < a->data[z][y][x]) a->data[z][y][x] = value;
      }
  // b needs a's values wherever relabel does not write. Copying b back to a makes the second pass
  // read the first pass's result.
  copy_dbox(a, b);
  relabel(a, b, u, 160.0f);
  copy_dbox(b, a);
  // Only voxels below 100 are reconsidered, so 150s set by the first pass stay.
  relabel(a, b, u, 100.0f);
  free_dbox(a);
  return b;
}

dbox* volume_transform_forward_marsk(const dbox* img, const deformationfield* u) {
  require_covering("volume_transform_forward_marsk", "the volume", img, "the field", u);
  dbox* out = new_dbox(u->x, u->y, u->z);
  bbox* mark = new_bbox(u->x, u->y, u->z);
  splat(img, u, out, mark);
  // Must follow splat, because it reads the marks and weights splat left behind.
  fill_holes(out, mark);
  free_bbox(mark);
  // The decision depends only on img's values, not on what the warp produced.
  if (few_labels(img))
    for (int k = 0; k < out->z; ++k)
      for (int j = 0; j < out->y; ++j)
        for (int i = 0; i < out->x; ++i) {
          float& v = out->data[k][j][i];
          if (!is_label(v)) v = nearest_label(v);
        }
  return out;
}

dbox* volume_transform_forward_marsk_simple(const dbox* img, const deformationfield* u, int snap) {
  require_covering("volume_transform_forward_marsk_simple", "the volume", img, "the field", u);
  dbox* out = new_dbox(u->x, u->y, u->z);
  splat(img, u, out, nullptr);
  if (snap != 0)
    for (int k = 0; k < out->z; ++k)
      for (int j = 0; j < out->y; ++j)
        for (int i = 0; i < out->x; ++i) {
          float& v = out->data[k][j][i];
          // The check repeats after snapping because a value nearest 50 also ends as 10: 40 snaps
          // to 50 and then becomes 10.
          if (v == 50.0f) v = 10.0f;
          if (!is_label(v)) v = nearest_label(v);
          if (v == 50.0f) v = 10.0f;
        }
  return out;
}

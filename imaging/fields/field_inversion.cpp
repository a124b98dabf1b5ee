/*
 * Builds approximate inverses and differences of displacement fields by scattering values onto the
 * grid and averaging them there. Inversion samples each voxel kSubSamples³ times and adds each
 * sample's negated displacement at its rounded warped voxel. It then divides by the sample count;
 * the shrinkplan build also smooths the result. Subtraction weights every sender by exp(-distance)
 * and spreads it over the grid voxels around b's warped position. It normalises by the weight sums
 * and writes those sums to test.img on every call.
 */
#include "imaging/fields/field_inversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/internal/raw_writer.h"
#include "imaging/volumes/internal/size_checks.h"
#include "imaging/volumes/volume.h"

#ifdef IMAGING_SHRINKPLAN_BUILD
#include "imaging/fields/field_smoothing.h"
#endif

namespace {

#ifdef IMAGING_SHRINKPLAN_BUILD
// This is the number of subsamples per axis. With 5, the offsets inside a voxel are 0, 0.2, 0.4,
// 0.6 and 0.8.
constexpr int kSubSamples = 5;
#else
constexpr int kSubSamples = 3;
#endif

// An inclusive range of indices per axis.
struct Box {
  // When lo exceeds hi on any axis, the box is empty.
  std::int64_t lo[3], hi[3];
};

// Writes the weight sums as raw floats to "test.img"; a file that cannot be
// written is reported and skipped.
void write_weight_sums(const dbox* w) {
  const char* path = "test.img";
  // A failed write only prints a warning; the subtraction still completes.
  if (try_write_dbox_float(w, path) != raw_write_result::written) std::printf("warning: could not write %s\n", path);
}

// b is read and out written at the voxels of `box` (within a's grid): both
// must reach its far corner.
void require_box_cover(const char* routine, const deformationfield* b, const deformationfield* out, const Box& box) {
  for (int c = 0; c < 3; ++c)
    if (box.lo[c] > box.hi[c]) return;  // an empty box reads and writes nothing
  // The box lies inside a's grid, so hi + 1 fits in int.
  const int reach[3] = {static_cast<int>(box.hi[0] + 1), static_cast<int>(box.hi[1] + 1),
                        static_cast<int>(box.hi[2] + 1)};
  require_covering_grid(routine, "field b", b->x, b->y, b->z, "the part of field a it uses", reach[0], reach[1],
                        reach[2]);
  require_covering_grid(routine, "field out", out->x, out->y, out->z, "the part of field a it uses", reach[0],
                        reach[1], reach[2]);
}

// The subtraction with senders and receivers limited to `box`.
void subtract_within(const deformationfield* a, const deformationfield* b, deformationfield* out, const Box& box) {
  dbox* w = new_dbox(a->x, a->y, a->z);
  // The whole of out is zeroed, so voxels outside the box end up as 0.
  clear_deformationfield(out);
  for (std::int64_t k = box.lo[2]; k <= box.hi[2]; ++k)
    for (std::int64_t j = box.lo[1]; j <= box.hi[1]; ++j)
      for (std::int64_t i = box.lo[0]; i <= box.hi[0]; ++i) {
        const Fvector3d& da = a->data[k][j][i];
        const Fvector3d& db = b->data[k][j][i];
        const float v[3] = {static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)};
        const float target[3] = {v[0] + da.x, v[1] + da.y, v[2] + da.z};
        const float q[3] = {v[0] + db.x, v[1] + db.y, v[2] + db.z};
        std::int64_t lo[3], hi[3];
        bool reachable = true;
        for (int c = 0; c < 3 && reachable; ++c) {
          int f, e;
          // Receivers span floor(q) - 1 .. ceil(q) + 1, clipped to the box. For example, q = 3.4
          // gives x from 2 to 5. A sender whose position is not finite or does not fit in int is
          // skipped.
          reachable = checked_floor_int(q[c], &f) && checked_trunc_int(std::ceil(q[c]), &e);
          if (!reachable) break;
          lo[c] = std::max<std::int64_t>(static_cast<std::int64_t>(f) - 1, box.lo[c]);
          hi[c] = std::min<std::int64_t>(static_cast<std::int64_t>(e) + 1, box.hi[c]);
        }
        if (!reachable) continue;
        for (std::int64_t gz = lo[2]; gz <= hi[2]; ++gz)
          for (std::int64_t gy = lo[1]; gy <= hi[1]; ++gy)
            for (std::int64_t gx = lo[0]; gx <= hi[0]; ++gx) {
              const float g[3] = {static_cast<float>(gx), static_cast<float>(gy), static_cast<float>(gz)};
              const float dx = g[0] - q[0], dy = g[1] - q[1], dz = g[2] - q[2];
              // The weight is 1 at distance 0 and about 0.37 at distance 1.
              const float G = std::exp(-std::sqrt(dx * dx + dy * dy + dz * dz));
              Fvector3d& o = out->data[gz][gy][gx];
              // The accumulated value target - g is the displacement that carries grid voxel g to
              // a's warped position.
              o.x += (target[0] - g[0]) * G;
              o.y += (target[1] - g[1]) * G;
              o.z += (target[2] - g[2]) * G;
              w->data[gz][gy][gx] += G;
            }
      }
  write_weight_sums(w);
  for (std::int64_t k = box.lo[2]; k <= box.hi[2]; ++k)
    for (std::int64_t j = box.lo[1]; j <= box.hi[1]; ++j)
      for (std::int64_t i = box.lo[0]; i <= box.hi[0]; ++i) {
        const float s = w->data[k][j][i];
        Fvector3d& o = out->data[k][j][i];
        // Voxels whose weight sum is 0.01 or less are set to zero rather than divided by a tiny
        // sum.
        if (static_cast<double>(s) > 0.01)
          o = Fvector3d{o.x / s, o.y / s, o.z / s};
        else
          o = Fvector3d{0.0f, 0.0f, 0.0f};
      }
  free_dbox(w);
}

}  // namespace

deformationfield* inverse_deformationfield(const deformationfield* u) {
#ifndef IMAGING_SHRINKPLAN_BUILD
  std::printf("begin inverse deformationfield\n");
#endif
  deformationfield* inv = new_deformationfield(u->x, u->y, u->z);
  dbox* count = new_dbox(u->x, u->y, u->z);
  float offset[kSubSamples];
  for (int s = 0; s < kSubSamples; ++s) offset[s] = static_cast<float>(s) / static_cast<float>(kSubSamples);
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i)
        for (int l = 0; l < kSubSamples; ++l)
          for (int m = 0; m < kSubSamples; ++m)
            for (int a = 0; a < kSubSamples; ++a) {
              const fpoint q{static_cast<float>(i) + offset[a], static_cast<float>(j) + offset[m],
                             static_cast<float>(k) + offset[l]};
              // The last plane of each axis reads as a zero displacement, so samples there land
              // near their own position.
              const fpoint d = get_deformation_fpoint(u, q);
              int t[3];
              const float qs[3] = {q.x, q.y, q.z}, ds[3] = {d.x, d.y, d.z};
              bool inside = true;
              for (int c = 0; c < 3 && inside; ++c)
                inside = grid_steps::floor_index(
                    static_cast<float>(static_cast<double>(qs[c]) + static_cast<double>(ds[c]) + 0.5), &t[c]);
              if (!inside || !grid_steps::inside(t[0], t[1], t[2], u->x, u->y, u->z)) continue;
              // The count and the displacement sum are kept per target voxel, and the average is
              // taken in the second pass.
              count->data[t[2]][t[1]][t[0]] += 1.0f;
              Fvector3d& v = inv->data[t[2]][t[1]][t[0]];
              v.x += -d.x;
              v.y += -d.y;
              v.z += -d.z;
            }
  int number = 0;
  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j)
      for (int i = 0; i < u->x; ++i) {
        const float n = count->data[k][j][i];
        // The negated test also skips a NaN count. Voxels that no sample reached are neither
        // divided nor counted.
        if (!(n > 0.0f)) continue;
        ++number;
        Fvector3d& v = inv->data[k][j][i];
        v = Fvector3d{v.x / n, v.y / n, v.z / n};
      }
  std::printf("number = %d\n", number);
  free_dbox(count);
#ifdef IMAGING_SHRINKPLAN_BUILD
  // Only the shrinkplan build smooths the averaged inverse, with parameter 0.5.
  Smooth_DeformationField(inv, 0.5f);
#endif
  return inv;
}

void subtract_deformationfield(const deformationfield* a, const deformationfield* b, deformationfield* out) {
  // The box is the whole of a's grid.
  const Box box{{0, 0, 0}, {a->x - 1, a->y - 1, a->z - 1}};
  require_box_cover("subtract_deformationfield", b, out, box);
  subtract_within(a, b, out, box);
}

void subtract_deformationfield_smallsize(const deformationfield* a, const deformationfield* b, deformationfield* out,
                                         int x0, int x1, int y0, int y1, int z0, int z1) {
  const std::int64_t from[3] = {x0, y0, z0}, to[3] = {x1, y1, z1};
  const std::int64_t dims[3] = {a->x, a->y, a->z};
  Box box;
  for (int c = 0; c < 3; ++c) {
    // The bounds are exclusive: x0 = 2 and x1 = 6 give the box x = 3 .. 5, clipped to a's grid.
    box.lo[c] = std::max<std::int64_t>(from[c] + 1, 0);
    box.hi[c] = std::min<std::int64_t>(to[c] - 1, dims[c] - 1);
  }
  require_box_cover("subtract_deformationfield_smallsize", b, out, box);
  subtract_within(a, b, out, box);
}

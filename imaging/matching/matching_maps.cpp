/*
 * Builds matching maps that score voxel p of B against every voxel of A, either over the whole
 * volume or one slice. for_usable_offsets supplies only the hood offsets usable at both ends.
 * get_matching_map_favbox sums weighted dissimilarities, while slice_map divides weighted
 * similarities by the full hood weight.
 */
#include "imaging/matching/matching_maps.h"

#include "imaging/matching/internal/grid_position.h"
#include "imaging/matching/internal/similarity_measures.h"
#include "imaging/matching/internal/vector_layout.h"

namespace {

// Calls use(l, B voxel, A voxel) for every hood offset o_l usable at v.
template <class Use>
void for_usable_offsets(const favbox* A, point v, const favbox* B, point p, const points* hood, Use use) {
  for (int l = 0; l < hood->n; ++l) {
    point a, b;
    // An offset is skipped when the shifted voxel cannot be formed or falls outside its box; both
    // ends are checked before any flag is read.
    if (!offset_point(v, hood->items[l], &a) || !inside_favbox(A, a)) continue;
    if (!offset_point(p, hood->items[l], &b) || !inside_favbox(B, b)) continue;
    if (B->flag[b.z][b.y][b.x] == 0 || A->flag[a.z][a.y][a.x] == 0) continue;
    use(l, b, a);
  }
}

template <class Measure>
image* slice_map(const favbox* A, const favbox* B, point p, const points* hood, const float* hw, int z,
                 Measure measure) {
  image* map = new_image(A->X, A->Y);
  // When z is not a slice of A, the fresh image is returned without any pixel being written.
  if (z < 0 || z >= A->Z) return map;
  float total = 0.0f;
  // The total covers every hood weight, so unusable offsets still count in the divisor. Example:
  // hw = {1, 1} with only one usable offset scoring 0.6 gives 0.3.
  for (int l = 0; l < hood->n; ++l) total += hw[l];
  for (int y = 0; y < A->Y; ++y)
    for (int x = 0; x < A->X; ++x) {
      if (A->flag[z][y][x] == 0) continue;
      float sum = 0.0f;
      for_usable_offsets(A, point{x, y, z}, B, p, hood,
                         [&](int l, point b, point a) { sum += measure(b, a) * hw[l]; });
      if (total > 0.0f) map->data[y][x] = sum / total;
    }
  return map;
}

}  // namespace

dbox* get_matching_map_favbox(const favbox* A, const favbox* B, point p, const float* avw, const points* hood,
                              const float* hw) {
  // B's vectors are compared with A's over A's D elements.
  require_length_fits("get_matching_map_favbox", A->D, B);
  dbox* map = new_dbox(A->X, A->Y, A->Z);
  for (int z = 0; z < A->Z; ++z)
    for (int y = 0; y < A->Y; ++y)
      for (int x = 0; x < A->X; ++x) {
        if (A->flag[z][y][x] == 0) {
          map->data[z][y][x] = 1.0f;
          continue;
        }
        float sum = 0.0f;
        for_usable_offsets(A, point{x, y, z}, B, p, hood, [&](int l, point b, point a) {
          // B is passed first, so vectors are read at A's length; this is why the entry check
          // requires A's D not to exceed B's. The sum is not divided by the weights.
          sum += AV_similarity_FAVBox_prechecked("get_matching_map_favbox", B, b, A, a, avw) * hw[l];
        });
        map->data[z][y][x] = sum;
      }
  return map;
}

image* get_matching_map_favbox_z(const favbox* A, const favbox* B, point p, const struct signal* w,
                                 const points* hood, const float* hw, int z) {
  require_groups_fit("get_matching_map_favbox_z", B, A);
  return slice_map(A, B, p, hood, hw, z,
                   [&](point b, point a) {
                     return av_similarity_showmap_prechecked("get_matching_map_favbox_z", B, b, A, a, w);
                   });
}

image* get_matching_map_favbox_z_moment(const favbox* A, const favbox* B, point p, const struct signal* w,
                                        const points* hood, const float* hw, int z) {
  require_groups_fit("get_matching_map_favbox_z_moment", B, A);
  return slice_map(A, B, p, hood, hw, z,
                   [&](point b, point a) {
                     return av_similarity_moment_prechecked("get_matching_map_favbox_z_moment", B, b, A, a, w);
                   });
}

/*
 * Fits two affine maps with affine_alignment to correspondences read from the fields, prints both,
 * then moves every voxel's displacement toward them with a weighted blend and clamps the result to
 * the grid. All grid, list and point checks run before any output, so a refusal leaves nothing
 * printed and the field unchanged.
 */
#include "imaging/matching/affine_constraint.h"

#include <algorithm>
#include <cstdio>

#include "imaging/fields/affine_fit.h"
#include "imaging/fields/field_arithmetic.h"
#include "imaging/fields/internal/zero_3x3.h"
#include "imaging/matching/internal/affine_terms.h"
#include "imaging/matching/internal/field_grid_check.h"
#include "imaging/matching/internal/point_list_check.h"
#include "support/fatal.h"

namespace {

// Lower bound 0, then upper bound `dim`, on one warped coordinate.
inline void clamp_low(float* u, int index) {
  // This pins the position at 0. For example, i = 2 with u = -3.5 becomes u = -2.
  if (static_cast<float>(index) + *u < 0.0f) *u = static_cast<float>(-index);
}
inline void clamp_high(float* u, int index, int dim) {
  // A position at or beyond dim becomes exactly dim, one past the last index. For example, dim 10,
  // i = 8 and u = 2.5 give u = 2.
  if (static_cast<float>(index) + *u >= static_cast<float>(dim)) *u = static_cast<float>(dim - index);
}

}  // namespace

void constrain_deformationfield(deformationfield* u, const deformationfield* u2, const points* pts1, const points* pts2,
                                float a, float b) {
  require_field_grid("constrain_deformationfield", "u2", u2->x, u2->y, u2->z, u);
  const int L1 = pts1->n, L2 = pts2->n;
  const int L = std::min(L1, L2);
  // Each of the two fits needs a point: the first takes every point of pts1,
  // the second the first L pairs.
  if (L1 < 1) fatal_exit(1, stdout, "constrain_deformationfield: no points in pts1 to fit\n");
  if (L2 < 1) fatal_exit(1, stdout, "constrain_deformationfield: no points in pts2 to fit\n");
  // u2 is read at the first L points of pts2 and u at every point of pts1.
  require_points_in_field("constrain_deformationfield", "pts2 point", pts2, L, u2);
  require_points_in_field("constrain_deformationfield", "pts1 point", pts1, L1, u);
  if (L1 != L2)
    std::printf(
        "constrain_deformationfield: %d points in the first list and %d in the second; "
        "the second fit uses the first %d pairs\n",
        L1, L2, L);

  Matrix* A1 = new_zero_3x3();
  Matrix* A2 = new_zero_3x3();
  fpoint t1{0.0f, 0.0f, 0.0f}, t2{0.0f, 0.0f, 0.0f};

  // The second fit maps the positions of pts2 under u2 to the current positions of the first L
  // points of pts1; tgt2 copies those from cur1.
  fpoints* src2 = new_fpoints(L);
  for (int k = 0; k < L; ++k) src2->items[k] = get_deformation_point(u2, pts2->items[k]);
  fpoints* src1 = new_fpoints(L1);
  fpoints* cur1 = new_fpoints(L1);
  fpoints* tgt2 = new_fpoints(L);
  for (int k = 0; k < L1; ++k) {
    const point q = pts1->items[k];
    src1->items[k] = fpoint{static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)};
    cur1->items[k] = get_deformation_point(u, q);
    if (k < L) tgt2->items[k] = cur1->items[k];
  }

  // The first fit maps the original pts1 coordinates to their positions under u. Each point list
  // is freed as soon as its fit is done.
  affine_alignment(src1, cur1, A1, &t1);
  free_fpoints(src1);
  free_fpoints(cur1);
  Mat_Print(A1);
  affine_alignment(src2, tgt2, A2, &t2);
  free_fpoints(src2);
  free_fpoints(tgt2);
  Mat_Print(A2);

  for (int k = 0; k < u->z; ++k)
    for (int j = 0; j < u->y; ++j) {
      Fvector3d* row = u->data[k][j];
      const Fvector3d* row2 = u2->data[k][j];
      for (int i = 0; i < u->x; ++i) {
        Fvector3d& v = row[i];
        // p2 is read from row2[i] before blend_apply changes v, so when u2 is u the second term
        // still sees the old displacement.
        const fpoint p{static_cast<float>(i) + v.x, static_cast<float>(j) + v.y, static_cast<float>(k) + v.z};
        const fpoint p2{static_cast<float>(i) + row2[i].x, static_cast<float>(j) + row2[i].y,
                        static_cast<float>(k) + row2[i].z};
        blend_sum s;
        // A zero weight skips the term entirely, so a failed fit never reaches the field through
        // it.
        if (a != 0.0f) blend_add(&s, a, affine_image_offset(A1, t1, i, j, k, p));
        if (b != 0.0f) blend_add(&s, b, affine_image_offset(A2, t2, p2.x, p2.y, p2.z, p));
        blend_apply(&v, s);
        // All three lower clamps run before the upper ones, in the order the header gives.
        clamp_low(&v.x, i);
        clamp_low(&v.y, j);
        clamp_low(&v.z, k);
        clamp_high(&v.x, i, u->x);
        clamp_high(&v.y, j, u->y);
        clamp_high(&v.z, k, u->z);
      }
    }

  FreeMatrix(A1);
  FreeMatrix(A2);
}

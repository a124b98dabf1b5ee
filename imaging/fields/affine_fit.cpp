/*
 * Fits an affine map between two matched point lists by least squares. Both lists are centred on
 * their means, and the cross and auto moments of the centred points are summed into 3 x 3
 * matrices. The linear part is P Q^-1, and the translation carries the source mean onto the target
 * mean. Every temporary list and matrix is freed before return.
 */
#include "imaging/fields/affine_fit.h"

#include <cstdio>

#include "imaging/fields/internal/zero_3x3.h"
#include "imaging/numerics/matrix_decomposition.h"
#include "support/fatal.h"

namespace {

fpoint mean_of(const fpoints* p, int n) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for (int i = 0; i < n; ++i) {
    sx += p->items[i].x;
    sy += p->items[i].y;
    sz += p->items[i].z;
  }
  const float fn = static_cast<float>(n);
  return fpoint{sx / fn, sy / fn, sz / fn};
}

fpoints* centred(const fpoints* p, int n, fpoint m) {
  fpoints* c = new_fpoints(n);
  for (int i = 0; i < n; ++i)
    c->items[i] = fpoint{p->items[i].x - m.x, p->items[i].y - m.y, p->items[i].z - m.z};
  return c;
}

}  // namespace

void affine_alignment(const fpoints* src, const fpoints* tgt, Matrix* A, fpoint* t) {
  const int n = src->n;
  if (n < 1) fatal_exit(1, stdout, "affine_alignment: no points to fit\n");
  // Only the first n target points are read; any extra ones are ignored.
  if (tgt->n < n) fatal_exit(1, stdout, "affine_alignment: %d target points for %d source points\n", tgt->n, n);
  if (A->rows != 3 || A->cols != 3)
    fatal_exit(1, stdout, "affine_alignment: the linear part must be 3 x 3, not %d x %d\n", A->rows, A->cols);

  const fpoint ms = mean_of(src, n);
  const fpoint mt = mean_of(tgt, n);
  // These centred copies are owned here and freed at the end, so the inputs are never modified.
  fpoints* s = centred(src, n, ms);
  fpoints* d = centred(tgt, n, mt);

  Matrix* P = new_zero_3x3();
  Matrix* Q = new_zero_3x3();
  Matrix* R = new_zero_3x3();
  for (int i = 0; i < n; ++i) {
    const float sv[3] = {s->items[i].x, s->items[i].y, s->items[i].z};
    const float dv[3] = {d->items[i].x, d->items[i].y, d->items[i].z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        P->data[r][c] += dv[r] * sv[c];
        Q->data[r][c] += sv[r] * sv[c];
      }
  }
  // R receives the inverse of Q, and the new matrix M = P R is copied into A and then freed.
  Mat_Inverse(Q, R);
  Matrix* M = Mat_times_Mat(P, R);
  Copy_Mat(M, A);

  const double msx = ms.x, msy = ms.y, msz = ms.z;
  const float mtv[3] = {mt.x, mt.y, mt.z};
  float tv[3];
  for (int r = 0; r < 3; ++r)
    tv[r] = static_cast<float>(mtv[r] - (A->data[r][2] * msz + (A->data[r][0] * msx + A->data[r][1] * msy)));
  *t = fpoint{tv[0], tv[1], tv[2]};

  FreeMatrix(P);
  FreeMatrix(Q);
  FreeMatrix(R);
  FreeMatrix(M);
  free_fpoints(s);
  free_fpoints(d);
}

/*
 * Estimates the 3 x 3 linear part and the translation of an affine map from model voxel
 * coordinates into a subject volume, by gradient descent on squared differences. Each descent
 * first takes the centroids of both volumes. Each sweep maps every model voxel with affine_point,
 * samples the subject and its per-axis derivatives there, and adds up an energy and a matrix
 * gradient. After a step, the translation is recomputed so that the model centroid lands on the
 * subject centroid. The file also builds a boundary map from zero counts and resamples a volume
 * through an affine map, and it is compiled only when IMAGING_SHRINKPLAN_BUILD is undefined.
 */
#include "imaging/fields/affine_registration.h"

#ifndef IMAGING_SHRINKPLAN_BUILD

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/features/filters.h"
#include "imaging/fields/internal/affine_registration_sweeps.h"
#include "imaging/fields/internal/grid_steps.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// This is the upper bound on descent iterations and the length of each energy history.
constexpr int kIterations = 100;

// Voxel selection of the centroids.
enum class Selection { non_zero, positive };

// The mean coordinates of the selected voxels of v; false when none is
// selected.
bool centroid(const dbox* v, Selection selection, fpoint* c) {
  // Coordinate sums are kept in double and the count in 64 bits, so large volumes neither lose
  // precision in float sums nor overflow an int count.
  double sx = 0.0, sy = 0.0, sz = 0.0;
  std::int64_t count = 0;
  for (int z = 0; z < v->z; ++z)
    for (int y = 0; y < v->y; ++y)
      for (int x = 0; x < v->x; ++x) {
        const float value = v->data[z][y][x];
        if (selection == Selection::non_zero ? value != 0.0f : value > 0.0f) {
          sx += x;
          sy += y;
          sz += z;
          ++count;
        }
      }
  if (count == 0) return false;
  c->x = static_cast<float>(sx / static_cast<double>(count));
  c->y = static_cast<float>(sy / static_cast<double>(count));
  c->z = static_cast<float>(sz / static_cast<double>(count));
  return true;
}

// Both centroids, or the identity with t = 0 when either volume has no
// selected voxel.
bool centroids_or_identity(const dbox* M, const dbox* S, Selection selection, fpoint* cM, fpoint* cS, Matrix* A,
                           fpoint* t) {
  // The subject centroid is taken only when the model has one. When either volume has none, A
  // becomes the identity over all its rows and columns, and the caller returns at once.
  if (centroid(M, selection, cM) && centroid(S, selection, cS)) return true;
  std::printf("no selected voxel in the model or the subject: identity returned\n");
  set_I_matrix(A);
  *t = fpoint{0.0f, 0.0f, 0.0f};
  return false;
}

// A p + t (see fpoint_affine_transform) for an A already known to be at
// least 3 x 3.
inline fpoint affine_point(const Matrix* A, const fpoint* t, fpoint p) {
  double** a = A->data;
  const double px = p.x, py = p.y, pz = p.z;
  fpoint q;
  // Products and sums are done in double and rounded to float once per coordinate. Only the
  // top-left 3 x 3 block and the first three entries of t are read.
  q.x = static_cast<float>(a[0][0] * px + a[0][1] * py + a[0][2] * pz + static_cast<double>(t->x));
  q.y = static_cast<float>(a[1][0] * px + a[1][1] * py + a[1][2] * pz + static_cast<double>(t->y));
  q.z = static_cast<float>(a[2][0] * px + a[2][1] * py + a[2][2] * pz + static_cast<double>(t->z));
  return q;
}

// The map reads the 3 x 3 block of A: a smaller matrix ends the process.
void require_affine_matrix(const char* routine, const Matrix* A) {
  if (A->rows < 3 || A->cols < 3)
    fatal_exit(1, stdout, "%s: the matrix must be at least 3 x 3, not %d x %d\n", routine, A->rows, A->cols);
}

// t = c_S - A c_M, c_M mapped with a zero translation.
fpoint translation_from_centroids(Matrix* A, fpoint cM, fpoint cS) {
  // Mapping cM with a zero translation gives A cM, so the returned t makes A cM + t = cS, whatever
  // the matrix is.
  fpoint zero{0.0f, 0.0f, 0.0f};
  const fpoint c = affine_point(A, &zero, cM);
  return fpoint{cS.x - c.x, cS.y - c.y, cS.z - c.z};
}

// Holds the three per-axis derivative volumes of one volume; they are owned by the holder and
// released with free_derivatives.
struct Derivatives {
  dbox* axis[3];
};

Derivatives derivatives_of(const dbox* v) {
  Derivatives d;
  for (int k = 0; k < 3; ++k) d.axis[k] = calculate_3d_gradient_eachaxis(v, k);
  return d;
}

void free_derivatives(Derivatives* d) {
  for (dbox*& v : d->axis) {
    free_dbox(v);
    v = nullptr;
  }
}

// A[k][c] += factor * G[k][c] over the 3 x 3 block.
void add_scaled(Matrix* A, const Matrix* G, double factor) {
  // The descents call this with a negative factor to take a step and with the same positive factor
  // to undo it.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) A->data[k][c] = A->data[k][c] + factor * G->data[k][c];
}

void print_translation(fpoint t) {
  std::printf("T:\n%f\n%f\n%f\n", static_cast<double>(t.x), static_cast<double>(t.y), static_cast<double>(t.z));
}

bool relative_change_below(double current, double previous, double threshold) {
  // Measures the change relative to the current value: 100 against 100.0005 gives 5e-6, which is
  // below a 1e-5 threshold.
  return std::fabs(current - previous) / current < threshold;
}

float sample(const dbox* v, fpoint q) { return interpolate_dbox(v, q.x, q.y, q.z); }

// Calls visit(x, y, z, q) for every model voxel in z, y, x order.
template <typename Visit>
void for_each_model_voxel(const dbox* M, Matrix* A, fpoint t, Visit&& visit) {
  for (int z = 0; z < M->z; ++z)
    for (int y = 0; y < M->y; ++y)
      for (int x = 0; x < M->x; ++x) {
        const fpoint p{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        // q = A p + t is the point of the other volume that model voxel p maps onto.
        visit(x, y, z, affine_point(A, &t, p));
      }
}

// The number of voxels exactly 0.0 in each 5 x 5 x 5 cube, at the voxels two
// or more voxels from every face (index [z][y][x] of a flat X*Y*Z array;
// other entries 0).  Counted axis by axis: the counts are integers, so the
// order of the sums does not matter.
std::vector<std::uint8_t> zero_counts_5(const dbox* v) {
  const std::int64_t X = v->x, Y = v->y, Z = v->z;
  std::int64_t n = 0;
  // The product X*Y*Z is checked before the flat arrays are sized; an overflow ends through
  // no_mem_exit under the name of the public routine.
  if (!checked_volume(X, Y, Z, &n)) no_mem_exit("calculate_brainboundary");
  std::vector<std::uint8_t> along_x(static_cast<std::size_t>(n), 0);
  // Counts reach at most 5 * 5 * 5 = 125, so a byte holds them.
  std::vector<std::uint8_t> counts(static_cast<std::size_t>(n), 0);
  auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) { return static_cast<std::size_t>((z * Y + y) * X + x); };
  for (std::int64_t z = 0; z < Z; ++z)
    for (std::int64_t y = 0; y < Y; ++y) {
      const float* row = v->data[z][y];
      // Only x with two neighbours on each side is counted. along_x is filled for every y and z,
      // so that the y and z passes can read their neighbours at plus or minus 2.
      for (std::int64_t x = 2; x + 2 < X; ++x) {
        int c = 0;
        for (std::int64_t d = -2; d <= 2; ++d) c += row[x + d] == 0.0f;
        along_x[at(x, y, z)] = static_cast<std::uint8_t>(c);
      }
    }
  // along y into counts, then along z back into along_x
  for (std::int64_t z = 0; z < Z; ++z)
    for (std::int64_t y = 2; y + 2 < Y; ++y)
      for (std::int64_t x = 2; x + 2 < X; ++x) {
        int c = 0;
        for (std::int64_t d = -2; d <= 2; ++d) c += along_x[at(x, y + d, z)];
        counts[at(x, y, z)] = static_cast<std::uint8_t>(c);
      }
  // The buffer is cleared first, because entries outside the inner block still hold x counts and
  // must end as 0.
  std::fill(along_x.begin(), along_x.end(), 0);
  for (std::int64_t z = 2; z + 2 < Z; ++z)
    for (std::int64_t y = 2; y + 2 < Y; ++y)
      for (std::int64_t x = 2; x + 2 < X; ++x) {
        // For a cube made wholly of zeros, each x row gives 5, the y pass gives 25 and the z pass
        // gives 125.
        int c = 0;
        for (std::int64_t d = -2; d <= 2; ++d) c += counts[at(x, y, z + d)];
        along_x[at(x, y, z)] = static_cast<std::uint8_t>(c);
      }
  return along_x;
}

}  // namespace

fpoint fpoint_affine_transform(Matrix* A, fpoint* t, fpoint p) {
  require_affine_matrix("fpoint_affine_transform", A);
  return affine_point(A, t, p);
}

void set_I_matrix(Matrix* A) {
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < A->cols; ++j) A->data[i][j] = i == j ? 1.0 : 0.0;
}

dbox* calculate_brainboundary(const dbox* v) {
  dbox* out = new_dbox(v->x, v->y, v->z);
  // A volume smaller than 5 on any axis has no inner voxel and is returned as new_dbox gave it;
  // voxels within two of a face are never written in any case.
  if (v->x < 5 || v->y < 5 || v->z < 5) return out;
  const std::vector<std::uint8_t> counts = zero_counts_5(v);
  const std::int64_t X = v->x, Y = v->y;
  for (int z = 2; z + 2 < v->z; ++z)
    for (int y = 2; y + 2 < v->y; ++y)
      for (int x = 2; x + 2 < v->x; ++x) {
        const int count = counts[static_cast<std::size_t>((z * Y + y) * X + x)];
        // f is the share of zero voxels in the 5 x 5 x 5 cube around the voxel, rounded through
        // float.
        const double f = static_cast<float>(count / 125.0);
        // This tent peaks at 255 where half the cube is zero and falls to 0 when no voxel or every
        // voxel is zero. A count of 100 gives f = 0.8 and 255 * (1 - 0.6) = 102, and a count of 25
        // (f = 0.2) gives 102 too.
        const double value = f > 0.5 ? 255 * (1 - (f - 0.5) / 0.5) : f / 0.5 * 255;
        out->data[z][y][x] = static_cast<float>(value);
      }
  return out;
}

dbox* affine_transform_inverse(const dbox* v, Matrix* A, int interpolate, fpoint t) {
  require_affine_matrix("affine_transform_inverse", A);
  dbox* out = new_dbox(v->x, v->y, v->z);
  // Each output voxel p pulls its value from v at A p + t, so A and t map output coordinates into
  // v.
  for_each_model_voxel(v, A, t, [&](int x, int y, int z, fpoint q) {
    if (interpolate != 0) {
      out->data[z][y][x] = sample(v, q);
      return;
    }
    int i, j, k;
    // When grid_steps gives no nearest index, or the index lies outside v, the output voxel keeps
    // the value new_dbox gave it.
    if (!grid_steps::nearest_index(q.x, &i) || !grid_steps::nearest_index(q.y, &j) || !grid_steps::nearest_index(q.z, &k))
      return;
    if (!grid_steps::inside(i, j, k, v->x, v->y, v->z)) return;
    out->data[z][y][x] = v->data[k][j][i];
  });
  return out;
}

// ---- sweeps ---------------------------------------------------------------------

namespace {

// The sweep of the first two descents over the model voxels with S(q) > 0 or
// M(p) not 0; with_magnitude adds the gradient-magnitude term (gM, gS, dgS).
template <bool with_magnitude>
double selected_voxel_sweep(const dbox* M, const dbox* S, const dbox* gM, const dbox* gS, dbox* const dS[3],
                            dbox* const dgS[3], Matrix* A, fpoint t, Matrix* G) {
  double energy = 0.0;
  // The sweep adds into G and never clears it, so any starting contents of G stay in the sum.
  double** g = G->data;
  for_each_model_voxel(M, A, t, [&](int x, int y, int z, fpoint q) {
    const float s = sample(S, q);
    const float m = M->data[z][y][x];
    // Voxels where the subject sample is not positive and the model value is 0 are skipped, so
    // shared background adds neither energy nor gradient.
    if (!(s > 0.0f || m != 0.0f)) return;
    const float r = s - m;
    const double p[3] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
    if constexpr (with_magnitude) {
      const float e = sample(gS, q) - gM->data[z][y][x];
      energy += static_cast<double>(r) * r + static_cast<double>(e) * e;
      for (int k = 0; k < 3; ++k) {
        const double d = sample(dS[k], q);
        const double dg = sample(dgS[k], q);
        // Entry (k, c) adds the axis-k subject derivative times the residual times coordinate c,
        // which follows from q_k = sum_c A[k][c] p_c + t_k. The magnitude residual e adds a term
        // of the same form.
        for (int c = 0; c < 3; ++c) g[k][c] += d * r * p[c] + dg * e * p[c];
      }
    } else {
      energy += static_cast<double>(r) * r;
      for (int k = 0; k < 3; ++k) {
        const double d = sample(dS[k], q);
        for (int c = 0; c < 3; ++c) g[k][c] += d * r * p[c];
      }
    }
  });
  return energy;
}

}  // namespace

double affine_intensity_sweep(const dbox* M, const dbox* S, dbox* const dS[3], Matrix* A, fpoint t, Matrix* G) {
  return selected_voxel_sweep<false>(M, S, nullptr, nullptr, dS, nullptr, A, t, G);
}

double affine_intensity_plus_gradient_sweep(const dbox* M, const dbox* S, const dbox* gM, const dbox* gS,
                                            dbox* const dS[3], dbox* const dgS[3], Matrix* A, fpoint t, Matrix* G) {
  return selected_voxel_sweep<true>(M, S, gM, gS, dS, dgS, A, t, G);
}

void affine_boundary_gradient_sweep(const dbox* M, const dbox* S, const dbox* BM, const dbox* BS, dbox* const dS[3],
                                    dbox* const dBS[3], Matrix* A, fpoint t, int dof, float wI, float wB, Matrix* G) {
  double** g = G->data;
  // With dof 12 the whole 3 x 3 block is updated. Any other dof (the caller allows only 6) adds
  // only the diagonal terms, so a step then changes only the per-axis scales of A.
  const bool full = dof == 12;
  for_each_model_voxel(M, A, t, [&](int x, int y, int z, fpoint q) {
    // Unlike the selected-voxel sweep, this sweep counts every model voxel, background included.
    const float r = sample(S, q) - M->data[z][y][x];
    const float b = sample(BS, q) - BM->data[z][y][x];
    const double p[3] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
    for (int k = 0; k < 3; ++k) {
      const double gk = static_cast<float>(static_cast<double>(wI) * sample(dS[k], q) * r);
      const double jk = static_cast<float>(static_cast<double>(wB) * sample(dBS[k], q) * b);
      if (full) {
        for (int c = 0; c < 3; ++c) g[k][c] += p[c] * gk + p[c] * jk;
      } else {
        g[k][k] += p[k] * gk + p[k] * jk;
      }
    }
  });
}

double affine_boundary_energy_sweep(const dbox* M, const dbox* S, const dbox* BM, const dbox* BS, Matrix* A,
                                    fpoint t, float wI, float wB) {
  double energy = 0.0;
  const double wi = wI, wb = wB;
  for_each_model_voxel(M, A, t, [&](int x, int y, int z, fpoint q) {
    const float r = sample(S, q) - M->data[z][y][x];
    const float b = sample(BS, q) - BM->data[z][y][x];
    // The energy is the weighted sum of squared intensity and boundary residuals over all model
    // voxels.
    energy += wi * r * r + wb * b * b;
  });
  return energy;
}

// ---- descents -------------------------------------------------------------------

void determine_affine_transformation(const dbox* M, const dbox* S, Matrix* A, fpoint* t) {
  fpoint cM, cS;
  if (!centroids_or_identity(M, S, Selection::non_zero, &cM, &cS, A, t)) return;
  require_affine_matrix("determine_affine_transformation", A);
  // The subject derivatives are taken once. t starts as cS - cM, which puts the two centroids
  // together only when A is the identity.
  Derivatives dS = derivatives_of(S);
  *t = fpoint{cS.x - cM.x, cS.y - cM.y, cS.z - cM.z};

  Matrix* G;
  CreateMatrix(&G, 3, 3);
  std::vector<double> energy(kIterations, 0.0);
  for (int i = 0; i < kIterations; ++i) {
    energy[i] = affine_intensity_sweep(M, S, dS.axis, A, *t, G);
    std::printf("Iteration %d/100, energy function : %f\n", i + 1, energy[i]);
    // Dividing by each side in turn gives the per-voxel gradient in double, without ever forming
    // the voxel count as an int product.
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) G->data[k][c] = G->data[k][c] / M->z / M->y / M->x;
    add_scaled(A, G, -2e-5);
    *t = translation_from_centroids(A, cM, cS);
    // Stopping is checked only from the third iteration on. A rise in energy, or a relative change
    // under 1e-5, ends the loop, and the step just taken stays in A.
    if (i >= 2) {
      if (energy[i] > energy[i - 1]) break;
      if (relative_change_below(energy[i], energy[i - 1], 1e-5)) break;
    }
  }
  Mat_Print(A);
  print_translation(*t);
  free_derivatives(&dS);
  FreeMatrix(G);
}

void determine_affine_transformation_intensity_plus_gradient(const dbox* M, const dbox* S, Matrix* A, fpoint* t) {
  fpoint cM, cS;
  if (!centroids_or_identity(M, S, Selection::non_zero, &cM, &cS, A, t)) return;
  require_affine_matrix("determine_affine_transformation_intensity_plus_gradient", A);
  // The gradient volumes of both images feed the magnitude residual, and dgS holds the per-axis
  // derivatives of the subject's gradient volume.
  dbox* gM = calculate_3d_gradient_dd(M);
  dbox* gS = calculate_3d_gradient_dd(S);
  Derivatives dS = derivatives_of(S);
  Derivatives dgS = derivatives_of(gS);

  Matrix* G;
  CreateMatrix(&G, 3, 3);
  std::vector<double> energy(kIterations, 0.0);
  // t is used as passed in for the first two iterations and follows the centroids only from the
  // third.
  for (int i = 0; i < kIterations; ++i) {
    energy[i] = affine_intensity_plus_gradient_sweep(M, S, gM, gS, dS.axis, dgS.axis, A, *t, G);
    std::printf("Iteration %d/100, energy function : %f\n", i + 1, energy[i]);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) G->data[k][c] = G->data[k][c] / M->z / M->y / M->x;
    add_scaled(A, G, -1e-5);
    if (i >= 2) {
      // A rise undoes this iteration's step before stopping, which returns A to the matrix of the
      // previous iteration.
      if (energy[i] > energy[i - 1]) {
        add_scaled(A, G, 1e-5);
        break;
      }
      *t = translation_from_centroids(A, cM, cS);
      if (relative_change_below(energy[i], energy[i - 1], 1e-5)) break;
    }
  }
  std::printf("A:\n");
  Mat_Print(A);
  print_translation(*t);
  free_derivatives(&dgS);
  free_derivatives(&dS);
  free_dbox(gS);
  free_dbox(gM);
  FreeMatrix(G);
}

void determine_affine_transformation_intensity_plus_brainboundary(const dbox* M, const dbox* S, Matrix* A, fpoint* t,
                                                                  int dof, float eps, float wI, float wB) {
  if (dof != 6 && dof != 12) fatal_exit(1, stdout, "dof = 6 or 12, error\n");
  std::printf("dof = %d\n", dof);
  fpoint cM, cS;
  if (!centroids_or_identity(M, S, Selection::positive, &cM, &cS, A, t)) return;
  require_affine_matrix("determine_affine_transformation_intensity_plus_brainboundary", A);
  // The boundary maps of both volumes, plus the derivatives of S and of its boundary map, feed the
  // weighted sweeps.
  dbox* BM = calculate_brainboundary(M);
  dbox* BS = calculate_brainboundary(S);
  Derivatives dS = derivatives_of(S);
  Derivatives dBS = derivatives_of(BS);
  std::printf("model   center : %f %f %f\n", static_cast<double>(cM.x), static_cast<double>(cM.y),
              static_cast<double>(cM.z));
  std::printf("subject center : %f %f %f\n", static_cast<double>(cS.x), static_cast<double>(cS.y),
              static_cast<double>(cS.z));

  // The voxel count is formed in 64 bits and held as a double; both the gradient and the energy
  // are divided by it.
  const double voxels = static_cast<double>(static_cast<std::int64_t>(M->x) * M->y * M->z);
  Matrix* G;
  CreateMatrix(&G, 3, 3);
  std::vector<double> energy(kIterations, 0.0);
  int i = 0;
  while (i < kIterations) {
    // G is cleared on each pass because the sweep only adds into it.
    Mat_Zeros(G);
    // Pass 0 takes no step. It measures the energy of the A and t passed in, then sets t from the
    // centroids and raises eps by 0.1%.
    if (i > 0) {
      affine_boundary_gradient_sweep(M, S, BM, BS, dS.axis, dBS.axis, A, *t, dof, wI, wB, G);
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) G->data[k][c] = G->data[k][c] / voxels;
      add_scaled(A, G, -static_cast<double>(eps));
    }
    energy[i] = affine_boundary_energy_sweep(M, S, BM, BS, A, *t, wI, wB) / voxels;
    std::printf("Iteration %d/100, energy function : %f, epsilon = %f\n", i + 1, energy[i], static_cast<double>(eps));
    if (i == 0) {
      *t = translation_from_centroids(A, cM, cS);
      eps = static_cast<float>(1.001 * eps);
      ++i;
      continue;
    }
    // A rise undoes the step, cuts eps to 60% and repeats the pass with the same i, so redone
    // passes do not count toward kIterations. Starting from eps = 1e-3, nineteen rises in a row
    // bring eps under 1e-7.
    if (energy[i] > energy[i - 1]) {
      add_scaled(A, G, static_cast<double>(eps));
      eps = static_cast<float>(0.6 * eps);
      std::printf("60%% epsilon, and redo this iteration, epsilon = %f\n", static_cast<double>(eps));
      // A step that is not a finite number never shrinks below the limit (the
      // iteration would be redone for ever): it stops here as well.
      if (eps < 1e-7 || !std::isfinite(eps)) {
        // The translation of the restored matrix, so that A and t belong together.
        *t = translation_from_centroids(A, cM, cS);
        break;
      }
      continue;
    }
    *t = translation_from_centroids(A, cM, cS);
    // An accepted step moves t to the centroids and stops on a relative change under 5.1e-5;
    // otherwise eps grows by 0.1% and i advances. eps is a by-value parameter, so these changes
    // never reach the caller.
    if (relative_change_below(energy[i], energy[i - 1], 5.1e-5)) break;
    eps = static_cast<float>(1.001 * eps);
    ++i;
  }
  std::printf("A:\n");
  Mat_Print(A);
  print_translation(*t);
  free_derivatives(&dBS);
  free_derivatives(&dS);
  free_dbox(BS);
  free_dbox(BM);
  FreeMatrix(G);
}

#endif  // IMAGING_SHRINKPLAN_BUILD

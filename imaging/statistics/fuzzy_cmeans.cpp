/*
 * Clusters histogram bins or feature vectors with fuzzy c-means. histogram_fcm is the shared loop
 * of every histogram routine: it fills an n x K membership matrix with one row per bin, moves the
 * centres and stops once the objective settles. The public routines check their arguments, lend it
 * a matrix record, optionally walk the final memberships through class_changes, then copy the
 * centres into a new signal and free the matrix. vectorfcm_center_no runs the same loop on
 * d-dimensional samples and writes the centres straight into the caller's arrays. Builds with
 * IMAGING_SHRINKPLAN_BUILD keep only fcm and fcm_center_no.
 */
#include "imaging/statistics/fuzzy_cmeans.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrixVESK.h"
#include "support/fatal.h"

namespace {

constexpr int kIterations = 30;
constexpr float kTolerance = 1e-5f;
// Stands in for 1/0 when a sample sits exactly on a centre. With t = {0, 4} the weights are 10000
// and 0.25, giving memberships of about 0.999975 and 0.000025.
constexpr float kOnCentreWeight = 10000.0f;

// vectorfcm_center_no passes n = 0, so only K is checked there.
void check_classes(const char* routine, int K, int n) {
  if (K < 1) fatal_exit(1, stdout, "%s: the number of classes must be at least 1, not %d\n", routine, K);
  if (n < 0) fatal_exit(1, stdout, "%s: negative number of bins %d\n", routine, n);
}

// Memberships of one sample from its K squared distances t: the weight of a
// class is 1/t, or 10000 at distance 0, divided by the sum of all weights.
void memberships(const float* t, int K, double* u) {
  float sum = 0.0f;
  // With t = {1, 4} the weights are 1 and 0.25, the sum is 1.25, and the memberships are 0.8 and
  // 0.2. The sum is kept in float before the results are widened to double.
  for (int k = 0; k < K; ++k) sum += t[k] == 0.0f ? kOnCentreWeight : 1.0f / t[k];
  for (int k = 0; k < K; ++k) {
    const float w = t[k] == 0.0f ? kOnCentreWeight : 1.0f / t[k];
    u[k] = static_cast<double>(w / sum);
  }
}

// Whether the objective has settled (never before the third iteration).
bool settled(const std::vector<float>& J, int i) {
  // i > 1 means iteration index 2 onward. The change is relative: J going from 100 to 100.0005
  // gives 5e-6, which stops the loop.
  return i > 1 && std::fabs(J[i] - J[i - 1]) / J[i - 1] < kTolerance;
}

// Ascending swap sort of the centres only. The membership columns in u are not reordered with
// them.
void exchange_sort(std::vector<float>& c) {
  const int K = static_cast<int>(c.size());
  for (int a = 0; a < K - 1; ++a)
    for (int b = a + 1; b < K; ++b)
      if (c[a] > c[b]) std::swap(c[a], c[b]);
}

enum class Sorting { AfterEveryIteration, OnceAtTheEnd };

// Histogram clustering; leaves the last memberships in u (n x K, created
// here) and returns the centres.  prior may be null.
std::vector<float> histogram_fcm(const float* h, int n, int K, const float* prior, float lambda, Sorting sorting,
                                 Matrix* u) {
  // Sizes u as n rows by K columns; hard_class and class_changes read these dimensions back as the
  // bin and class counts.
  new_matrix(u, n, K);
  std::vector<float> c(static_cast<std::size_t>(K));
  // Uses integer division: n = 256 and K = 4 give starting centres 10, 74, 138 and 202.
  for (int k = 0; k < K; ++k) c[k] = static_cast<float>(k * (n / K) + 10);
  std::vector<float> J(kIterations, 0.0f);
  std::vector<float> t(static_cast<std::size_t>(K));
  for (int i = 0; i < kIterations; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < K; ++k) {
        const float diff = static_cast<float>(j) - c[k];
        t[k] = diff * diff;
        // Adds a constant per class. prior[k] = 1 adds nothing; with lambda = n = 256 and prior
        // 0.5 it adds 0.75.
        if (prior != nullptr) t[k] = ((1.0f - prior[k] * prior[k]) * lambda) / static_cast<float>(n) + t[k];
      }
      memberships(t.data(), K, u->data[j]);
    }
    for (int k = 0; k < K; ++k) {
      float num = 0.0f, den = 0.0f;
      for (int j = 0; j < n; ++j) {
        const float m = static_cast<float>(u->data[j][k]);
        const float u2 = m * m;
        // Each centre is sum(j * u^2 * h[j]) / sum(u^2 * h[j]), so empty bins pull on no centre.
        num += static_cast<float>(j) * u2 * h[j];
        den += u2 * h[j];
      }
      if (den != 0.0f) c[k] = num / den;
    }
    J[i] = 0.0f;
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < K; ++k) {
        const float m = static_cast<float>(u->data[j][k]);
        const float diff = static_cast<float>(j) - c[k];
        J[i] += m * m * (diff * diff) * h[j];
      }
    // A settled run breaks before the per-iteration sort, so u still matches the order of c.
    if (settled(J, i)) break;
    if (sorting == Sorting::AfterEveryIteration) exchange_sort(c);
  }
  if (sorting == Sorting::OnceAtTheEnd) exchange_sort(c);
  return c;
}

#ifndef IMAGING_SHRINKPLAN_BUILD
// Hard class of bin j: the largest membership, the lowest class on ties.
int hard_class(const Matrix* u, int j) {
  int best = 0;
  // The comparison is strict, so on ties the lowest class keeps the lead.
  float largest = static_cast<float>(u->data[j][0]);
  for (int k = 1; k < u->cols; ++k) {
    const float m = static_cast<float>(u->data[j][k]);
    if (m > largest) {
      largest = m;
      best = k;
    }
  }
  return best;
}

// Prints "x = %d\n" at every class change; with rate, also records the
// segment masses and (at most K - 1) change bins.
void class_changes(const Matrix* u, const float* h, float* rate, int* bounds) {
  const int n = u->rows;
  const int K = u->cols;
  if (rate != nullptr)
    for (int r = 0; r < K; ++r) rate[r] = 0.0f;
  // Starts at class 0: with classes 1, 1, 2 along the bins, it prints x = 0 and x = 2.
  int previous = 0;
  int segment = 0;
  for (int j = 0; j < n; ++j) {
    const int cls = hard_class(u, j);
    if (cls != previous) {
      // The cap keeps segment at most K - 1, so rate[segment] below stays inside rate[0..K-1].
      if (rate != nullptr && segment < K - 1) {
        bounds[segment] = j;
        ++segment;
      }
      std::printf("x = %d\n", j);
    }
    previous = cls;
    if (rate != nullptr) rate[segment] += h[j];
  }
}
#endif

struct signal* to_signal(const float* c, int count) {
  struct signal* s = new_signal(count);
  for (int k = 0; k < count; ++k) s->data[k] = c[k];
  return s;
}

}  // namespace

struct signal* fcm(float* h, int n) {
  check_classes("fcm", 4, n);
  Matrix* u = AllocMatrixRecord();
  // After the final ascending sort, skipping element 0 drops the smallest centre.
  const std::vector<float> c = histogram_fcm(h, n, 4, nullptr, 0.0f, Sorting::OnceAtTheEnd, u);
  FreeMatrix(u);
  return to_signal(c.data() + 1, 3);
}

struct signal* fcm_center_no(float* h, int n, int K) {
  check_classes("fcm_center_no", K, n);
  Matrix* u = AllocMatrixRecord();
#ifdef IMAGING_SHRINKPLAN_BUILD
  const std::vector<float> c = histogram_fcm(h, n, K, nullptr, 0.0f, Sorting::OnceAtTheEnd, u);
#else
  const std::vector<float> c = histogram_fcm(h, n, K, nullptr, 0.0f, Sorting::AfterEveryIteration, u);
  class_changes(u, h, nullptr, nullptr);
#endif
  FreeMatrix(u);
  return to_signal(c.data(), K);
}

#ifndef IMAGING_SHRINKPLAN_BUILD

struct signal* fcm_center_no_returnrate(float* h, int n, int K, float* rate, int* bounds) {
  check_classes("fcm_center_no_returnrate", K, n);
  Matrix* u = AllocMatrixRecord();
  const std::vector<float> c = histogram_fcm(h, n, K, nullptr, 0.0f, Sorting::AfterEveryIteration, u);
  class_changes(u, h, rate, bounds);
  // Prints all K entries, including segments never reached, which stay 0.
  for (int r = 0; r < K; ++r) std::printf("rate %d = %f \n", r, rate[r]);
  FreeMatrix(u);
  return to_signal(c.data(), K);
}

struct signal* fcm_center_no_prior(float* h, int n, int K, float* prior, float lambda) {
  check_classes("fcm_center_no_prior", K, n);
  Matrix* u = AllocMatrixRecord();
  const std::vector<float> c = histogram_fcm(h, n, K, prior, lambda, Sorting::AfterEveryIteration, u);
  struct signal* result = to_signal(c.data(), K);
  class_changes(u, h, nullptr, nullptr);
  FreeMatrix(u);
  return result;
}

float vec_dist2(float* a, float* b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float diff = a[i] - b[i];
    sum += diff * diff;
  }
  return sum;
}

float vec_dist(float* a, float* b, int n) { return std::sqrt(vec_dist2(a, b, n)); }

void vectorfcm_center_no(float** data, int M, int d, int K, float** centres) {
  check_classes("vectorfcm_center_no", K, 0);
  if (M < 1) fatal_exit(1, stdout, "vectorfcm_center_no: at least one sample is needed, not %d\n", M);
  if (d < 0) fatal_exit(1, stdout, "vectorfcm_center_no: negative vector length %d\n", d);
  for (int k = 0; k < K; ++k) {
    // Scales rand() by 2^31 onto 0..M-1; the next line clamps a draw that lands on M. Different
    // classes can start from the same sample.
    int r = static_cast<int>(static_cast<float>(M) * (static_cast<float>(std::rand()) / 2147483648.0f));
    if (r > M - 1) r = M - 1;
    for (int c = 0; c < d; ++c) centres[k][c] = data[r][c];
  }
  Matrix* u = AllocMatrixRecord();
  new_matrix(u, M, K);
  std::vector<float> J(kIterations, 0.0f);
  std::vector<float> t(static_cast<std::size_t>(K));
  for (int i = 0; i < kIterations; ++i) {
    for (int j = 0; j < M; ++j) {
      for (int k = 0; k < K; ++k) t[k] = vec_dist2(centres[k], data[j], d);
      memberships(t.data(), K, u->data[j]);
    }
    for (int k = 0; k < K; ++k) {
      float W = 0.0f;
      for (int j = 0; j < M; ++j) {
        const float m = static_cast<float>(u->data[j][k]);
        W += m * m;
      }
      for (int c = 0; c < d; ++c) {
        // A class whose weights sum to 0 keeps its centre, which is still printed.
        if (W != 0.0f) {
          float sum = 0.0f;
          for (int j = 0; j < M; ++j) {
            const float m = static_cast<float>(u->data[j][k]);
            sum += m * m * data[j][c];
          }
          centres[k][c] = sum / W;
        }
        std::printf("%f ", centres[k][c]);
      }
      std::printf("\n");
    }
    J[i] = 0.0f;
    for (int j = 0; j < M; ++j)
      for (int k = 0; k < K; ++k) {
        const float m = static_cast<float>(u->data[j][k]);
        // Like the histogram objective but unweighted: each sample counts once.
        J[i] += m * m * vec_dist2(data[j], centres[k], d);
      }
    if (settled(J, i)) break;
  }
  FreeMatrix(u);
}

#endif

#include "programs/cubefit/descent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "programs/cubefit/dfieldio.h"
#include "programs/cubefit/options.h"
#include "programs/cubefit/volume_cost.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

const double kSmallestStep = 1e-9;

struct DescentWork {
  std::int64_t n = 0;
  float* p[3] = {nullptr, nullptr, nullptr};      // the field (caller's arrays)
  float* trial[3] = {nullptr, nullptr, nullptr};  // field - step * gradient
  float* grad[3] = {nullptr, nullptr, nullptr};
  const float* T = nullptr;
  int r = 0, c = 0, s = 0;
};

void show(char ch) {
  if (cubefit_settings.VERBOSITY) {
    std::putchar(ch);
    std::fflush(stdout);
  }
}

void form_trial(DescentWork* w, float step) {
  for (int k = 0; k < 3; ++k) {
    const float* p = w->p[k];
    const float* g = w->grad[k];
    float* t = w->trial[k];
    for (std::int64_t i = 0; i < w->n; ++i) t[i] = p[i] - step * g[i];
  }
}

float trial_cost(DescentWork* w, float step) {
  form_trial(w, step);
  return VolumeMatchingCost3D(w->trial[0], w->trial[1], w->trial[2], w->T, w->r, w->c, w->s);
}

void commit(DescentWork* w, int norestriction, const unsigned char* mask) {
  for (int k = 0; k < 3; ++k) {
    float* p = w->p[k];
    const float* t = w->trial[k];
    float* g = w->grad[k];
    if (norestriction) {
      for (std::int64_t i = 0; i < w->n; ++i) p[i] = t[i];
    } else {
      for (std::int64_t i = 0; i < w->n; ++i)
        if (mask[i]) p[i] = t[i];
    }
    for (std::int64_t i = 0; i < w->n; ++i) g[i] = 0.0f;
  }
}

// The cost history grows with the iterations actually run, so a large
// limit with an early stop costs nothing; entries never reached read 0.
struct CostHistory {
  float* v = nullptr;
  std::int64_t size = 0, limit = 0;  // limit: the last entry that may be set

  void set(std::int64_t i, float cost) {
    if (i >= size) {
      std::int64_t grown = size < 64 ? 64 : 2 * size;
      if (grown > limit + 1) grown = limit + 1;
      if (grown <= i) grown = i + 1;
      float* more = static_cast<float*>(std::realloc(v, static_cast<std::size_t>(grown) * sizeof(float)));
      if (more == nullptr)
        fatal_exit(1, stderr, "cannot allocate memory for the cost history (%lld floats).\n",
                   static_cast<long long>(grown));
      for (std::int64_t k = size; k < grown; ++k) more[k] = 0.0f;
      v = more;
      size = grown;
    }
    v[i] = cost;
  }
  float operator[](std::int64_t i) const { return i < size ? v[i] : 0.0f; }
};

}  // namespace

void cubefit(float** first, float** second, float** third, const float* T, int r, int c, int s,
             int limit, int norestriction, const unsigned char* mask) {
  if (limit < 0) fatal_exit(1, stderr, "number of iterations must not be negative (%d).\n", limit);
  DescentWork w;
  if (!checked_volume(r, c, s, &w.n))
    fatal_exit(1, stderr, "grid %d x %d x %d is too large.\n", r, c, s);
  w.p[0] = *first;
  w.p[1] = *second;
  w.p[2] = *third;
  w.T = T;
  w.r = r;
  w.c = c;
  w.s = s;
  for (int k = 0; k < 3; ++k) {
    w.trial[k] = cubefit_alloc_floats(w.n, "the trial field");
    w.grad[k] = cubefit_alloc_floats(w.n, "the gradient");
  }
  CostHistory history;
  history.limit = limit;

  float step = 1.0f;
  history.set(0, VolumeMatchingCost3D(w.p[0], w.p[1], w.p[2], T, r, c, s));
  int it = 0;
  while (it < limit) {
    float prev = history[it];
    VolumeMatchingGrads3D(w.p[0], w.p[1], w.p[2], T, r, c, s, &w.grad[0], &w.grad[1], &w.grad[2]);
    float cost = trial_cost(&w, step);
    std::printf("%d, %f\n", it, prev);
    std::fflush(stdout);
    if (prev > cost) {
      if (it > 0) {
        history.set(it + 1, cost);
        step = static_cast<float>(static_cast<double>(step) * 1.05);
      } else {
        // First iteration: double the step for as long as that lowers the
        // cost, then go back to the last step that did.
        do {
          show('/');
          prev = cost;
          step = step * 2.0f;
          cost = trial_cost(&w, step);
        } while (prev > cost);
        show('\\');
        step = step * 0.5f;
        form_trial(&w, step);  // its cost is prev
        history.set(1, prev);
      }
    } else if (cost > prev) {
      while (cost > prev && static_cast<double>(step) > kSmallestStep) {
        show('\\');
        step = step * 0.5f;
        cost = trial_cost(&w, step);
      }
      history.set(it + 1, cost);
    } else {
      history.set(it + 1, cost);  // equal costs, or a comparison with NaN
    }
    if (static_cast<double>(step) > kSmallestStep) {
      commit(&w, norestriction, mask);
      ++it;
    }
    show('.');
    if (!(static_cast<double>(step) > kSmallestStep)) break;
  }

  if (cubefit_settings.VERBOSITY) {
    std::printf("\n");
    for (std::int64_t i = 0; i <= limit; ++i) {
      std::printf("%12.4f\n", history[i]);
      std::fflush(stdout);
    }
  }
  std::free(history.v);
  for (int k = 0; k < 3; ++k) {
    std::free(w.trial[k]);
    std::free(w.grad[k]);
  }
}

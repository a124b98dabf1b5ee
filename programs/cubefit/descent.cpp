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

void show(char ch) {
  if (cubefit_settings.VERBOSITY) {
    std::putchar(ch);
    std::fflush(stdout);
  }
}

void form_trial(CubefitDescent* w, float step) {
  for (int k = 0; k < 3; ++k) {
    const float* p = w->p[k];
    const float* g = w->grad[k];
    float* t = w->trial[k];
    for (std::int64_t i = 0; i < w->n; ++i) t[i] = p[i] - step * g[i];
  }
}

float trial_cost(CubefitDescent* w, float step) {
  form_trial(w, step);
  ++w->cost_passes;
  return VolumeMatchingCost3D(w->trial[0], w->trial[1], w->trial[2], w->T, w->r, w->c, w->s);
}

void commit(CubefitDescent* w) {
  for (int k = 0; k < 3; ++k) {
    float* p = w->p[k];
    const float* t = w->trial[k];
    float* g = w->grad[k];
    if (w->norestriction) {
      for (std::int64_t i = 0; i < w->n; ++i) p[i] = t[i];
    } else {
      for (std::int64_t i = 0; i < w->n; ++i)
        if (w->mask[i]) p[i] = t[i];
    }
    for (std::int64_t i = 0; i < w->n; ++i) g[i] = 0.0f;
  }
}

}  // namespace

void cubefit_descent_start(CubefitDescent* d, float** first, float** second, float** third,
                           const float* T, int r, int c, int s, int limit, int norestriction,
                           const unsigned char* mask) {
  if (limit < 0) fatal_exit(1, stderr, "number of iterations must not be negative (%d).\n", limit);
  *d = CubefitDescent();
  if (!checked_volume(r, c, s, &d->n))
    fatal_exit(1, stderr, "grid %d x %d x %d is too large.\n", r, c, s);
  float** caller[3] = {first, second, third};
  for (int k = 0; k < 3; ++k) d->caller[k] = d->p[k] = *caller[k];
  d->T = T;
  d->r = r;
  d->c = c;
  d->s = s;
  d->limit = limit;
  d->norestriction = norestriction;
  d->mask = mask;
  for (int k = 0; k < 3; ++k) {
    d->trial[k] = cubefit_alloc_floats(d->n, "the trial field");
    d->grad[k] = cubefit_alloc_floats(d->n, "the gradient");
  }
  // Entries that an early stop never reaches stay 0.
  d->history = cubefit_alloc_floats(static_cast<long long>(limit) + 1, "the cost history");
  d->step = 1.0f;
  d->history[0] = VolumeMatchingCost3D(d->p[0], d->p[1], d->p[2], T, r, c, s);
  d->cost_passes = 1;
  d->it = 0;
}

bool cubefit_descent_iteration(CubefitDescent* d) {
  if (d->stopped || d->it >= d->limit) return false;
  const int it = d->it;
  float prev = d->history[it];
  float step = d->step;
  VolumeMatchingGrads3D(d->p[0], d->p[1], d->p[2], d->T, d->r, d->c, d->s, &d->grad[0], &d->grad[1],
                        &d->grad[2]);
  float cost = trial_cost(d, step);
  std::printf("%d, %f\n", it, prev);
  std::fflush(stdout);
  if (prev > cost) {
    if (it > 0) {
      d->history[it + 1] = cost;
      step = static_cast<float>(static_cast<double>(step) * 1.05);
    } else {
      // First iteration: double the step for as long as that lowers the
      // cost, then go back to the last step that did.
      do {
        show('/');
        prev = cost;
        step = step * 2.0f;
        cost = trial_cost(d, step);
      } while (prev > cost);
      show('\\');
      step = step * 0.5f;
      form_trial(d, step);  // its cost is prev
      d->history[1] = prev;
    }
  } else if (cost > prev) {
    while (cost > prev && static_cast<double>(step) > kSmallestStep) {
      show('\\');
      step = step * 0.5f;
      cost = trial_cost(d, step);
    }
    d->history[it + 1] = cost;
  } else {
    d->history[it + 1] = cost;  // equal costs, or a comparison with NaN
  }
  d->step = step;
  if (static_cast<double>(step) > kSmallestStep) {
    commit(d);
    ++d->it;
  } else {
    d->stopped = true;
  }
  show('.');
  return true;
}

void cubefit_descent_finish(CubefitDescent* d) {
  if (cubefit_settings.VERBOSITY) {
    std::printf("\n");
    for (std::int64_t i = 0; i <= d->limit; ++i) {
      std::printf("%12.4f\n", d->history[i]);
      std::fflush(stdout);
    }
  }
  std::free(d->history);
  for (int k = 0; k < 3; ++k) {
    std::free(d->trial[k]);
    std::free(d->grad[k]);
  }
  *d = CubefitDescent();
}

void cubefit(float** first, float** second, float** third, const float* T, int r, int c, int s,
             int limit, int norestriction, const unsigned char* mask) {
  CubefitDescent d;
  cubefit_descent_start(&d, first, second, third, T, r, c, s, limit, norestriction, mask);
  while (cubefit_descent_iteration(&d)) {
  }
  cubefit_descent_finish(&d);
}

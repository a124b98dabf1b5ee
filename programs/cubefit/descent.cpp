#include "programs/cubefit/descent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// The trial field at the given step, formed while the cost is computed.
float trial_cost(CubefitDescent* w, float step) {
  ++w->cost_passes;
  return VolumeMatchingTrialCost3D(w->p[0], w->p[1], w->p[2], w->grad[0], w->grad[1], w->grad[2], step,
                                   w->trial[0], w->trial[1], w->trial[2], w->T, w->r, w->c, w->s);
}

// With a mask, the field after the step takes the trial positions of the
// points that may move and keeps the others.  It is merged into whichever of
// the two arrays needs fewer changes: into the field when few points may
// move, else into the trial, which then becomes the field.  The points are
// taken in runs of 64, classed once by their mask bytes: runs alike are
// copied whole or passed over, and one component is merged at a time, so
// that only two arrays stream at once.
const std::int64_t kMaskRun = 64;
enum MaskRun : unsigned char { RUN_STAYS = 0, RUN_MOVES = 1, RUN_MIXED = 2 };
const std::int64_t kRunsAhead = 8;

// Whether any and whether every one of len mask bytes is non-zero, eight at
// a time: (x - 0x01..01) & ~x & 0x80..80 is non-zero exactly when a byte
// of x is zero.
void scan_mask_run(const unsigned char* m, std::int64_t len, bool* any, bool* all) {
  const std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t seen = 0, zero_byte = 0;
  std::int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, m + i, 8);
    seen |= x;
    zero_byte |= (x - ones) & ~x & highs;
  }
  for (; i < len; ++i) {
    seen |= m[i];
    zero_byte |= m[i] == 0;
  }
  *any = seen != 0;
  *all = zero_byte == 0;
}

// The runs' classes and whether most points may move.
void class_mask_runs(CubefitDescent* w) {
  const std::int64_t runs = (w->n + kMaskRun - 1) / kMaskRun;
  w->mask_runs = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(runs) + 1));
  if (w->mask_runs == nullptr)
    fatal_exit(1, stderr, "cannot allocate memory for the restriction map (%lld runs).\n",
               static_cast<long long>(runs));
  std::int64_t free_points = 0;
  for (std::int64_t i = 0; i < w->n; ++i) free_points += w->mask[i] != 0;
  w->mostly_free = 2 * free_points > w->n;
  for (std::int64_t run = 0; run < runs; ++run) {
    const std::int64_t at = run * kMaskRun;
    const std::int64_t len = w->n - at < kMaskRun ? w->n - at : kMaskRun;
    bool any = false, all = true;
    scan_mask_run(w->mask + at, len, &any, &all);
    w->mask_runs[run] = all ? RUN_MOVES : any ? RUN_MIXED : RUN_STAYS;
  }
}

void merge_through_mask(CubefitDescent* w) {
  const unsigned char* mask = w->mask;
  const bool into_trial = w->mostly_free;
  // The runs whose points all keep what the array merged into holds.
  const unsigned char unchanged = into_trial ? RUN_MOVES : RUN_STAYS;
  const std::int64_t runs = (w->n + kMaskRun - 1) / kMaskRun;
  for (int k = 0; k < 3; ++k) {
    float* const pk = w->p[k];
    float* const tk = w->trial[k];
    for (std::int64_t at = 0, run = 0; at < w->n; at += kMaskRun, ++run) {
      // The runs to be merged lie scattered (the edges of the free region):
      // their lines are fetched a few runs ahead (only lines inside the
      // arrays: the last run may be short).
      const std::int64_t ahead = run + kRunsAhead;
      if (ahead < runs && w->mask_runs[ahead] != unchanged)
        for (std::int64_t line = 0; line < kMaskRun && ahead * kMaskRun + line < w->n; line += 16) {
          __builtin_prefetch(pk + ahead * kMaskRun + line, 1, 3);
          __builtin_prefetch(tk + ahead * kMaskRun + line, 1, 3);
        }
      const unsigned char kind = w->mask_runs[run];
      if (kind == unchanged) continue;
      const std::int64_t len = w->n - at < kMaskRun ? w->n - at : kMaskRun;
      float* p = pk + at;
      float* t = tk + at;
      if (kind != RUN_MIXED) {
        std::memcpy(into_trial ? t : p, into_trial ? p : t, static_cast<std::size_t>(len) * sizeof(float));
      } else if (into_trial) {
        for (std::int64_t i = 0; i < len; ++i)
          if (!mask[at + i]) t[i] = p[i];
      } else {
        for (std::int64_t i = 0; i < len; ++i)
          if (mask[at + i]) p[i] = t[i];
      }
    }
  }
  if (into_trial)
    for (int k = 0; k < 3; ++k) std::swap(w->p[k], w->trial[k]);
}

// The trial becomes the field.  The gradient is left as it is: the next
// gradient pass writes every element.
void commit(CubefitDescent* w) {
  if (w->norestriction) {
    for (int k = 0; k < 3; ++k) std::swap(w->p[k], w->trial[k]);
  } else {
    merge_through_mask(w);
  }
}

}  // namespace

void CostHistory::set(std::int64_t i, float cost) {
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
    d->trial[k] = d->own[k] = cubefit_alloc_floats(d->n, "the trial field");
    d->grad[k] = cubefit_alloc_floats(d->n, "the gradient");
  }
  if (!norestriction) class_mask_runs(d);
  d->history = CostHistory{};
  d->history.limit = limit;
  d->step = 1.0f;
  d->history.set(0, VolumeMatchingCost3D(d->p[0], d->p[1], d->p[2], T, r, c, s));
  d->cost_passes = 1;
  d->it = 0;
}

bool cubefit_descent_iteration(CubefitDescent* d) {
  if (d->stopped || d->it >= d->limit) return false;
  const int it = d->it;
  float prev = d->history[it];
  float step = d->step;
  // The gradient, and the trial at the current step with it.
  VolumeMatchingFreshGrads3D(d->p[0], d->p[1], d->p[2], d->T, d->r, d->c, d->s, d->grad[0], d->grad[1],
                             d->grad[2], step, d->trial[0], d->trial[1], d->trial[2]);
  ++d->cost_passes;
  float cost = VolumeMatchingCost3D(d->trial[0], d->trial[1], d->trial[2], d->T, d->r, d->c, d->s);
  std::printf("%d, %f\n", it, prev);
  std::fflush(stdout);
  if (prev > cost) {
    if (it > 0) {
      d->history.set(it + 1, cost);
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
      form_trial_field(d->p[0], d->p[1], d->p[2], d->grad[0], d->grad[1], d->grad[2], step, d->trial[0],
                       d->trial[1], d->trial[2], d->n);  // its cost is prev
      d->history.set(1, prev);
    }
  } else if (cost > prev) {
    while (cost > prev && static_cast<double>(step) > kSmallestStep) {
      show('\\');
      step = step * 0.5f;
      cost = trial_cost(d, step);
    }
    d->history.set(it + 1, cost);
  } else {
    d->history.set(it + 1, cost);  // equal costs, or a comparison with NaN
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
  for (int k = 0; k < 3; ++k)
    if (d->p[k] != d->caller[k]) std::memcpy(d->caller[k], d->p[k], static_cast<std::size_t>(d->n) * sizeof(float));
  std::free(d->history.v);
  std::free(d->mask_runs);
  for (int k = 0; k < 3; ++k) {
    std::free(d->own[k]);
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

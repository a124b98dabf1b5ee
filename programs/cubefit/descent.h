#ifndef PROGRAMS_CUBEFIT_DESCENT_H
#define PROGRAMS_CUBEFIT_DESCENT_H

#include <cstdint>

// Gradient descent with one adaptive step length on the cube-volume cost.
//
// *first, *second, *third: the field (r*c*s floats each), changed in place.
// T: the prescribed cube volumes.  limit: the number of steps to commit (must
// not be negative).  norestriction non-zero: every point may move; else only
// the points whose mask byte is non-zero take their new positions.
//
// Log on standard output: "%d, %f\n" (iteration, cost before it) for every
// iteration; with cubefit_settings.VERBOSITY non-zero also the progress
// characters "/", "\", "." (each flushed at once) and at the end a newline
// and the limit + 1 recorded costs, "%12.4f\n" each (entries an early stop
// never reached show 0.0000).
void cubefit(float** first, float** second, float** third, const float* T, int r, int c, int s,
             int limit, int norestriction, const unsigned char* mask);

// The recorded costs.  The list grows with the iterations actually run, so a
// large limit with an early stop costs nothing; entries never reached read 0.
struct CostHistory {
  float* v = nullptr;
  std::int64_t size = 0, limit = 0;  // limit: the last entry that may be set

  void set(std::int64_t i, float cost);  // ends with a message when memory runs out
  float operator[](std::int64_t i) const { return i < size ? v[i] : 0.0f; }
};

// The same descent one iteration at a time, for measuring it: cubefit() is
// cubefit_descent_start, cubefit_descent_iteration until it returns false,
// and cubefit_descent_finish.
struct CubefitDescent {
  std::int64_t n = 0;
  float* caller[3] = {nullptr, nullptr, nullptr};  // the caller's arrays, where the result ends
  float* own[3] = {nullptr, nullptr, nullptr};     // the descent's second field storage
  // A commit without a mask exchanges p and trial, so that either may be
  // the caller's arrays or the descent's own.
  float* p[3] = {nullptr, nullptr, nullptr};       // the field
  float* trial[3] = {nullptr, nullptr, nullptr};   // field - step * gradient
  float* grad[3] = {nullptr, nullptr, nullptr};
  const float* T = nullptr;
  int r = 0, c = 0, s = 0;
  int limit = 0;
  int norestriction = 1;
  const unsigned char* mask = nullptr;
  bool mostly_free = false;  // most mask bytes are non-zero
  unsigned char* mask_runs = nullptr;  // per run of 64 points: none, all or some may move
  CostHistory history;      // limit + 1 costs
  float step = 1.0f;
  int it = 0;                // committed steps
  bool stopped = false;      // the step fell to 1e-9 or below
  long long cost_passes = 0; // evaluations of the cost so far
};

// Allocates the work arrays and prices the start (history entry 0).
void cubefit_descent_start(CubefitDescent* d, float** first, float** second, float** third,
                           const float* T, int r, int c, int s, int limit, int norestriction,
                           const unsigned char* mask);
// Runs one iteration; false (and nothing done) once the run has ended.
bool cubefit_descent_iteration(CubefitDescent* d);
// Prints the final list (VERBOSITY non-zero), leaves the field in the
// caller's arrays and releases the work arrays.
void cubefit_descent_finish(CubefitDescent* d);

#endif

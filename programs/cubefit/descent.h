#ifndef PROGRAMS_CUBEFIT_DESCENT_H
#define PROGRAMS_CUBEFIT_DESCENT_H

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

#endif

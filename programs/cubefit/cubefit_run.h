#ifndef PROGRAMS_CUBEFIT_CUBEFIT_RUN_H
#define PROGRAMS_CUBEFIT_CUBEFIT_RUN_H

// The whole run of the cubefit program: options, initial field, target
// volumes, restriction map, descent, output field.  Returns the exit status
// of a completed run (0); every failure ends the process through fatal_exit.
int cubefit_main(int argc, char** argv);

// The 1-based identity: point (row, column, slice) holds (column + 1, row + 1, slice + 1).
void fill_identity(float* first, float* second, float* third, int r, int c, int s);

#endif

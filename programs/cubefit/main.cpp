/*
 * Hands the whole run to cubefit_main and returns its exit status.
 */
#include "programs/cubefit/cubefit_run.h"

int main(int argc, char** argv) { return cubefit_main(argc, argv); }

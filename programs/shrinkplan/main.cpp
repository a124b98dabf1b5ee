/*
 * Starts shrinkplan by passing the command line to run_shrinkplan, whose completed run returns 0.
 */
#include "programs/shrinkplan/shrinkplan.h"

int main(int argc, char** argv) { return run_shrinkplan(argc, argv); }

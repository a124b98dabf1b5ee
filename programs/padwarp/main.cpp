/*
 * Starts padwarp by passing the command line to padwarp_main and returning its status.
 */
#include "programs/padwarp/padwarp.h"

int main(int argc, char** argv) { return padwarp_main(argc, argv); }

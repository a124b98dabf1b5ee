// The initialiser every fuzz target shares: refusals through the fatal exit
// become exceptions that the target catches, the scratch folder is made and
// what the code under test prints is discarded.

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_setup();
  return 0;
}

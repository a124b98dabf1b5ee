// The initialiser every fuzz target shares: refusals through the fatal exit
// become exceptions that the target catches, and the console is silenced.

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_setup();
  return 0;
}

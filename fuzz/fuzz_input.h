#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

// Shared pieces of the fuzz targets.
//
// The toolkit ends on a refused input through fatal_exit; under the fuzzer
// that exit becomes an exception that the target catches, so a refusal is an
// ordinary outcome and the fuzzer goes on.  A crash, a hang, a sanitizer
// report or a leak on a path that returns is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fatal.h"

struct RefusedInput {
  int status;
};

[[noreturn]] inline void throw_refused_input(int status) { throw RefusedInput{status}; }

// Installs the hook and silences the console (the readers print progress);
// every target's LLVMFuzzerInitialize (fuzz_input.cpp) calls it.
inline void fuzz_setup() {
  set_fatal_hook(throw_refused_input);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("stdout");
}

// Writes the input to a file of this process's own and returns its path.
inline std::string fuzz_input_file(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/imaging-fuzz-" + std::to_string(getpid()) + ".bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

// A file written back from what a reader took must hold the start of the
// input, byte for byte; anything else is a finding.
inline void fuzz_expect_written_back(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (written.size() > size || std::memcmp(written.data(), data, written.size()) != 0) std::abort();
}

// Runs body(); a refusal through fatal_exit returns normally.
template <typename Body>
void fuzz_run(Body body) {
  try {
    body();
  } catch (const RefusedInput&) {
  }
}

#endif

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

inline std::string fuzz_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file written back from what a reader took must hold the start of the
// input, byte for byte; anything else is a finding.
inline void fuzz_expect_written_back(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string written = fuzz_file_bytes(path);
  if (written.size() > size || std::memcmp(written.data(), data, written.size()) != 0) std::abort();
}

// The same where the writer's output is known to the byte.
inline void fuzz_expect_written_exactly(const std::string& path, const std::string& expected) {
  if (fuzz_file_bytes(path) != expected) std::abort();
}

// Runs body(); a refusal through fatal_exit returns normally.
template <typename Body>
void fuzz_run(Body body) {
  try {
    body();
  } catch (const RefusedInput&) {
  }
}

// The input as a stream whose length a reader cannot measure: a pipe that
// holds it, read through /dev/fd (no path for an input larger than the
// pipe's buffer).
struct input_pipe {
  int fd = -1;
  std::string path;
  input_pipe(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (size > 65536 || pipe(fds) != 0) return;
    if (write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fds[1]);
    fd = fds[0];
    path = "/dev/fd/" + std::to_string(fd);
  }
  ~input_pipe() {
    if (fd >= 0) close(fd);
  }
  input_pipe(const input_pipe&) = delete;
  input_pipe& operator=(const input_pipe&) = delete;
};

// Runs body(input, scratch) on the input as a file and then, where it fits a
// pipe, as a pipe; `scratch` is a path the body may write to.  A refusal
// returns normally, but the file and the pipe must both be refused or both
// be taken.
template <typename Body>
void fuzz_file_and_pipe(const std::uint8_t* data, std::size_t size, Body body) {
  const std::string path = fuzz_input_file(data, size);
  const std::string scratch = path + ".out";
  input_pipe stream(data, size);
  bool taken[2] = {false, false};
  for (int from_pipe = 0; from_pipe < 2; ++from_pipe) {
    if (from_pipe && stream.path.empty()) return;
    fuzz_run([&] {
      body(from_pipe ? stream.path : path, scratch);
      taken[from_pipe] = true;
    });
  }
  if (taken[0] != taken[1]) std::abort();
}

#endif

#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

// Shared pieces of the fuzz targets.
//
// The toolkit ends on a refused input through fatal_exit; under the fuzzer
// that exit becomes an exception that the target catches, so a refusal is an
// ordinary outcome and the fuzzer goes on.  A crash, a hang, a sanitizer
// report or a leak on a path that returns is a finding.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "support/fatal.h"

struct RefusedInput {
  int status;
};

[[noreturn]] inline void throw_refused_input(int status) { throw RefusedInput{status}; }

// The console as it was before fuzz_setup: libFuzzer's lines go to this
// stream and the sanitizers' reports to its descriptor 2, which stays open on
// the terminal.  The targets' own complaints go here too.
inline std::FILE*& fuzz_console() {
  static std::FILE* console = stderr;
  return console;
}

// Empties and removes the scratch folder from a signal handler: only system
// calls, on the descriptor and path saved when the folder was made.  The
// folder holds files only.
namespace fuzz_detail {
inline int scratch_fd = -1;
inline char scratch_path[4096];
inline struct sigaction previous_int, previous_term;

inline void remove_scratch_now() {
  if (scratch_fd < 0) return;
  struct entry {  // the kernel's record of getdents64
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) static char buffer[8192];
  for (int pass = 0; pass < 8; ++pass) {  // names are unlinked while they are listed; list again
    lseek(scratch_fd, 0, SEEK_SET);
    bool removed = false;
    long n;
    while ((n = syscall(SYS_getdents64, scratch_fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const entry* e = reinterpret_cast<const entry*>(buffer + at);
        at += e->reclen;
        if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
        if (unlinkat(scratch_fd, e->name, 0) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  rmdir(scratch_path);
}

// On SIGINT or SIGTERM: the folder goes, then the handler that was there
// before (libFuzzer's, which reports the interruption and ends the process)
// runs; without one the signal ends the process as it would have.
inline void on_interrupt(int signal, siginfo_t* info, void* context) {
  remove_scratch_now();
  const struct sigaction& previous = signal == SIGINT ? previous_int : previous_term;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
}

inline void catch_interrupts() {
  struct sigaction action {};
  action.sa_sigaction = on_interrupt;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}
}  // namespace fuzz_detail

// This process's scratch folder, "imaging-fuzz-<pid>-XXXXXX" under $TMPDIR
// (or /tmp when TMPDIR is unset or empty), made with mkdtemp.  Every file a
// target writes lives in it.  The folder and all it holds are removed when
// the process ends through exit(), as libFuzzer ends after -runs,
// -max_total_time or a single-input run, and on SIGINT or SIGTERM once
// fuzz_scratch_file has been called.  A crash, a sanitizer report, a timeout
// or the memory limit (libFuzzer then calls _Exit) leaves it behind.
class FuzzScratch {
 public:
  FuzzScratch() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string templ = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    if (templ.back() != '/') templ += '/';
    templ += "imaging-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
    if (templ.size() >= sizeof fuzz_detail::scratch_path || mkdtemp(templ.data()) == nullptr) {
      std::fprintf(fuzz_console(), "cannot make the scratch folder %s: %s\n", templ.c_str(), std::strerror(errno));
      std::exit(1);
    }
    path_ = templ;
    std::memcpy(fuzz_detail::scratch_path, templ.c_str(), templ.size() + 1);
    fuzz_detail::scratch_fd = open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~FuzzScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string& fuzz_scratch_dir() {
  static const FuzzScratch scratch;
  return scratch.path();
}

// The path of a file named `name` in the scratch folder.  The first call
// puts the interrupt handler in front of libFuzzer's, which libFuzzer has
// installed by the time the first input runs.
inline std::string fuzz_scratch_file(const std::string& name) {
  static const bool interrupts_caught = (fuzz_detail::catch_interrupts(), true);
  (void)interrupts_caught;
  return fuzz_scratch_dir() + "/" + name;
}

// Installs the hook, makes the scratch folder and silences what the code
// under test prints; every target's LLVMFuzzerInitialize (fuzz_input.cpp)
// calls it.  Standard output is reopened on /dev/null.  For standard error
// only the C stream `stderr` (and std::cerr, std::clog) is pointed at
// /dev/null: descriptor 2 and the stream that libFuzzer captured at start-up
// stay on the console, so libFuzzer's lines, its crash reports and the
// sanitizers' reports still show.  (Reopening stderr with freopen would move
// descriptor 2 and hide them all.)
inline void fuzz_setup() {
  set_fatal_hook(throw_refused_input);
  fuzz_scratch_dir();
  std::FILE* console = fuzz_console();
  std::FILE* discard = std::fopen("/dev/null", "w");
  if (discard == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(console, "cannot open /dev/null: %s\n", std::strerror(errno));
    std::exit(1);
  }
  stderr = discard;
  static std::ofstream* const discard_stream = new std::ofstream("/dev/null");
  std::cerr.rdbuf(discard_stream->rdbuf());
  std::clog.rdbuf(discard_stream->rdbuf());
}

// Writes the input to a file in the scratch folder and returns its path.
inline std::string fuzz_input_file(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_scratch_file("input.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(fuzz_console(), "%s: %s\n", path.c_str(), std::strerror(errno));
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

#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

// Test helpers: capturing what a call prints, running a program as a child
// process, and scratch directories.

#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs fn with standard output redirected to a scratch file (under $TMPDIR
// or /tmp, unlinked at once) and returns everything it printed there.
std::string capture_stdout(const std::function<void()>& fn);

struct ProcessResult {
  int status = -1;        // exit status, or -1 when the child did not exit normally
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

// Runs argv[0] with the given arguments (no shell) in directory `workdir`
// (empty: the current one) and collects its output and exit status.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& workdir = "");

// run_process with the child's address space limited to `bytes` (through
// prlimit), so that an allocation too large for it fails at once instead of
// filling the machine's memory.  Not usable under AddressSanitizer, whose
// shadow memory needs more address space: MEMORY_LIMIT_USABLE says so.
ProcessResult run_process_with_memory_limit(const std::vector<std::string>& argv, long long bytes,
                                            const std::string& workdir = "");
#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_LIMIT_USABLE 0
#else
#define MEMORY_LIMIT_USABLE 1
#endif

// A fresh empty directory under $TMPDIR (under /tmp when TMPDIR is unset or
// empty); it is removed, with everything in it, when the running test ends.
std::string make_temp_dir();

// The names in a directory, sorted ("." and ".." left out), so that a test
// can tell that a run left no stray file behind.
std::vector<std::string> list_dir(const std::string& dir);

// Whole contents of a file as bytes ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Creates a FIFO at `path` and, from a thread, writes `bytes` into it once a
// reader has opened it, then closes it: the reader sees a pipe that ends
// after those bytes.  The thread gives up after ten seconds without a
// reader; the destructor waits for it.  SIGPIPE is ignored from then on.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& bytes);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

// Inside a death-test statement: send standard output to standard error so
// that the death test's pattern can match what the library prints there.
#define REDIRECT_STDOUT_TO_STDERR() redirect_stdout_to_stderr()
void redirect_stdout_to_stderr();

#endif

#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

// Test helpers: capturing what a call prints, running a program as a child
// process, and scratch directories.

#include <functional>
#include <string>
#include <vector>

// Runs fn with standard output redirected to a scratch file and returns
// everything it printed there.
std::string capture_stdout(const std::function<void()>& fn);

struct ProcessResult {
  int status = -1;        // exit status, or -1 when the child did not exit normally
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

// Runs argv[0] with the given arguments (no shell) in directory `workdir`
// (empty: the current one) and collects its output and exit status.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& workdir = "");

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

// Whole contents of a file as bytes ("" when it cannot be read).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Inside a death-test statement: send standard output to standard error so
// that the death test's pattern can match what the library prints there.
#define REDIRECT_STDOUT_TO_STDERR() redirect_stdout_to_stderr()
void redirect_stdout_to_stderr();

#endif

/*
 * Stands in for the C library's read calls, so that one numbered read of a process fails, and runs
 * a reader in a forked child with that fault armed. Each wrapped read goes through
 * this_call_fails, which counts reads only while armed and reports 'F' on the armed one. The
 * failed stream is then put on per-stream lists, and from then on every read, feof and ferror on
 * it answers as the fault dictates. The child sends single-byte events through a pipe: 'F', then
 * 'D' if it ends with more descriptors open than it started with, and 'R' if the reader returned.
 * The parent collects these, then the exit status and the captured output.
 */
#include "tests/read_faults/read_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "tests/support/capture.h"

extern "C" {
std::size_t __real_fread(void* p, std::size_t size, std::size_t n, std::FILE* f);
int __real_fgetc(std::FILE* f);
int __real_getc(std::FILE* f);
int __real_feof(std::FILE* f);
int __real_ferror(std::FILE* f);
void __real_clearerr(std::FILE* f);
int __real_fclose(std::FILE* f);
}

namespace {

// The schedule of the armed fault (call 0: nothing armed).
int armed_call = 0;
Fault armed_fault = Fault::ReadError;
int calls_seen = 0;
int report_fd = -1;  // the child writes its events here

// Per-stream state of the simulated faults.
std::vector<std::FILE*> dead;         // every further read fails
std::vector<std::FILE*> error_flag;   // ferror() is set
std::vector<std::FILE*> ended;        // no further data
std::vector<std::FILE*> end_flag;     // feof() is set

bool in(const std::vector<std::FILE*>& v, std::FILE* f) { return std::find(v.begin(), v.end(), f) != v.end(); }
void add(std::vector<std::FILE*>& v, std::FILE* f) {
  if (!in(v, f)) v.push_back(f);
}
void drop(std::vector<std::FILE*>& v, std::FILE* f) { v.erase(std::remove(v.begin(), v.end(), f), v.end()); }

void report(char event) {
  // A report that cannot be written ends the child at once with status 120.
  if (report_fd >= 0 && write(report_fd, &event, 1) != 1) _exit(120);
}

// Counts a read call; true when it is the armed one.
bool this_call_fails() {
  if (armed_call == 0) return false;
  if (++calls_seen != armed_call) return false;
  report('F');
  return true;
}

void fail_stream(std::FILE* f) {
  add(dead, f);
  add(error_flag, f);
  errno = EIO;
}

void end_stream(std::FILE* f) {
  add(ended, f);
  add(end_flag, f);
}

// The "." and ".." entries and the DIR's own descriptor are counted too, but both the baseline and
// the later checks count them alike.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

int baseline_descriptors = 0;

void check_descriptors() {
  if (open_descriptors() > baseline_descriptors) report('D');
}

// The fault is disarmed before the descriptor check and exit, so no later read counts.
void on_fatal(int status) {
  armed_call = 0;
  check_descriptors();
  _exit(status);
}

template <typename Read>
int one_byte(std::FILE* f, Read read) {
  if (in(dead, f)) {
    fail_stream(f);
    return EOF;
  }
  if (in(ended, f)) {
    add(end_flag, f);
    return EOF;
  }
  if (this_call_fails()) {
    if (armed_fault == Fault::ReadError) {
      fail_stream(f);
    } else {
      end_stream(f);
    }
    return EOF;
  }
  return read(f);
}

}  // namespace

extern "C" {

std::size_t __wrap_fread(void* p, std::size_t size, std::size_t n, std::FILE* f) {
  if (in(dead, f)) {
    fail_stream(f);
    return 0;
  }
  if (in(ended, f)) {
    add(end_flag, f);
    return 0;
  }
  if (this_call_fails()) {
    if (armed_fault == Fault::ReadError) {
      fail_stream(f);
      return 0;
    }
    // EarlyEnd reads half the items, rounded down: n = 7 reads 3, and n = 1 reads nothing. The
    // stream then ends.
    const std::size_t got = n / 2 > 0 ? __real_fread(p, size, n / 2, f) : 0;
    end_stream(f);
    return got;
  }
  return __real_fread(p, size, n, f);
}

int __wrap_fgetc(std::FILE* f) { return one_byte(f, __real_fgetc); }
int __wrap_getc(std::FILE* f) { return one_byte(f, __real_getc); }
int __wrap_feof(std::FILE* f) { return in(end_flag, f) ? 1 : __real_feof(f); }
int __wrap_ferror(std::FILE* f) { return in(error_flag, f) ? 1 : __real_ferror(f); }

void __wrap_clearerr(std::FILE* f) {
  drop(error_flag, f);
  drop(end_flag, f);
  __real_clearerr(f);
}

int __wrap_fclose(std::FILE* f) {
  // The stream is forgotten on close, so a later FILE* at the same address starts with no
  // simulated state.
  for (auto* v : {&dead, &error_flag, &ended, &end_flag}) drop(*v, f);
  return __real_fclose(f);
}

}  // extern "C"

FaultOutcome run_with_fault(const std::function<void()>& reader, int call, Fault fault) {
  const std::string dir = make_temp_dir();
  const std::string out_path = dir + "/out", err_path = dir + "/err";
  int events[2];
  if (pipe(events) != 0) std::abort();
  // Flushing before fork keeps buffered output from being written by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(events[0]);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    close(out);
    close(err);
    report_fd = events[1];
    // The baseline is taken after the redirection and with the pipe's write end open, so those
    // descriptors do not count as left open.
    baseline_descriptors = open_descriptors();
    set_fatal_hook(on_fatal);
    armed_fault = fault;
    calls_seen = 0;
    armed_call = call;
    reader();
    armed_call = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    check_descriptors();
    report('R');
    _exit(0);
  }
  // Once the parent's write end is closed, the read loop ends when the child's copy closes, which
  // happens when it exits.
  close(events[1]);
  FaultOutcome o;
  char c;
  while (read(events[0], &c, 1) == 1) {
    if (c == 'F') o.fault_hit = true;
    if (c == 'R') o.returned = true;
    if (c == 'D') o.descriptor_left_open = true;
  }
  close(events[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(dir.c_str());
  return o;
}

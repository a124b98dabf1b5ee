#ifndef BENCH_QUIET_CONSOLE_H
#define BENCH_QUIET_CONSOLE_H

// While an object of this class lives, standard output goes to /dev/null,
// so that the progress lines of the routines being timed do not flood the
// benchmark's report (and are not part of what is measured as terminal I/O).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class QuietConsole {
 public:
  QuietConsole() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_ = -1;
};

#endif

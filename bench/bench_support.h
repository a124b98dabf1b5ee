#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

// Shared pieces of the benchmark programs.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "imaging/volumes/deformationfield.h"

// While an object of this class lives, standard output goes to /dev/null,
// so that the progress lines of the routines being timed do not flood the
// benchmark's report (and are not part of what is measured as terminal I/O).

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

// Smooth displacements of a few voxels on an x * y * z grid.
inline deformationfield* smooth_displacement_field(int x, int y, int z) {
  deformationfield* u = new_deformationfield(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i)
        u->data[k][j][i] = {2.0f * std::sin(0.05f * i + 0.1f * k), 1.5f * std::cos(0.07f * j),
                            std::sin(0.03f * (i + j + k))};
  return u;
}

#endif

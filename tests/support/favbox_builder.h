#ifndef TESTS_SUPPORT_FAVBOX_BUILDER_H
#define TESTS_SUPPORT_FAVBOX_BUILDER_H

// Test helpers: small favboxes made to order.
//
//   favbox* fb = make_favbox(4, 3, 2, {2, 3});          // D = 5, N = 2
//   fill_vectors(fb, [](int x, int y, int z, int l) { return x + 10.0f * l; });
//   fill_flags(fb, [](int x, int, int) { return x > 0 ? 1 : 0; });
//   fill_bytes(fb->img, fb, [](int x, int y, int z) { return x + y + z; });
//   ...
//   free_favbox(fb);
//
// Every fill runs over the whole grid in z, y, x order.  Values are stored
// with a plain cast, so a callback controls exactly what lands in the record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/features/favbox.h"
#include "imaging/volumes/volume.h"
#include "tests/support/capture.h"

// A zero favbox whose vector length is the sum of `groups`; the group
// lengths are installed through set_favbox_N (N = groups.size()).
inline favbox* make_favbox(int X, int Y, int Z, const std::vector<int>& groups) {
  const int D = std::accumulate(groups.begin(), groups.end(), 0);
  favbox* fb = new_favbox(X, Y, Z, D);
  struct signal* s = new_signal(static_cast<int>(groups.size()));
  for (std::size_t g = 0; g < groups.size(); ++g) s->data[g] = static_cast<float>(groups[g]);
  set_favbox_N(fb, s);
  free_signal(s);
  return fb;
}

// A zero favbox with vector length D and no groups (N = 0), as new_favbox
// makes it.
inline favbox* make_favbox(int X, int Y, int Z, int D) { return new_favbox(X, Y, Z, D); }

template <typename Visit>
void for_each_voxel(const favbox* fb, Visit visit) {
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y)
      for (int x = 0; x < fb->X; ++x) visit(x, y, z);
}

// Element l of the vector at (x, y, z) = f(x, y, z, l).
inline void fill_vectors(favbox* fb, const std::function<float(int, int, int, int)>& f) {
  for_each_voxel(fb, [&](int x, int y, int z) {
    for (int l = 0; l < fb->D; ++l) fb->av[z][y][x][l] = f(x, y, z, l);
  });
}

// Every element of every vector = value.
inline void fill_vectors(favbox* fb, float value) {
  fill_vectors(fb, [value](int, int, int, int) { return value; });
}

// flag at (x, y, z) = f(x, y, z).
inline void fill_flags(favbox* fb, const std::function<int(int, int, int)>& f) {
  for_each_voxel(fb, [&](int x, int y, int z) { fb->flag[z][y][x] = static_cast<unsigned char>(f(x, y, z)); });
}

inline void fill_flags(favbox* fb, int value) {
  fill_flags(fb, [value](int, int, int) { return value; });
}

// One of the byte planes (fb->img, fb->grd, fb->tissue, fb->edge, fb->flag).
inline void fill_bytes(unsigned char*** plane, const favbox* fb, const std::function<int(int, int, int)>& f) {
  for_each_voxel(fb, [&](int x, int y, int z) { plane[z][y][x] = static_cast<unsigned char>(f(x, y, z)); });
}

inline void fill_fmap(favbox* fb, const std::function<float(int, int, int)>& f) {
  for_each_voxel(fb, [&](int x, int y, int z) { fb->fmap[z][y][x] = f(x, y, z); });
}

// Component c (0 = x, 1 = y, 2 = z) of the gradient triple = f(x, y, z, c).
inline void fill_dxdydz(favbox* fb, const std::function<int(int, int, int, int)>& f) {
  for_each_voxel(fb, [&](int x, int y, int z) {
    for (int c = 0; c < 3; ++c) fb->dxdydz[z][y][x][c] = static_cast<short>(f(x, y, z, c));
  });
}

// The vector at (x, y, z) as a std::vector, for comparisons.
inline std::vector<float> favbox_vector(const favbox* fb, int x, int y, int z) {
  const float* v = fb->av[z][y][x];
  return v == nullptr ? std::vector<float>() : std::vector<float>(v, v + fb->D);
}

// ---- the files of the attribute containers -------------------------------------------

// The int32 header of a vectorbox, favbox or avbox file, as the files hold it.
inline std::string header_bytes(const std::vector<int>& fields) {
  return std::string(reinterpret_cast<const char*>(fields.data()), fields.size() * sizeof(int));
}

// A path that reads `bytes` through a pipe: a stream whose length a reader
// cannot know beforehand.  The pipe stays open (use it inside a death test);
// `bytes` must fit in the pipe's buffer (64 KiB).
inline std::string pipe_holding(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fds[1]);
  return "/dev/fd/" + std::to_string(fds[0]);
}

struct refused_file {
  const char* name;
  std::string bytes;
  const char* message;  // a pattern the reader's message must match
};

// Each file, written to a scratch path, makes `read` end with status 1 and
// its message; so does a path that does not exist ("file open failed: ") and
// a directory, which counts as a file that cannot be opened, and
// /proc/self/mem, which opens but cannot be read ("file read failed: ").
inline void expect_refused_files(const std::vector<refused_file>& files,
                                 const std::function<void(const char*)>& read) {
  const std::string dir = make_temp_dir();
  for (const refused_file& file : files) {
    const std::string path = dir + "/refused";
    write_file(path, file.bytes);
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          read(path.c_str());
        },
        ::testing::ExitedWithCode(1), file.message)
        << file.name;
  }
  const std::string missing = dir + "/missing";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read(missing.c_str());
      },
      ::testing::ExitedWithCode(1), "^file open failed: " + missing + "\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read(dir.c_str());
      },
      ::testing::ExitedWithCode(1), "^file open failed: " + dir + "\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read("/proc/self/mem");
      },
      ::testing::ExitedWithCode(1), "file read failed: /proc/self/mem\n");
}

// `write` ends with status 1 on a full device ("<function>: file write
// failed: ") and on a path whose directory does not exist ("file open
// failed: ").  Give it more than one buffer's worth of data.
inline void expect_write_failures(const std::function<void(const char*)>& write, const std::string& function) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write("/dev/full");
      },
      ::testing::ExitedWithCode(1), function + ": file write failed: /dev/full\n");
  const std::string nowhere = make_temp_dir() + "/no/such/dir/file";
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write(nowhere.c_str());
      },
      ::testing::ExitedWithCode(1), "^file open failed: " + nowhere + "\n$");
}

// ---- memory-limited children -----------------------------------------------------------

// A child test runs only as a child of another test of the same binary,
// which hands it one argument through the environment.
inline constexpr const char* kChildTestArgument = "IMAGING_CHILD_TEST_ARGUMENT";

// In a child test: its argument, or nullptr when the test binary runs it on
// its own (the test then skips).
inline const char* child_test_argument() { return std::getenv(kChildTestArgument); }

// Runs the test `name` of this binary as a child process whose address space
// is limited to `bytes` (see run_process_with_memory_limit), with `argument`
// for child_test_argument().
inline ProcessResult run_child_test_with_memory_limit(const std::string& name, const std::string& argument,
                                                      long long bytes) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  setenv(kChildTestArgument, argument.c_str(), 1);
  ProcessResult r = run_process_with_memory_limit({self, "--gtest_filter=" + name}, bytes);
  unsetenv(kChildTestArgument);
  return r;
}

// Whether the child ran the test to its end and it passed (a filter that
// matches nothing also ends with status 0).
inline bool child_test_passed(const ProcessResult& r, const std::string& name) {
  return r.status == 0 && r.out.find("[       OK ] " + name) != std::string::npos;
}

#endif

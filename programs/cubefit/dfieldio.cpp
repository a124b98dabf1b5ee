#include "programs/cubefit/dfieldio.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

const std::int64_t kRecordsPerBlock = 16384;

std::int64_t point_count(int r, int c, int s, const char* what) {
  std::int64_t n = 0;
  if (!checked_volume(r, c, s, &n))
    fatal_exit(1, stderr, "%s: grid %d x %d x %d is too large.\n", what, r, c, s);
  return n;
}

}  // namespace

// Zero-filled, and aligned to a cache line so that the row kernels' vector
// loads start on line boundaries.  Released with std::free.
float* cubefit_alloc_floats(long long n, const char* what) {
  const std::size_t kLine = 64;
  if (n < 0 || static_cast<unsigned long long>(n) > (SIZE_MAX - kLine) / sizeof(float))
    fatal_exit(1, stderr, "cannot allocate memory for %s (%lld floats).\n", what, n);
  // Whole lines, and one line even for no floats (aligned_alloc wants a
  // multiple of the alignment; a zero-size request is not a failure).
  const std::size_t bytes = (static_cast<std::size_t>(n) * sizeof(float) / kLine + 1) * kLine;
  void* a = std::aligned_alloc(kLine, bytes);
  if (a == nullptr) fatal_exit(1, stderr, "cannot allocate memory for %s (%lld floats).\n", what, n);
  std::memset(a, 0, bytes);
  return static_cast<float*>(a);
}

std::FILE* OpenDeformationFieldFile(const char* filename) {
  std::FILE* f = open_input(filename);
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open file %s for reading.\n", filename);
    std::fprintf(stderr, "data not read.\n");
  }
  return f;
}

bool ReadDeformationFieldRecords(std::FILE* f, float* x, float* y, float* z, std::int64_t n) {
  // Closed however the reader ends, also when its buffer cannot be made and
  // a fatal hook leaves by throwing.
  closing_input file(f);
  std::vector<float> buffer(3 * kRecordsPerBlock);
  float* block = buffer.data();
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < kRecordsPerBlock ? n - done : kRecordsPerBlock;
    // Whole records only: a partial record at the end is dropped.
    const std::size_t got = std::fread(block, 3 * sizeof(float), static_cast<std::size_t>(want), f);
    for (std::size_t k = 0; k < got; ++k) {
      x[done + k] = block[3 * k];
      y[done + k] = block[3 * k + 1];
      z[done + k] = block[3 * k + 2];
    }
    done += static_cast<std::int64_t>(got);
    if (static_cast<std::int64_t>(got) < want) {
      if (std::ferror(f)) {
        file.close();
        return false;
      }
      break;
    }
  }
  file.close();
  return true;
}

int LoadDeformationFieldCartesianComponents3D(const char* filename, float** x, float** y,
                                              float** z, int r, int c, int s) {
  const std::int64_t n = point_count(r, c, s, "field reader");
  *x = cubefit_alloc_floats(n, "the field");
  *y = cubefit_alloc_floats(n, "the field");
  *z = cubefit_alloc_floats(n, "the field");
  std::FILE* f = OpenDeformationFieldFile(filename);
  if (f == nullptr) return 0;
  if (!ReadDeformationFieldRecords(f, *x, *y, *z, n)) fatal_exit(1, stderr, "error: cannot read file %s.\n", filename);
  return 1;
}

int SaveDeformationFieldCartesianComponents3D(const char* filename, const float* x,
                                              const float* y, const float* z, int r, int c,
                                              int s) {
  const std::int64_t n = point_count(r, c, s, "field writer");
  // The file replaces an existing one only once it is complete.
  std::FILE* f = open_output(filename);
  if (f == nullptr) {
    std::fprintf(stderr, "error: cannot open file %s for writing.\n", filename);
    std::fprintf(stderr, "file not written.\n");
    return 0;
  }
  std::vector<float> buffer(3 * kRecordsPerBlock);
  float* block = buffer.data();
  bool ok = true;
  for (std::int64_t done = 0; done < n && ok;) {
    const std::int64_t count = n - done < kRecordsPerBlock ? n - done : kRecordsPerBlock;
    for (std::int64_t k = 0; k < count; ++k) {
      block[3 * k] = x[done + k];
      block[3 * k + 1] = y[done + k];
      block[3 * k + 2] = z[done + k];
    }
    ok = std::fwrite(block, 3 * sizeof(float), static_cast<std::size_t>(count), f) ==
         static_cast<std::size_t>(count);
    done += count;
  }
  if (!finish_output(f, ok)) {
    std::fprintf(stderr, "error: cannot write file %s.\n", filename);
    std::fprintf(stderr, "file not written.\n");
    return 0;
  }
  return 1;
}

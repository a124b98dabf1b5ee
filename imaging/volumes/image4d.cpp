/*
 * Keeps a 4-D byte image as t byte volumes from Balloc3d under one pointer table, reads and writes
 * its raw file one x-long row at a time, copies one volume out as a new byte or float volume or
 * into a caller's float volume, and builds a normalised histogram over every voxel. The readers
 * and writers stop at the first short row. All three extraction routines share volume_index_ok, so
 * an out-of-range k gives the same message everywhere.
 */
#include "imaging/volumes/image4d.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

// Prints and refuses k outside 0..t-1; callers then return their zero-filled new volume or leave
// the caller's volume untouched.
bool volume_index_ok(const image4d* img, int k) {
  if (k < 0 || k >= img->t) {
    std::printf("check input t, return empty\n");
    return false;
  }
  return true;
}

// Walks img's x, y, z inside d, so d must cover img; only get_3dimage_from_4dimage checks that
// itself, the other caller making d at img's size.
void copy_volume_to_dbox(const image4d* img, int k, dbox* d) {
  unsigned char*** v = img->data[k];
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y)
      for (int x = 0; x < img->x; ++x) d->data[z][y][x] = static_cast<float>(v[z][y][x]);
}

}  // namespace

image4d* new_4dimage(int x, int y, int z, int t) {
  if (x < 0 || y < 0 || z < 0 || t < 0)
    fatal_exit(1, stdout, "new_4dimage: invalid dimensions %d x %d x %d x %d\n", x, y, z, t);
  image4d* img = static_cast<image4d*>(std::calloc(1, sizeof(image4d)));
  if (img == nullptr) fatal_exit(1, stdout, "no memory error: new_4dimage\n");
  img->x = x;
  img->y = y;
  img->z = z;
  img->t = t;
  // A t of zero is not a failure for checked_calloc, and the loops below then make no volume.
  img->data = static_cast<unsigned char****>(checked_calloc(t, sizeof(unsigned char***), "kiv: new_4dimage()"));
  for (int k = 0; k < t; ++k) img->data[k] = Balloc3d(x, y, z);
  return img;
}

void free_4dimage(image4d* img) {
  if (img == nullptr) return;
  for (int k = 0; k < img->t; ++k) Bfree3d(img->data[k], img->z, img->y);
  std::free(img->data);
  std::free(img);
}

void read_4dimage(image4d* img, const char* path) {
  std::FILE* f = open_input(path);  // a directory counts as a file that cannot be opened
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  closing_input file(f);  // closed however the reader ends, an allocation failure included
  std::vector<unsigned char> row;
  // One row of x bytes, reused for every row; a failure to allocate it ends through no_mem_exit.
  without_bad_alloc("read_4dimage", [&] { row.resize(static_cast<std::size_t>(img->x)); });
  bool more = true;
  for (int k = 0; k < img->t && more; ++k)
    for (int z = 0; z < img->z && more; ++z)
      for (int y = 0; y < img->y && more; ++y) {
        std::size_t got = std::fread(row.data(), 1, row.size(), f);
        if (got > 0) std::memcpy(img->data[k][z][y], row.data(), got);  // the rest of a short row keeps its bytes
        // A short row stops all three loops, so every later row keeps its contents; with x = 4 and
        // 2 bytes left, 2 bytes are copied and reading ends.
        more = got == row.size();
      }
  // Tested before closing because reaching the end of the file is not an error, only a read error
  // is.
  bool failed = std::ferror(f) != 0;
  file.close();
  if (failed) fatal_exit(1, stdout, "file read failed: %s\n", path);
}

void write_4dimage(const image4d* img, const char* path) {
  std::FILE* f = open_output(path);  // in place only once complete
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  // A short write stops the loops; finish_output gets ok, and its false result ends the process.
  bool ok = true;
  const std::size_t n = static_cast<std::size_t>(img->x);
  for (int k = 0; k < img->t && ok; ++k)
    for (int z = 0; z < img->z && ok; ++z)
      for (int y = 0; y < img->y && ok; ++y) ok = std::fwrite(img->data[k][z][y], 1, n, f) == n;
  if (!finish_output(f, ok)) fatal_exit(1, stdout, "file write failed: %s\n", path);
}

bbox* get_new_bbox_from_4dimage(const image4d* img, int k) {
  bbox* b = new_bbox(img->x, img->y, img->z);
  if (!volume_index_ok(img, k)) return b;
  unsigned char*** v = img->data[k];
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y) std::memcpy(b->data[z][y], v[z][y], static_cast<std::size_t>(img->x));
  return b;
}

dbox* get_new_3dimage_from_4dimage(const image4d* img, int k) {
  dbox* d = new_dbox(img->x, img->y, img->z);
  if (volume_index_ok(img, k)) copy_volume_to_dbox(img, k, d);
  return d;
}

void get_3dimage_from_4dimage(const image4d* img, int k, dbox* d) {
  if (!volume_index_ok(img, k)) return;  // nothing is copied
  // Checked only after k is valid, so an invalid k never ends the process.
  require_covering("get_3dimage_from_4dimage", "d", d, "the 4-D image", img);
  copy_volume_to_dbox(img, k, d);
}

float* calculate_histogram_4dimage(const image4d* img) {
  float* bins = static_cast<float*>(checked_calloc(256, sizeof(float), "calculate_histogram_4dimage"));
  // 64-bit counts so large series do not overflow; with two 1x1x2 volumes holding 0,0,0,255,
  // bins[0] = 0.75 and bins[255] = 0.25.
  std::int64_t counts[256] = {};
  std::int64_t total = 0;
  for (int k = 0; k < img->t; ++k)
    for (int z = 0; z < img->z; ++z)
      for (int y = 0; y < img->y; ++y) {
        const unsigned char* row = img->data[k][z][y];
        for (int x = 0; x < img->x; ++x) ++counts[row[x]];
        total += img->x;
      }
  // Any zero dimension leaves total at 0, and the zero-filled bins are returned without dividing.
  if (total == 0) return bins;
  const float n = static_cast<float>(total);
  for (int i = 0; i < 256; ++i) bins[i] = static_cast<float>(counts[i]) / n;
  return bins;
}

points4d* new_4dpoints(int n) {
  if (n < 0) fatal_exit(1, stdout, "new_4dpoints: invalid count %d\n", n);
  points4d* p = static_cast<points4d*>(checked_calloc(1, sizeof(points4d), "new_4dpoints"));
  // n = 0 is allowed; checked_calloc does not treat a zero count as a failure.
  p->items = static_cast<point4d*>(checked_calloc(n, sizeof(point4d), "new_4dpoints"));
  p->n = n;
  return p;
}

void free_4dpoints(points4d* p) {
  if (p == nullptr) return;
  std::free(p->items);
  std::free(p);
}

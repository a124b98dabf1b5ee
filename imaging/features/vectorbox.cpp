#include "imaging/features/vectorbox.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/features/internal/box_file.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/volume.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/output_file.h"

// ---- the vectorbox --------------------------------------------------------------

namespace {

constexpr const char* kVectorTableName = "kiv:jkljd new_vectorbox()";

struct box_shape {
  int X, Y, Z, D;
};

// Bytes of one voxel record and of the whole file; false when the shape is
// not a valid one (a non-positive dimension, a negative D, an overflow).
bool vectorbox_file_size(const box_shape& s, std::int64_t* voxel_bytes, std::int64_t* file_bytes) {
  if (s.X <= 0 || s.Y <= 0 || s.Z <= 0 || s.D < 0) return false;
  std::int64_t v, body;
  *voxel_bytes = 2 + 4 * static_cast<std::int64_t>(s.D);
  return checked_volume(s.X, s.Y, s.Z, &v) && checked_mul(v, *voxel_bytes, &body) &&
         !__builtin_add_overflow(body, 16, file_bytes);
}

// `file`, when given, is closed first.
[[noreturn]] void invalid_shape(closing_input* file, const box_shape& s, const char* function, const char* path) {
  if (file != nullptr) file->close();
  fatal_exit(1, stdout, "%s: invalid size X=%d Y=%d Z=%d D=%d: %s\n", function, s.X, s.Y, s.Z, s.D, path);
}

box_shape read_shape(closing_input& file, const char* function, const char* path) {
  int h[4];
  read_box_bytes_or_exit(file, h, sizeof h, function, path);
  return {h[0], h[1], h[2], h[3]};
}

// Reads the header of the vectorbox file just opened in `file`; with
// `expected`, a header that differs from it ends the process as
// read_vectorbox documents.  The header is checked, and the file's length
// against it, before the caller allocates anything.  *body_bytes receives
// the length of the voxel records.
box_shape read_vectorbox_header(closing_input& file, const char* path, const char* function,
                                const box_shape* expected, std::int64_t* body_bytes = nullptr) {
  const box_shape shape = read_shape(file, function, path);
  if (expected != nullptr &&
      (shape.X != expected->X || shape.Y != expected->Y || shape.Z != expected->Z || shape.D != expected->D)) {
    file.close();
    fatal_exit(1, stdout, "size different in read_vectorbox()\n");
  }
  std::int64_t voxel_bytes, file_bytes;
  if (!vectorbox_file_size(shape, &voxel_bytes, &file_bytes)) invalid_shape(&file, shape, function, path);
  require_box_length(file, file_bytes, function, path);
  if (body_bytes != nullptr) *body_bytes = file_bytes - 16;
  return shape;
}

// The voxel records, one row of X records at a time, from `in` (its file
// held in `file`).  A stream of unknown length may still end early; `owned`
// says that vb is the reader's own and is released before the process ends.
void read_vectorbox_body(vectorbox* vb, box_input& in, closing_input& file, bool owned, const char* function,
                         const char* path) {
  const std::size_t record = 2 + 4 * static_cast<std::size_t>(vb->D);
  std::vector<unsigned char> row(record * static_cast<std::size_t>(vb->X));
  for (int z = 0; z < vb->Z; ++z)
    for (int y = 0; y < vb->Y; ++y) {
      const box_read r = in.read(row.data(), row.size());
      if (r != box_read::ok) {
        if (owned) free_vectorbox(vb);
        box_read_failed(file, r, function, path);
      }
      const unsigned char* p = row.data();
      for (int x = 0; x < vb->X; ++x, p += record) {
        vb->map1[z][y][x] = p[0];
        vb->map2[z][y][x] = p[1];
        if (vb->D > 0) std::memcpy(vb->vec[z][y][x], p + 2, record - 2);
      }
    }
}

}  // namespace

vectorbox* new_vectorbox(int X, int Y, int Z, int D) {
  check_dimensions("new_vectorbox", X, Y, Z);
  check_dimensions("new_vectorbox", D, 1, 1);
  auto* vb = static_cast<vectorbox*>(checked_calloc(1, sizeof(vectorbox), "new_vectorbox"));
  vb->X = X;
  vb->Y = Y;
  vb->Z = Z;
  vb->D = D;
  vb->map1 = Balloc3d(X, Y, Z);
  vb->map2 = Balloc3d(X, Y, Z);
  vb->vec = static_cast<float****>(checked_calloc(Z, sizeof(float***), kVectorTableName));
  // Plane z is a (D, X, Y) array: vec[z][y][x] is a run of D floats.
  for (int z = 0; z < Z; ++z) vb->vec[z] = Falloc3d(D, X, Y);
  return vb;
}

void free_vectorbox(vectorbox* vb) {
  if (vb == nullptr) return;
  if (vb->vec != nullptr)
    for (int z = 0; z < vb->Z; ++z) Ffree3d(vb->vec[z], vb->Y, vb->X);
  std::free(vb->vec);
  Bfree3d(vb->map1, vb->Z, vb->Y);
  Bfree3d(vb->map2, vb->Z, vb->Y);
  std::free(vb);
}

vectorbox* init_attribute_vector(int X, int Y, int Z, int L) {
  const std::int64_t D = 8 * static_cast<std::int64_t>(L) + 1;
  if (L < 0 || D > INT_MAX) fatal_exit(1, stdout, "init_attribute_vector: invalid level count %d\n", L);
  return new_vectorbox(X, Y, Z, static_cast<int>(D));
}

void set_first_av(vectorbox* vb, const dbox* img) {
  if (vb->D < 1 || vb->X <= 0 || vb->Y <= 0 || vb->Z <= 0) return;  // no element to set
  if (img->x < vb->X || img->y < vb->Y || img->z < vb->Z)
    fatal_exit(1, stdout, "set_first_av: img of %d x %d x %d for a vectorbox of %d x %d x %d\n", img->x, img->y, img->z,
               vb->X, vb->Y, vb->Z);
  for (int z = 0; z < vb->Z; ++z)
    for (int y = 0; y < vb->Y; ++y)
      for (int x = 0; x < vb->X; ++x) vb->vec[z][y][x][0] = img->data[z][y][x];
}

void normalize_attribute_vector(vectorbox* vb) {
  const int D = vb->D;
  std::vector<float> mean(static_cast<std::size_t>(D), 0.0f);
  std::vector<float> spread(static_cast<std::size_t>(D), 0.0f);
  auto for_each_included = [vb](auto visit) {
    for (int z = 0; z < vb->Z; ++z)
      for (int y = 0; y < vb->Y; ++y)
        for (int x = 0; x < vb->X; ++x)
          if (vb->map1[z][y][x] != 0) visit(vb->vec[z][y][x]);
  };

  // Each element's sums run over the included voxels in z, y, x order.
  int count = 0;
  std::vector<float> sum(static_cast<std::size_t>(D), 0.0f);
  for_each_included([&](const float* v) {
    ++count;
    for (int l = 0; l < D; ++l) sum[l] += v[l];
  });
  if (count > 0)
    for (int l = 0; l < D; ++l) mean[l] = sum[l] / static_cast<float>(count);
  std::printf("count = %d\n", count);
  std::printf("mean:");
  for (int l = 0; l < D; ++l) std::printf("%f ", static_cast<double>(mean[l]));
  std::printf("\n");

  // A single voxel has no spread (count - 1 would be 0).
  if (count > 1) {
    std::vector<double> squares(static_cast<std::size_t>(D), 0.0);
    for_each_included([&](const float* v) {
      for (int l = 0; l < D; ++l) {
        const float d = v[l] - mean[l];
        squares[l] += d * d;
      }
    });
    for (int l = 0; l < D; ++l) spread[l] = std::sqrt(static_cast<float>(squares[l] / (count - 1)));
  }
  std::printf("variance:");
  for (int l = 0; l < D; ++l) std::printf("%f ", static_cast<double>(spread[l]));
  std::printf("\n");

  for_each_included([&](float* v) {
    for (int l = 0; l < D; ++l) v[l] = spread[l] != 0.0f ? (v[l] - mean[l]) / spread[l] : v[l] - mean[l];
  });
}

vectorbox* calculate_dxdydz(const dbox* img) {
  vectorbox* vb = new_vectorbox(img->x, img->y, img->z, 3);
  float*** v = img->data;
  for (int z = 1; z + 1 < img->z; ++z)
    for (int y = 1; y + 1 < img->y; ++y)
      for (int x = 1; x + 1 < img->x; ++x) {
        float* g = vb->vec[z][y][x];
        g[0] = (v[z][y][x + 1] - v[z][y][x - 1]) / 2.0f;
        g[1] = (v[z][y + 1][x] - v[z][y - 1][x]) / 2.0f;
        g[2] = (v[z + 1][y][x] - v[z - 1][y][x]) / 2.0f;
      }
  return vb;
}

int write_vectorbox(const vectorbox* vb, const char* path) {
  static const char* const function = "write_vectorbox";
  const box_shape shape{vb->X, vb->Y, vb->Z, vb->D};
  std::int64_t voxel_bytes, file_bytes;
  if (!vectorbox_file_size(shape, &voxel_bytes, &file_bytes)) invalid_shape(nullptr, shape, function, path);

  std::FILE* f = open_box_output(path);
  const int header[4] = {vb->X, vb->Y, vb->Z, vb->D};
  write_box_bytes(f, header, sizeof header, function, path);
  std::printf("writing %s, size: Z=%d Y=%d X=%d D=%d\n", path, vb->Z, vb->Y, vb->X, vb->D);

  const std::size_t record = static_cast<std::size_t>(voxel_bytes);
  std::vector<unsigned char> row(record * static_cast<std::size_t>(vb->X));
  for (int z = 0; z < vb->Z; ++z)
    for (int y = 0; y < vb->Y; ++y) {
      unsigned char* p = row.data();
      for (int x = 0; x < vb->X; ++x, p += record) {
        p[0] = vb->map1[z][y][x];
        p[1] = vb->map2[z][y][x];
        if (vb->D > 0) std::memcpy(p + 2, vb->vec[z][y][x], record - 2);
      }
      write_box_bytes(f, row.data(), row.size(), function, path);
    }
  return close_box_output(f, function, path);
}

int* get_vectorboxsize(const char* path) {
  closing_input file(open_box_input(path));
  const box_shape shape = read_vectorbox_header(file, path, "get_vectorboxsize", nullptr);
  file.close();
  int* size = static_cast<int*>(checked_calloc(4, sizeof(int), "get_vectorboxsize"));
  size[0] = shape.X;
  size[1] = shape.Y;
  size[2] = shape.Z;
  size[3] = shape.D;
  return size;
}

int read_vectorbox(vectorbox* vb, const char* path) {
  static const char* const function = "read_vectorbox";
  const box_shape expected{vb->X, vb->Y, vb->Z, vb->D};
  closing_input file(open_box_input(path));
  read_vectorbox_header(file, path, function, &expected);
  // The caller's box holds the records already: read them as they come.
  box_input in(file.get(), function);
  read_vectorbox_body(vb, in, file, false, function, path);
  return file.close();
}

vectorbox* read_new_vectorbox(const char* path) {
  static const char* const function = "read_new_vectorbox";
  std::int64_t body_bytes;
  closing_input file(open_box_input(path));
  const box_shape shape = read_vectorbox_header(file, path, function, nullptr, &body_bytes);
  box_input in(file.get(), function);
  const box_read r = in.prefetch(body_bytes);
  if (r != box_read::ok) box_read_failed(file, r, function, path);
  vectorbox* vb = new_vectorbox(shape.X, shape.Y, shape.Z, shape.D);
  read_vectorbox_body(vb, in, file, true, function, path);
  file.close();
  return vb;
}

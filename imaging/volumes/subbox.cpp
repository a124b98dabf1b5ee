/*
 * Sub-box readers. Each one first checks the destination against the box, so an undersized
 * destination ends the process before any allocation or file access. It then reads the whole
 * stored volume into a temporary of the given full dimensions. copy_box copies the requested box
 * into the caller's destination, zero outside the stored grid, and the temporary is freed. box
 * widens the int bounds to 64 bits, and copy_box serves all three element types.
 */
#include "imaging/volumes/subbox.h"

#include <cstdint>
#include <cstdio>

#include "imaging/volumes/rawvolume.h"
#include "support/fatal.h"

namespace {

struct box {
  // 64-bit bounds keep x1 - x0 + 1 and the loop counters from overflowing: x0 = INT_MIN, x1 =
  // INT_MAX gives a width of 2^32.
  std::int64_t x0, x1, y0, y1, z0, z1;
  // Empty when any axis is reversed; x0 == x1 is a width of 1, not empty.
  bool empty() const { return x1 < x0 || y1 < y0 || z1 < z0; }
};

// A non-empty box must fit into the destination on every axis.
void check_destination(const char* reader, const box& b, int dx, int dy, int dz) {
  if (b.empty()) return;
  // Inclusive widths: x0 = -2, x1 = 3 gives 6.
  const std::int64_t wx = b.x1 - b.x0 + 1, wy = b.y1 - b.y0 + 1, wz = b.z1 - b.z0 + 1;
  if (wx > dx || wy > dy || wz > dz)
    fatal_exit(1, stdout, "%s: destination of %d x %d x %d is smaller than the box of %lld x %lld x %lld\n", reader, dx,
               dy, dz, static_cast<long long>(wx), static_cast<long long>(wy), static_cast<long long>(wz));
}

// dst[z - z0][y - y0][x - x0] = full[z][y][x] inside the full grid, zero
// outside it.
template <typename T>
void copy_box(T*** dst, T*** full, const box& b, int X, int Y, int Z) {
  if (b.empty()) return;
  for (std::int64_t z = b.z0; z <= b.z1; ++z)
    for (std::int64_t y = b.y0; y <= b.y1; ++y) {
      // Offsetting by the box origin puts the box corner at dst[0][0][0]; only the first box-width
      // entries of each row are written, so the rest of a larger destination keeps its values.
      T* out = dst[z - b.z0][y - b.y0];
      // The row test is taken once per row; the x test then decides each element.
      const bool row_inside = z >= 0 && z < Z && y >= 0 && y < Y;
      for (std::int64_t x = b.x0; x <= b.x1; ++x)
        out[x - b.x0] = row_inside && x >= 0 && x < X ? full[z][y][x] : T{};
    }
}

}  // namespace

void read_small_bbox(bbox* dst, const char* path, int x0, int x1, int y0, int y1, int z0, int z1, int X, int Y,
                     int Z) {
  const box b{x0, x1, y0, y1, z0, z1};
  check_destination("read_small_bbox", b, dst->x, dst->y, dst->z);
  // The raw file has no header, so X, Y and Z must be the sizes the file was written with for
  // full[z][y][x] to land at the right voxels.
  bbox* full = new_bbox(X, Y, Z);
  read_bbox(full, path);
  copy_box(dst->data, full->data, b, X, Y, Z);
  free_bbox(full);
}

void read_small_dbox(dbox* dst, const char* path, int x0, int x1, int y0, int y1, int z0, int z1, int X, int Y,
                     int Z) {
  const box b{x0, x1, y0, y1, z0, z1};
  check_destination("read_small_dbox", b, dst->x, dst->y, dst->z);
  dbox* full = new_dbox(X, Y, Z);
  // The byte file is read through the "byte" type, so the floats hold 0..255.
  read_dbox(full, path, "byte");
  copy_box(dst->data, full->data, b, X, Y, Z);
  free_dbox(full);
}

void read_small_deformationfield(deformationfield* dst, const char* path, int x0, int x1, int y0, int y1, int z0,
                                 int z1, int X, int Y, int Z) {
  const box b{x0, x1, y0, y1, z0, z1};
  check_destination("read_small_deformationfield", b, dst->x, dst->y, dst->z);
  deformationfield* full = new_deformationfield(X, Y, Z);
  read_deformationfield(full, path);
  copy_box(dst->data, full->data, b, X, Y, Z);
  free_deformationfield(full);
}

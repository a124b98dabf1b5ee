/*
 * Supports attribute computations over small cubic windows of a float volume. new_work_dbox builds
 * a float box in one allocation, and free_work_dbox releases it with a single free. window_span
 * and spans_of_blocks clip a window of count positions starting at (x0 - h, y0 - h, z0 - h) to the
 * voxels whose 2x2x2 block lies inside the image. copy_block_window and mean_block_window fill
 * only those positions of the window box and leave the rest as they were. window_share_active
 * measures the share of masked voxels above 0.5.
 */
#include "imaging/features/internal/attribute_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "imaging/volumes/internal/allocation.h"
#include "support/checked.h"

work_dbox* new_work_dbox(int x, int y, int z) {
  check_dimensions("new_work_dbox", x, y, z);
  std::int64_t voxels, rows;
  // Both the voxel count and the y*z row count are checked for overflow before any size is
  // computed from them.
  if (!checked_volume(x, y, z, &voxels) || !checked_mul(y, z, &rows)) no_mem_exit("new_work_dbox");
  // Record, plane table and row table (all pointer-aligned), then the floats.
  const std::int64_t head = static_cast<std::int64_t>(sizeof(work_dbox)) + (z + rows) * static_cast<std::int64_t>(sizeof(void*));
  std::int64_t bytes;
  // Example: x=4, y=3, z=2 gives rows 6, a head of sizeof(work_dbox) plus 8 pointers, and 96 bytes
  // of floats.
  if (!checked_mul(voxels, sizeof(float), &bytes) || bytes > INT64_MAX - head) no_mem_exit("new_work_dbox");
  char* block = static_cast<char*>(checked_calloc(head + bytes, 1, "new_work_dbox"));
  work_dbox* w = reinterpret_cast<work_dbox*>(block);
  float*** planes = reinterpret_cast<float***>(block + sizeof(work_dbox));
  float** row_table = reinterpret_cast<float**>(planes + z);
  float* values = reinterpret_cast<float*>(block + head);
  // Plane k's row pointers start at row_table + k*y, and row j of plane k starts at float (k*y +
  // j)*x, so the floats lie in z, y, x order.
  for (int k = 0; k < z; ++k) {
    planes[k] = row_table + static_cast<std::int64_t>(k) * y;
    for (int j = 0; j < y; ++j) planes[k][j] = values + (static_cast<std::int64_t>(k) * y + j) * x;
  }
  w->box.x = x;
  w->box.y = y;
  w->box.z = z;
  w->box.data = planes;
  return w;
}

// Record, tables and floats are one block, so one free releases them all.
void free_work_dbox(work_dbox* w) { std::free(w); }

// Gives the positions p in [0, count) with origin + p in [0, limit) as [first, end); an empty
// result has first == end. Example: origin -2, count 5, limit 4 gives lo 2 and hi 5, so positions
// 2..4, coordinates 0..2; origin 10 gives hi -6 and the span [0, 0).
void window_span(std::int64_t origin, int count, std::int64_t limit, int* first, int* end) {
  const std::int64_t lo = std::max<std::int64_t>(0, -origin);
  const std::int64_t hi = std::min<std::int64_t>(count, limit - origin);
  *first = static_cast<int>(std::min<std::int64_t>(lo, count));
  *end = static_cast<int>(std::max<std::int64_t>(hi, *first));
}

namespace {

// Per axis, the clipped span [first, end) of window positions.
struct block_spans {
  int x[2], y[2], z[2];
  std::int64_t ox, oy, oz;  // volume coordinate of window position 0
};

// Window positions whose eight-voxel block lies inside img: block corners
// 0 .. dim - 2 along each axis.
block_spans spans_of_blocks(const dbox* img, int x0, int y0, int z0, int h, int count) {
  block_spans s;
  s.ox = static_cast<std::int64_t>(x0) - h;
  s.oy = static_cast<std::int64_t>(y0) - h;
  s.oz = static_cast<std::int64_t>(z0) - h;
  // A limit of dim - 1 keeps corner + 1 inside the image; a dimension of 0 or 1 gives an empty
  // span.
  window_span(s.ox, count, static_cast<std::int64_t>(img->x) - 1, &s.x[0], &s.x[1]);
  window_span(s.oy, count, static_cast<std::int64_t>(img->y) - 1, &s.y[0], &s.y[1]);
  window_span(s.oz, count, static_cast<std::int64_t>(img->z) - 1, &s.z[0], &s.z[1]);
  return s;
}

}  // namespace

// win must have at least count positions on each axis; positions outside the spans are not
// written.
void copy_block_window(const dbox* img, int x0, int y0, int z0, int h, int count, dbox* win) {
  const block_spans s = spans_of_blocks(img, x0, y0, z0, h, count);
  for (int pz = s.z[0]; pz < s.z[1]; ++pz)
    for (int py = s.y[0]; py < s.y[1]; ++py) {
      const float* row = img->data[s.oz + pz][s.oy + py] + s.ox;
      float* out = win->data[pz][py];
      for (int px = s.x[0]; px < s.x[1]; ++px) out[px] = row[px];
    }
}

namespace {

// One row of block means: out[px] for px in [first, end) from the four
// input rows at the block's (y, z), (y+1, z), (y, z+1) and (y+1, z+1); each
// sum in the fixed order z, y, x.  Returns whether a first corner exceeds
// 0.5.
bool mean_row(const float* __restrict r00, const float* __restrict r01, const float* __restrict r10,
              const float* __restrict r11, float* __restrict out, int first, int end) {
  // above gathers the test with a bitwise OR, so the loop never exits early and does not branch on
  // it.
  int above = 0;
  for (int px = first; px < end; ++px) {
    float sum = r00[px];
    sum += r00[px + 1];
    sum += r01[px];
    sum += r01[px + 1];
    sum += r10[px];
    sum += r10[px + 1];
    sum += r11[px];
    sum += r11[px + 1];
    out[px] = sum / 8;
    above |= r00[px] > 0.5f;
  }
  return above != 0;
}

}  // namespace

bool mean_block_window(const dbox* img, int x0, int y0, int z0, int h, int count, dbox* win) {
  const block_spans s = spans_of_blocks(img, x0, y0, z0, h, count);
  bool corner_above = false;
  for (int pz = s.z[0]; pz < s.z[1]; ++pz)
    for (int py = s.y[0]; py < s.y[1]; ++py) {
      float* const* plane0 = img->data[s.oz + pz];
      // Plane pz + 1 exists because the z span stops at img->z - 2; the same holds for rows py + 1
      // and column px + 1.
      float* const* plane1 = img->data[s.oz + pz + 1];
      if (mean_row(plane0[s.oy + py] + s.ox, plane0[s.oy + py + 1] + s.ox, plane1[s.oy + py] + s.ox,
                   plane1[s.oy + py + 1] + s.ox, win->data[pz][py], s.x[0], s.x[1]))
        corner_above = true;
    }
  // False when every span is empty.
  return corner_above;
}

bool centre_above_zero(const dbox* img, int x, int y, int z) {
  // Coordinates outside img count as not above zero.
  if (x < 0 || y < 0 || z < 0 || x >= img->x || y >= img->y || z >= img->z) return false;
  return img->data[z][y][x] > 0;
}

bool window_share_active(const bbox* mask, const dbox* v, double threshold, const dbox* img, int x0, int y0, int z0) {
  int above = 0, inside = 0;
  for (int z = 0; z < mask->z; ++z)
    for (int y = 0; y < mask->y; ++y) {
      const unsigned char* m = mask->data[z][y];
      const float* row = v->data[z][y];
      for (int x = 0; x < mask->x; ++x) {
        // Mask value 255 marks a voxel outside; the counts use arithmetic rather than branches. v
        // is indexed with the mask's dimensions, so it must be at least that large.
        const int in = m[x] != 255;
        inside += in;
        above += in & (row[x] > 0.5f);
      }
    }
  // With no voxel inside, the share is 0/0, a NaN under IEEE arithmetic, so the comparison is
  // false and only the centre test decides.
  const float share = static_cast<float>(above) / static_cast<float>(inside);
  return static_cast<double>(share) > threshold || centre_above_zero(img, x0, y0, z0);
}

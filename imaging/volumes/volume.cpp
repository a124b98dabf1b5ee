/*
 * Defines the allocators and container routines of volume.h. The typed allocators wrap the alloc3d
 * and alloc2d templates, each passing its own name for the failure message. Constructors calloc a
 * zeroed record, then set its dimensions and array. Routines that read one container and write
 * another call require_covering before touching any voxel and loop over the source's extent, so a
 * larger destination keeps its extra voxels. Release functions ignore a null record and free the
 * array before the record.
 */
#include "imaging/volumes/volume.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/dbox_parts.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/checked.h"
#include "support/fatal.h"

// ---- allocation helpers -------------------------------------------------------

namespace {

template <typename R>
R* new_record(const char* name) {
  // calloc leaves a record's dimensions 0 and its data null until the caller fills them.
  return static_cast<R*>(checked_calloc(1, sizeof(R), name));
}

}  // namespace

namespace {

// Shared by Falloc3d, new_dbox_without_planes and alloc_dbox_plane, so every float-volume failure
// reports the same name.
const char kFalloc3d[] = "Falloc3d";

}  // namespace

float*** Falloc3d(int x, int y, int z) { return alloc3d<float>(x, y, z, kFalloc3d); }
unsigned short*** USalloc3d(int x, int y, int z) { return alloc3d<unsigned short>(x, y, z, "USalloc3d"); }
short*** Salloc3d(int x, int y, int z) { return alloc3d<short>(x, y, z, "Salloc3d"); }
unsigned char*** Balloc3d(int x, int y, int z) { return alloc3d<unsigned char>(x, y, z, "Balloc3d"); }
// Release takes z then y, the reverse of the allocator's order, so callers pass d->z, d->y as
// free_dbox does.
void Ffree3d(float*** a, int z, int y) { free3d(a, z, y); }
void USfree3d(unsigned short*** a, int z, int y) { free3d(a, z, y); }
void Sfree3d(short*** a, int z, int y) { free3d(a, z, y); }
void Bfree3d(unsigned char*** a, int z, int y) { free3d(a, z, y); }

float** Falloc2d(int x, int y) { return alloc2d<float>(x, y, "Falloc2d"); }
void Ffree2d(float** a, int y) { free2d(a, y); }
unsigned char** Balloc2d(int x, int y) { return alloc2d<unsigned char>(x, y, "Balloc2d"); }
void Bfree2d(unsigned char** a, int y) { free2d(a, y); }

// The attribute tables are [c][a][b]: c planes of a rows of b records.
ImgAttribute*** ImgAttributealloc3d(int a, int b, int c) {
  // a counts rows, b is the row length and c counts planes; alloc3d takes the row length first, so
  // a = 4, b = 3, c = 2 gives [2][4][3].
  return alloc3d<ImgAttribute>(b, a, c, "ImgAttributealloc3d");
}
ImgAttribute* ImgAttributealloc1d(int n) {
  // A missing axis is given as 1, so a negative n ends with the invalid-dimensions message before
  // calloc runs.
  check_dimensions("ImgAttributealloc1d", n, 1, 1);
  return static_cast<ImgAttribute*>(checked_calloc(n, sizeof(ImgAttribute), "ImgAttributealloc1d"));
}
HeadImgAttribute*** HeadImgAttributealloc3d(int a, int b, int c) {
  return alloc3d<HeadImgAttribute>(b, a, c, "HeadImgAttributealloc3d");
}
HeadImgAttribute* HeadImgAttributealloc1d(int n) {
  check_dimensions("HeadImgAttributealloc1d", n, 1, 1);
  return static_cast<HeadImgAttribute*>(
      checked_calloc(n, sizeof(HeadImgAttribute), "HeadImgAttributealloc1d"));
}

// ---- dbox ---------------------------------------------------------------------------

dbox* new_dbox(int x, int y, int z) {
  dbox* d = new_record<dbox>("new_dbox");
  init_dbox(d, x, y, z);
  return d;
}

// Only the table of plane pointers is allocated here; the planes are left to alloc_dbox_plane.
// Failures report "new_dbox" as new_dbox does.
dbox* new_dbox_without_planes(int x, int y, int z) {
  dbox* d = new_record<dbox>("new_dbox");
  d->x = x;
  d->y = y;
  d->z = z;
  d->data = alloc_plane_table<float>(x, y, z, kFalloc3d);
  return d;
}

// Allocates one plane of y rows of x floats, stores it in data[k] and returns it; k must lie in
// 0..z-1.
float** alloc_dbox_plane(dbox* d, int k) { return d->data[k] = alloc2d<float>(d->x, d->y, kFalloc3d); }

void init_dbox(dbox* d, int x, int y, int z) {
  d->x = x;
  d->y = y;
  d->z = z;
  d->data = Falloc3d(x, y, z);
}

void free_dbox(dbox* d) {
  if (d == nullptr) return;
  // The record's own z and y are passed, so they must still describe the allocation.
  Ffree3d(d->data, d->z, d->y);
  std::free(d);
}

void copy_dbox(const dbox* src, dbox* dst) {
  // The check runs before any copy, so a refused call leaves dst unchanged.
  require_covering("copy_dbox", "dst", dst, "src", src);
  for (int k = 0; k < src->z; ++k)
    for (int j = 0; j < src->y; ++j)
      for (int i = 0; i < src->x; ++i) dst->data[k][j][i] = src->data[k][j][i];
}

void clear_dbox(dbox* d) {
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) d->data[k][j][i] = 0.0f;
}

void display_dbox(const dbox* d) {
  for (int k = 0; k < d->z; ++k) {
    for (int j = 0; j < d->y; ++j) {
      for (int i = 0; i < d->x; ++i) std::printf("%f ", d->data[k][j][i]);
      std::printf("\n");
    }
    std::printf("\n");
  }
}

void set_dbox(dbox* d) {
  // Integer division sets the bounds: for z = 5, k runs over 1 and 2. An axis of size 1 gives the
  // empty range 0..0, so a single-slice volume gets no pattern.
  for (int k = d->z / 4; k < 3 * d->z / 4; ++k)
    for (int j = d->y / 4; j < 3 * d->y / 4; ++j)
      for (int i = d->x / 4; i < 3 * d->x / 4; ++i) d->data[k][j][i] = 100.0f;
}

void threshold_dbox(dbox* d, float t) {
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) {
        float& v = d->data[k][j][i];
        // A NaN voxel fails t > v and becomes 255.
        v = (t > v) ? 0.0f : 255.0f;
      }
}

void dbox_max_min(const dbox* d, float* max, float* min) {
  *max = 0.0f;
  *min = FLT_MAX;
  // An empty volume leaves max 0 and min FLT_MAX. NaN voxels fail both comparisons and are
  // skipped.
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) {
        const float v = d->data[k][j][i];
        if (v > *max) *max = v;
        if (v < *min) *min = v;
      }
}

void normalize_dbox(dbox* d) {
  float max, min;
  dbox_max_min(d, &max, &min);
  std::printf("normalize dbox: max = %f, min = %f\n", max, min);
  // Example: min 10, max 60 maps v = 35 to 25 / 50 * 255 = 127.5.
  const float range = max - min;
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) {
        float& v = d->data[k][j][i];
        // A constant volume has no range to stretch: it maps to 0.
        v = (range > 0.0f) ? (v - min) / range * 255.0f : 0.0f;
      }
}

void normalize_dbox_mv(dbox* d, float* mean, float* second) {
  *mean = 0.0f;
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) *mean += d->data[k][j][i];
  // The voxel count is formed in 64 bits so large volumes do not overflow int. A count of zero
  // skips the division and leaves the mean 0. The sum itself is accumulated in float.
  const std::int64_t count = static_cast<std::int64_t>(d->x) * d->y * d->z;
  if (count > 0) *mean /= static_cast<float>(count);
  *second = 0.0f;
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j)
      for (int i = 0; i < d->x; ++i) d->data[k][j][i] -= *mean;
}

// ---- bbox ---------------------------------------------------------------------------

bbox* new_bbox(int x, int y, int z) {
  bbox* b = new_record<bbox>("new_bbox");
  calloc_bbox(b, x, y, z);
  return b;
}

void calloc_bbox(bbox* b, int x, int y, int z) {
  b->x = x;
  b->y = y;
  b->z = z;
  b->data = Balloc3d(x, y, z);
}

void free_bbox(bbox* b) {
  if (b == nullptr) return;
  free_bbox_data(b);
  std::free(b);
}

void free_bbox_data(bbox* b) {
  // Nulling data makes a second call on the same record pass a null array, which the release
  // function ignores.
  Bfree3d(b->data, b->z, b->y);
  b->data = nullptr;
}

void copy_bbox(const bbox* src, bbox* dst) {
  require_covering("copy_bbox", "dst", dst, "src", src);
  for (int k = 0; k < src->z; ++k)
    for (int j = 0; j < src->y; ++j)
      for (int i = 0; i < src->x; ++i) dst->data[k][j][i] = src->data[k][j][i];
}

void clear_bbox(bbox* b) {
  for (int k = 0; k < b->z; ++k)
    for (int j = 0; j < b->y; ++j)
      for (int i = 0; i < b->x; ++i) b->data[k][j][i] = 0;
}

void minux_bbox(const bbox* a, const bbox* b, bbox* out) {
  require_covering("minux_bbox", "b", b, "a", a);
  // out may be a or b itself, since each voxel is read before it is written at the same index.
  require_covering("minux_bbox", "out", out, "a", a);
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i)
        out->data[k][j][i] = static_cast<unsigned char>(a->data[k][j][i] - b->data[k][j][i]);
}

long difference_bbox(const bbox* a, const bbox* b) {
  require_covering("difference_bbox", "b", b, "a", a);
  long count = 0;
  for (int k = 0; k < a->z; ++k)
    for (int j = 0; j < a->y; ++j)
      for (int i = 0; i < a->x; ++i)
        if (a->data[k][j][i] != b->data[k][j][i]) ++count;
  return count;
}

void mask_bbox(const bbox* in, const bbox* /*other: not read*/, bbox* out, int t) {
  require_covering("mask_bbox", "out", out, "in", in);
  for (int k = 0; k < in->z; ++k)
    for (int j = 0; j < in->y; ++j)
      for (int i = 0; i < in->x; ++i) {
        unsigned char v = in->data[k][j][i];
        // v is compared as an int, so a negative t keeps every voxel and a t of 255 or more zeroes
        // all of them.
        out->data[k][j][i] = (v > t) ? v : 0;
      }
}

void half_intensity_bbox(bbox* b) {
  for (int k = 0; k < b->z; ++k)
    for (int j = 0; j < b->y; ++j)
      for (int i = 0; i < b->x; ++i) {
        unsigned char& v = b->data[k][j][i];
        // Computed in double: 3 gives floor(2.0) = 2, 4 gives 2.
        v = static_cast<unsigned char>(std::floor(v / 2.0 + 0.5));
      }
}

void display_bbox(const bbox* b) {
  for (int k = 0; k < b->z; ++k) {
    for (int j = 0; j < b->y; ++j) {
      for (int i = 0; i < b->x; ++i) std::printf("%3d ", b->data[k][j][i]);
      std::printf("\n");
    }
    std::printf("\n");
  }
}

// ---- image, image3d -------------------------------------------------------------

image* new_image(int x, int y) {
  image* img = new_record<image>("new_image");
  img->x = x;
  img->y = y;
  // y rows of x floats, freed with the same y.
  img->data = Falloc2d(x, y);
  return img;
}

void free_image(image* img) {
  if (img == nullptr) return;
  Ffree2d(img->data, img->y);
  std::free(img);
}

float* new_image3d(int x, int y, int z) {
  std::int64_t count = 0;
  // A refused dimension set ends with the bare "error\n", not the allocators' message.
  if (!checked_volume(x, y, z, &count)) fatal_exit(1, stdout, "error\n");
  // A zero count still allocates one float, so calloc's null return means only failure.
  void* p = std::calloc(count == 0 ? 1 : static_cast<std::size_t>(count), sizeof(float));
  if (p == nullptr) fatal_exit(1, stdout, "error\n");
  return static_cast<float*>(p);
}

void free_image3d(float* p) { std::free(p); }

// ---- signal, vector -------------------------------------------------------------

struct signal* new_signal(int n) {
  // A negative n ends here with the invalid-dimensions message before anything is allocated.
  check_dimensions("new_signal", n, 1, 1);
  struct signal* s = new_record<struct signal>("new_signal");
  s->n = n;
  s->data = static_cast<float*>(checked_calloc(n, sizeof(float), "new_signal"));
  return s;
}

void free_signal(struct signal* s) {
  if (s == nullptr) return;
  std::free(s->data);
  std::free(s);
}

void copy_signal(const struct signal* src, struct signal* dst) {
  // Only the element counts are compared; extra elements of dst keep their values.
  require_covering_length("copy_signal", "dst", dst->n, "src", src->n);
  for (int i = 0; i < src->n; ++i) dst->data[i] = src->data[i];
}

void clear_signal(struct signal* s) {
  for (int i = 0; i < s->n; ++i) s->data[i] = 0.0f;
}

void display_signal(const struct signal* s) {
  std::printf("signal size is %d\n", s->n);
  for (int i = 0; i < s->n; ++i) std::printf("%f\n", s->data[i]);
}

vector* new_vector(int n) {
  // Unlike the other constructors, vector uses plain calloc and its own message instead of
  // no_mem_exit.
  if (n < 0) fatal_exit(1, stdout, "mem error in new_vector()\n");
  vector* v = static_cast<vector*>(std::calloc(1, sizeof(vector)));
  if (v == nullptr) fatal_exit(1, stdout, "mem error in new_vector()\n");
  v->n = n;
  // As in new_image3d, n 0 allocates one element so a null result can only mean failure.
  v->data = static_cast<double*>(std::calloc(n == 0 ? 1 : static_cast<std::size_t>(n), sizeof(double)));
  if (v->data == nullptr) fatal_exit(1, stdout, "mem error in new_vector()\n");
  return v;
}

void free_vector(vector* v) {
  if (v == nullptr) return;
  std::free(v->data);
  std::free(v);
}

void display_vector(const vector* v) {
  for (int i = 0; i < v->n; ++i) std::printf("%10.6f\n", v->data[i]);
}

#ifndef IMAGING_VOLUMES_VOLUME_H
#define IMAGING_VOLUMES_VOLUME_H

// Volume arrays and containers: the allocators of 3-D and 2-D arrays of
// pointers (every row a separate zero-filled allocation, indexed [z][y][x]
// with x fastest), their release functions, the out-of-memory exit, and the
// plain containers dbox, bbox, image, image3d, signal and vector.

#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/out_of_memory.h"

// ---- array allocators -------------------------------------------------------

float*** Falloc3d(int x, int y, int z);
unsigned short*** USalloc3d(int x, int y, int z);
short*** Salloc3d(int x, int y, int z);
unsigned char*** Balloc3d(int x, int y, int z);
void Ffree3d(float*** a, int z, int y);
void USfree3d(unsigned short*** a, int z, int y);
void Sfree3d(short*** a, int z, int y);
void Bfree3d(unsigned char*** a, int z, int y);

float** Falloc2d(int x, int y);
void Ffree2d(float** a, int y);
unsigned char** Balloc2d(int x, int y);
void Bfree2d(unsigned char** a, int y);

// Opaque zero-filled attribute records; nothing reads or writes their bytes.
struct ImgAttribute {
  unsigned char bytes[5];
};
struct HeadImgAttribute {
  unsigned char bytes[6];
};
// [c][a][b]: b is the row length.
ImgAttribute*** ImgAttributealloc3d(int a, int b, int c);
ImgAttribute* ImgAttributealloc1d(int n);
HeadImgAttribute*** HeadImgAttributealloc3d(int a, int b, int c);
HeadImgAttribute* HeadImgAttributealloc1d(int n);

// Prints "Error : Could not allocate memory: <name>" (no newline) on standard
// output and ends the process with status 1.
[[noreturn]] void no_mem_exit(const char* name);

// Allocates `count` zero-filled elements of `size` bytes, ending through
// no_mem_exit(name) on failure or when the byte count overflows.  A count of
// zero is not a failure.
void* checked_calloc(std::int64_t count, std::int64_t size, const char* name);

// Runs fn(); an allocation failure inside it (a standard container that
// cannot grow) ends through no_mem_exit(name): the process-wide handler of
// support/out_of_memory.h reports the name in force.
template <typename F>
void without_bad_alloc(const char* name, F&& fn) {
  OutOfMemoryName in_force(name);
  try {
    fn();
  } catch (const std::bad_alloc&) {  // an array size beyond every allocation
    no_mem_exit(name);
  }
}

// Ends with a message when a dimension passed to an allocator is negative.
void check_dimensions(const char* name, std::int64_t x, std::int64_t y, std::int64_t z);

// The same layout for any element type (every row a separate zero-filled
// allocation); failures end through no_mem_exit(name).
template <typename T>
T** alloc2d(int x, int y, const char* name) {
  check_dimensions(name, x, y, 1);
  T** rows = static_cast<T**>(checked_calloc(y, sizeof(T*), name));
  for (int j = 0; j < y; ++j) rows[j] = static_cast<T*>(checked_calloc(x, sizeof(T), name));
  return rows;
}

template <typename T>
void free2d(T** rows, int y) {
  if (rows == nullptr) return;
  for (int j = 0; j < y; ++j) std::free(rows[j]);
  std::free(rows);
}

template <typename T>
T*** alloc3d(int x, int y, int z, const char* name) {
  check_dimensions(name, x, y, z);
  T*** planes = static_cast<T***>(checked_calloc(z, sizeof(T**), name));
  for (int k = 0; k < z; ++k) planes[k] = alloc2d<T>(x, y, name);
  return planes;
}

template <typename T>
void free3d(T*** planes, int z, int y) {
  if (planes == nullptr) return;
  for (int k = 0; k < z; ++k) free2d(planes[k], y);
  std::free(planes);
}

// ---- containers --------------------------------------------------------------

struct dbox {
  int x, y, z;
  float*** data;  // [z][y][x]
};

struct bbox {
  int x, y, z;
  unsigned char*** data;  // [z][y][x]
};

struct image {
  int x, y;
  float** data;  // [y][x]
};

// C's signal() is visible wherever <signal.h> is included (GoogleTest does),
// so the type is always spelled `struct signal`.
struct signal {
  int n;
  float* data;
};

struct vector {
  int n;
  double* data;
};

dbox* new_dbox(int x, int y, int z);
void init_dbox(dbox* d, int x, int y, int z);
void free_dbox(dbox* d);
void copy_dbox(const dbox* src, dbox* dst);
void clear_dbox(dbox* d);
void display_dbox(const dbox* d);
void set_dbox(dbox* d);
void threshold_dbox(dbox* d, float t);
// The largest and smallest voxel, scanned in z, y, x order with the maximum
// starting at 0 (so never below 0) and the minimum at the largest float.
void dbox_max_min(const dbox* d, float* max, float* min);
void normalize_dbox(dbox* d);
void normalize_dbox_mv(dbox* d, float* mean, float* second);

bbox* new_bbox(int x, int y, int z);
void calloc_bbox(bbox* b, int x, int y, int z);
void free_bbox(bbox* b);
void free_bbox_data(bbox* b);
void copy_bbox(const bbox* src, bbox* dst);
void clear_bbox(bbox* b);
void minux_bbox(const bbox* a, const bbox* b, bbox* out);
long difference_bbox(const bbox* a, const bbox* b);
void mask_bbox(const bbox* in, const bbox* other, bbox* out, int t);
void half_intensity_bbox(bbox* b);
void display_bbox(const bbox* b);

image* new_image(int x, int y);
void free_image(image* img);

// One run of x*y*z floats, x fastest; zero-filled.
float* new_image3d(int x, int y, int z);
void free_image3d(float* p);

struct signal* new_signal(int n);
void free_signal(struct signal* s);
void copy_signal(const struct signal* src, struct signal* dst);
void clear_signal(struct signal* s);
void display_signal(const struct signal* s);

vector* new_vector(int n);
void free_vector(vector* v);
void display_vector(const vector* v);

#endif

#ifndef IMAGING_VOLUMES_VOLUME_H
#define IMAGING_VOLUMES_VOLUME_H

// Volume arrays and containers: the allocators of 3-D and 2-D arrays of
// pointers (every row a separate zero-filled allocation, indexed [z][y][x]
// with x fastest), their release functions, the out-of-memory exit, and the
// plain containers dbox, bbox, image, image3d, signal and vector.

#include <cstdint>
#include <cstdlib>

// ---- array allocators -------------------------------------------------------

// Every allocator ends through no_mem_exit(its own name) when memory runs
// out, and with "<name>: invalid dimensions X x Y x Z\n" (1 for an axis it
// lacks) on a negative dimension.  The release functions take the
// dimensions of the allocation and ignore a null array.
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
// Fills a record the caller holds; an array it held before is not released.
void init_dbox(dbox* d, int x, int y, int z);
void free_dbox(dbox* d);
// Source first: copies src's extent into dst; a smaller dst ends with a
// message.
void copy_dbox(const dbox* src, dbox* dst);
void clear_dbox(dbox* d);
// Each voxel as "%f ", "\n" after every row and another after every slice.
void display_dbox(const dbox* d);
// Writes a test pattern: 100.0 where X/4 <= x < 3X/4, likewise for y and z;
// the other voxels keep their values.
void set_dbox(dbox* d);
// In place: 0.0 where v < t, 255.0 otherwise (v equal to t included).
void threshold_dbox(dbox* d, float t);
// Prints "normalize dbox: max = %f, min = %f\n", then in place v becomes
// (v - min) / (max - min) * 255.  max starts at 0, so an all-negative volume
// stays below 255; a constant volume becomes 0.
void normalize_dbox(dbox* d);
// Subtracts the mean in place and writes it to *mean; writes 0 to *second
// (nothing else is computed for it).
void normalize_dbox_mv(dbox* d, float* mean, float* second);

bbox* new_bbox(int x, int y, int z);
// Fills a record the caller holds; an array it held before is not released.
void calloc_bbox(bbox* b, int x, int y, int z);
void free_bbox(bbox* b);
// Releases the array only (data becomes null); the record stays with its
// owner.
void free_bbox_data(bbox* b);
// Source first: copies src's extent into dst; a smaller dst ends with a
// message.
void copy_bbox(const bbox* src, bbox* dst);
void clear_bbox(bbox* b);
// out = a - b over a's extent, wrapping modulo 256 (3 - 5 gives 254).
void minux_bbox(const bbox* a, const bbox* b, bbox* out);
// The number of voxels of a's extent at which a and b differ.
long difference_bbox(const bbox* a, const bbox* b);
// out = in where in > t, else 0, over in's extent; never reads `other`.
void mask_bbox(const bbox* in, const bbox* other, bbox* out, int t);
// In place: v becomes floor(v / 2 + 0.5), so 255 gives 128 and 1 stays 1.
void half_intensity_bbox(bbox* b);
// Each voxel as "%3d ", "\n" after every row and another after every slice.
void display_bbox(const bbox* b);

image* new_image(int x, int y);
void free_image(image* img);

// One run of x*y*z floats, x fastest; zero-filled.  A failed allocation or
// a negative dimension ends with "error\n".
float* new_image3d(int x, int y, int z);
void free_image3d(float* p);

struct signal* new_signal(int n);
void free_signal(struct signal* s);
// Source first: dst must hold at least src's n elements.
void copy_signal(const struct signal* src, struct signal* dst);
void clear_signal(struct signal* s);
// "signal size is %d\n", then one "%f\n" per element.
void display_signal(const struct signal* s);

// A failed allocation or a negative n ends with "mem error in
// new_vector()\n".
vector* new_vector(int n);
void free_vector(vector* v);
// One "%10.6f\n" per element.
void display_vector(const vector* v);

#endif

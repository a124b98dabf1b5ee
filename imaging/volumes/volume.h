#ifndef IMAGING_VOLUMES_VOLUME_H
#define IMAGING_VOLUMES_VOLUME_H

// Volume arrays and containers: the allocators of 3-D and 2-D arrays of
// pointers (every row a separate zero-filled allocation, indexed [z][y][x]
// with x fastest), their release functions, the out-of-memory exit, and the
// plain containers dbox, bbox, image, image3d, signal and vector.

#include <cstdint>
#include <cstdlib>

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

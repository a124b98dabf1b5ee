#ifndef IMAGING_VOLUMES_IMAGE4D_H
#define IMAGING_VOLUMES_IMAGE4D_H

// 4-D byte images: a series of t byte volumes of equal size, their raw file,
// the extraction of one volume as a byte or float volume, the normalised
// intensity histogram over the whole series, and the 4-D point list.
//
// 4-D raw file: no header; the t volumes one after another, volume 0 first,
// each stored as a raw byte volume (x fastest, then y, then z); t*z*y*x
// bytes in all.  The dimensions are not stored.  A file shorter than the
// image leaves the voxels beyond its end as they were; extra bytes are
// ignored.  Open (a directory cannot be opened), read and write failures
// end with status 1; the file is written in place only once complete.

#include "imaging/volumes/volume.h"

struct image4d {
  int x, y, z, t;
  unsigned char**** data;  // t volumes, each [z][y][x] from Balloc3d
};

// t zero-filled byte volumes of x, y, z; negative dimensions are refused.
image4d* new_4dimage(int x, int y, int z, int t);
void free_4dimage(image4d* img);

void read_4dimage(image4d* img, const char* path);
void write_4dimage(const image4d* img, const char* path);

// Volume k as a new byte or float volume.  For k outside 0..t-1 they print
// "check input t, return empty" and return the all-zero volume.
bbox* get_new_bbox_from_4dimage(const image4d* img, int k);
dbox* get_new_3dimage_from_4dimage(const image4d* img, int k);
// Volume k, converted to float, into d over the image's x, y, z (d must be
// at least that large); for k outside 0..t-1 the message above and d is left
// unchanged.
void get_3dimage_from_4dimage(const image4d* img, int k, dbox* d);

// 256 bins, the share of all voxels holding each byte value (summing to 1;
// all 0 for an image without voxels).  The array is the caller's, released
// with free().
float* calculate_histogram_4dimage(const image4d* img);

// One 16-byte item of a 4-D point list; zero at creation.
struct point4d {
  int x, y, z, t;
};

struct points4d {
  point4d* items;
  int n;
};

points4d* new_4dpoints(int n);
void free_4dpoints(points4d* p);

#endif

#ifndef IMAGING_FIELDS_TRANSFORMATION_H
#define IMAGING_FIELDS_TRANSFORMATION_H

// A global affine map between two voxel spaces, with a centre in each; its
// binary file, the binary file of a dense Matrix, the reader of the text
// affine matrix the FSL package writes (and its conversion to voxels), a
// console printer, and the resampling of a byte volume through the map.
//
// Matrix file (binary, host little-endian): rows and cols as float32, then
// the rows * cols elements as float32, row by row.
//
// Transformation file (binary, host little-endian, 96 bytes): the nine
// elements of A as float64, row by row; center1 x, y, z as float32; center2
// x, y, z as float32.
//
// FSL matrix file (text): a 4 x 4 affine matrix in millimetres, numbers
// separated by white space, row by row; the first three rows are read as
// a_r0 a_r1 a_r2 t_r, the fourth is ignored.  Numbers are read as C's "%f"
// reads them in the "C" locale, whatever the process's locale is.
//
// Files that end early are not refused: a value the file does not hold keeps
// the value it had (0 in a new record or matrix).  Open failures print
// "file open failed\n" (the transformation files name the path) and end with
// status 1; read errors and write errors end with status 1 and a message
// naming the file.  Writers replace their file only when it is complete.

#include "imaging/numerics/matrixVESK.h"
#include "imaging/volumes/volume.h"

// Passed by value; copies share A.  Whoever created the record releases A
// with FreeMatrix once no copy needs it.
//
// A point p of space 1 maps to A (p - center1) + center2 in space 2; the
// inverse map takes q of space 2 to A^-1 (q - center2) + center1.
struct transformation {
  Matrix* A;         // 3 x 3 linear part
  float center1[3];  // x, y, z in space 1
  float center2[3];  // x, y, z in space 2
};

// A zero 3 x 3 A and both centres (0, 0, 0).
transformation new_transformation();

// The matrix-file bounds, shared by its writer and its reader: each
// dimension from 1 to kMatrixFileMaxDimension (2^24, every such count
// exactly a float), and at most kMatrixFileMaxElements elements.
constexpr int kMatrixFileMaxDimension = 1 << 24;
constexpr long long kMatrixFileMaxElements = 1LL << 28;

// Writes m as a matrix file; returns 0.  A matrix outside the bounds, which
// read_matrix would refuse or read back with other dimensions, ends with a
// message (status 1) before the file is opened.
int write_matrix(const Matrix* m, const char* path);

// A new Matrix (release with FreeMatrix) with the file's dimensions, each
// truncated toward zero, and its elements widened to double; elements the
// file lacks stay 0.  Dimensions that are not finite, or outside the bounds
// after the truncation, end with a message (status 1).
Matrix* read_matrix(const char* path);

// Copies src's rows x cols elements into the same places of dst, which is
// at least as large (a smaller dst ends with a message, status 1).
void copy_matrix(const Matrix* src, Matrix* dst);

// Writes T as a transformation file; returns 0.  An A that is not 3 x 3
// ends with a message (status 1) before anything is written.
int write_transformation(const char* path, transformation T);

// A new record (new_transformation) filled from a transformation file.
transformation read_transformation(const char* path);

// A new record from an FSL matrix file: A = the linear part, center2 = the
// translation, center1 = (0, 0, 0), still in millimetres.
transformation read_transformation_fsl(const char* path);

// Converts a record from read_transformation_fsl, in place, to voxels of
// 0.9375 x 0.9375 x 1.5 millimetres in both spaces (A becomes S^-1 A S,
// the translation S^-1 t) and centres it on an image of X x Y x Z voxels:
// center1 = (X / 2, Y / 2, Z / 2) and center2 = t + A center1, so that the
// map is unchanged.  Prints "image size is %d,%d,%d\n".  An A smaller than
// 3 x 3 ends with a message (status 1).
void adjust_fsl_transform_to_myformat(transformation* T, int X, int Y, int Z);

// Fills dst by pulling src through the map (inverse = 0: each voxel p of dst
// takes src at A (p - center1) + center2) or through its inverse (inverse
// != 0: A^-1 (p - center2) + center1), with trilinear sampling
// (interpolate != 0, the value truncated to a byte; 0 outside
// interpolate_bbox's range) or the nearest voxel (0 outside src).  A must be
// 3 x 3 (message and status 1 otherwise); a singular A is not detected.
void perform_global_image_transformation(const bbox* src, bbox* dst, int inverse, int interpolate,
                                         transformation T);

// Prints "A:\n", every row of A as "%9.5f " per element and "\n", then the
// centres: "Ty (center2): %9.5f %9.5f %9.5f \n" and
// "Tx (center1): %9.5f %9.5f %9.5f \n" ("Ty: " and "Tx: " in the
// shrinkplan build).  Returns the value of the last printf.
int display_transformation(transformation T);

#endif

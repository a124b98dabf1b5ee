/*
 * Saves and loads dense matrices and 3 x 3 affine transformations as binary files, reads the FSL
 * text matrix and converts it to voxels, prints a record, and resamples a byte volume through the
 * map. Writers check what they are given before opening the file, send every block through
 * write_or_fail, which calls abandon_output and ends the process on a short write, and finish with
 * close_or_fail. Readers keep the FILE in a closing_input so that it is closed on every path, and
 * read with read_up_to, which accepts a short file but not a read error. Values a file lacks stay
 * 0. The A of a record comes from new_transformation and is shared by every copy of the record.
 */
#include "imaging/fields/transformation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/fields/internal/grid_steps.h"
#include "imaging/fields/internal/zero_3x3.h"
#include "imaging/numerics/internal/matrix_record.h"
#include "imaging/numerics/matrix_decomposition.h"
#include "imaging/volumes/weights.h"
#include "support/c_text.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

// The file layout and the resampling loop both index A as exactly three rows of three, so any
// other shape ends the process before A is used.
void require_3x3(const Matrix* A, const char* who) {
  if (A->rows != 3 || A->cols != 3)
    fatal_exit(1, stdout, "%s: the linear part must be 3 x 3, not %d x %d\n", who, A->rows, A->cols);
}

// Reads up to `size` bytes and returns how many the file held; a read error
// closes the file and ends the process naming it.
std::size_t read_up_to(closing_input& file, void* buffer, std::size_t size, const char* who, const char* path) {
  // fread returns a short count both at end of file and on an error; ferror tells the two apart,
  // so only a real error is fatal and a short file just returns its byte count.
  std::size_t got = std::fread(buffer, 1, size, file.get());
  if (got < size && std::ferror(file.get())) {
    file.close();
    fatal_exit(1, stdout, "read error, in %s, filename = %s\n", who, path);
  }
  return got;
}

// A zero size writes nothing and is never treated as a failure.
void write_or_fail(const void* data, std::size_t size, std::FILE* fp, const char* who, const char* path) {
  if (size != 0 && std::fwrite(data, 1, size, fp) != size) {
    abandon_output(fp);
    fatal_exit(1, stdout, "write error, in %s, filename = %s\n", who, path);
  }
}

// A failed close counts as a write error, because data that stdio has buffered can still fail to
// reach the file at that point.
void close_or_fail(std::FILE* fp, const char* who, const char* path) {
  if (!close_output(fp)) fatal_exit(1, stdout, "write error, in %s, filename = %s\n", who, path);
}

// The bounds of the matrix file, the same for its writer and its reader:
// every dimension is exactly a float (at most 2^24) and at least 1, and the
// element count is bounded.
bool matrix_file_dimension(long long d) { return d >= 1 && d <= kMatrixFileMaxDimension; }
// The product is formed in long long: two dimensions of up to 2^24 give up to 2^48, which would
// overflow int. For example, 2^24 x 16 = 2^28 passes and 2^24 x 17 is refused.
bool matrix_file_elements(long long rows, long long cols) { return rows * cols <= kMatrixFileMaxElements; }

// A dimension of the matrix file open in `file`: truncated toward zero,
// within the limits; a refusal closes the file first.
int matrix_dimension(float v, closing_input& file, const char* path) {
  // A non-finite value is refused before any conversion. Otherwise the value is truncated toward
  // zero, so 3.9 gives 3, and 0.5 gives 0, which the lower bound of 1 refuses.
  int d;
  if (!std::isfinite(v) || !checked_trunc_int(v, &d) || !matrix_file_dimension(d)) {
    file.close();
    fatal_exit(1, stdout, "read_matrix: invalid dimension %g in %s\n", static_cast<double>(v), path);
  }
  return d;
}

}  // namespace

// The caller, or whoever owns the last copy, releases A with FreeMatrix.
transformation new_transformation() {
  transformation T;
  T.A = new_zero_3x3();
  for (int c = 0; c < 3; ++c) T.center1[c] = T.center2[c] = 0.0f;
  return T;
}

int write_matrix(const Matrix* m, const char* path) {
  // A matrix its reader would refuse, or read back with other dimensions,
  // is not written.
  if (!matrix_file_dimension(m->rows) || !matrix_file_dimension(m->cols) || !matrix_file_elements(m->rows, m->cols))
    fatal_exit(1, stdout, "write_matrix: a %d x %d matrix cannot be stored in a matrix file, filename = %s\n", m->rows,
               m->cols, path);
  std::FILE* fp = open_output(path);
  if (fp == nullptr) fatal_exit(1, stdout, "file open failed\n");
  // The dimensions are stored as floats; the 2^24 bound keeps each one exact, so read_matrix reads
  // back the same numbers.
  const float dims[2] = {static_cast<float>(m->rows), static_cast<float>(m->cols)};
  write_or_fail(dims, sizeof dims, fp, "write_matrix", path);
  std::vector<float> row(m->cols > 0 ? m->cols : 0);
  for (int r = 0; r < m->rows; ++r) {
    // Each double element is narrowed to float, and each row goes out in a single write.
    for (int c = 0; c < m->cols; ++c) row[c] = static_cast<float>(m->data[r][c]);
    write_or_fail(row.data(), row.size() * sizeof(float), fp, "write_matrix", path);
  }
  close_or_fail(fp, "write_matrix", path);
  return 0;
}

Matrix* read_matrix(const char* path) {
  std::FILE* fp = open_input(path);
  if (fp == nullptr) fatal_exit(1, stdout, "file open failed\n");
  closing_input file(fp);  // closed on every way out, a fatal hook that throws included
  float dims[2] = {0.0f, 0.0f};
  std::size_t got = read_up_to(file, dims, sizeof dims, "read_matrix", path);
  // fread may leave part of a float in dims after a short read. Zeroing it makes matrix_dimension
  // refuse the value, so a file shorter than 8 bytes ends with "invalid dimension 0".
  if (got < sizeof(float)) dims[0] = 0.0f;  // a partial value is not read
  if (got < sizeof dims) dims[1] = 0.0f;
  const int rows = matrix_dimension(dims[0], file, path);
  const int cols = matrix_dimension(dims[1], file, path);
  // The element bound is checked before anything is allocated.
  if (!matrix_file_elements(rows, cols)) {
    file.close();
    fatal_exit(1, stdout, "read_matrix: %d x %d elements are too many in %s\n", rows, cols, path);
  }
  // The new matrix starts with zero elements, which is what rows or elements missing from the file
  // keep.
  Matrix* m = AllocMatrixRecord();
  new_matrix(m, rows, cols);
  std::vector<float> row(cols);
  for (int r = 0; r < rows; ++r) {
    got = read_up_to(file, row.data(), row.size() * sizeof(float), "read_matrix", path);
    // Only complete floats are stored. For a 2 x 3 file holding 8 + 20 bytes, row 0 gets 3
    // elements, row 1 gets 2, and its third element stays 0. The loop then stops.
    const std::size_t whole = got / sizeof(float);
    for (std::size_t c = 0; c < whole; ++c) m->data[r][c] = row[c];
    if (whole < row.size()) break;  // the file has ended
  }
  file.close();
  return m;
}

void copy_matrix(const Matrix* src, Matrix* dst) {
  // The size check applies only when src has elements; elements of dst outside src's rows x cols
  // are left unchanged.
  if (src->rows > 0 && src->cols > 0 && (dst->rows < src->rows || dst->cols < src->cols))
    fatal_exit(1, stdout, "copy_matrix: dst of %d x %d is smaller than src of %d x %d\n", dst->rows, dst->cols,
               src->rows, src->cols);
  for (int r = 0; r < src->rows; ++r)
    for (int c = 0; c < src->cols; ++c) dst->data[r][c] = src->data[r][c];
}

int write_transformation(const char* path, transformation T) {
  require_3x3(T.A, "write_transformation");
  std::FILE* fp = open_output(path);
  if (fp == nullptr) fatal_exit(1, stdout, "file open failed, in write_transformation, filename = %s\n", path);
  // Each row is reached through its own pointer, so each is written separately: 72 bytes of
  // doubles, then 12 bytes for each centre, 96 in all.
  for (int r = 0; r < 3; ++r) write_or_fail(T.A->data[r], 3 * sizeof(double), fp, "write_transformation", path);
  write_or_fail(T.center1, sizeof T.center1, fp, "write_transformation", path);
  write_or_fail(T.center2, sizeof T.center2, fp, "write_transformation", path);
  close_or_fail(fp, "write_transformation", path);
  return 0;
}

transformation read_transformation(const char* path) {
  std::FILE* fp = open_input(path);
  if (fp == nullptr) fatal_exit(1, stdout, "file open failed, in read_transformation, filename = %s\n", path);
  closing_input file(fp);
  // 96 bytes = 9 doubles (72) + 6 floats (24). The file is read once and closed before the record
  // is filled.
  unsigned char bytes[96];
  const std::size_t got = read_up_to(file, bytes, sizeof bytes, "read_transformation", path);
  file.close();
  transformation T = new_transformation();
  // Only the values the file holds in full are taken.
  for (int e = 0; e < 9; ++e)
    if (got >= (e + 1) * sizeof(double)) std::memcpy(&T.A->data[e / 3][e % 3], bytes + e * sizeof(double), sizeof(double));
  // The floats start at byte 72; c 0..2 fill center1 and c 3..5 fill center2. An 80-byte file
  // therefore gives all of A plus center1 x and y, and center1 z stays 0.
  for (int c = 0; c < 6; ++c) {
    const std::size_t at = 72 + c * sizeof(float);
    if (got >= at + sizeof(float)) std::memcpy(c < 3 ? &T.center1[c] : &T.center2[c - 3], bytes + at, sizeof(float));
  }
  return T;
}

transformation read_transformation_fsl(const char* path) {
  std::FILE* fp = open_input(path);
  if (fp == nullptr) fatal_exit(1, stdout, "file open failed\n");
  closing_input file(fp);  // the scanner allocates its buffer while the file is open
  // A, center2 row by row; the fourth row is not read.
  float values[12];
  // A negative count is a read error; otherwise count is how many of the 12 values were read, and
  // the rest are left untouched.
  const int count = scan_c_floats(fp, values, 12);
  if (count < 0) {
    file.close();
    fatal_exit(1, stdout, "read error, in read_transformation_fsl, filename = %s\n", path);
  }
  file.close();
  transformation T = new_transformation();
  // Each row holds 4 values: e / 4 is the row and e % 4 the column. Column 3 is the translation,
  // so e = 7 sets center2[1]. Twelve values cover three rows, so the fourth row is never stored.
  for (int e = 0; e < count; ++e) {
    const int r = e / 4, c = e % 4;
    if (c < 3)
      T.A->data[r][c] = values[e];
    else
      T.center2[r] = values[e];
  }
  return T;
}

void adjust_fsl_transform_to_myformat(transformation* T, int X, int Y, int Z) {
  if (T->A->rows < 3 || T->A->cols < 3)
    fatal_exit(1, stdout, "adjust_fsl_transform_to_myformat: the linear part must be at least 3 x 3, not %d x %d\n",
               T->A->rows, T->A->cols);
  // These voxel sizes in millimetres are fixed for both spaces.
  const float s[3] = {0.9375f, 0.9375f, 1.5f};
  double** A = T->A->data;
  // Dividing row r by s[r] and then multiplying column c by s[c] gives S^-1 A S. The identity
  // stays the identity, and A[2][0] becomes A[2][0] * 0.9375 / 1.5.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = A[r][c] / s[r];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = A[r][c] * s[c];
  // The translation is in millimetres along each output axis, so it is divided by that axis's
  // size.
  for (int r = 0; r < 3; ++r) T->center2[r] = T->center2[r] / s[r];
  std::printf("image size is %d,%d,%d\n", X, Y, Z);
  // Dividing by 2.0 keeps half voxels, so X = 255 gives 127.5.
  T->center1[0] = static_cast<float>(X / 2.0);
  T->center1[1] = static_cast<float>(Y / 2.0);
  T->center1[2] = static_cast<float>(Z / 2.0);
  // Adding A center1 to center2 makes A (p - center1) + center2 equal A p + t, so the converted
  // map moves points exactly as before the recentring.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) T->center2[r] = static_cast<float>(T->center2[r] + A[r][c] * T->center1[c]);
}

void perform_global_image_transformation(const bbox* src, bbox* dst, int inverse, int interpolate,
                                         transformation T) {
  require_3x3(T.A, "perform_global_image_transformation");
  // The inverse is computed on every call, even when inverse is 0, and is freed at the end; T.A
  // stays the caller's.
  Matrix* Ainv = new_zero_3x3();
  Mat_Inverse(T.A, Ainv);
  const Matrix* M = inverse ? Ainv : T.A;
  const float* from = inverse ? T.center2 : T.center1;
  const float* to = inverse ? T.center1 : T.center2;
  for (int k = 0; k < dst->z; ++k)
    for (int j = 0; j < dst->y; ++j)
      for (int i = 0; i < dst->x; ++i) {
        unsigned char& out = dst->data[k][j][i];
        // A voxel whose sample falls outside src keeps this 0.
        out = 0;
        const float d[3] = {static_cast<float>(i) - from[0], static_cast<float>(j) - from[1],
                            static_cast<float>(k) - from[2]};
        float q[3];
        for (int r = 0; r < 3; ++r)
          q[r] = static_cast<float>(M->data[r][0] * d[0] + M->data[r][1] * d[1] + M->data[r][2] * d[2] + to[r]);
        if (interpolate) {
          out = low8_of_trunc(interpolate_bbox(src, q[0], q[1], q[2]));
        } else {
          int r[3];
          bool inside = true;
          // nearest_index fails for a coordinate with no usable index; after that, the bounds test
          // guards src->data, which is indexed z, y, x.
          for (int c = 0; c < 3; ++c) inside = inside && grid_steps::nearest_index(q[c], &r[c]);
          if (inside && grid_steps::inside(r[0], r[1], r[2], src->x, src->y, src->z))
            out = src->data[r[2]][r[1]][r[0]];
        }
      }
  FreeMatrix(Ainv);
}

// The macro only changes the labels on the centre lines; the return value is that of the last
// printf.
int display_transformation(transformation T) {
  std::printf("A:\n");
  for (int r = 0; r < T.A->rows; ++r) {
    for (int c = 0; c < T.A->cols; ++c) std::printf("%9.5f ", T.A->data[r][c]);
    std::printf("\n");
  }
#ifdef IMAGING_SHRINKPLAN_BUILD
  std::printf("Ty: %9.5f %9.5f %9.5f \n", T.center2[0], T.center2[1], T.center2[2]);
  return std::printf("Tx: %9.5f %9.5f %9.5f \n", T.center1[0], T.center1[1], T.center1[2]);
#else
  std::printf("Ty (center2): %9.5f %9.5f %9.5f \n", T.center2[0], T.center2[1], T.center2[2]);
  return std::printf("Tx (center1): %9.5f %9.5f %9.5f \n", T.center1[0], T.center1[1], T.center1[2]);
#endif
}

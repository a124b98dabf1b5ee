#include "imaging/numerics/sparse_matrix.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/numerics/internal/matrix_record.h"
#include "support/c_text.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

// Zero-filled array of count elements; an empty array is still a valid
// pointer.  Failure ends the process.
template <typename T>
T* sparse_array(std::int64_t count) {
  void* p = std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T));
  if (p == nullptr) fatal_exit(1, stdout, "no memory\n");
  return static_cast<T*>(p);
}

// A size computed in 64 bits, as an int; too large ends the process.
int int_size(std::int64_t n) {
  if (n < 0 || n > INT32_MAX) fatal_exit(1, stdout, "matrix too large\n");
  return static_cast<int>(n);
}

// ---- Haar synthesis -----------------------------------------------------------

// The magnitude of every synthesis weight.
constexpr float kHaarWeight = 0.3536f;

// T[p][l]: -1 raised to the number of bits set in l but not in p.
float haar_value(int p, int l) {
  return __builtin_popcount(static_cast<unsigned>(l & ~p & 7)) % 2 == 0 ? kHaarWeight : -kHaarWeight;
}

// Index of the voxel's cube, grouped as the builders have always grouped it;
// for even dimensions it is the cube's index in the half-size grid.
std::int64_t cube_index(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t X, std::int64_t Y) {
  return ((((z / 2) * Y) / 2 + y / 2) * X) / 2 + x / 2;
}

// Checks a grid for the builders and returns V = X Y Z.  The cube index
// grows with every coordinate, so the largest column is that of subband 7
// at the last voxel; it must stay below V.
int haar_grid(int X, int Y, int Z) {
  std::int64_t V;
  if (!checked_volume(X, Y, Z, &V)) fatal_exit(1, stdout, "invalid grid size: %d,%d,%d\n", X, Y, Z);
  if (V > INT32_MAX) fatal_exit(1, stdout, "grid %d,%d,%d is too large\n", X, Y, Z);
  if (V > 0 && 7 * (V / 8) + cube_index(X - 1, Y - 1, Z - 1, X, Y) >= V)
    fatal_exit(1, stdout, "grid %d,%d,%d does not fit the Haar synthesis matrix\n", X, Y, Z);
  return static_cast<int>(V);
}

// Appends the eight entries of voxel (x, y, z) at entry number e.
void append_voxel(smatrix* S, int e, int x, int y, int z, int X, int Y) {
  const int V = S->rows;
  const int voxel = (z * Y + y) * X + x;
  const int p = (x % 2) + 2 * (y % 2) + 4 * (z % 2);
  const int c = static_cast<int>(cube_index(x, y, z, X, Y));
  for (int l = 0; l < 8; ++l) {
    S->row[e + l] = voxel;
    S->col[e + l] = l * (V / 8) + c;
    S->value[e + l] = haar_value(p, l);
  }
}

// ---- indexes ------------------------------------------------------------------

// Every entry of S inside its shape, as the indexes and products rely on;
// otherwise the named routine ends the run.
void require_entries_inside(const smatrix* S, const char* routine) {
  for (int e = 0; e < S->nnz; ++e)
    if (S->row[e] < 0 || S->row[e] >= S->rows || S->col[e] < 0 || S->col[e] >= S->cols)
      fatal_exit(1, stdout, "%s: entry %d at %d,%d lies outside the %d x %d matrix\n", routine, e, S->row[e],
                 S->col[e], S->rows, S->cols);
}

sMCol* make_key_index(const int* keys, int nnz, int n) {
  sMCol* index = sparse_array<sMCol>(1);
  index->n = n;
  index->num = sparse_array<int>(n);
  index->list = sparse_array<int*>(n);
  for (int e = 0; e < nnz; ++e) ++index->num[keys[e]];
  std::vector<int> filled(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    if (index->num[i] > 0) index->list[i] = sparse_array<int>(index->num[i]);
  for (int e = 0; e < nnz; ++e) {
    const int k = keys[e];
    index->list[k][filled[k]++] = e;
  }
  return index;
}

// Matches of a[0..7] in the ascending b[0..m-1]: for each a[i] the scan of b
// ends at an equal element (a match) or at a greater one.  The k-th match is
// recorded as ia[k] = i, ib[k] = j when ia and ib are given.
int match_ascending(const int* a, const int* b, int m, int* ia, int* ib) {
  int count = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < m; ++j) {
      if (b[j] == a[i]) {
        if (ia != nullptr) {
          ia[count] = i;
          ib[count] = j;
        }
        ++count;
        break;
      }
      if (b[j] > a[i]) break;
    }
  return count;
}

// ---- products -----------------------------------------------------------------

// The entries of every column of B as (row, entry number) pairs, sorted by
// row and, within one row, by entry number; column s occupies
// [start[s], start[s + 1]).  The product matches against this copy, so the
// order in which B lists a column's entries does not matter.
struct sorted_columns {
  std::vector<std::int64_t> start;
  std::vector<int> row;
  std::vector<int> entry;
};

sorted_columns sort_columns(const smatrix* B, const sMCol* index) {
  sorted_columns out;
  out.start.resize(static_cast<std::size_t>(index->n) + 1, 0);
  for (int s = 0; s < index->n; ++s) out.start[s + 1] = out.start[s] + index->num[s];
  out.row.resize(static_cast<std::size_t>(out.start[index->n]));
  out.entry.resize(out.row.size());
  for (int s = 0; s < index->n; ++s) {
    const std::int64_t first = out.start[s];
    const int m = index->num[s];
    // Insertion sort of the (at most eight) pairs, by row, then entry.
    for (int k = 0; k < m; ++k) {
      const int e = index->list[s][k];
      const int r = B->row[e];
      std::int64_t j = first + k;
      while (j > first && (out.row[j - 1] > r || (out.row[j - 1] == r && out.entry[j - 1] > e))) {
        out.row[j] = out.row[j - 1];
        out.entry[j] = out.entry[j - 1];
        --j;
      }
      out.row[j] = r;
      out.entry[j] = e;
    }
  }
  return out;
}

// One walk over the groups of A and the non-empty columns of B.  Without a
// result it only counts the pairs that share a number; with one it appends
// their entries.  The value of a pair is the single-precision sum, for the
// group's entries in order and, for each, the column's entries of that row
// in row-sorted order, of the products of the two values: with one entry
// per row in a column it is the sum over the shared numbers in the group's
// order, and an entry listed twice counts twice, as in the dense product.
std::int64_t product_pass(smatrix* A, smatrix* B, const sorted_columns& columns, smatrix* result) {
  std::int64_t count = 0;
  const int groups = A->nnz / 8;
  const int n = static_cast<int>(columns.start.size()) - 1;
  for (int q = 0; q < A->nnz; q += 8) {
    std::printf("i = %d/%d\n", q / 8, groups);
    const int* a = A->col + q;
    for (int s = 0; s < n; ++s) {
      const int* b = columns.row.data() + columns.start[s];
      const int* entry = columns.entry.data() + columns.start[s];
      const int m = static_cast<int>(columns.start[s + 1] - columns.start[s]);
      if (m == 0) continue;
      bool shared = false;
      float sum = 0.0f;
      for (int i = 0; i < 8; ++i) {
        int j = 0;
        while (j < m && b[j] < a[i]) ++j;
        for (; j < m && b[j] == a[i]; ++j) {
          shared = true;
          if (result != nullptr) sum += A->value[q + i] * B->value[entry[j]];
        }
      }
      if (!shared) continue;
      if (result != nullptr) {
        result->row[count] = A->row[q];
        result->col[count] = s;
        result->value[count] = sum;
      }
      ++count;
    }
  }
  std::printf("number = %lld\n", static_cast<long long>(count));
  return count;
}

// The rows of S that hold entries, ascending, with the row index of S.
std::vector<int> nonempty_rows(const sMCol* rows) {
  std::vector<int> out;
  for (int r = 0; r < rows->n; ++r)
    if (rows->num[r] > 0) out.push_back(r);
  return out;
}

Matrix* new_result_matrix(std::int64_t rows, int cols) {
  Matrix* m = AllocMatrixRecord();
  new_matrix(m, int_size(rows), cols);
  return m;
}

// result[components j + i][k] = sum over the entries e of row r of
// value[e] M[components col[e] + i][k], for the j-th non-empty row r.  The
// result has one block of rows per non-empty row of S, or S.rows rows when
// keep_all_rows is set.
Matrix* sparse_times_dense(smatrix* S, Matrix* M, int components, bool keep_all_rows, const char* routine) {
  if (static_cast<std::int64_t>(components) * S->cols != M->rows)
    fatal_exit(1, stdout, "matrix size does not match\n");
  require_entries_inside(S, routine);
  sMCol* rows = make_key_index(S->row, S->nnz, S->rows);
  const std::vector<int> used = nonempty_rows(rows);
  const std::int64_t result_rows =
      keep_all_rows ? S->rows : static_cast<std::int64_t>(components) * static_cast<std::int64_t>(used.size());
  Matrix* result = new_result_matrix(result_rows, M->cols);
  for (std::size_t j = 0; j < used.size(); ++j) {
    const int r = used[j];
    for (int i = 0; i < components; ++i)
      for (int k = 0; k < M->cols; ++k) {
        double sum = 0.0;
        for (int t = 0; t < rows->num[r]; ++t) {
          const int e = rows->list[r][t];
          sum += static_cast<double>(S->value[e]) * M->data[components * S->col[e] + i][k];
        }
        result->data[components * j + i][k] = sum;
      }
  }
  free_sMCol(rows);
  return result;
}

// ---- the sparse matrix file ---------------------------------------------------

// The file is written and read with the "C" conventions whatever the process
// locale (a decimal point, never a comma).

// Ends read_smatrix with the message (printf format) once the file is
// closed; a read error the scanner met is told instead, whatever the
// scanner then failed to find.
[[noreturn]] __attribute__((format(printf, 4, 5))) void refuse(const text_scanner& in, closing_input& file,
                                                                const char* path, const char* format, ...) {
  file.close();
  if (in.read_failed()) fatal_exit(1, stdout, "file read failed: %s\n", path);
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  va_start(args, format);
  std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  fatal_exit(1, stdout, "%s", message.c_str());
}

// The fewest characters an entry line can take ("0,0,0").
constexpr std::size_t kShortestEntry = 5;

// Entries read so far, in a matrix whose three arrays grow with them up to
// the count the file states; the matrix is released if the reading ends
// before it is handed over.
class growing_smatrix {
 public:
  growing_smatrix(int rows, int cols, int count) : S_(new_smatrix(rows, cols, 0)), count_(count) {}
  ~growing_smatrix() { free_smatrix(S_); }
  growing_smatrix(const growing_smatrix&) = delete;
  growing_smatrix& operator=(const growing_smatrix&) = delete;

  void append(int r, int c, float v) {
    if (S_->nnz == capacity_) grow();
    S_->row[S_->nnz] = r;
    S_->col[S_->nnz] = c;
    S_->value[S_->nnz] = v;
    ++S_->nnz;
  }

  smatrix* release() {
    smatrix* S = S_;
    S_ = nullptr;
    return S;
  }

 private:
  // Large blocks are remapped, not copied, as they grow, so the matrix
  // never needs much more than its own size.
  static constexpr int kFirstCapacity = 4096;

  template <typename T>
  static void resize(T** array, int n) {
    void* p = std::realloc(*array, static_cast<std::size_t>(n) * sizeof(T));
    if (p == nullptr) fatal_exit(1, stdout, "no memory\n");
    *array = static_cast<T*>(p);
  }

  void grow() {
    const std::int64_t doubled = 2 * static_cast<std::int64_t>(capacity_);
    const int n = static_cast<int>(std::min<std::int64_t>(count_, std::max<std::int64_t>(doubled, kFirstCapacity)));
    resize(&S_->row, n);
    resize(&S_->col, n);
    resize(&S_->value, n);
    capacity_ = n;
  }

  smatrix* S_;
  int count_;
  int capacity_ = 0;
};

}  // namespace

// ---- records ------------------------------------------------------------------

smatrix* new_smatrix(int rows, int cols, int nnz) {
  if (rows < 0 || cols < 0 || nnz < 0)
    fatal_exit(1, stdout, "invalid sparse matrix size: %d,%d with %d entries\n", rows, cols, nnz);
  smatrix* S = sparse_array<smatrix>(1);
  S->rows = rows;
  S->cols = cols;
  S->nnz = nnz;
  S->row = sparse_array<int>(nnz);
  S->col = sparse_array<int>(nnz);
  S->value = sparse_array<float>(nnz);
  return S;
}

void free_smatrix(smatrix* S) {
  if (S == nullptr) return;
  std::free(S->row);
  std::free(S->col);
  std::free(S->value);
  std::free(S);
}

void free_sMCol(sMCol* index) {
  if (index == nullptr) return;
  for (int i = 0; i < index->n; ++i) std::free(index->list[i]);
  std::free(index->list);
  std::free(index->num);
  std::free(index);
}

// ---- Haar synthesis matrices ----------------------------------------------------

smatrix* determine_matrix(int X, int Y, int Z) {
  const int V = haar_grid(X, Y, Z);
  smatrix* S = new_smatrix(V, V, int_size(8 * static_cast<std::int64_t>(V)));
  int e = 0;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x, e += 8) append_voxel(S, e, x, y, z, X, Y);
  return S;
}

smatrix* determine_matrix_pts(points* pts, int X, int Y, int Z) {
  const int V = haar_grid(X, Y, Z);
  smatrix* S = new_smatrix(V, V, int_size(8 * static_cast<std::int64_t>(pts->n)));
  for (int i = 0; i < pts->n; ++i) {
    const point pt = pts->items[i];
    if (pt.x < 0 || pt.x >= X || pt.y < 0 || pt.y >= Y || pt.z < 0 || pt.z >= Z)
      fatal_exit(1, stdout, "point %d is out of image range: %d,%d,%d\n", i, pt.x, pt.y, pt.z);
    append_voxel(S, 8 * i, pt.x, pt.y, pt.z, X, Y);
  }
  return S;
}

smatrix* combine_smatrix(smatrix* S) {
  require_entries_inside(S, "combine_smatrix");
  smatrix* C = new_smatrix(int_size(8 * static_cast<std::int64_t>(S->rows)),
                           int_size(8 * static_cast<std::int64_t>(S->cols)),
                           int_size(8 * static_cast<std::int64_t>(S->nnz)));
  for (int i = 0; i < 8; ++i)
    for (int e = 0; e < S->nnz; ++e) {
      const int k = i * S->nnz + e;
      C->row[k] = i * S->rows + S->row[e];
      C->col[k] = i * S->cols + S->col[e];
      C->value[k] = S->value[e];
    }
  return C;
}

// ---- indexes ------------------------------------------------------------------

sMCol* make_index(smatrix* S) {
  require_entries_inside(S, "make_index");
  return make_key_index(S->col, S->nnz, S->cols);
}

sMCol* make_row_index(smatrix* S) {
  require_entries_inside(S, "make_row_index");
  return make_key_index(S->row, S->nnz, S->rows);
}

int is_it_ok(int* a, int* b) { return match_ascending(a, b, 8, nullptr, nullptr); }

int is_it_ok_cal(int* a, int* b, int* cnt, int* ia, int* ib) {
  *cnt = match_ascending(a, b, 8, ia, ib);
  return *cnt;
}

// ---- products -------------------------------------------------------------------

smatrix* smatrix_time_smatrix(smatrix* A, smatrix* B, sMCol* index) {
  if (A->nnz % 8 != 0)
    fatal_exit(1, stdout, "left matrix holds %d entries, not whole groups of eight\n", A->nnz);
  if (index->n != B->cols) fatal_exit(1, stdout, "matrix size does not match\n");
  for (int s = 0; s < index->n; ++s) {
    if (index->num[s] < 0) fatal_exit(1, stdout, "index does not belong to the right matrix\n");
    if (index->num[s] > 8)
      fatal_exit(1, stdout, "column %d of the right matrix holds %d entries, more than eight\n", s,
                 index->num[s]);
    for (int k = 0; k < index->num[s]; ++k)
      if (index->list[s][k] < 0 || index->list[s][k] >= B->nnz)
        fatal_exit(1, stdout, "index does not belong to the right matrix\n");
  }
  const sorted_columns columns = sort_columns(B, index);
  const int count = int_size(product_pass(A, B, columns, nullptr));
  smatrix* result = new_smatrix(A->rows, B->cols, count);
  product_pass(A, B, columns, result);
  return result;
}

Matrix* smatrix_times_matrix(smatrix* S, Matrix* M) {
  return sparse_times_dense(S, M, 1, true, "smatrix_times_matrix");
}

Matrix* smatrix_times_matrix_scale3(smatrix* S, Matrix* M) {
  return sparse_times_dense(S, M, 3, false, "smatrix_times_matrix_scale3");
}

// ---- the sparse matrix file -------------------------------------------------------

void write_smatrix(smatrix* S, const char* path, int X, int Y, int Z) {
  std::FILE* f = open_output(path);
  if (f == nullptr) fatal_exit(1, stdout, "file can not be created: %s\n", path);
  bool ok;
  {
    const c_locale_scope c;
    ok = std::fprintf(f, "%d\n%d,%d\n%d,%d,%d\n", S->nnz, S->rows, S->cols, X, Y, Z) >= 0;
    for (int e = 0; e < S->nnz && ok; ++e)
      ok = std::fprintf(f, "%d, %d, %f\n", S->row[e], S->col[e], static_cast<double>(S->value[e])) >= 0;
  }
  if (!ok) {
    abandon_output(f);
    fatal_exit(1, stdout, "file write failed: %s\n", path);
  }
  if (!close_output(f)) fatal_exit(1, stdout, "file write failed: %s\n", path);
}

// The text is parsed as it is read, and reading stops at the last entry the
// count announces.  A regular file whose length is known must hold at least
// the shortest text of that many entries before any entry is taken; on a
// stream the count is checked when the data ends.
smatrix* read_smatrix(const char* path, int* X, int* Y, int* Z) {
  std::FILE* f = open_input(path);
  if (f == nullptr) fatal_exit(1, stdout, "file does not exist: %s\n", path);
  std::int64_t size = 0;
  const InputLength length = input_length(f, 1, &size);
  closing_input file(f);
  text_scanner in(f);
  if (length == InputLength::ReadError) refuse(in, file, path, "file read failed: %s\n", path);
  const bool measured = size > 0;

  int nnz;
  if (!in.scan_int(&nnz) || nnz < 0) refuse(in, file, path, "bad entry count in file: %s\n", path);
  int rows, cols, gx, gy, gz;
  if (!in.scan_int(&rows) || !in.match(',') || !in.scan_int(&cols) || !in.scan_int(&gx) || !in.match(',') ||
      !in.scan_int(&gy) || !in.match(',') || !in.scan_int(&gz) || rows < 0 || cols < 0)
    refuse(in, file, path, "bad header in file: %s\n", path);
  in.skip_space();
  if (in.read_failed() ||
      (measured && static_cast<std::uint64_t>(nnz) > static_cast<std::uint64_t>(size - in.offset()) / kShortestEntry))
    refuse(in, file, path, "entry count %d larger than the file holds: %s\n", nnz, path);

  growing_smatrix S(rows, cols, nnz);
  for (int e = 0; e < nnz; ++e) {
    if (!measured) {
      in.skip_space();
      if (in.at_end()) refuse(in, file, path, "entry count %d larger than the file holds: %s\n", nnz, path);
    }
    int r, c;
    float v;
    if (!in.scan_int(&r) || !in.match(',') || !in.scan_int(&c) || !in.match(',') || !in.scan_float(&v))
      refuse(in, file, path, "entry %d can not be read in file: %s\n", e, path);
    if (in.read_failed() || r < 0 || r >= rows || c < 0 || c >= cols)
      refuse(in, file, path, "entry %d out of matrix range: %d,%d in file: %s\n", e, r, c, path);
    S.append(r, c, v);
  }
  if (in.read_failed()) refuse(in, file, path, "file read failed: %s\n", path);
  file.close();
  *X = gx;
  *Y = gy;
  *Z = gz;
  return S.release();
}

// ---- console dumps ------------------------------------------------------------------

void display_smatrix(smatrix* S) {
  std::printf("N = %d\n", S->nnz);
  for (int e = 0; e < S->nnz; ++e)
    std::printf("%3d,%3d -> %f\n", S->row[e], S->col[e], static_cast<double>(S->value[e]));
}

void display_sMCol(sMCol* index, smatrix* S) {
  for (int i = 0; i < index->n; ++i)
    for (int k = 0; k < index->num[i]; ++k)
      if (index->list[i][k] < 0 || index->list[i][k] >= S->nnz)
        fatal_exit(1, stdout, "display_sMCol: index does not belong to the matrix\n");
  std::printf("Num = %d\n", index->n);
  for (int i = 0; i < index->n; ++i) {
    if (index->num[i] == 0) continue;
    std::printf("col/row: %d, num: %d ", i, index->num[i]);
    for (int k = 0; k < index->num[i]; ++k) {
      const int e = index->list[i][k];
      std::printf("%3d:%3d,%3d ", e, S->row[e], S->col[e]);
    }
    std::printf("\n");
  }
}

void return_xyz(int index, int X, int Y, int Z, int* x, int* y, int* z) {
  if (X <= 0 || Y <= 0) fatal_exit(1, stdout, "return_xyz: invalid grid size: %d,%d,%d\n", X, Y, Z);
  *x = index % X;
  *y = ((index - *x) / X) % Y;
  *z = ((index - *x - X * *y) / X) / Y;
}

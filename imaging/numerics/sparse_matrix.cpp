#include "imaging/numerics/sparse_matrix.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/input_file.h"
#include "support/checked.h"
#include "support/fatal.h"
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

// One walk over the groups of A and the non-empty columns of B.  Without a
// result it only counts the pairs that share a number; with one it appends
// their entries.
std::int64_t product_pass(smatrix* A, smatrix* B, sMCol* index, smatrix* result) {
  std::int64_t count = 0;
  const int groups = A->nnz / 8;
  for (int q = 0; q < A->nnz; q += 8) {
    std::printf("i = %d/%d\n", q / 8, groups);
    const int* a = A->col + q;
    for (int s = 0; s < B->cols; ++s) {
      const int m = index->num[s];
      if (m == 0) continue;
      int b[8];
      for (int k = 0; k < m; ++k) b[k] = B->row[index->list[s][k]];
      int ia[8];
      int ib[8];
      const int shared = match_ascending(a, b, m, ia, ib);
      if (shared == 0) continue;
      if (result != nullptr) {
        float sum = 0.0f;
        for (int k = 0; k < shared; ++k) sum += A->value[q + ia[k]] * B->value[index->list[s][ib[k]]];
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
Matrix* sparse_times_dense(smatrix* S, Matrix* M, int components, bool keep_all_rows) {
  if (static_cast<std::int64_t>(components) * S->cols != M->rows)
    fatal_exit(1, stdout, "matrix size does not match\n");
  sMCol* rows = make_row_index(S);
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

// Reads the text the way the file's scanf formats would: numbers skip
// leading white space, "," matches itself only.
struct text_cursor {
  const std::string& text;
  std::size_t pos = 0;

  void skip_space() {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  }

  bool read_int(int* out) {
    skip_space();
    std::size_t p = pos;
    if (p < text.size() && text[p] == '+') {
      ++p;
      if (p < text.size() && text[p] == '-') return false;
    }
    auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), *out);
    if (ec != std::errc()) return false;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
  }

  bool read_float(float* out) {
    skip_space();
    if (pos >= text.size()) return false;
    const char* first = text.c_str() + pos;
    char* end = nullptr;
    const float v = std::strtof(first, &end);
    if (end == first) return false;
    *out = v;
    pos += static_cast<std::size_t>(end - first);
    return true;
  }

  bool comma() {
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      return true;
    }
    return false;
  }

  std::size_t remaining() const { return text.size() - pos; }
};

std::string read_text_file(const char* path) {
  std::FILE* f = open_input(path);
  if (f == nullptr) fatal_exit(1, stdout, "file does not exist: %s\n", path);
  std::string text;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) fatal_exit(1, stdout, "file read failed: %s\n", path);
  return text;
}

// The fewest characters an entry line can take ("0,0,0").
constexpr std::size_t kShortestEntry = 5;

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

sMCol* make_index(smatrix* S) { return make_key_index(S->col, S->nnz, S->cols); }

sMCol* make_row_index(smatrix* S) { return make_key_index(S->row, S->nnz, S->rows); }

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
    if (index->num[s] > 8)
      fatal_exit(1, stdout, "column %d of the right matrix holds %d entries, more than eight\n", s,
                 index->num[s]);
    for (int k = 0; k < index->num[s]; ++k)
      if (index->list[s][k] < 0 || index->list[s][k] >= B->nnz)
        fatal_exit(1, stdout, "index does not belong to the right matrix\n");
  }
  const int count = int_size(product_pass(A, B, index, nullptr));
  smatrix* result = new_smatrix(A->rows, B->cols, count);
  product_pass(A, B, index, result);
  return result;
}

Matrix* smatrix_times_matrix(smatrix* S, Matrix* M) { return sparse_times_dense(S, M, 1, true); }

Matrix* smatrix_times_matrix_scale3(smatrix* S, Matrix* M) { return sparse_times_dense(S, M, 3, false); }

// ---- the sparse matrix file -------------------------------------------------------

void write_smatrix(smatrix* S, const char* path, int X, int Y, int Z) {
  std::FILE* f = open_output(path);
  if (f == nullptr) fatal_exit(1, stdout, "file can not be created: %s\n", path);
  bool ok = std::fprintf(f, "%d\n%d,%d\n%d,%d,%d\n", S->nnz, S->rows, S->cols, X, Y, Z) >= 0;
  for (int e = 0; e < S->nnz && ok; ++e)
    ok = std::fprintf(f, "%d, %d, %f\n", S->row[e], S->col[e], static_cast<double>(S->value[e])) >= 0;
  if (!ok) {
    abandon_output(f);
    fatal_exit(1, stdout, "file write failed: %s\n", path);
  }
  if (!close_output(f)) fatal_exit(1, stdout, "file write failed: %s\n", path);
}

smatrix* read_smatrix(const char* path, int* X, int* Y, int* Z) {
  const std::string text = read_text_file(path);
  text_cursor in{text};
  int nnz;
  if (!in.read_int(&nnz) || nnz < 0) fatal_exit(1, stdout, "bad entry count in file: %s\n", path);
  int rows, cols, gx, gy, gz;
  if (!in.read_int(&rows) || !in.comma() || !in.read_int(&cols) || !in.read_int(&gx) || !in.comma() ||
      !in.read_int(&gy) || !in.comma() || !in.read_int(&gz) || rows < 0 || cols < 0)
    fatal_exit(1, stdout, "bad header in file: %s\n", path);
  in.skip_space();
  if (static_cast<std::uint64_t>(nnz) > in.remaining() / kShortestEntry)
    fatal_exit(1, stdout, "entry count %d larger than the file holds: %s\n", nnz, path);

  // Every entry is read and checked before the matrix is made.
  std::vector<int> r(static_cast<std::size_t>(nnz));
  std::vector<int> c(static_cast<std::size_t>(nnz));
  std::vector<float> v(static_cast<std::size_t>(nnz));
  for (int e = 0; e < nnz; ++e) {
    if (!in.read_int(&r[e]) || !in.comma() || !in.read_int(&c[e]) || !in.comma() || !in.read_float(&v[e]))
      fatal_exit(1, stdout, "entry %d can not be read in file: %s\n", e, path);
    if (r[e] < 0 || r[e] >= rows || c[e] < 0 || c[e] >= cols)
      fatal_exit(1, stdout, "entry %d out of matrix range: %d,%d in file: %s\n", e, r[e], c[e], path);
  }

  smatrix* S = new_smatrix(rows, cols, nnz);
  for (int e = 0; e < nnz; ++e) {
    S->row[e] = r[e];
    S->col[e] = c[e];
    S->value[e] = v[e];
  }
  *X = gx;
  *Y = gy;
  *Z = gz;
  return S;
}

// ---- console dumps ------------------------------------------------------------------

void display_smatrix(smatrix* S) {
  std::printf("N = %d\n", S->nnz);
  for (int e = 0; e < S->nnz; ++e)
    std::printf("%3d,%3d -> %f\n", S->row[e], S->col[e], static_cast<double>(S->value[e]));
}

void display_sMCol(sMCol* index, smatrix* S) {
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

void return_xyz(int index, int X, int Y, int /*Z*/, int* x, int* y, int* z) {
  *x = index % X;
  *y = ((index - *x) / X) % Y;
  *z = ((index - *x - X * *y) / X) / Y;
}

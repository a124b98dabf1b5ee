#include "imaging/volumes/points.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/volume.h"
#include "support/c_text.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

// Zero-filled array of count elements; never null, so that an empty list
// still owns an array.  Failures end the process.
void* zeroed_array(std::int64_t count, std::size_t size, const char* name) {
  if (count < 0) fatal_exit(1, stdout, "%s: invalid count %lld\n", name, static_cast<long long>(count));
  std::int64_t bytes;
  if (!checked_mul(count, static_cast<std::int64_t>(size), &bytes))
    fatal_exit(1, stdout, "Error : Could not allocate memory: %s", name);
  void* p = std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, size);
  if (p == nullptr) fatal_exit(1, stdout, "Error : Could not allocate memory: %s", name);
  return p;
}

// ---- readers: the count line, then the items as they arrive ------------------
//
// A regular file is measured before anything is built: a count larger than
// the rest of the file could hold is refused, and the list is made at once.
// Any other input (a pipe, a device) is parsed as it arrives, the items kept
// in storage that grows with them; it ends where the data ends or at the
// first byte that cannot continue the file, and the count is then checked
// against the bytes up to there.  Either way nothing is parsed beyond the last
// item (the scanner's buffer may have read ahead), and parsing stops at the
// first item that does not scan.

struct list_input {
  std::FILE* f;
  bool measured;       // a regular file of known length
  std::int64_t size;   // its length
};

list_input open_list(const char* path, const char* mode, const char* open_message) {
  std::FILE* f = open_input(path, mode);
  if (f == nullptr) fatal_exit(1, stdout, open_message, path);
  struct stat st;
  // Files that report no length (those of /proc) are read like a stream.
  const bool measured = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return {f, measured, measured ? static_cast<std::int64_t>(st.st_size) : 0};
}

[[noreturn]] void count_too_large(closing_input& file, int n, const char* reader, const char* path) {
  file.close();
  fatal_exit(1, stdout, "point count %d larger than the file holds, %s(%s)\n", n, reader, path);
}

// A read error ends the reader before anything else is said of the file.
void end_on_read_error(const text_scanner& s, closing_input& file, const char* reader, const char* path) {
  if (!s.read_failed()) return;
  file.close();
  fatal_exit(1, stdout, "file read failed, %s(%s)\n", reader, path);
}

// Reads a list of `Item`s: scan_item(scanner, &item) scans one item,
// new_list(n) makes the list and store(list, i, item) fills its entry i.
// `min_item_bytes` is the fewest characters one item can take, which
// bounds the count the rest of the file could hold.
template <typename Item, typename ScanItem, typename NewList, typename Store>
auto read_list(const char* path, const char* mode, const char* open_message, const char* reader,
               std::int64_t min_item_bytes, ScanItem scan_item, NewList new_list, Store store) {
  const list_input in = open_list(path, mode, open_message);
  closing_input file(in.f);  // closed on every way out, a fatal hook that throws included
  text_scanner s(in.f);
  int n;
  const bool counted = s.scan_int(&n);
  end_on_read_error(s, file, reader, path);
  if (!counted || n < 0) {
    file.close();
    fatal_exit(1, stdout, "invalid point count, %s(%s)\n", reader, path);
  }
  s.skip_space();
  end_on_read_error(s, file, reader, path);
  const std::int64_t start = s.offset();
  if (in.measured) {
    if (n > std::max<std::int64_t>(in.size - start, 0) / min_item_bytes) count_too_large(file, n, reader, path);
    auto* list = new_list(n);
    for (int i = 0; i < n; ++i) {
      Item q;
      if (!scan_item(s, &q)) break;
      store(list, i, q);
    }
    end_on_read_error(s, file, reader, path);
    file.close();
    return list;
  }
  std::vector<Item> items;
  for (int i = 0; i < n; ++i) {
    Item q;
    if (!scan_item(s, &q)) break;
    without_bad_alloc(reader, [&] { items.push_back(q); });
  }
  end_on_read_error(s, file, reader, path);
  // n items take at least n * min_item_bytes: only a shorter list can be refused.
  if (items.size() < static_cast<std::size_t>(n) && n > (s.offset() - start) / min_item_bytes)
    count_too_large(file, n, reader, path);
  file.close();
  auto* list = new_list(n);
  for (std::size_t i = 0; i < items.size(); ++i) store(list, static_cast<int>(i), items[i]);
  return list;
}

bool scan_point(text_scanner& s, point* q) {
  return s.scan_int(&q->x) && s.match(',') && s.scan_int(&q->y) && s.match(',') && s.scan_int(&q->z);
}

bool scan_fpoint(text_scanner& s, fpoint* q) {
  return s.scan_float(&q->x) && s.match(',') && s.scan_float(&q->y) && s.match(',') && s.scan_float(&q->z);
}

struct degreepoint {
  point p;
  float degree;
};

bool scan_degreepoint(text_scanner& s, degreepoint* q) {
  return scan_point(s, &q->p) && s.match(',') && s.scan_float(&q->degree);
}

// Opens a text file for writing; the caller writes and then calls
// finish_text_file, which reports any write error.  The file appears (or
// replaces the old one) only when it is complete.
std::FILE* open_text_file(const char* path, const char* open_message) {
  std::FILE* f = open_output(path);
  if (f == nullptr) fatal_exit(1, stdout, "%s", open_message);
  return f;
}

void finish_text_file(std::FILE* f, bool ok, const char* writer, const char* path) {
  if (!finish_output(f, ok)) fatal_exit(1, stdout, "file write failed, %s(%s)\n", writer, path);
}

bool print_points(std::FILE* f, const points* p) {
  bool ok = std::fprintf(f, "%d\n", p->n) >= 0;
  for (int i = 0; i < p->n && ok; ++i)
    ok = std::fprintf(f, "%d,%d,%d\n", p->items[i].x, p->items[i].y, p->items[i].z) >= 0;
  return ok;
}

bool print_fpoints(std::FILE* f, const fpoints* p) {
  bool ok = std::fprintf(f, "%d\n", p->n) >= 0;
  for (int i = 0; i < p->n && ok; ++i)
    ok = std::fprintf(f, "%f,%f,%f\n", static_cast<double>(p->items[i].x), static_cast<double>(p->items[i].y),
                      static_cast<double>(p->items[i].z)) >= 0;
  return ok;
}

bool print_degreepoint(std::FILE* f, const degreepoints* d, int i) {
  return std::fprintf(f, "%d,%d,%d,%f\n", d->items[i].x, d->items[i].y, d->items[i].z,
                      static_cast<double>(d->degree[i])) >= 0;
}

bool print_degreepoints(std::FILE* f, const degreepoints* d) {
  bool ok = std::fprintf(f, "%d\n", d->n) >= 0;
  for (int i = 0; i < d->n && ok; ++i) ok = print_degreepoint(f, d, i);
  return ok;
}

// True when a comes before b in ascending (z, y, x) order.
bool zyx_before(const fpoint& a, const fpoint& b) {
  if (a.z != b.z) return a.z < b.z;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

int reorder(fpoints* p, fpoints* q) {
  int exchanged = 0;
  for (int i = 0; i + 1 < p->n; ++i)
    for (int j = i + 1; j < p->n; ++j)
      if (zyx_before(p->items[j], p->items[i])) {
        std::swap(p->items[i], p->items[j]);
        if (q != nullptr) std::swap(q->items[i], q->items[j]);
        exchanged = 1;
      }
  return exchanged;
}

}  // namespace

// ---- integer points ----------------------------------------------------------

points* new_points(int n) {
  points* p = static_cast<points*>(zeroed_array(1, sizeof(points), "new_points"));
  p->items = static_cast<point*>(zeroed_array(n, sizeof(point), "new_points"));
  p->n = n;
  return p;
}

void free_points(points* p) {
  if (p == nullptr) return;
  std::free(p->items);
  std::free(p);
}

void copy_points(const points* src, points* dst) {
  if (dst->n < src->n) fatal_exit(1, stdout, "copy_points: destination holds %d points, source %d\n", dst->n, src->n);
  for (int i = 0; i < src->n; ++i) dst->items[i] = src->items[i];
}

void display_points(const points* p) { print_points(stdout, p); }

points* read_points(const char* path) {
  return read_list<point>(path, "r", "file open failed, read_points(%s)\n", "read_points", 5, scan_point, new_points,
                          [](points* p, int i, const point& q) { p->items[i] = q; });
}

void write_points(const points* p, const char* path) {
  std::FILE* f = open_text_file(path, "file open failed, write_points\n");
  bool ok;
  {
    const c_locale_scope c_numbers;  // "%f" writes a decimal point in any locale
    ok = print_points(f, p);
  }
  finish_text_file(f, ok, "write_points", path);
}

// ---- float points ------------------------------------------------------------

fpoints* new_fpoints(int n) {
  fpoints* p = static_cast<fpoints*>(zeroed_array(1, sizeof(fpoints), "new_fpoints"));
  p->items = static_cast<fpoint*>(zeroed_array(n, sizeof(fpoint), "new_fpoints"));
  p->n = n;
  return p;
}

void free_fpoints(fpoints* p) {
  if (p == nullptr) return;
  std::free(p->items);
  std::free(p);
}

void copy_fpoints(const fpoints* src, fpoints* dst) {
  if (dst->n < src->n)
    fatal_exit(1, stdout, "copy_fpoints: destination holds %d points, source %d\n", dst->n, src->n);
  for (int i = 0; i < src->n; ++i) dst->items[i] = src->items[i];
}

void display_fpoints(const fpoints* p) { print_fpoints(stdout, p); }

fpoints* read_fpoints(const char* path) {
  return read_list<fpoint>(path, "r", "file open failed, read_points(%s)\n", "read_fpoints", 5, scan_fpoint,
                           new_fpoints, [](fpoints* p, int i, const fpoint& q) { p->items[i] = q; });
}

void write_fpoints(const fpoints* p, const char* path) {
  std::FILE* f = open_text_file(path, "file open failed, write_points\n");
  bool ok;
  {
    const c_locale_scope c_numbers;  // "%f" writes a decimal point in any locale
    ok = print_fpoints(f, p);
  }
  finish_text_file(f, ok, "write_fpoints", path);
}

int reorder_fpoints(fpoints* p) { return reorder(p, nullptr); }

int reorder_fpoints_twosets(fpoints* p, fpoints* q) {
  if (q->n < p->n)
    fatal_exit(1, stdout, "reorder_fpoints_twosets: second list holds %d points, first %d\n", q->n, p->n);
  return reorder(p, q);
}

// ---- degree points -----------------------------------------------------------

degreepoints* new_degreepoints(int n) {
  degreepoints* d = static_cast<degreepoints*>(zeroed_array(1, sizeof(degreepoints), "new_degreepoints"));
  d->items = static_cast<point*>(zeroed_array(n, sizeof(point), "new_degreepoints"));
  d->degree = static_cast<float*>(zeroed_array(n, sizeof(float), "new_degreepoints"));
  d->n = n;
  return d;
}

void free_degreepoints(degreepoints* d) {
  if (d == nullptr) return;
  std::free(d->items);
  std::free(d->degree);
  std::free(d);
}

void queque_degreepoints(degreepoints* d) {
  for (int i = 0; i + 1 < d->n; ++i)
    for (int j = i + 1; j < d->n; ++j)
      if (d->degree[i] < d->degree[j]) {
        std::swap(d->items[i], d->items[j]);
        std::swap(d->degree[i], d->degree[j]);
      }
}

void display_degreepoints(const degreepoints* d) { print_degreepoints(stdout, d); }

void display_degreepoints_nozero(const degreepoints* d) {
  std::printf("%d\n", d->n);
  for (int i = 0; i < d->n; ++i)
    if (d->items[i].x != 0 && d->items[i].y != 0 && d->items[i].z != 0) print_degreepoint(stdout, d, i);
}

degreepoints* read_degreepoints(const char* path) {
  return read_list<degreepoint>(path, "rt", "file open failed, read_degreepoints()\n", "read_degreepoints", 7,
                                scan_degreepoint, new_degreepoints, [](degreepoints* d, int i, const degreepoint& q) {
                                  d->items[i] = q.p;
                                  d->degree[i] = q.degree;
                                });
}

void write_degreepoints(const degreepoints* d, const char* path) {
  std::FILE* f = open_text_file(path, "file open failed, write_degreepoints()\n");
  bool ok;
  {
    const c_locale_scope c_numbers;  // "%f" writes a decimal point in any locale
    ok = print_degreepoints(f, d);
  }
  finish_text_file(f, ok, "write_degreepoints", path);
}

// ---- hood and neighbour tables -----------------------------------------------

points* generate_hood_byIncreasingRadius(int size, float sx, float sy, float sz) {
  const int R = size > 0 ? size / 2 : 0;
  // The centre alone divides nothing; every shell divides 0 by each scale.
  if (R > 0 && (sx == 0.0f || sy == 0.0f || sz == 0.0f))
    fatal_exit(1, stdout, "generate_hood_byIncreasingRadius: scale must not be 0 (%f, %f, %f)\n",
               static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(sz));
  const std::int64_t side = 2 * static_cast<std::int64_t>(R) + 1;
  std::int64_t count;
  if (!checked_volume(side, side, side, &count) || count > INT32_MAX)
    fatal_exit(1, stdout, "generate_hood_byIncreasingRadius: size %d too large\n", size);

  points* hood = new_points(static_cast<int>(count));
  int k = 1;  // entry 0 is the centre (0, 0, 0)
  auto scaled = [&](int offset, float scale) {
    float q = 0.5f + static_cast<float>(offset) / scale;
    int out;
    if (!checked_trunc_int(std::floor(q), &out))
      fatal_exit(1, stdout, "generate_hood_byIncreasingRadius: offset out of range for scale (%f, %f, %f)\n",
                 static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(sz));
    return out;
  };
  auto append = [&](int u, int v, int w) {
    hood->items[k++] = point{scaled(u, sx), scaled(v, sy), scaled(w, sz)};
  };
  for (int r = 1; r <= R; ++r) {
    for (int w : {-r, r})  // faces w = -r, w = +r
      for (int u = -r; u <= r; ++u)
        for (int v = -r; v <= r; ++v) append(u, v, w);
    for (int u : {-r, r})  // faces u = -r, u = +r
      for (int w = -r + 1; w <= r - 1; ++w)
        for (int v = -r; v <= r; ++v) append(u, v, w);
    for (int v : {-r, r})  // faces v = -r, v = +r
      for (int w = -r + 1; w <= r - 1; ++w)
        for (int u = -r + 1; u <= r - 1; ++u) append(u, v, w);
  }
  return hood;
}

all_npts new_all_neighbor_pts(const points* p, int a) {
  all_npts t;
  t.Num = p->n;
  t.bound = static_cast<float>(a);
  t.n_pts = static_cast<struct n_pts*>(zeroed_array(p->n, sizeof(struct n_pts), "new_all_neighbor_pts"));
  std::vector<int> list;
  for (int i = 0; i < p->n; ++i) {
    const point& pi = p->items[i];
    list.assign(1, i);
    for (int j = 0; j < p->n; ++j) {
      if (j == i) continue;
      const point& pj = p->items[j];
      std::int64_t dx = std::llabs(static_cast<std::int64_t>(pi.x) - pj.x);
      std::int64_t dy = std::llabs(static_cast<std::int64_t>(pi.y) - pj.y);
      std::int64_t dz = std::llabs(static_cast<std::int64_t>(pi.z) - pj.z);
      if (dx <= a && dy <= a && dz <= a && dx + dy + dz <= a)
        without_bad_alloc("new_all_neighbor_pts", [&] { list.push_back(j); });
    }
    struct n_pts& rec = t.n_pts[i];
    rec.Num = static_cast<int>(list.size());
    rec.index = static_cast<int*>(zeroed_array(rec.Num, sizeof(int), "new_all_neighbor_pts"));
    rec.dist = static_cast<float*>(zeroed_array(rec.Num, sizeof(float), "new_all_neighbor_pts"));
    for (int k = 0; k < rec.Num; ++k) {
      const point& q = p->items[list[k]];
      std::int64_t dx = static_cast<std::int64_t>(pi.x) - q.x;
      std::int64_t dy = static_cast<std::int64_t>(pi.y) - q.y;
      std::int64_t dz = static_cast<std::int64_t>(pi.z) - q.z;
      rec.index[k] = list[k];
      rec.dist[k] = std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
    }
  }
  return t;
}

void display_all_neighbor_pts(all_npts t) {
  std::printf("Display all_neighbor points\n");
  std::printf("Num: %d\n", t.Num);
  for (int i = 0; i < t.Num; ++i) {
    std::printf("all_npts.n_pts[%d].Num = %d\n", i, t.n_pts[i].Num);
    for (int k = 0; k < t.n_pts[i].Num; ++k)
      std::printf("(%d, %f),", t.n_pts[i].index[k], static_cast<double>(t.n_pts[i].dist[k]));
    std::printf("\n");
  }
}

void free_all_neighbor_pts(all_npts t) {
  for (int i = 0; i < t.Num; ++i) {
    std::free(t.n_pts[i].index);
    std::free(t.n_pts[i].dist);
  }
  std::free(t.n_pts);
}

#include "imaging/volumes/deformationfield.h"

#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/field_stream.h"
#include "imaging/volumes/volume.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

static_assert(sizeof(Fvector3d) == 12, "a field vector is stored as three packed floats");
static_assert(sizeof(Svector3d) == 6, "a short field vector is stored as three packed int16");

namespace {

const char kAllocName[] = "new_deformationfield";

// Whole rows go through stdio; a large buffer keeps the number of system
// calls small on fields of a few hundred megabytes.
constexpr std::size_t kFileBuffer = 1 << 20;

template <typename F>
void exchange_xy(F* f) {
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int i = 0; i < f->x; ++i) std::swap(f->data[k][j][i].x, f->data[k][j][i].y);
}

// A written file appears (or replaces the old one) only once it is complete
// and closed; a directory given for reading counts as a file that cannot be
// opened.
std::FILE* open_buffered(const char* path, bool writing, std::vector<char>* buffer) {
  std::FILE* fp = writing ? open_output(path) : open_input(path);
  if (fp == nullptr) {
    if (writing) fatal_exit(1, stdout, "file open failed in write_deformationfield()\n");
    fatal_exit(1, stdout, "file open error in read_deformationfield\n");
  }
  // An input file is closed when its buffer cannot be made and the fatal
  // hook leaves by throwing; an output file is closed and removed by the
  // fatal exit itself.
  closing_input input(writing ? nullptr : fp);
  // The buffer must outlive the stream: the caller keeps it until fclose.
  without_bad_alloc(kAllocName, [&] { buffer->resize(kFileBuffer); });
  std::setvbuf(fp, buffer->data(), _IOFBF, buffer->size());
  input.release();
  return fp;
}

// The fatal exit also removes the unfinished output file.
[[noreturn]] void write_failed(const char* path) {
  fatal_exit(1, stdout, "write error in write_deformationfield(): %s\n", path);
}

// A read error is fatal; the caller has closed the file.
[[noreturn]] void read_failed(const char* path) {
  fatal_exit(1, stdout, "file read error in read_deformationfield: %s\n", path);
}

// After a read that delivered less than it asked for: a read error is
// fatal (the file is closed first), anything else is the end of the file.
void check_read_error(closing_input& file, const char* path) {
  if (!std::ferror(file.get())) return;
  file.close();
  read_failed(path);
}

int components_for(int z) { return z == 1 ? 2 : 3; }

void open_stream(deformationfield_stream* s, const char* path, int x, int y, int z, int sw, int components,
                 bool writing) {
  check_dimensions("deformationfield file", x, y, z);
  s->path = path;
  s->x = x;
  s->y = y;
  s->z = z;
  s->components = components;
  s->sw = sw;
  s->at_end = 0;
  s->max_sq = 0.0f;
  s->reading = !writing;
  without_bad_alloc(kAllocName, [&] { s->row.assign(static_cast<std::size_t>(x) * components, 0.0f); });
  s->fp = open_buffered(path, writing, &s->buffer);
}

void open_writer(deformationfield_stream* s, const char* path, int x, int y, int z, int sw, int components) {
  open_stream(s, path, x, y, z, sw, components, true);
}

// Writes every vector of f in file order: `components` (2 or 3) values per
// vector, the first two exchanged when sw is on.  With `announce`, prints
// "switching X<->Y" once the file is open and sw is on.  Returns the
// largest vector length.
float write_field_file(const deformationfield* f, const char* path, int sw, int components, bool announce) {
  deformationfield_stream s;
  open_writer(&s, path, f->x, f->y, f->z, sw, components);
  if (announce && sw) std::printf("switching X<->Y\n");
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j) write_deformationfield_row(&s, f->data[k][j]);
  return close_deformationfield_writer(&s);
}

// floor or trunc results become int16 by their low 16 bits.
short low16(float integral_value) { return static_cast<short>(low16_of_trunc(integral_value)); }

void read_short_field(short_deformationfield* sf, const char* path, const char* word, int sw,
                      bool scaled, float s) {
  std::printf("reading file:%s\n", path);
  std::vector<char> buffer;  // outlives the file, which is closed however the reader ends
  closing_input file(open_buffered(path, false, &buffer));
  std::FILE* fp = file.get();
  const bool is_float = std::strcmp(word, "float") == 0;
  const bool is_byte = std::strcmp(word, "byte") == 0;
  if (!is_float && !is_byte) {
    file.close();
    fatal_exit(1, stdout, "wrong option in function read_short_deformationfield\n");
  }

  const std::size_t n = static_cast<std::size_t>(sf->x);
  std::vector<float> frow;
  std::vector<std::int16_t> srow;
  without_bad_alloc(kAllocName, [&] {
    frow.resize(is_float ? n * 3 : 0);
    srow.resize(is_byte ? n * 3 : 0);
  });
  int max = 0;
  bool more = true;
  for (int k = 0; k < sf->z && more; ++k) {
    for (int j = 0; j < sf->y && more; ++j) {
      Svector3d* dst = sf->data[k][j];
      if (is_float) {
        const std::size_t got = std::fread(frow.data(), 3 * sizeof(float), n, fp);
        for (std::size_t i = 0; i < got; ++i) {
          const float* v = &frow[3 * i];
          Svector3d& d = dst[i];
          if (scaled) {
            d.x = low16(std::floor(0.5f + v[0] * s));
            d.y = low16(std::floor(0.5f + v[1] * s));
            d.z = low16(std::floor(0.5f + v[2] * s));
            const int sum = std::abs(int{d.x}) + std::abs(int{d.y}) + std::abs(int{d.z});
            if (sum > max) max = sum;
          } else {
            d.x = low16(std::floor(0.5f + v[0]));
            d.y = low16(std::floor(0.5f + v[1]));
            d.z = low16(std::floor(0.5f + v[2]));
            if (d.x > max) max = d.x;
          }
        }
        more = (got == n);
        if (!more) check_read_error(file, path);
      } else {
        const std::size_t got = std::fread(srow.data(), 3 * sizeof(std::int16_t), n, fp);
        for (std::size_t i = 0; i < got; ++i) {
          const std::int16_t* r = &srow[3 * i];
          Svector3d& d = dst[i];
          if (scaled) {
            d.x = low16(std::trunc(static_cast<float>(r[0]) * s));
            d.y = low16(std::trunc(static_cast<float>(r[1]) * s));
            d.z = low16(std::trunc(static_cast<float>(r[2]) * s));
          } else {
            d.x = r[0];
            d.y = r[1];
            d.z = r[2];
          }
        }
        more = (got == n);
        if (!more) check_read_error(file, path);
      }
    }
  }
  if (is_float) std::printf("%d\n", max);
  file.close();
  if (sw) exchange_xy(sf);
}

}  // namespace

// ---- containers ---------------------------------------------------------------

deformationfield* new_deformationfield(int x, int y, int z) {
  check_dimensions(kAllocName, x, y, z);
  deformationfield* f = static_cast<deformationfield*>(checked_calloc(1, sizeof(deformationfield), kAllocName));
  f->x = x;
  f->y = y;
  f->z = z;
  f->data = alloc3d<Fvector3d>(x, y, z, kAllocName);  // zero-filled: every component 0.0
  return f;
}

void free_deformationfield(deformationfield* f) {
  if (f == nullptr) return;
  free3d(f->data, f->z, f->y);
  std::free(f);
}

short_deformationfield* new_short_deformationfield(int x, int y, int z) {
  check_dimensions(kAllocName, x, y, z);
  short_deformationfield* f =
      static_cast<short_deformationfield*>(checked_calloc(1, sizeof(short_deformationfield), kAllocName));
  f->x = x;
  f->y = y;
  f->z = z;
  f->data = alloc3d<Svector3d>(x, y, z, kAllocName);
  return f;
}

void free_short_deformationfield(short_deformationfield* f) {
  if (f == nullptr) return;
  free3d(f->data, f->z, f->y);
  std::free(f);
}

// ---- field files ----------------------------------------------------------------

void write_deformationfield(const deformationfield* f, const char* path) {
  write_field_file(f, path, 0, components_for(f->z), false);
}

void write_deformationfield_with_switch(const deformationfield* f, const char* path, int sw) {
#ifdef IMAGING_SHRINKPLAN_BUILD
  // The shrinkplan build announces nothing and stores three components even
  // for a one-slice grid.
  const int components = 3;
  const bool announce = false;
#else
  const int components = components_for(f->z);
  const bool announce = true;
#endif
  const float max_df = write_field_file(f, path, sw, components, announce);
  std::printf("max df = %f\n", max_df);
}

void read_deformationfield(deformationfield* f, const char* path) {
  deformationfield_stream s;
  open_deformationfield_reader(&s, path, f->x, f->y, f->z);
  bool more = true;
  for (int k = 0; k < f->z && more; ++k)
    for (int j = 0; j < f->y && more; ++j) more = read_deformationfield_row(&s, f->data[k][j]) != 0;
  close_deformationfield_reader(&s);
}

void read_deformationfield_with_switch(deformationfield* f, const char* path, int sw) {
  if (sw) std::printf("switch X<->Y is ON\n");
  read_deformationfield(f, path);
  if (sw) exchange_xy(f);
}

// ---- row streams ------------------------------------------------------------------

void open_deformationfield_reader(deformationfield_stream* s, const char* path, int x, int y, int z) {
  open_stream(s, path, x, y, z, 0, components_for(z), false);
}

int read_deformationfield_row(deformationfield_stream* s, Fvector3d* row) {
  if (s->at_end) return 0;
  const std::size_t n = static_cast<std::size_t>(s->x);
  // Read into the scratch row: a vector cut off by the end of the file must
  // leave the caller's vector as it was.
  const std::size_t got = std::fread(s->row.data(), sizeof(float) * s->components, n, s->fp);
  if (s->components == 3) {
    if (got > 0) std::memcpy(row, s->row.data(), got * sizeof(Fvector3d));
  } else {
    for (std::size_t i = 0; i < got; ++i) {
      row[i].x = s->row[2 * i];
      row[i].y = s->row[2 * i + 1];
    }
  }
  if (got < n) {
    if (std::ferror(s->fp)) {
      close_deformationfield_reader(s);
      read_failed(s->path.c_str());
    }
    s->at_end = 1;
  }
  return s->at_end ? 0 : 1;
}

void close_deformationfield_reader(deformationfield_stream* s) {
  if (s->fp != nullptr) std::fclose(s->fp);
  s->fp = nullptr;
}

deformationfield_stream::~deformationfield_stream() {
  if (reading) close_deformationfield_reader(this);
}

void open_deformationfield_writer(deformationfield_stream* s, const char* path, int x, int y, int z, int sw) {
  open_writer(s, path, x, y, z, sw, components_for(z));
}

namespace {

float squared_length(const Fvector3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

}  // namespace

void write_deformationfield_row(deformationfield_stream* s, const Fvector3d* row) {
  const std::size_t n = static_cast<std::size_t>(s->x);
  const bool direct = (s->components == 3 && !s->sw);

  // The largest squared length, kept in four running maxima that are
  // combined at the end.  A square is never -0 and a NaN never replaces a
  // maximum, so the largest value does not depend on the order of the
  // comparisons: the result is that of one maximum taken in file order.
  float m[4] = {s->max_sq, s->max_sq, s->max_sq, s->max_sq};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l) {
      const float sq = squared_length(row[i + l]);
      if (sq > m[l]) m[l] = sq;
    }
  for (; i < n; ++i) {
    const float sq = squared_length(row[i]);
    if (sq > m[0]) m[0] = sq;
  }
  float max_sq = m[0];
  for (int l = 1; l < 4; ++l)
    if (m[l] > max_sq) max_sq = m[l];
  s->max_sq = max_sq;

  if (!direct) {
    float* out = s->row.data();
    for (std::size_t k = 0; k < n; ++k) {
      const Fvector3d& v = row[k];
      *out++ = s->sw ? v.y : v.x;
      *out++ = s->sw ? v.x : v.y;
      if (s->components == 3) *out++ = v.z;
    }
  }
  const std::size_t written = direct ? std::fwrite(row, sizeof(Fvector3d), n, s->fp)
                                     : std::fwrite(s->row.data(), sizeof(float) * s->components, n, s->fp);
  if (written != n) write_failed(s->path.c_str());
}

float close_deformationfield_writer(deformationfield_stream* s) {
  const bool ok = close_output(s->fp);
  s->fp = nullptr;
  if (!ok) write_failed(s->path.c_str());
  // sqrt is monotonic, so the root of the largest square is the largest length.
  return std::sqrt(s->max_sq);
}

void read_one_df_vector_with_switch(float v[3], std::int64_t offset, std::FILE* fp, int sw) {
  float tmp[3];
  if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(tmp, sizeof(float), 3, fp) == 3) {
    v[0] = tmp[0];
    v[1] = tmp[1];
    v[2] = tmp[2];
  }
  if (sw) std::swap(v[0], v[1]);
}

void read_short_deformationfield_with_switch(short_deformationfield* sf, const char* path, const char* word,
                                             int sw) {
  read_short_field(sf, path, word, sw, false, 1.0f);
}

void read_short_deformationfield_with_switch_and_scale(short_deformationfield* sf, const char* path,
                                                       const char* word, int sw, float s) {
  read_short_field(sf, path, word, sw, true, s);
}

#include "imaging/volumes/rawvolume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/dbox_parts.h"
#include "imaging/volumes/internal/raw_writer.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

namespace {

enum class Word { Float, Unshort, Short, Byte, Unknown };

Word type_word(const char* type) {
  if (type == nullptr) return Word::Unknown;
  if (std::strcmp(type, "float") == 0) return Word::Float;
  if (std::strcmp(type, "unshort") == 0) return Word::Unshort;
  if (std::strcmp(type, "short") == 0) return Word::Short;
  if (std::strcmp(type, "byte") == 0) return Word::Byte;
  return Word::Unknown;
}

// A directory counts as a file that cannot be opened.
std::FILE* open_input_or_exit(const char* path, const char* failure_format) {
  std::FILE* fp = open_input(path);
  if (fp == nullptr) fatal_exit(1, stdout, failure_format, path);
  return fp;
}

// The file appears (or replaces the old one) only when close_written_or_exit
// has succeeded; a failure before removes it.
std::FILE* open_output_or_exit(const char* path, const char* failure_format) {
  std::FILE* fp = open_output(path);
  if (fp == nullptr) fatal_exit(1, stdout, failure_format, path);
  return fp;
}

constexpr const char* kOpenFailed = "file open failed: %s\n";
constexpr const char* kOpenFailed3d = "file can not be opened: %s\n";

bool write_all(std::FILE* fp, const void* bytes, std::size_t count) {
  return count == 0 || std::fwrite(bytes, 1, count, fp) == count;
}

void write_or_exit(std::FILE* fp, const void* bytes, std::size_t count, const char* path) {
  // The fatal exit removes the unfinished file.
  if (!write_all(fp, bytes, count)) fatal_exit(1, stdout, "write failed: %s\n", path);
}

void close_written_or_exit(std::FILE* fp, const char* path) {
  if (!close_output(fp)) fatal_exit(1, stdout, "write failed: %s\n", path);
}

// An input file being read front to back; `file` closes it however the
// reader ends, an allocation failure under a throwing fatal hook included.
struct InputFile {
  closing_input& file;
  const char* path;
  bool ended = false;  // the file has ended: further reads transfer nothing

  // Reads up to `count` elements of `width` bytes into `bytes` and returns
  // how many complete elements arrived, so that the elements beyond the end
  // of a short file keep their values.  A read error is fatal.
  std::size_t read(unsigned char* bytes, std::size_t count, std::size_t width) {
    if (ended || count == 0) return 0;
    std::size_t want = count * width;
    std::size_t got = std::fread(bytes, 1, want, file.get());
    if (got < want) {
      if (std::ferror(file.get())) {
        file.close();
        fatal_exit(1, stdout, "file read failed: %s\n", path);
      }
      ended = true;
    }
    return got / width;
  }
};

// "unshort" conversions of write_dbox.
std::uint16_t unshort_mode0(float v) {
  if (v < 0) return 0;
  return low16_of_trunc(static_cast<double>(v) + 0.5);
}
std::uint16_t unshort_mode1(float v) { return low16_of_trunc(std::fabs(static_cast<double>(v)) + 0.5); }

// "byte" mode 1 of write_dbox: clamped to 0..255.
std::uint8_t byte_mode1(float v) {
  if (v > 255.0f) return 255;
  if (v < 0.0f) return 0;
#ifdef IMAGING_SHRINKPLAN_BUILD
  // This build truncates in-range values instead of rounding them.
  return low8_of_trunc(static_cast<double>(v));
#else
  return low8_of_trunc(static_cast<double>(std::floor(v + 0.5f)));
#endif
}

// Element conversions that write_dbox applies, one row at a time.  After a
// short write `ok` is false and later rows are not written.
struct RowWriter {
  std::FILE* fp;
  std::vector<unsigned char> buffer;
  bool ok = true;

  template <typename T, typename Convert>
  void write_row(const float* row, int n, Convert convert) {
    if (!ok) return;
    without_bad_alloc("write_dbox", [&] { buffer.resize(static_cast<std::size_t>(n) * sizeof(T)); });
    for (int i = 0; i < n; ++i) {
      T e = convert(row[i]);
      std::memcpy(buffer.data() + static_cast<std::size_t>(i) * sizeof(T), &e, sizeof(T));
    }
    ok = write_all(fp, buffer.data(), buffer.size());
  }

  void write_floats(const float* row, int n) {
    if (ok) ok = write_all(fp, row, static_cast<std::size_t>(n) * sizeof(float));
  }
};

// Fills one row of floats from the file as `word` says; a short file leaves
// the row's tail as it was.
void read_float_row(InputFile* in, float* row, int n, Word word, std::vector<unsigned char>* scratch) {
  std::size_t width = word == Word::Float ? 4 : word == Word::Unshort ? 2 : 1;
  without_bad_alloc("read_dbox", [&] { scratch->resize(static_cast<std::size_t>(n) * width); });
  std::size_t got = in->read(scratch->data(), static_cast<std::size_t>(n), width);
  const unsigned char* b = scratch->data();
  for (std::size_t i = 0; i < got; ++i) {
    if (word == Word::Float) {
      std::memcpy(&row[i], b + 4 * i, 4);
    } else if (word == Word::Unshort) {
      std::uint16_t u;
      std::memcpy(&u, b + 2 * i, 2);
      row[i] = static_cast<float>(u);
    } else {
      row[i] = static_cast<float>(b[i]);
    }
  }
}

// The element count of a flat run; a refusal closes `open_file` (if any) first.
std::size_t flat_count(int nx, int ny, int nz, const char* function, closing_input* open_file) {
  std::int64_t n;
  if (!checked_volume(nx, ny, nz, &n) || static_cast<std::uint64_t>(n) > SIZE_MAX / 4) {
    if (open_file != nullptr) open_file->close();
    fatal_exit(1, stdout, "%s: invalid size %d x %d x %d\n", function, nx, ny, nz);
  }
  return static_cast<std::size_t>(n);
}

unsigned char* temporary_bytes(std::size_t n, closing_input* open_file) {
  auto* p = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) {
    if (open_file != nullptr) open_file->close();
    fatal_exit(1, stdout, "error\n");
  }
  return p;
}

}  // namespace

// ---- dbox ---------------------------------------------------------------------

void read_dbox(dbox* d, const char* path, const char* type) {
  closing_input file(open_input_or_exit(path, kOpenFailed));
  Word word = type_word(type);
  if (word != Word::Float && word != Word::Unshort && word != Word::Byte) {
    file.close();
    fatal_exit(1, stdout, "format error in read_dbox()\n");
  }
  std::vector<unsigned char> scratch;
  InputFile in{file, path};
  for (int k = 0; k < d->z && !in.ended; ++k)
    for (int j = 0; j < d->y && !in.ended; ++j) read_float_row(&in, d->data[k][j], d->x, word, &scratch);
  file.close();
}

namespace {

// The elements of d, converted as `word` and `mode` say, into the open file;
// false after a short write.
bool write_dbox_elements(std::FILE* fp, const dbox* d, Word word, int mode) {
  RowWriter out{fp, {}};
  if (word == Word::Byte && mode == 0) {
    float max, min;
    dbox_max_min(d, &max, &min);
    std::printf("writing byte: max = %f, min = %f\n", max, min);
    // The fatal exit removes the new file: an existing one stays as it was.
    if (max == min) fatal_exit(1, stdout, "max==min!\n");
    float range = max - min;
    for (int k = 0; k < d->z; ++k)
      for (int j = 0; j < d->y; ++j)
        out.write_row<std::uint8_t>(d->data[k][j], d->x, [&](float v) {
          float s = (v - min) / range * 255.0f;
          return low8_of_trunc(static_cast<double>(s));
        });
    return out.ok;
  }
  for (int k = 0; k < d->z; ++k)
    for (int j = 0; j < d->y; ++j) {
      const float* row = d->data[k][j];
      switch (word) {
        case Word::Float:
          out.write_floats(row, d->x);
          break;
        case Word::Unshort:
          if (mode == 0)
            out.write_row<std::uint16_t>(row, d->x, unshort_mode0);
          else
            out.write_row<std::uint16_t>(row, d->x, unshort_mode1);
          break;
        case Word::Short:
          out.write_row<std::int16_t>(row, d->x, [](float v) {
            return static_cast<std::int16_t>(low16_of_trunc(static_cast<double>(v)));
          });
          break;
        case Word::Byte:
          out.write_row<std::uint8_t>(row, d->x, byte_mode1);
          break;
        case Word::Unknown:
          break;
      }
    }
  return out.ok;
}

// write_dbox without its failure ends: the file is in place only when the
// result is `written`, and only then is anything printed.
raw_write_result write_dbox_file(const dbox* d, const char* path, Word word, int mode) {
  std::FILE* fp = open_output(path);
  if (fp == nullptr) return raw_write_result::not_created;
  if (!finish_output(fp, write_dbox_elements(fp, d, word, mode))) return raw_write_result::not_written;
#ifdef IMAGING_SHRINKPLAN_BUILD
  std::printf("saved size: %d %d %d\n", d->x, d->y, d->z);
#endif
  return raw_write_result::written;
}

raw_write_result write_bbox_file(const bbox* b, const char* path) {
  std::FILE* fp = open_output(path);
  if (fp == nullptr) return raw_write_result::not_created;
  bool ok = true;
  for (int k = 0; k < b->z && ok; ++k)
    for (int j = 0; j < b->y && ok; ++j) ok = write_all(fp, b->data[k][j], static_cast<std::size_t>(b->x));
  return finish_output(fp, ok) ? raw_write_result::written : raw_write_result::not_written;
}

// The failure ends of the two writers.
void end_unless_written(raw_write_result r, const char* path) {
  if (r == raw_write_result::not_created) fatal_exit(1, stdout, kOpenFailed, path);
  if (r == raw_write_result::not_written) fatal_exit(1, stdout, "write failed: %s\n", path);
}

}  // namespace

void write_dbox(const dbox* d, const char* path, const char* type, int mode) {
  Word word = type_word(type);
  if (word == Word::Unknown) fatal_exit(1, stdout, "format error in write_dbox()\n");
  if ((word == Word::Unshort || word == Word::Byte) && mode != 0 && mode != 1)
    fatal_exit(1, stdout, "no such choice\n");
  end_unless_written(write_dbox_file(d, path, word, mode), path);
}

raw_write_result try_write_dbox_float(const dbox* d, const char* path) {
  return write_dbox_file(d, path, Word::Float, 1);
}

// ---- bbox ---------------------------------------------------------------------

void read_bbox(bbox* b, const char* path) {
  closing_input file(open_input_or_exit(path, kOpenFailed));
  InputFile in{file, path};
  std::vector<unsigned char> scratch;
  without_bad_alloc("read_bbox", [&] { scratch.resize(static_cast<std::size_t>(b->x)); });
  for (int k = 0; k < b->z && !in.ended; ++k)
    for (int j = 0; j < b->y && !in.ended; ++j) {
      std::size_t got = in.read(scratch.data(), scratch.size(), 1);
      if (got > 0) std::memcpy(b->data[k][j], scratch.data(), got);
    }
  file.close();
}

void write_bbox(const bbox* b, const char* path) { end_unless_written(write_bbox_file(b, path), path); }

raw_write_result try_write_bbox(const bbox* b, const char* path) { return write_bbox_file(b, path); }

// ---- image --------------------------------------------------------------------

void read_image(image* img, const char* path, const char* type) {
  closing_input file(open_input_or_exit(path, kOpenFailed));
  Word word = type_word(type);
  if (word != Word::Float && word != Word::Unshort && word != Word::Byte) {
    file.close();
    fatal_exit(1, stdout, "format error in read_image()\n");
  }
  std::vector<unsigned char> scratch;
  InputFile in{file, path};
  for (int j = 0; j < img->y && !in.ended; ++j) read_float_row(&in, img->data[j], img->x, word, &scratch);
  file.close();
}

void write_image(const image* img, const char* path, const char* type) {
  Word word = type_word(type);
  if (word != Word::Float && word != Word::Unshort && word != Word::Byte)
    fatal_exit(1, stdout, "format error in write_image()\n");
  std::FILE* fp = open_output_or_exit(path, kOpenFailed);
  RowWriter out{fp, {}};
  for (int j = 0; j < img->y; ++j) {
    const float* row = img->data[j];
    if (word == Word::Float) {
      out.write_floats(row, img->x);
    } else if (word == Word::Unshort) {
      out.write_row<std::uint16_t>(row, img->x, unshort_mode1);
    } else {
      out.write_row<std::uint8_t>(row, img->x, [](float v) {
        return low8_of_trunc(std::fabs(static_cast<double>(v)) + 0.5);
      });
    }
  }
  if (!out.ok) fatal_exit(1, stdout, "write failed: %s\n", path);  // removes the unfinished file
  close_written_or_exit(fp, path);
}

// ---- image3d ------------------------------------------------------------------

void read_image3d(float* buf, int nx, int ny, int nz, const char* path, const char* type) {
  closing_input file(open_input_or_exit(path, kOpenFailed3d));
  Word word = type_word(type);
  if (word != Word::Float && word != Word::Byte) {
    file.close();
    fatal_exit(1, stdout, "format error in read_image3d()\n");
  }
  std::size_t n = flat_count(nx, ny, nz, "read_image3d", &file);
  InputFile in{file, path};
  if (word == Word::Float) {
    // In pieces, so that a partial last element cannot reach the buffer.
    unsigned char piece[1 << 16];
    std::size_t done = 0;
    while (done < n && !in.ended) {
      std::size_t want = std::min(n - done, sizeof piece / 4);
      std::size_t got = in.read(piece, want, 4);
      std::memcpy(buf + done, piece, got * 4);
      done += got;
    }
  } else {
    unsigned char* tmp = temporary_bytes(n, &file);
    std::size_t got = in.read(tmp, n, 1);
    for (std::size_t i = 0; i < got; ++i) buf[i] = static_cast<float>(tmp[i]);
    std::free(tmp);
  }
  file.close();
}

void write_image3d(const float* buf, int nx, int ny, int nz, const char* path, const char* type) {
  Word word = type_word(type);
  if (word != Word::Float && word != Word::Byte) fatal_exit(1, stdout, "format error in write_image3d()\n");
  std::size_t n = flat_count(nx, ny, nz, "write_image3d", nullptr);
  std::FILE* fp = open_output_or_exit(path, kOpenFailed3d);
  if (word == Word::Float) {
    write_or_exit(fp, buf, n * sizeof(float), path);
  } else {
    unsigned char* tmp = temporary_bytes(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) tmp[i] = low8_of_trunc(static_cast<double>(std::floor(buf[i] + 0.5f)));
    write_or_exit(fp, tmp, n, path);
    std::free(tmp);
  }
  close_written_or_exit(fp, path);
}

#include "imaging/features/box_file.h"

#include <sys/stat.h>

#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

std::FILE* open_box_input(const char* path) {
  std::FILE* f = open_input(path);
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  return f;
}

box_read read_box_bytes(std::FILE* f, void* dst, std::size_t n) {
  if (n == 0) return box_read::ok;
  if (std::fread(dst, 1, n, f) == n) return box_read::ok;
  return std::ferror(f) ? box_read::failed : box_read::short_file;
}

void box_read_failed(std::FILE* f, box_read why, const char* function, const char* path) {
  std::fclose(f);
  if (why == box_read::failed) fatal_exit(1, stdout, "%s: file read failed: %s\n", function, path);
  fatal_exit(1, stdout, "%s: file too short: %s\n", function, path);
}

void require_box_length(std::FILE* f, std::int64_t needed, const char* function, const char* path) {
  std::int64_t size;
  switch (input_length(f, needed, &size)) {
    case InputLength::Enough: return;
    case InputLength::Short: box_read_failed(f, box_read::short_file, function, path);
    case InputLength::ReadError: box_read_failed(f, box_read::failed, function, path);
  }
}

std::int64_t box_input_length(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const std::int64_t length = static_cast<std::int64_t>(st.st_size);
  return length >= static_cast<std::int64_t>(ftello(f)) ? length : -1;
}

void read_box_bytes_or_exit(std::FILE* f, void* dst, std::size_t n, const char* function, const char* path) {
  const box_read r = read_box_bytes(f, dst, n);
  if (r != box_read::ok) box_read_failed(f, r, function, path);
}

std::FILE* open_box_output(const char* path) {
  std::FILE* f = open_output(path);
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  return f;
}

void write_box_bytes(std::FILE* f, const void* src, std::size_t n, const char* function, const char* path) {
  if (n == 0) return;
  if (std::fwrite(src, 1, n, f) != n) {
    abandon_output(f);
    fatal_exit(1, stdout, "%s: file write failed: %s\n", function, path);
  }
}

int close_box_output(std::FILE* f, const char* function, const char* path) {
  if (!close_output(f)) fatal_exit(1, stdout, "%s: file write failed: %s\n", function, path);
  return 0;
}

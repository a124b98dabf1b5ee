/*
 * Holds the file primitives shared by the readers and writers of the attribute containers.
 * Opening, reading and writing helpers end the process through fatal_exit with status 1 on
 * failure, after closing or abandoning the file. box_input lets a reader pull a stream's body into
 * memory before allocating: prefetch buffers bytes in chunks, read drains that buffer before
 * reading the file directly, and count_nonzero inspects buffered bytes without consuming them.
 * require_box_length and box_input_length tell regular files, whose length is known, from pipes
 * and devices, which are judged as they end.
 */
#include "imaging/features/internal/box_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "imaging/volumes/internal/allocation.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/output_file.h"

std::FILE* open_box_input(const char* path) {
  std::FILE* f = open_input(path);
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  return f;
}

box_read read_box_bytes(std::FILE* f, void* dst, std::size_t n) {
  // Zero bytes succeed without calling fread.
  if (n == 0) return box_read::ok;
  if (std::fread(dst, 1, n, f) == n) return box_read::ok;
  // A short count is a read error when the stream's error flag is set, and an early end of file
  // otherwise.
  return std::ferror(f) ? box_read::failed : box_read::short_file;
}

void box_read_failed(closing_input& file, box_read why, const char* function, const char* path) {
  // The file is closed before the message and exit.
  file.close();
  if (why == box_read::failed) fatal_exit(1, stdout, "%s: file read failed: %s\n", function, path);
  fatal_exit(1, stdout, "%s: file too short: %s\n", function, path);
}

void require_box_length(closing_input& file, std::int64_t needed, const char* function, const char* path) {
  std::int64_t size;
  // Each failing case goes through box_read_failed, which ends the process, so no case falls
  // through.
  switch (input_length(file.get(), needed, &size)) {
    case InputLength::Enough: return;
    case InputLength::Short: box_read_failed(file, box_read::short_file, function, path);
    case InputLength::ReadError: box_read_failed(file, box_read::failed, function, path);
  }
}

std::int64_t box_input_length(std::FILE* f) {
  struct stat st;
  // Only a regular file has a usable length.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const std::int64_t length = static_cast<std::int64_t>(st.st_size);
  // A file that reports less than its current position gets -1, because its length cannot be
  // relied on.
  return length >= static_cast<std::int64_t>(ftello(f)) ? length : -1;
}

void read_box_bytes_or_exit(closing_input& file, void* dst, std::size_t n, const char* function, const char* path) {
  const box_read r = read_box_bytes(file.get(), dst, n);
  if (r != box_read::ok) box_read_failed(file, r, function, path);
}

box_read box_input::prefetch(std::int64_t n) {
  // n counts from the current read point; bytes already held count towards it.
  if (n <= held_) return box_read::ok;
  const std::int64_t more = n - held_;
  // A file whose length covers the bytes is read as it is consumed.
  if (held_ == 0) {
    const std::int64_t length = box_input_length(f_);
    const std::int64_t at = static_cast<std::int64_t>(ftello(f_));
    if (length >= 0 && at >= 0 && length - at >= more) return box_read::ok;
  }
  // Otherwise the bytes are read now, a chunk at a time as they arrive.
  constexpr std::int64_t kChunk = 1 << 20;
  for (std::int64_t left = more; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min(left, kChunk));
    std::vector<unsigned char> chunk;
    without_bad_alloc(reader_, [&] { chunk.resize(want); });
    const std::size_t got = std::fread(chunk.data(), 1, want, f_);
    // On a short read the chunks already held stay, and the result tells a read error from an
    // early end.
    if (got != want) return std::ferror(f_) ? box_read::failed : box_read::short_file;
    without_bad_alloc(reader_, [&] { chunks_.push_back(std::move(chunk)); });
    held_ += static_cast<std::int64_t>(want);
    left -= static_cast<std::int64_t>(want);
  }
  return box_read::ok;
}

box_read box_input::read(void* dst, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  // Buffered bytes precede the file position, so they are copied first; front_used_ is the part of
  // the front chunk already consumed.
  while (n > 0 && held_ > 0) {
    const std::vector<unsigned char>& front = chunks_.front();
    const std::size_t part = std::min(n, front.size() - front_used_);
    std::memcpy(out, front.data() + front_used_, part);
    out += part;
    n -= part;
    front_used_ += part;
    held_ -= static_cast<std::int64_t>(part);
    if (front_used_ == front.size()) {
      chunks_.pop_front();
      front_used_ = 0;
    }
  }
  // Whatever n remains comes straight from the file; with nothing left this returns ok.
  return read_box_bytes(f_, out, n);
}

// Counts nonzero bytes among the held bytes from skip to skip + n past the read point, without
// consuming them; bytes beyond what is held are not counted. Example: two chunks of 4, front_used_
// 1, skip 5, n 3: offset 6 passes the first chunk and becomes 2, bytes 2 and 3 of the second chunk
// are counted, and 1 byte is left uncounted.
std::int64_t box_input::count_nonzero(std::int64_t skip, std::int64_t n) const {
  std::int64_t count = 0;
  std::int64_t offset = static_cast<std::int64_t>(front_used_) + skip;  // from the front chunk's start
  for (const std::vector<unsigned char>& chunk : chunks_) {
    if (n <= 0) break;
    const std::int64_t size = static_cast<std::int64_t>(chunk.size());
    if (offset >= size) {
      offset -= size;
      continue;
    }
    const std::int64_t end = std::min(size, offset + n);
    count += std::count_if(chunk.begin() + offset, chunk.begin() + end, [](unsigned char b) { return b != 0; });
    n -= end - offset;
    offset = 0;
  }
  return count;
}

std::FILE* open_box_output(const char* path) {
  std::FILE* f = open_output(path);
  if (f == nullptr) fatal_exit(1, stdout, "file open failed: %s\n", path);
  return f;
}

void write_box_bytes(std::FILE* f, const void* src, std::size_t n, const char* function, const char* path) {
  if (n == 0) return;
  if (std::fwrite(src, 1, n, f) != n) {
    // The partial output is abandoned before the process ends.
    abandon_output(f);
    fatal_exit(1, stdout, "%s: file write failed: %s\n", function, path);
  }
}

int close_box_output(std::FILE* f, const char* function, const char* path) {
  // A failed close ends like a failed write; success always returns 0.
  if (!close_output(f)) fatal_exit(1, stdout, "%s: file write failed: %s\n", function, path);
  return 0;
}

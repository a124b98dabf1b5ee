#ifndef IMAGING_FEATURES_INTERNAL_BOX_FILE_H
#define IMAGING_FEATURES_INTERNAL_BOX_FILE_H

// Reading and writing the binary files of the attribute containers (the
// vectorbox, favbox and avbox files).  `function` names the caller in
// messages; every failure ends with a message on standard output and
// status 1.
//
// A reader holds its file in a closing_input from the moment it is open, so
// that the file is closed however the reader ends: by returning, by one of
// the failures below (which close it before they end the process), or by an
// allocation failure that a fatal hook leaves by throwing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "support/input_file.h"

// Opens for reading; "file open failed: %s\n" and status 1 when it cannot
// (a directory cannot be opened).
std::FILE* open_box_input(const char* path);
enum class box_read { ok, short_file, failed };
// Reads exactly n bytes; tells a file that ended early from a read error.
box_read read_box_bytes(std::FILE* f, void* dst, std::size_t n);
// Closes the file and ends with "<function>: file too short: <path>" or
// "<function>: file read failed: <path>", status 1.
[[noreturn]] void box_read_failed(closing_input& file, box_read why, const char* function, const char* path);
// Ends (closing the file) when it is known to hold fewer than `needed` bytes
// (a pipe or a device is read and judged as it ends).
void require_box_length(closing_input& file, std::int64_t needed, const char* function, const char* path);
// The length in bytes of a regular file, for a check part way through a
// read; -1 when it is not known (a pipe, a device, or a file that reports
// less than has already been read from it, as /proc files do).
std::int64_t box_input_length(std::FILE* f);
// Reads n bytes or ends through box_read_failed.
void read_box_bytes_or_exit(closing_input& file, void* dst, std::size_t n, const char* function, const char* path);

// The body of a box file as a reader takes it.  A reader asks for what it
// is about to allocate for (prefetch) before it allocates: a file whose
// length is known to cover those bytes is then read directly, as it is
// consumed; from a stream whose length cannot be measured (a pipe, a
// device, a file that reports less than it holds) they are read into
// memory first, which grows as the data arrives, so that a header over a
// short body is refused when the data ends, holding only what arrived.
// Bytes held in memory are released as they are consumed; running out of
// memory for them ends the process naming `reader` (the file stays with its
// owner).
class box_input {
 public:
  box_input(std::FILE* f, const char* reader) : f_(f), reader_(reader) {}
  box_input(const box_input&) = delete;
  box_input& operator=(const box_input&) = delete;

  std::FILE* file() const { return f_; }
  // Makes sure that the next n bytes are there to be read: ok, short_file
  // when the stream ends first, failed on a read error.
  box_read prefetch(std::int64_t n);
  // Reads the next n bytes (from memory first, then from the file).
  box_read read(void* dst, std::size_t n);
  // Whether the next bytes are held in memory (the input is a stream).
  bool held() const { return held_ > 0; }
  // The number of non-zero bytes among the n bytes that follow the next
  // `skip` bytes, all of which prefetch has brought into memory.
  std::int64_t count_nonzero(std::int64_t skip, std::int64_t n) const;

 private:
  std::FILE* f_;
  const char* reader_;
  std::deque<std::vector<unsigned char>> chunks_;  // bytes read ahead, in order
  std::size_t front_used_ = 0;                     // of chunks_.front(), already consumed
  std::int64_t held_ = 0;                          // bytes read ahead and not yet consumed
};

// Opens through open_output; "file open failed: %s\n" and status 1 when it
// cannot.
std::FILE* open_box_output(const char* path);
// Writes n bytes; a short write abandons the file and ends with
// "<function>: file write failed: <path>", status 1.
void write_box_bytes(std::FILE* f, const void* src, std::size_t n, const char* function, const char* path);
// Closes and puts the file in place (returns 0); a failure ends as above.
int close_box_output(std::FILE* f, const char* function, const char* path);

#endif

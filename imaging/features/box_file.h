#ifndef IMAGING_FEATURES_BOX_FILE_H
#define IMAGING_FEATURES_BOX_FILE_H

// Reading and writing the binary files of the attribute containers (the
// vectorbox, favbox and avbox files).  `function` names the caller in
// messages; every failure ends with a message on standard output and
// status 1.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens for reading; "file open failed: %s\n" and status 1 when it cannot
// (a directory cannot be opened).
std::FILE* open_box_input(const char* path);
enum class box_read { ok, short_file, failed };
// Reads exactly n bytes; tells a file that ended early from a read error.
box_read read_box_bytes(std::FILE* f, void* dst, std::size_t n);
// Closes f and ends with "<function>: file too short: <path>" or
// "<function>: file read failed: <path>", status 1.
[[noreturn]] void box_read_failed(std::FILE* f, box_read why, const char* function, const char* path);
// Ends (closing f) when the file is known to hold fewer than `needed` bytes
// (a pipe or a device is read and judged as it ends).
void require_box_length(std::FILE* f, std::int64_t needed, const char* function, const char* path);
// The length in bytes of a regular file, for a check part way through a
// read; -1 when it is not known (a pipe, a device, or a file that reports
// less than has already been read from it, as /proc files do).
std::int64_t box_input_length(std::FILE* f);
// Reads n bytes or ends through box_read_failed.
void read_box_bytes_or_exit(std::FILE* f, void* dst, std::size_t n, const char* function, const char* path);

// Opens through open_output; "file open failed: %s\n" and status 1 when it
// cannot.
std::FILE* open_box_output(const char* path);
// Writes n bytes; a short write abandons the file and ends with
// "<function>: file write failed: <path>", status 1.
void write_box_bytes(std::FILE* f, const void* src, std::size_t n, const char* function, const char* path);
// Closes and puts the file in place (returns 0); a failure ends as above.
int close_box_output(std::FILE* f, const char* function, const char* path);

#endif

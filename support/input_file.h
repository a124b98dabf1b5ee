#ifndef SUPPORT_INPUT_FILE_H
#define SUPPORT_INPUT_FILE_H

// Input files, opened and measured the same way by every reader.
//
// open_input(path, mode) is fopen for reading, except that a directory is
// refused as a file that cannot be opened (errno EISDIR): on Linux fopen
// accepts a directory and only the first read fails, which a reader would
// take for an empty file.
//
// A reader that gets fewer bytes than it asked for tells a read error
// (std::ferror) from the end of the file; the first is a failure naming the
// file, the second the short file its format defines.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

inline std::FILE* open_input(const char* path, const char* mode = "rb") {
  std::FILE* f = std::fopen(path, mode);
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

// An open input file, closed however its reader ends: by returning, or by
// a fatal hook that leaves by throwing.  close() closes it before that and
// returns what fclose returned (0 when it was closed already); get() is the
// file, nullptr once closed; release() hands the file on, still open, to an
// owner that closes it itself.
class closing_input {
 public:
  explicit closing_input(std::FILE* f) : f_(f) {}
  ~closing_input() { close(); }
  closing_input(const closing_input&) = delete;
  closing_input& operator=(const closing_input&) = delete;
  std::FILE* get() const { return f_; }
  std::FILE* release() {
    std::FILE* f = f_;
    f_ = nullptr;
    return f;
  }
  int close() {
    const int result = f_ != nullptr ? std::fclose(f_) : 0;
    f_ = nullptr;
    return result;
  }

 private:
  std::FILE* f_;
};

enum class InputLength {
  Enough,     // at least the bytes asked for, or not a regular file (unknown)
  Short,      // a regular file that ends before them
  ReadError,  // the file cannot be read
};

// Whether the regular file open in f holds at least `needed` bytes, judged
// from its size before anything is read or allocated.  A file that reports
// fewer bytes is probed once at that offset: some files (/proc and the
// like) report a size of 0 and hold more, and a file that cannot be read at
// all is a read error, not a short file.  *size receives the reported size
// (0 when the file is not regular).  The file is left where it was, so a
// reader may measure what remains after its header.
inline InputLength input_length(std::FILE* f, std::int64_t needed, std::int64_t* size) {
  *size = 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return InputLength::Enough;
  *size = static_cast<std::int64_t>(st.st_size);
  if (*size >= needed) return InputLength::Enough;
  InputLength verdict = InputLength::Short;
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, static_cast<off_t>(st.st_size), SEEK_SET) != 0) {
    verdict = InputLength::ReadError;
  } else if (std::fgetc(f) != EOF) {
    verdict = InputLength::Enough;  // the reported size was not the whole file
  } else if (std::ferror(f)) {
    verdict = InputLength::ReadError;
  }
  std::clearerr(f);
  if (here < 0 || fseeko(f, here, SEEK_SET) != 0) verdict = InputLength::ReadError;
  return verdict;
}

#endif

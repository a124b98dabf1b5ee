#ifndef SUPPORT_C_TEXT_H
#define SUPPORT_C_TEXT_H

// Text files of numbers, read and written with the "C" conventions whatever
// the process locale: '.' is the decimal point and white space is
// " \t\n\v\f\r".

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <locale.h>

// The "C" locale as a locale object, created once.
locale_t c_locale();

// While it lives, the calling thread formats and parses numbers in the "C"
// locale (uselocale); the thread's previous locale comes back at the end.
class c_locale_scope {
 public:
  c_locale_scope() : previous_(uselocale(c_locale())) {}
  ~c_locale_scope() { uselocale(previous_); }
  c_locale_scope(const c_locale_scope&) = delete;
  c_locale_scope& operator=(const c_locale_scope&) = delete;

 private:
  locale_t previous_;
};

// Reads an open text file front to back through a small buffer, with the
// semantics of the scanf directives the text files use: "%d" and "%f" skip
// leading white space, a literal character matches itself only.  Memory
// does not grow with the input: numbers are converted as their digits
// arrive, however long they run.
//
// A number that ends before a byte that cannot follow it ("1e+" followed by
// "x", "0x" without hex digits, "nan(" without ")") is the shorter number
// the C library's strtof takes from the same text; the byte where it ends
// ('e', 'x', '(') cannot begin a number either, so the scanner stops there:
// every later call fails and offset() stays at the end of the shorter
// number.  ("infin" is "inf" followed by "in", read again by the next call.)
// Read one after another, the floats are those repeated strtof calls over
// the whole text give (a NUL byte ends the text for both).
//
// The scanner prints nothing and neither closes nor ends anything: a read
// error ends the data where it happens, and read_failed() tells the reader,
// which gives its own message.  A number whose last byte comes before the
// read error is still scanned, so a reader checks read_failed() at its end
// as well as where a scan fails.
//
// `buffer_size` is the most bytes asked of the file at a time.  fread waits
// until it has them all (or the data ends), so a reader that must stop
// after its last number on a pipe that stays open reads with a buffer of 1.
class text_scanner {
 public:
  explicit text_scanner(std::FILE* f, std::size_t buffer_size = 1 << 16);

  void skip_space();
  // An int in "%d" form; a number beyond int does not scan (the digit that
  // takes it beyond int is the byte that cannot continue it).
  bool scan_int(int* out);
  // A float as strtof in the "C" locale reads it: decimal or hexadecimal,
  // with exponent, inf, infinity, nan and nan(...), correctly rounded.
  bool scan_float(float* out);
  bool match(char c) {
    if (stopped_ || peek() != static_cast<unsigned char>(c)) return false;
    next();
    return true;
  }
  // Whether the data has ended here (white space is not skipped); false
  // once the scanner has stopped before a byte.
  bool at_end() { return !stopped_ && peek() < 0; }

  // Bytes taken from the file so far (the byte under inspection excluded).
  std::int64_t offset() const { return stopped_ ? stop_offset_ : offset_; }
  // Whether the file reported a read error.
  bool read_failed() const { return read_failed_; }

 private:
  // The next byte, or -1 at the end of the data.
  int peek() { return pos_ < end_ ? static_cast<unsigned char>(buffer_[pos_]) : refill(); }
  int refill();
  // Reads more behind the bytes held; false at the end of the data.
  bool read_more();
  // Brings the next n bytes (n at most 8), or all that remain, into the buffer.
  void look_ahead(std::size_t n);
  // 1: a number read, 0: no number here, -1: the buffer may not hold it all.
  int scan_int_in_buffer(int* out);
  int scan_float_in_buffer(float* out);
  void next() {
    ++pos_;
    ++offset_;
  }
  void stop_at(std::int64_t at) {
    stopped_ = true;
    stop_offset_ = at;
  }
  bool scan_decimal(bool negative, float* out);
  bool scan_hex(bool negative, std::int64_t x_offset, float* out);
  void scan_exponent(char marker, std::int64_t* exponent);
  bool scan_nan(bool negative, float* out);
  // Converts sign, prefix, the mantissa digits (and a sticky digit), then
  // the exponent marker and value, as strtof in the "C" locale.
  float convert_mantissa(bool negative, const char* prefix, bool sticky, char marker, std::int64_t exponent);

  std::FILE* f_;
  std::size_t chunk_;  // the most bytes one read asks for
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool at_eof_ = false;
  bool read_failed_ = false;
  std::int64_t offset_ = 0;
  bool stopped_ = false;
  std::int64_t stop_offset_ = 0;
  std::string digits_;  // a number's significant digits, reused
  std::string text_;    // the text handed to strtof_l, reused
};

// Reads up to n floats from f into out, as text_scanner::scan_float reads
// them one after another, and nothing after the n-th (a buffer of 1, so a
// pipe that stays open is not waited on).  Returns how many were read:
// fewer than n when the text ends or a byte cannot begin a number (the
// values after it are not touched), or -1 when the stream reports a read
// error (also one on the byte that ends the n-th number).
int scan_c_floats(std::FILE* f, float* out, int n);

#endif

#ifndef SUPPORT_NUMBER_TEXT_H
#define SUPPORT_NUMBER_TEXT_H

// Numbers of the command line, read as the programs' scanf formats read
// them, but with their range checked.

#include <cerrno>
#include <climits>
#include <cstdlib>

// Reads up to n comma-separated decimal integers as "%d,%d,..." does:
// leading blanks and a sign are accepted before each number, each comma
// must follow its number directly, and reading stops at the first number
// that is missing.  Returns how many were stored in out, or -1 when a
// number does not fit in an int (out may then hold the ones before it).
inline int scan_int_list(const char* text, int* out, int n) {
  const char* s = text;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s) break;
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return -1;
    out[i] = static_cast<int>(v);
    ++count;
    s = end;
    if (i + 1 < n) {
      if (*s != ',') break;
      ++s;
    }
  }
  return count;
}

#endif

#ifndef TESTS_SUPPORT_BYTES_H
#define TESTS_SUPPORT_BYTES_H

// Test helpers: raw little-endian file contents built from, and read back
// into, arrays of floats and 16-bit integers (host order, as the files are
// stored).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::string floats_to_bytes(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// Whole floats only: a trailing partial value is dropped.
inline std::vector<float> bytes_to_floats(const std::string& b) {
  std::vector<float> v(b.size() / sizeof(float));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
  return v;
}

// The elements of type T that a file's bytes hold (a trailing partial
// element is dropped).
template <typename T>
std::vector<T> bytes_as(const std::string& b) {
  std::vector<T> v(b.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

inline std::string shorts_to_bytes(const std::vector<std::int16_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(std::int16_t));
}

#endif

#ifndef IMAGING_VOLUMES_INTERNAL_ALLOCATION_H
#define IMAGING_VOLUMES_INTERNAL_ALLOCATION_H

// Allocation helpers behind the array allocators of volume.h, for the
// library's other containers: checked zero-filled blocks, the arrays of
// pointers in the allocators' layout for any element type, and the
// out-of-memory end for standard containers.

#include <cstdint>
#include <cstdlib>
#include <new>

#include "imaging/volumes/volume.h"
#include "support/out_of_memory.h"

// Allocates `count` zero-filled elements of `size` bytes, ending through
// no_mem_exit(name) on failure or when the byte count overflows.  A count of
// zero is not a failure.
void* checked_calloc(std::int64_t count, std::int64_t size, const char* name);

// Runs fn(); an allocation failure inside it (a standard container that
// cannot grow) ends through no_mem_exit(name): the process-wide handler of
// support/out_of_memory.h reports the name in force.
template <typename F>
void without_bad_alloc(const char* name, F&& fn) {
  OutOfMemoryName in_force(name);
  try {
    fn();
  } catch (const std::bad_alloc&) {  // an array size beyond every allocation
    no_mem_exit(name);
  }
}

// Ends with a message when a dimension passed to an allocator is negative.
void check_dimensions(const char* name, std::int64_t x, std::int64_t y, std::int64_t z);

// The allocators' layout for any element type (every row a separate
// zero-filled allocation); failures end through no_mem_exit(name).
template <typename T>
T** alloc2d(int x, int y, const char* name) {
  check_dimensions(name, x, y, 1);
  T** rows = static_cast<T**>(checked_calloc(y, sizeof(T*), name));
  for (int j = 0; j < y; ++j) rows[j] = static_cast<T*>(checked_calloc(x, sizeof(T), name));
  return rows;
}

template <typename T>
void free2d(T** rows, int y) {
  if (rows == nullptr) return;
  for (int j = 0; j < y; ++j) std::free(rows[j]);
  std::free(rows);
}

// The plane table of a 3-D array of x * y * z, every plane still null; each
// plane k is then made by alloc2d<T>(x, y, name).
template <typename T>
T*** alloc_plane_table(int x, int y, int z, const char* name) {
  check_dimensions(name, x, y, z);
  return static_cast<T***>(checked_calloc(z, sizeof(T**), name));
}

template <typename T>
T*** alloc3d(int x, int y, int z, const char* name) {
  T*** planes = alloc_plane_table<T>(x, y, z, name);
  for (int k = 0; k < z; ++k) planes[k] = alloc2d<T>(x, y, name);
  return planes;
}

// Planes still null (never allocated) are skipped.
template <typename T>
void free3d(T*** planes, int z, int y) {
  if (planes == nullptr) return;
  for (int k = 0; k < z; ++k) free2d(planes[k], y);
  std::free(planes);
}

#endif

/*
 * Builds, frees, writes and reads avbox records in the layout that avbox.h describes. The file's
 * volume order is held once in kFileOrder, and each_volume_in_file_order walks it and then the D
 * attribute volumes, so allocation, freeing, writing and reading visit volumes in the same
 * sequence. Both file paths check the sizes with avbox_file_size first. Writing refuses an invalid
 * record before opening the output, and reading refuses a bad header before allocating.
 */
#include "imaging/features/avbox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imaging/features/internal/box_file.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/volume.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

// The six volumes in the order of the file.
unsigned char*** avbox::* const kFileOrder[6] = {&avbox::vol1, &avbox::vol2, &avbox::vol6,
                                                 &avbox::vol3, &avbox::vol5, &avbox::vol4};

// 20 + 4N + (6 + D)V; false for a non-positive dimension, a negative D or N,
// or an overflow.
bool avbox_file_size(int X, int Y, int Z, int D, int N, std::int64_t* out) {
  // Example: X = Y = Z = 2, D = 1, N = 3 gives V 8 and 8*7 = 56 volume bytes, so the total is 56 +
  // 20 + 12 = 88.
  if (X <= 0 || Y <= 0 || Z <= 0 || D < 0 || N < 0) return false;
  std::int64_t v, volumes;
  return checked_volume(X, Y, Z, &v) && checked_mul(v, 6 + static_cast<std::int64_t>(D), &volumes) &&
         !__builtin_add_overflow(volumes, 20 + 4 * static_cast<std::int64_t>(N), out);
}

// The record with every volume and the sizes list; the attribute table is
// named after its creator in the out-of-memory message.
avbox* alloc_avbox(int X, int Y, int Z, int D, int N, const char* table_name) {
  check_dimensions("new_avbox", X, Y, Z);
  check_dimensions("new_avbox", D, N, 1);
  // calloc leaves every pointer null until it is set below.
  auto* ab = static_cast<avbox*>(checked_calloc(1, sizeof(avbox), "new_avbox"));
  ab->X = X;
  ab->Y = Y;
  ab->Z = Z;
  ab->D = D;
  ab->N = N;
  ab->sizes = static_cast<int*>(checked_calloc(N, sizeof(int), "new_avbox"));
  for (auto member : kFileOrder) ab->*member = Balloc3d(X, Y, Z);
  // The attribute table reports table_name on failure, so new_avbox and read_avbox each name
  // themselves.
  ab->av = static_cast<unsigned char****>(checked_calloc(D, sizeof(unsigned char***), table_name));
  for (int d = 0; d < D; ++d) ab->av[d] = Balloc3d(X, Y, Z);
  return ab;
}

// Calls each on the six volumes in kFileOrder, then on av[0] .. av[D-1], which is the order of the
// file.
template <typename Each>
void each_volume_in_file_order(const avbox* ab, Each each) {
  for (auto member : kFileOrder) each(ab->*member);
  for (int d = 0; d < ab->D; ++d) each(ab->av[d]);
}

}  // namespace

avbox* new_avbox(int X, int Y, int Z, int D, int N) { return alloc_avbox(X, Y, Z, D, N, "kiv: new_avbox()"); }

void free_avbox(avbox* ab) {
  if (ab == nullptr) return;
  for (auto member : kFileOrder) Bfree3d(ab->*member, ab->Z, ab->Y);
  // av is checked before it is indexed; Bfree3d is given the record's Z and Y.
  if (ab->av != nullptr)
    for (int d = 0; d < ab->D; ++d) Bfree3d(ab->av[d], ab->Z, ab->Y);
  std::free(ab->av);
  std::free(ab->sizes);
  std::free(ab);
}

int write_avbox(const avbox* ab, const char* path) {
  static const char* const function = "write_avbox";
  std::int64_t bytes;
  // The size is only validated here; an invalid record ends before the output file is opened.
  if (!avbox_file_size(ab->X, ab->Y, ab->Z, ab->D, ab->N, &bytes))
    fatal_exit(1, stdout, "%s: invalid avbox X=%d Y=%d Z=%d D=%d N=%d: %s\n", function, ab->X, ab->Y, ab->Z, ab->D,
               ab->N, path);
  std::FILE* f = open_box_output(path);
  std::printf("file opened\n");
  // Five ints in host byte order.
  const int header[5] = {ab->X, ab->Y, ab->Z, ab->D, ab->N};
  write_box_bytes(f, header, sizeof header, function, path);
  write_box_bytes(f, ab->sizes, static_cast<std::size_t>(ab->N) * sizeof(int), function, path);
  // Each volume goes out row by row through its row pointers, X bytes per row.
  each_volume_in_file_order(ab, [&](unsigned char*** volume) {
    for (int z = 0; z < ab->Z; ++z)
      for (int y = 0; y < ab->Y; ++y) write_box_bytes(f, volume[z][y], static_cast<std::size_t>(ab->X), function, path);
  });
  // Returns close_box_output's 0; a failed close ends the process there.
  return close_box_output(f, function, path);
}

avbox* read_avbox(const char* path) {
  static const char* const function = "read_avbox";
  closing_input file(open_box_input(path));
  int h[5];
  read_box_bytes_or_exit(file, h, sizeof h, function, path);
  std::int64_t bytes;
  // The header is validated before any allocation, so a huge or negative header ends without
  // allocating.
  if (!avbox_file_size(h[0], h[1], h[2], h[3], h[4], &bytes)) {
    file.close();
    fatal_exit(1, stdout, "%s: invalid header X=%d Y=%d Z=%d D=%d N=%d: %s\n", function, h[0], h[1], h[2], h[3], h[4],
               path);
  }
  // A file known to be shorter than bytes ends here.
  require_box_length(file, bytes, function, path);
  // From a stream, the whole body arrives before the record is made.
  box_input in(file.get(), function);
  // The 20 header bytes are already consumed, so only the body is prefetched; a regular file long
  // enough is left to be read directly.
  const box_read ahead = in.prefetch(bytes - 20);
  if (ahead != box_read::ok) box_read_failed(file, ahead, function, path);

  avbox* ab = alloc_avbox(h[0], h[1], h[2], h[3], h[4], "kiv: read_avbox");
  // A file may still be cut short while it is read: the record goes first.
  auto read_or_release = [&](void* dst, std::size_t n) {
    const box_read r = in.read(dst, n);
    if (r == box_read::ok) return;
    free_avbox(ab);
    box_read_failed(file, r, function, path);
  };
  // Reads keep the file order (sizes, then each volume row by row) and go through in, so
  // prefetched bytes are used first.
  read_or_release(ab->sizes, static_cast<std::size_t>(ab->N) * sizeof(int));
  each_volume_in_file_order(ab, [&](unsigned char*** volume) {
    for (int z = 0; z < ab->Z; ++z)
      for (int y = 0; y < ab->Y; ++y) read_or_release(volume[z][y], static_cast<std::size_t>(ab->X));
  });
  file.close();
  return ab;
}

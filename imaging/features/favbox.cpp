#include "imaging/features/favbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/features/internal/box_file.h"
#include "imaging/features/internal/favbox_vectors.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/checked.h"
#include "support/fatal.h"

namespace {

constexpr const char* kTableName = "kiv: new_favbox()";

template <typename Visit>
void each_voxel(int X, int Y, int Z, Visit visit) {
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < Y; ++y)
      for (int x = 0; x < X; ++x) visit(x, y, z);
}

template <typename Visit>
void each_interior_voxel(int X, int Y, int Z, Visit visit) {
  for (int z = 1; z + 1 < Z; ++z)
    for (int y = 1; y + 1 < Y; ++y)
      for (int x = 1; x + 1 < X; ++x) visit(x, y, z);
}

// ---- volumes that go with a favbox ---------------------------------------------------

// The part of the grid that a routine visits: the whole grid, or its
// interior voxels (with `reach` 1, their face neighbours too).  Nothing is
// visited when an axis has no voxel (no interior voxel below 3).
walked_part whole_grid(const favbox* fb) { return {fb->X, fb->Y, fb->Z}; }

walked_part interior(const favbox* fb, int reach) {
  if (fb->X < 3 || fb->Y < 3 || fb->Z < 3) return {0, 0, 0};
  return {fb->X - 1 + reach, fb->Y - 1 + reach, fb->Z - 1 + reach};
}

// Ends the process unless volume `what` holds every voxel of `part` (a
// larger one is fine): "<function>: <what> of X x Y x Z for a favbox of
// X x Y x Z\n".
void require_volume(const dbox* v, const char* what, walked_part part, const favbox* fb, const char* function) {
  require_covering_grid(function, what, v->x, v->y, v->z, "favbox", fb->X, fb->Y, fb->Z, part, CoverWording::Favbox);
}

// Byte planes keep the low 8 bits of the integer part of (v + 0.5).
unsigned char rounded_byte(float v) { return low8_of_trunc(static_cast<double>(v) + 0.5); }

void update_plane(unsigned char*** plane, const favbox* fb, const dbox* in, const char* function) {
  require_volume(in, "in", whole_grid(fb), fb, function);
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) { plane[z][y][x] = rounded_byte(in->data[z][y][x]); });
}

// Tissue labels are the value truncated toward zero, stored as a byte.
unsigned char truncated_byte(float v) { return low8_of_trunc(static_cast<double>(v)); }

void free_byte_planes(favbox* fb) {
  Bfree3d(fb->img, fb->Z, fb->Y);
  Bfree3d(fb->grd, fb->Z, fb->Y);
  Bfree3d(fb->tissue, fb->Z, fb->Y);
  Bfree3d(fb->edge, fb->Z, fb->Y);
  Ffree3d(fb->fmap, fb->Z, fb->Y);
}

void free_dxdydz(favbox* fb) {
  if (fb->dxdydz != nullptr)
    for (int z = 0; z < fb->Z; ++z) Sfree3d(fb->dxdydz[z], fb->Y, fb->X);
  std::free(fb->dxdydz);
}

short**** new_dxdydz(int X, int Y, int Z) {
  auto* t = static_cast<short****>(checked_calloc(Z, sizeof(short***), kTableName));
  for (int z = 0; z < Z; ++z) t[z] = Salloc3d(3, X, Y);
  return t;
}

// True when N and D are not negative and, for N > 0, every group length is
// not negative and the lengths add up to D (computed without overflow).
bool favbox_sizes_valid(const int* sizes, int N, int D) {
  if (N < 0 || D < 0) return false;
  if (N == 0) return true;
  if (sizes == nullptr) return false;
  std::int64_t sum = 0;
  for (int g = 0; g < N; ++g) {
    if (sizes[g] < 0) return false;
    sum += sizes[g];
  }
  return sum == D;
}

// ---- the file -----------------------------------------------------------------------

// n zero bytes, from one small block written as often as needed (D may be
// far larger than what a writer should hold for a vector it does not have).
void write_zero_bytes(std::FILE* f, std::size_t n, const char* function, const char* path) {
  static const unsigned char zeros[16384] = {};
  while (n > 0) {
    const std::size_t part = std::min(n, sizeof zeros);
    write_box_bytes(f, zeros, part, function, path);
    n -= part;
  }
}

struct favbox_header {
  int X, Y, Z, D, N;
  int* sizes;                // owned until handed to a record
  std::int64_t fixed_bytes;  // header and every plane: 20 + 4N + 15V
};

bool header_shape_valid(int X, int Y, int Z, int D) { return X > 0 && Y > 0 && Z > 0 && D >= 0; }

// 20 + 4N + 15V; false on overflow.
bool fixed_file_bytes(int X, int Y, int Z, int N, std::int64_t* out) {
  std::int64_t v, planes;
  return checked_volume(X, Y, Z, &v) && checked_mul(v, 15, &planes) &&
         !__builtin_add_overflow(planes, 20 + 4 * static_cast<std::int64_t>(N), out);
}

// Bytes of the whole file once the flags are known; false on overflow.
bool whole_file_bytes(std::int64_t fixed, int D, std::int64_t flagged, std::int64_t* out) {
  std::int64_t vectors;
  return checked_mul(flagged, 4 * static_cast<std::int64_t>(D), &vectors) &&
         !__builtin_add_overflow(fixed, vectors, out);
}

[[noreturn]] void invalid_header(closing_input& file, const favbox_header& h, const char* function,
                                 const char* path) {
  file.close();
  std::free(h.sizes);
  fatal_exit(1, stdout, "%s: invalid header X=%d Y=%d Z=%d D=%d N=%d: %s\n", function, h.X, h.Y, h.Z, h.D, h.N,
             path);
}

// Reads and checks the header of the favbox file open in `in` (held in
// `file`), printing the reader's lines; the file's length is checked against
// the planes it must hold.  From a stream, everything the header and the
// flags announce is taken in before the caller allocates for it.
void read_favbox_header(box_input& in, closing_input& file, const char* path, const char* function,
                        favbox_header* h) {
  int dims[4];
  read_box_bytes_or_exit(file, dims, sizeof dims, function, path);
  *h = {dims[0], dims[1], dims[2], dims[3], 0, nullptr, 0};
  std::printf("reading favbox %s: %d %d %d %d\n", path, h->X, h->Y, h->Z, h->D);
  if (!header_shape_valid(h->X, h->Y, h->Z, h->D)) invalid_header(file, *h, function, path);

  read_box_bytes_or_exit(file, &h->N, sizeof h->N, function, path);
  std::printf("N = %d\n", h->N);
  if (h->N < 0 || !fixed_file_bytes(h->X, h->Y, h->Z, h->N, &h->fixed_bytes)) invalid_header(file, *h, function, path);
  require_box_length(file, h->fixed_bytes, function, path);
  box_read r = in.prefetch(h->fixed_bytes - 20);
  if (r != box_read::ok) box_read_failed(file, r, function, path);

  h->sizes = static_cast<int*>(checked_calloc(h->N, sizeof(int), function));
  r = in.read(h->sizes, static_cast<std::size_t>(h->N) * sizeof(int));
  if (r != box_read::ok) {
    std::free(h->sizes);
    box_read_failed(file, r, function, path);
  }
  for (int g = 0; g < h->N; ++g) std::printf("%3d ", h->sizes[g]);
  std::printf("\n");
  if (!favbox_sizes_valid(h->sizes, h->N, h->D)) invalid_header(file, *h, function, path);

  // The planes of a stream are in memory now: its flags tell how many
  // vectors follow them.
  if (in.held()) {
    const std::int64_t V = (h->fixed_bytes - 20 - 4 * static_cast<std::int64_t>(h->N)) / 15;
    const std::int64_t flagged = in.count_nonzero(8 * V, V);
    std::int64_t whole;
    r = whole_file_bytes(15 * V, h->D, flagged, &whole) ? in.prefetch(whole) : box_read::short_file;
    if (r != box_read::ok) {
      std::free(h->sizes);
      box_read_failed(file, r, function, path);
    }
  }
}

// Reading the body of either record: a failure releases the record (and
// closes the file) before the process ends.
struct favbox_reading {
  box_input& in;
  closing_input& file;
  favbox* fb;
  bool small;
  const char* function;
  const char* path;

  [[noreturn]] void fail(box_read why) {
    if (small)
      free_smallfavbox(fb);
    else
      free_favbox(fb);
    box_read_failed(file, why, function, path);
  }

  void bytes(void* dst, std::size_t n) {
    const box_read r = in.read(dst, n);
    if (r != box_read::ok) fail(r);
  }

  void byte_plane(unsigned char*** plane) {
    for (int z = 0; z < fb->Z; ++z)
      for (int y = 0; y < fb->Y; ++y) bytes(plane[z][y], static_cast<std::size_t>(fb->X));
  }

  // Every plane and the gradient triples; then checks that the file holds
  // the vectors of the flagged voxels.
  void planes(std::int64_t fixed_bytes) {
    byte_plane(fb->img);
    byte_plane(fb->grd);
    byte_plane(fb->tissue);
    byte_plane(fb->edge);
    for (int z = 0; z < fb->Z; ++z)
      for (int y = 0; y < fb->Y; ++y) bytes(fb->fmap[z][y], static_cast<std::size_t>(fb->X) * sizeof(float));
    byte_plane(fb->flag);
    std::vector<short> row(3 * static_cast<std::size_t>(fb->X));
    for (int z = 0; z < fb->Z; ++z)
      for (int y = 0; y < fb->Y; ++y) {
        bytes(row.data(), row.size() * sizeof(short));
        for (int x = 0; x < fb->X; ++x) std::memcpy(fb->dxdydz[z][y][x], &row[3 * static_cast<std::size_t>(x)], 6);
      }

    std::int64_t flagged = 0;
    each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) { flagged += fb->flag[z][y][x] != 0; });
    std::int64_t whole;
    if (!whole_file_bytes(fixed_bytes, fb->D, flagged, &whole)) fail(box_read::short_file);
    if (in.held()) return;  // a stream: all of it is in memory already
    const std::int64_t length = box_input_length(in.file());
    if (length >= 0 && length < whole) fail(box_read::short_file);
  }
};

void release_smallfavbox_vectors(favbox* sfb) {
  if (sfb->av == nullptr) return;
  for (int z = 0; z < sfb->Z; ++z) {
    if (sfb->av[z] == nullptr) continue;
    for (int y = 0; y < sfb->Y; ++y) {
      if (sfb->av[z][y] == nullptr) continue;
      for (int x = 0; x < sfb->X; ++x) std::free(sfb->av[z][y][x]);
      std::free(sfb->av[z][y]);
    }
    std::free(sfb->av[z]);
  }
  std::free(sfb->av);
  sfb->av = nullptr;
}

}  // namespace

// ---- creation, release and groups ------------------------------------------------------

favbox* new_favbox(int X, int Y, int Z, int D) {
  check_dimensions("new_favbox", X, Y, Z);
  check_dimensions("new_favbox", D, 1, 1);
  auto* fb = static_cast<favbox*>(checked_calloc(1, sizeof(favbox), "new_favbox"));
  fb->X = X;
  fb->Y = Y;
  fb->Z = Z;
  fb->D = D;
  fb->N = 0;
  fb->sizes = nullptr;
  // Plane z of av is a (D, X, Y) array: av[z][y][x] is a run of D floats.
  fb->av = static_cast<float****>(checked_calloc(Z, sizeof(float***), kTableName));
  for (int z = 0; z < Z; ++z) fb->av[z] = Falloc3d(D, X, Y);
  fb->dxdydz = new_dxdydz(X, Y, Z);
  fb->flag = Balloc3d(X, Y, Z);
  fb->img = Balloc3d(X, Y, Z);
  fb->grd = Balloc3d(X, Y, Z);
  fb->tissue = Balloc3d(X, Y, Z);
  fb->edge = Balloc3d(X, Y, Z);
  fb->fmap = Falloc3d(X, Y, Z);
  return fb;
}

void free_favbox(favbox* fb) {
  if (fb == nullptr) return;
  if (fb->av != nullptr)
    for (int z = 0; z < fb->Z; ++z) Ffree3d(fb->av[z], fb->Y, fb->X);
  std::free(fb->av);
  free_dxdydz(fb);
  Bfree3d(fb->flag, fb->Z, fb->Y);
  free_byte_planes(fb);
  std::free(fb->sizes);
  std::free(fb);
}

void set_favbox_N(favbox* fb, const struct signal* s) {
  if (s->n < 0) fatal_exit(1, stdout, "set_favbox_N: invalid group count %d\n", s->n);
  int* sizes = static_cast<int*>(checked_calloc(s->n, sizeof(int), "set_favbox_N"));
  for (int i = 0; i < s->n; ++i) {
    if (!checked_trunc_int(static_cast<double>(s->data[i]), &sizes[i]) || sizes[i] < 0) {
      std::free(sizes);
      fatal_exit(1, stdout, "set_favbox_N: invalid group length %f\n", static_cast<double>(s->data[i]));
    }
  }
  if (!favbox_sizes_valid(sizes, s->n, fb->D)) {
    std::free(sizes);
    fatal_exit(1, stdout, "set_favbox_N: group lengths do not add up to D = %d\n", fb->D);
  }
  std::free(fb->sizes);
  fb->sizes = sizes;
  fb->N = s->n;
}

// ---- planes ----------------------------------------------------------------------------

void get_img_from_favbox(const favbox* fb, dbox* out) {
  require_volume(out, "out", whole_grid(fb), fb, "get_img_from_favbox");
  each_voxel(fb->X, fb->Y, fb->Z,
             [&](int x, int y, int z) { out->data[z][y][x] = static_cast<float>(fb->img[z][y][x]); });
}

void update_img_in_favbox(favbox* fb, const dbox* in) { update_plane(fb->img, fb, in, "update_img_in_favbox"); }
void update_grd_in_favbox(favbox* fb, const dbox* in) { update_plane(fb->grd, fb, in, "update_grd_in_favbox"); }
void update_edge_in_favbox(favbox* fb, const dbox* in) { update_plane(fb->edge, fb, in, "update_edge_in_favbox"); }

void update_edge_tissue_in_favbox(favbox* fb, const dbox* edgeImg, const dbox* tissueImg) {
  static const char* const function = "update_edge_tissue_in_favbox";
  // The tissue image is read at the face neighbours of interior voxels too.
  require_volume(edgeImg, "edgeImg", interior(fb, 0), fb, function);
  require_volume(tissueImg, "tissueImg", interior(fb, 1), fb, function);
  float*** t = tissueImg->data;
  each_interior_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    const unsigned char label = truncated_byte(t[z][y][x]);
    fb->tissue[z][y][x] = label;
    const bool edge_here = edgeImg->data[z][y][x] > 0.0f;
    if (label != 0) {
      float s = t[z][y][x - 1];
      s += t[z][y][x + 1];
      s += t[z][y - 1][x];
      s += t[z][y + 1][x];
      s += t[z - 1][y][x];
      s += t[z + 1][y][x];
      // A sum with no int value counts by its sign (NaN: not at most 5).
      int whole;
      const bool few = checked_trunc_int(s, &whole) ? whole <= 5 : s < 0.0f;
      if (few)
        fb->edge[z][y][x] = 1;
      else if (edge_here)
        fb->edge[z][y][x] = 2;
    } else if (edge_here) {
      fb->edge[z][y][x] = 3;
    }
  });
}

void update_edge_tissue_in_favbox_separately(favbox* fb, const dbox* edgeImg, const dbox* tissueImg) {
  static const char* const function = "update_edge_tissue_in_favbox_separately";
  require_volume(edgeImg, "edgeImg", interior(fb, 0), fb, function);
  require_volume(tissueImg, "tissueImg", interior(fb, 0), fb, function);
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) { fb->edge[z][y][x] = 0; });
  each_interior_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    const unsigned char label = truncated_byte(tissueImg->data[z][y][x]);
    fb->tissue[z][y][x] = label;
    if (edgeImg->data[z][y][x] > 0.0f) fb->edge[z][y][x] = label != 0 ? 1 : 2;
  });
}

void update_dxdydzin_favbox(favbox* fb, const vectorbox* vb) {
  const bool has_voxels = fb->X > 0 && fb->Y > 0 && fb->Z > 0;
  if (has_voxels && (vb->D < 3 || vb->X < fb->X || vb->Y < fb->Y || vb->Z < fb->Z))
    fatal_exit(1, stdout,
               "update_dxdydzin_favbox: a vectorbox of %d x %d x %d with D = %d for a favbox of %d x %d x %d\n", vb->X,
               vb->Y, vb->Z, vb->D, fb->X, fb->Y, fb->Z);
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    for (int c = 0; c < 3; ++c)
      fb->dxdydz[z][y][x][c] = static_cast<short>(low16_of_trunc(static_cast<double>(vb->vec[z][y][x][c])));
  });
}

// ---- vectors ---------------------------------------------------------------------------

void recalculate_favbox_flag(favbox* fb) {
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    const float* v = favbox_vector_at("recalculate_favbox_flag", fb, x, y, z, fb->D);
    bool valid = true;
    for (int l = 0; l < fb->D && valid; ++l) valid = std::fabs(static_cast<double>(v[l])) >= 1e-5;
    fb->flag[z][y][x] = valid ? 1 : 0;
  });
}

void interpolate_favbox(const favbox* coarse, int a, favbox* fine) {
  if (a < 1) fatal_exit(1, stdout, "interpolate_favbox: invalid factor %d\n", a);
  const double b = (a - 1) / 2.0;
  const int length = std::min(coarse->D, fine->D);
  // Coarse coordinate of fine index i, rounded to single precision.
  auto coarse_coordinate = [a, b](int i) { return static_cast<float>(i / a + ((i % a) - b) / a); };

  each_voxel(fine->X, fine->Y, fine->Z, [&](int x, int y, int z) {
    const float u = coarse_coordinate(x), v = coarse_coordinate(y), w = coarse_coordinate(z);
    int x0, y0, z0;
    if (!checked_floor_int(u, &x0) || !checked_floor_int(v, &y0) || !checked_floor_int(w, &z0)) return;
    if (x0 < 0 || y0 < 0 || z0 < 0 || x0 >= coarse->X - 1 || y0 >= coarse->Y - 1 || z0 >= coarse->Z - 1) return;
    const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0), fz = w - static_cast<float>(z0);
    const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
    float**** c = coarse->av;
    const float *c000 = c[z0][y0][x0], *c001 = c[z0][y0][x0 + 1];
    const float *c010 = c[z0][y0 + 1][x0], *c011 = c[z0][y0 + 1][x0 + 1];
    const float *c100 = c[z0 + 1][y0][x0], *c101 = c[z0 + 1][y0][x0 + 1];
    const float *c110 = c[z0 + 1][y0 + 1][x0], *c111 = c[z0 + 1][y0 + 1][x0 + 1];
    // A smallfavbox has no vectors at its unflagged voxels.
    float* out = favbox_vector_at("interpolate_favbox", fine, x, y, z, length);
    for (int k = 0; k < 8; ++k)
      favbox_vector_at("interpolate_favbox", coarse, x0 + (k & 1), y0 + ((k >> 1) & 1), z0 + (k >> 2), length);
    for (int l = 0; l < length; ++l) {
      const float near_z = gy * (gx * c000[l] + fx * c001[l]) + fy * (gx * c010[l] + fx * c011[l]);
      const float far_z = gy * (gx * c100[l] + fx * c101[l]) + fy * (gx * c110[l] + fx * c111[l]);
      out[l] = gz * near_z + fz * far_z;
    }
  });
}

// ---- file ----------------------------------------------------------------------------

int write_favbox(const favbox* fb, const char* path) {
  static const char* const function = "write_favbox";
  std::int64_t fixed;
  if (!header_shape_valid(fb->X, fb->Y, fb->Z, fb->D) || !favbox_sizes_valid(fb->sizes, fb->N, fb->D) ||
      !fixed_file_bytes(fb->X, fb->Y, fb->Z, fb->N, &fixed))
    fatal_exit(1, stdout, "%s: invalid favbox X=%d Y=%d Z=%d D=%d N=%d: %s\n", function, fb->X, fb->Y, fb->Z, fb->D,
               fb->N, path);

  std::FILE* f = open_box_output(path);
  const int header[5] = {fb->X, fb->Y, fb->Z, fb->D, fb->N};
  write_box_bytes(f, header, sizeof header, function, path);
  write_box_bytes(f, fb->sizes, static_cast<std::size_t>(fb->N) * sizeof(int), function, path);

  const std::size_t X = static_cast<std::size_t>(fb->X);
  auto byte_plane = [&](unsigned char*** plane) {
    for (int z = 0; z < fb->Z; ++z)
      for (int y = 0; y < fb->Y; ++y) write_box_bytes(f, plane[z][y], X, function, path);
  };
  byte_plane(fb->img);
  byte_plane(fb->grd);
  byte_plane(fb->tissue);
  byte_plane(fb->edge);
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y) write_box_bytes(f, fb->fmap[z][y], X * sizeof(float), function, path);
  byte_plane(fb->flag);
  std::vector<short> row(3 * X);
  for (int z = 0; z < fb->Z; ++z)
    for (int y = 0; y < fb->Y; ++y) {
      for (std::size_t x = 0; x < X; ++x) std::memcpy(&row[3 * x], fb->dxdydz[z][y][x], 6);
      write_box_bytes(f, row.data(), row.size() * sizeof(short), function, path);
    }

  const std::size_t vector_bytes = static_cast<std::size_t>(fb->D) * sizeof(float);
  std::int64_t flagged = 0;
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    if (fb->flag[z][y][x] == 0) return;
    const float* v = fb->av[z][y][x];
    // A smallfavbox whose flag was set afterwards has no vector there: it
    // is written as D zeros.
    if (v != nullptr)
      write_box_bytes(f, v, vector_bytes, function, path);
    else
      write_zero_bytes(f, vector_bytes, function, path);
    ++flagged;
  });
  std::printf("flag no = %d\n", static_cast<int>(flagged));
#ifdef IMAGING_SHRINKPLAN_BUILD
  const long saved = static_cast<long>(fb->X) * fb->Y * fb->Z * 9 + static_cast<long>(flagged) * fb->D;
  std::printf("favbox saved size: %ld\n", saved);
#endif
  return close_box_output(f, function, path);
}

favbox* read_favbox(const char* path) {
  static const char* const function = "read_favbox";
  closing_input file(open_box_input(path));
  box_input in(file.get(), function);
  favbox_header h;
  read_favbox_header(in, file, path, function, &h);
  favbox* fb = new_favbox(h.X, h.Y, h.Z, h.D);
  fb->N = h.N;
  fb->sizes = h.sizes;
  favbox_reading reading{in, file, fb, false, function, path};
  reading.planes(h.fixed_bytes);
  const std::size_t vector_bytes = static_cast<std::size_t>(fb->D) * sizeof(float);
  each_voxel(fb->X, fb->Y, fb->Z, [&](int x, int y, int z) {
    if (fb->flag[z][y][x] != 0) reading.bytes(fb->av[z][y][x], vector_bytes);
  });
  file.close();
  return fb;
}

favbox* read_smallfavbox(const char* path) {
  static const char* const function = "read_smallfavbox";
  closing_input file(open_box_input(path));
  box_input in(file.get(), function);
  favbox_header h;
  read_favbox_header(in, file, path, function, &h);
  auto* sfb = static_cast<favbox*>(checked_calloc(1, sizeof(favbox), "read_smallfavbox"));
  sfb->X = h.X;
  sfb->Y = h.Y;
  sfb->Z = h.Z;
  sfb->D = h.D;
  sfb->N = h.N;
  sfb->sizes = h.sizes;
  sfb->img = Balloc3d(h.X, h.Y, h.Z);
  sfb->grd = Balloc3d(h.X, h.Y, h.Z);
  sfb->tissue = Balloc3d(h.X, h.Y, h.Z);
  sfb->edge = Balloc3d(h.X, h.Y, h.Z);
  sfb->fmap = Falloc3d(h.X, h.Y, h.Z);
  sfb->flag = Balloc3d(h.X, h.Y, h.Z);
  sfb->dxdydz = new_dxdydz(h.X, h.Y, h.Z);
  // Z tables of Y rows of X vector pointers, all null until a flagged
  // voxel's vector is read.
  sfb->av = static_cast<float****>(checked_calloc(h.Z, sizeof(float***), kTableName));
  for (int z = 0; z < h.Z; ++z) {
    sfb->av[z] = static_cast<float***>(checked_calloc(h.Y, sizeof(float**), kTableName));
    for (int y = 0; y < h.Y; ++y) sfb->av[z][y] = static_cast<float**>(checked_calloc(h.X, sizeof(float*), kTableName));
  }

  favbox_reading reading{in, file, sfb, true, function, path};
  reading.planes(h.fixed_bytes);
  const std::size_t vector_bytes = static_cast<std::size_t>(sfb->D) * sizeof(float);
  each_voxel(sfb->X, sfb->Y, sfb->Z, [&](int x, int y, int z) {
    if (sfb->flag[z][y][x] == 0) return;
    float* v = static_cast<float*>(checked_calloc(sfb->D, sizeof(float), kTableName));
    sfb->av[z][y][x] = v;
    reading.bytes(v, vector_bytes);
  });
  file.close();
  return sfb;
}

void free_smallfavbox(favbox* sfb) {
  if (sfb == nullptr) return;
  free_dxdydz(sfb);
  free_byte_planes(sfb);
  std::free(sfb->sizes);
  // Every vector the record holds, whatever the flags say now.
  release_smallfavbox_vectors(sfb);
  Bfree3d(sfb->flag, sfb->Z, sfb->Y);
  std::free(sfb);
}

// make_phantom X Y Z output
//
// Writes a synthetic head-like label volume of X x Y x Z bytes (x fastest,
// no header), the input that shrinkplan expects:
//     0    background
//     10   scalp, skull and fluid (an outer shell, and two ventricles)
//     150  grey matter (a shell inside the skull)
//     250  white matter (the core)
// and prints a point inside the white matter of one hemisphere, in voxels,
// as "point: x,y,z".

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/fatal.h"

namespace {

struct Ellipsoid {
  double cx, cy, cz;  // centre, as fractions of the half sizes from the volume's centre
  double rx, ry, rz;  // semi-axes, the same units
};

bool inside(const Ellipsoid& e, double u, double v, double w) {
  double a = (u - e.cx) / e.rx, b = (v - e.cy) / e.ry, c = (w - e.cz) / e.rz;
  return a * a + b * b + c * c <= 1.0;
}

bool parse_size(const char* text, long* out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < 8 || v > 4096) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long X, Y, Z;
  if (argc != 5 || !parse_size(argv[1], &X) || !parse_size(argv[2], &Y) || !parse_size(argv[3], &Z)) {
    fatal_exit(1, stderr, "usage: %s X Y Z output   (each size 8 to 4096)\n", argc > 0 ? argv[0] : "make_phantom");
  }
  const Ellipsoid head = {0, 0, 0, 0.86, 0.90, 0.84};
  const Ellipsoid brain = {0, 0, 0.02, 0.74, 0.80, 0.70};
  const Ellipsoid white = {0, 0, 0.04, 0.52, 0.60, 0.46};
  const Ellipsoid ventricles[2] = {{-0.13, 0.05, 0.08, 0.07, 0.24, 0.10}, {0.13, 0.05, 0.08, 0.07, 0.24, 0.10}};

  // calloc, not a container: the toolkit's new-handler would end a failed
  // operator new with its own message on standard output.
  const size_t count = static_cast<size_t>(X) * Y * Z;
  struct free_bytes {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, free_bytes> volume(static_cast<unsigned char*>(std::calloc(count, 1)));
  if (volume == nullptr) fatal_exit(1, stderr, "cannot allocate %ld x %ld x %ld bytes\n", X, Y, Z);
  unsigned char* v = volume.get();
  const double hx = X / 2.0, hy = Y / 2.0, hz = Z / 2.0;
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x) {
        // Voxel centres, in half sizes from the volume's centre.
        double u = (x + 0.5 - hx) / hx, s = (y + 0.5 - hy) / hy, w = (z + 0.5 - hz) / hz;
        unsigned char label = 0;
        if (inside(head, u, s, w)) label = 10;
        if (inside(brain, u, s, w)) label = 150;
        if (inside(white, u, s, w)) label = 250;
        if (inside(ventricles[0], u, s, w) || inside(ventricles[1], u, s, w)) label = 10;
        v[static_cast<size_t>(x + X * (y + Y * z))] = label;
      }

  std::FILE* fp = std::fopen(argv[4], "wb");
  if (fp == nullptr) fatal_exit(1, stderr, "cannot create %s\n", argv[4]);
  bool ok = std::fwrite(v, 1, count, fp) == count;
  ok = std::fclose(fp) == 0 && ok;
  if (!ok) fatal_exit(1, stderr, "write failed: %s\n", argv[4]);
  // In the white matter of the right hemisphere, clear of the ventricles.
  long px = static_cast<long>(hx + 0.32 * hx), py = static_cast<long>(hy), pz = static_cast<long>(hz);
  std::printf("point: %ld,%ld,%ld\n", px, py, pz);
  return 0;
}

#include "programs/padwarp/padwarp.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/field_stream.h"
#include "imaging/volumes/volume.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/number_text.h"

void padwarp_axis_weights(padwarp_axis* a, int n, int lo, int hi) {
  without_bad_alloc("padwarp_axis_weights", [&] {
    a->weight.assign(static_cast<std::size_t>(n), 1.0f);
    a->source.assign(static_cast<std::size_t>(n), 0);
    a->outside.assign(static_cast<std::size_t>(n), 0);
  });
  for (int i = 0; i < n; ++i) {
    float w = 1.0f;
    int s = i;
    unsigned char out = 0;
    if (i < lo) {
      w = 1.0f - static_cast<float>(lo - i) / static_cast<float>(lo);
      s = lo;
      out = 1;
    }
    if (i >= hi) {
      w = 1.0f - static_cast<float>(i - hi) / static_cast<float>(n - hi);
      s = hi;
      out = 1;
    }
    a->weight[i] = w;
    a->source[i] = s;
    a->outside[i] = out;
  }
}

void padwarp_make_plan(padwarp_plan* p, int X, int Y, int Z, int x0, int x1, int y0, int y1, int z0, int z1,
                       int taper) {
  p->X = X;
  p->Y = Y;
  p->Z = Z;
  p->x0 = x0;
  p->x1 = x1;
  p->y0 = y0;
  p->y1 = y1;
  p->z0 = z0;
  p->z1 = z1;
  p->taper = taper;
  padwarp_axis_weights(&p->ax, X, x0, x1);
  padwarp_axis_weights(&p->ay, Y, y0, y1);
  padwarp_axis_weights(&p->az, Z, z0, z1);
}

int padwarp_source_plane(const padwarp_plan* p, int z) {
  if (p->taper) return p->az.source[z] - p->z0;
  return (z >= p->z0 && z <= p->z1) ? z - p->z0 : -1;
}

int padwarp_source_row(const padwarp_plan* p, int y) {
  if (p->taper) return p->ay.source[y] - p->y0;
  return (y >= p->y0 && y <= p->y1) ? y - p->y0 : -1;
}

void padwarp_build_row(const padwarp_plan* p, int z, int y, const Fvector3d* src, Fvector3d* out) {
  const int X = p->X, x0 = p->x0, x1 = p->x1;
  if (!p->taper) {
    if (src == nullptr) {
      std::memset(out, 0, static_cast<std::size_t>(X) * sizeof(Fvector3d));
      return;
    }
    std::memset(out, 0, static_cast<std::size_t>(x0) * sizeof(Fvector3d));
    std::memcpy(out + x0, src, static_cast<std::size_t>(x1 - x0 + 1) * sizeof(Fvector3d));
    std::memset(out + x1 + 1, 0, static_cast<std::size_t>(X - 1 - x1) * sizeof(Fvector3d));
    return;
  }
  // Inside the box the pasted vector stays; outside, the nearest box vector
  // (the source, always inside the box) times wx, then wy, then wz.  Along
  // x the sources are the vector at x0 below the box, each voxel itself
  // from x0 to x1 - 1 (weight 1, so s * wx is s), and the vector at x1 from
  // x1 on (x1 itself counts as outside, with weight 1).
  const bool row_outside = p->az.outside[z] || p->ay.outside[y];
  const float wy = p->ay.weight[y];
  const float wz = p->az.weight[z];
  const float* wx = p->ax.weight.data();
  const Fvector3d lo = src[0];
  for (int x = 0; x < x0; ++x) {
    out[x].x = lo.x * wx[x] * wy * wz;
    out[x].y = lo.y * wx[x] * wy * wz;
    out[x].z = lo.z * wx[x] * wy * wz;
  }
  if (!row_outside) {
    std::memcpy(out + x0, src, static_cast<std::size_t>(x1 - x0) * sizeof(Fvector3d));
  } else {
    for (int x = x0; x < x1; ++x) {
      const Fvector3d s = src[x - x0];
      out[x].x = s.x * wy * wz;
      out[x].y = s.y * wy * wz;
      out[x].z = s.z * wy * wz;
    }
  }
  const Fvector3d hi = src[x1 - x0];
  for (int x = x1; x < X; ++x) {
    out[x].x = hi.x * wx[x] * wy * wz;
    out[x].y = hi.y * wx[x] * wy * wz;
    out[x].z = hi.z * wx[x] * wy * wz;
  }
}

void padwarp_fill(const padwarp_plan* p, const deformationfield* small, deformationfield* full) {
  for (int z = 0; z < p->Z; ++z) {
    const int plane = padwarp_source_plane(p, z);
    for (int y = 0; y < p->Y; ++y) {
      const int row = padwarp_source_row(p, y);
      const Fvector3d* src = (plane >= 0 && row >= 0) ? small->data[plane][row] : nullptr;
      padwarp_build_row(p, z, y, src, full->data[z][y]);
    }
  }
}

void padwarp_files(const padwarp_plan* p, const char* input, const char* output) {
  const int nx = p->x1 - p->x0 + 1, ny = p->y1 - p->y0 + 1, nz = p->z1 - p->z0 + 1;
  deformationfield_stream in;
  open_deformationfield_reader(&in, input, nx, ny, nz);

  // Planes of the small field are needed in increasing order, so the file is
  // read once, front to back, and one plane at a time is held.  The output
  // goes to a temporary file that replaces its target only once complete,
  // so an output that names the input does not cut the input short.
  // The two arrays are freed however the run ends, by a fatal hook that
  // leaves by throwing too.
  struct free_array {
    void operator()(Fvector3d* a) const { std::free(a); }
  };
  const auto vectors = [](std::int64_t n) {
    return std::unique_ptr<Fvector3d[], free_array>(
        static_cast<Fvector3d*>(checked_calloc(n, sizeof(Fvector3d), "new_deformationfield")));
  };
  const std::int64_t plane_count = static_cast<std::int64_t>(nx) * ny;
  const auto planes_held = vectors(plane_count);
  const auto row_held = vectors(p->X);
  Fvector3d* planes = planes_held.get();
  Fvector3d* row = row_held.get();
  int loaded = -1;

  deformationfield_stream out;
  open_deformationfield_writer(&out, output, p->X, p->Y, p->Z, 0);
  for (int z = 0; z < p->Z; ++z) {
    const int k = padwarp_source_plane(p, z);
    while (loaded < k) {
      // Vectors past the end of a short file are 0.
      std::memset(planes, 0, static_cast<std::size_t>(plane_count) * sizeof(Fvector3d));
      for (int j = 0; j < ny; ++j) read_deformationfield_row(&in, planes + static_cast<std::int64_t>(j) * nx);
      ++loaded;
    }
    for (int y = 0; y < p->Y; ++y) {
      const int j = padwarp_source_row(p, y);
      const Fvector3d* src = (k >= 0 && j >= 0) ? planes + static_cast<std::int64_t>(j) * nx : nullptr;
      padwarp_build_row(p, z, y, src, row);
      write_deformationfield_row(&out, row);
    }
  }
  const float max_df = close_deformationfield_writer(&out);
  close_deformationfield_reader(&in);
  std::printf("max df = %f\n", max_df);
}

namespace {

// "%d,%d,..." with every number checked against the int range.
int scan_numbers(const char* text, int* out, int n, char option) {
  const int count = scan_int_list(text, out, n);
  if (count < 0) fatal_exit(1, stdout, "padwarp: option -%c: number out of range in \"%s\"\n", option, text);
  return count;
}

void show_usage(const char* program) {
  std::printf("\nusage: %s imagefile outputfile [options]\n", program);
  std::printf("-d <int,int,int>\n");
  std::printf("-s <int,int,int,int,int,int>\n");
  std::printf("-G , optional, gradually change to 0.\n");
  std::printf("\n");
}

}  // namespace

int padwarp_main(int argc, char** argv) {
  if (argc < 3) {
    show_usage(argv[0]);
    fatal_exit_quiet(1);
  }
  const std::string input = argv[1];
  const std::string output = argv[2];

  int X = 0, Y = 0, Z = 0;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
  bool have_size = false, have_box = false;
  int taper = 0;

  // getopt sees the list that begins at the output name, which it then uses
  // as the program name in its diagnostics.
  const int opt_argc = argc - 2;
  char** opt_argv = argv + 2;
  int c;
  while ((c = getopt(opt_argc, opt_argv, "d:s:G")) != -1) {
    switch (c) {
      case 'd': {
        int v[3] = {X, Y, Z};
        have_size = scan_numbers(optarg, v, 3, 'd') == 3;
        X = v[0], Y = v[1], Z = v[2];
        break;
      }
      case 's': {
        int v[6] = {x0, x1, y0, y1, z0, z1};
        have_box = scan_numbers(optarg, v, 6, 's') == 6;
        x0 = v[0], x1 = v[1], y0 = v[2], y1 = v[3], z0 = v[4], z1 = v[5];
        break;
      }
      case 'G':
        taper = 1;
        break;
      default:
        std::printf("error\n");
        break;
    }
  }

  if (!have_size) fatal_exit(1, stdout, "padwarp: the full grid size -d X,Y,Z is required\n");
  if (!have_box) fatal_exit(1, stdout, "padwarp: the crop box -s x0,x1,y0,y1,z0,z1 is required\n");
  const bool inside = 0 <= x0 && x0 <= x1 && x1 < X && 0 <= y0 && y0 <= y1 && y1 < Y && 0 <= z0 && z0 <= z1 &&
                      z1 < Z;
  if (!inside) {
    fatal_exit(1, stdout, "padwarp: the crop box %d,%d,%d,%d,%d,%d does not lie inside the grid [%d,%d,%d]\n",
               x0, x1, y0, y1, z0, z1, X, Y, Z);
  }
  std::printf("[%d,%d,%d]\n", X, Y, Z);

  // The full field follows the size line, as its allocation would.
  std::int64_t voxels = 0, bytes = 0;
  if (!checked_volume(X, Y, Z, &voxels) || !checked_mul(voxels, sizeof(Fvector3d), &bytes))
    no_mem_exit("new_deformationfield");

  padwarp_plan plan;
  padwarp_make_plan(&plan, X, Y, Z, x0, x1, y0, y1, z0, z1, taper);
  padwarp_files(&plan, input.c_str(), output.c_str());
  return 0;
}

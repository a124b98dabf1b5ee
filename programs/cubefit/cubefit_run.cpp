#include "programs/cubefit/cubefit_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "programs/cubefit/descent.h"
#include "programs/cubefit/dfieldio.h"
#include "programs/cubefit/options.h"
#include "support/checked.h"
#include "support/fatal.h"

void fill_identity(float* first, float* second, float* third, int r, int c, int s) {
  std::int64_t i = 0;
  for (int sl = 0; sl < s; ++sl)
    for (int col = 0; col < c; ++col)
      for (int row = 0; row < r; ++row, ++i) {
        first[i] = static_cast<float>(col + 1);
        second[i] = static_cast<float>(row + 1);
        third[i] = static_cast<float>(sl + 1);
      }
}

namespace {

struct RunData {
  float* p[3] = {nullptr, nullptr, nullptr};
  float* T = nullptr;
  unsigned char* mask = nullptr;
  std::FILE* volumes = nullptr;
};

void release(RunData* d) {
  for (float*& a : d->p) {
    std::free(a);
    a = nullptr;
  }
  std::free(d->T);
  std::free(d->mask);
  d->T = nullptr;
  d->mask = nullptr;
  if (d->volumes != nullptr) std::fclose(d->volumes);
  d->volumes = nullptr;
}

// Reads n bytes of the restriction map into the mask: 1 where the byte is
// positive as a signed 8-bit number, else 0.  False when the file is shorter.
bool read_mask(std::FILE* f, unsigned char* mask, std::int64_t n, std::int64_t* found) {
  std::vector<unsigned char> block(65536);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < 65536 ? n - done : 65536;
    const std::size_t got = std::fread(block.data(), 1, static_cast<std::size_t>(want), f);
    for (std::size_t k = 0; k < got; ++k) mask[done + k] = static_cast<signed char>(block[k]) > 0 ? 1 : 0;
    done += static_cast<std::int64_t>(got);
    if (static_cast<std::int64_t>(got) < want) break;
  }
  *found = done;
  return done == n;
}

}  // namespace

int cubefit_main(int argc, char** argv) {
  if (argc < 2) {
    // A process may be started without even its own name.
    Usage(argc > 0 && argv[0] != nullptr ? argv[0] : "cubefit");
    fatal_exit_quiet(1);
  }
  if (!HandleOptions(argc, argv)) fatal_exit_quiet(1);
  CubefitSettings& o = cubefit_settings;
  if (o.MAXITNUM < 0)
    fatal_exit(1, stderr, "number of iterations must not be negative (%d).\n", o.MAXITNUM);

  // n points, m cubes; the field file needs 12 n bytes.
  std::int64_t n = 0, m = 0, bytes = 0;
  if (!checked_volume(o.r, o.c, o.s, &n) || !checked_volume(o.r - 1, o.c - 1, o.s - 1, &m) ||
      !checked_mul(n, 12, &bytes))
    fatal_exit(1, stderr, "grid %d x %d x %d is too large.\n", o.r, o.c, o.s);

  RunData d;
  if (o.NODEFORMATION) {
    for (float*& a : d.p) a = cubefit_alloc_floats(n, "the field");
    fill_identity(d.p[0], d.p[1], d.p[2], o.r, o.c, o.s);
  } else if (!LoadDeformationFieldCartesianComponents3D(o.Deformationfieldfilename.c_str(), &d.p[0],
                                                        &d.p[1], &d.p[2], o.r, o.c, o.s)) {
    std::fprintf(stderr, "cannot open the file %s for read\n", o.Deformationfieldfilename.c_str());
    std::fprintf(stderr, "starting from a null deformation\n");
    fill_identity(d.p[0], d.p[1], d.p[2], o.r, o.c, o.s);
  }

  d.volumes = std::fopen(o.Volumefilename.c_str(), "rb");
  if (d.volumes == nullptr) {
    release(&d);
    fatal_exit(1, stderr, "Cannot open the volume file %s for read.\nno action performed.\n",
               o.Volumefilename.c_str());
  }

  if (!o.NORESTRICTION) {
    std::FILE* f = std::fopen(o.Restrictionfilename.c_str(), "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "Cannot open the restriction map file %s for read.\n",
                   o.Restrictionfilename.c_str());
      std::fprintf(stderr, "will assume no restrictions.\n");
      o.NORESTRICTION = 1;
    } else {
      d.mask = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(n), 1));
      if (d.mask == nullptr) {
        release(&d);
        fatal_exit(1, stderr, "cannot allocate memory for the restriction map (%lld bytes).\n",
                   static_cast<long long>(n));
      }
      std::int64_t found = 0;
      const bool whole = read_mask(f, d.mask, n, &found);
      std::fclose(f);
      if (!whole) {
        release(&d);
        fatal_exit(1, stderr, "restriction map file %s holds %lld bytes, %lld expected.\n",
                   o.Restrictionfilename.c_str(), static_cast<long long>(found),
                   static_cast<long long>(n));
      }
    }
  }

  d.T = cubefit_alloc_floats(m, "the prescribed volumes");
  const std::size_t got = std::fread(d.T, sizeof(float), static_cast<std::size_t>(m), d.volumes);
  std::fclose(d.volumes);
  d.volumes = nullptr;
  if (static_cast<std::int64_t>(got) < m) {
    release(&d);
    fatal_exit(1, stderr, "target-volume file %s holds %lld values, %lld expected.\n",
               o.Volumefilename.c_str(), static_cast<long long>(got), static_cast<long long>(m));
  }

  cubefit(&d.p[0], &d.p[1], &d.p[2], d.T, o.r, o.c, o.s, o.MAXITNUM, o.NORESTRICTION, d.mask);

  const std::string& out = o.NOOUTFILE ? o.Defaultoutputfilename : o.Outputfilename;
  const int written =
      SaveDeformationFieldCartesianComponents3D(out.c_str(), d.p[0], d.p[1], d.p[2], o.r, o.c, o.s);
  release(&d);
  if (!written) fatal_exit_quiet(1);
  return 0;
}

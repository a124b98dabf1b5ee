#include "programs/cubefit/cubefit_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "programs/cubefit/descent.h"
#include "programs/cubefit/dfieldio.h"
#include "programs/cubefit/options.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/out_of_memory.h"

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

// The run's arrays and open files.  A refusal of the run releases them
// (release) before it ends; an allocation of the grid's arrays that ends the
// run through a fatal hook that leaves by throwing releases them on the way
// out, so that no file is left open.
struct RunData {
  float* p[3] = {nullptr, nullptr, nullptr};
  float* T = nullptr;
  unsigned char* mask = nullptr;
  std::FILE* field = nullptr;
  std::FILE* volumes = nullptr;
  std::FILE* restriction = nullptr;

  RunData() = default;
  RunData(const RunData&) = delete;
  RunData& operator=(const RunData&) = delete;
  ~RunData();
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
  for (std::FILE** f : {&d->field, &d->volumes, &d->restriction}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
}

RunData::~RunData() { release(this); }

[[noreturn]] void read_failed(RunData* d, const std::string& name) {
  release(d);
  fatal_exit(1, stderr, "error: cannot read file %s.\n", name.c_str());
}

[[noreturn]] void too_short(RunData* d, const char* format, const std::string& name, std::int64_t found,
                            std::int64_t expected) {
  release(d);
  fatal_exit(1, stderr, format, name.c_str(), static_cast<long long>(found), static_cast<long long>(expected));
}

constexpr const char* kVolumesShort = "target-volume file %s holds %lld values, %lld expected.\n";
constexpr const char* kMaskShort = "restriction map file %s holds %lld bytes, %lld expected.\n";

// A regular file that is shorter than `needed` bytes is refused before
// anything is allocated for the grid; `unit` converts its size into the
// count that the message reports.
void check_length(RunData* d, std::FILE* f, const std::string& name, std::int64_t needed, std::int64_t unit,
                  const char* short_format) {
  std::int64_t size = 0;
  const InputLength length = input_length(f, needed, &size);
  if (length == InputLength::ReadError) read_failed(d, name);
  if (length == InputLength::Short) too_short(d, short_format, name, size / unit, needed / unit);
}

// Reads n bytes of the restriction map into the mask: 1 where the byte is
// positive as a signed 8-bit number, else 0.  Returns how many arrived;
// a read error is fatal.
std::int64_t read_mask(RunData* d, const std::string& name, std::int64_t n) {
  std::vector<unsigned char> block(65536);
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t want = n - done < 65536 ? n - done : 65536;
    const std::size_t got = std::fread(block.data(), 1, static_cast<std::size_t>(want), d->restriction);
    for (std::size_t k = 0; k < got; ++k) d->mask[done + k] = static_cast<signed char>(block[k]) > 0 ? 1 : 0;
    done += static_cast<std::int64_t>(got);
    if (static_cast<std::int64_t>(got) < want) {
      if (std::ferror(d->restriction)) read_failed(d, name);
      break;
    }
  }
  return done;
}

}  // namespace

int cubefit_main(int argc, char** argv) {
  set_out_of_memory_stream(stderr);  // cubefit reports every failure there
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

  // Every file is opened, and the regular ones measured, before the grid's
  // arrays are allocated; the messages keep the order of the run: the
  // initial field's fallback, the target volumes, the restriction map.
  // A directory counts as a file that cannot be opened.
  RunData d;
  if (!o.NODEFORMATION) {
    d.field = OpenDeformationFieldFile(o.Deformationfieldfilename.c_str());
    if (d.field == nullptr) {
      std::fprintf(stderr, "cannot open the file %s for read\n", o.Deformationfieldfilename.c_str());
      std::fprintf(stderr, "starting from a null deformation\n");
    }
  }

  d.volumes = open_input(o.Volumefilename.c_str());
  if (d.volumes == nullptr) {
    release(&d);
    fatal_exit(1, stderr, "Cannot open the volume file %s for read.\nno action performed.\n",
               o.Volumefilename.c_str());
  }
  check_length(&d, d.volumes, o.Volumefilename, 4 * m, 4, kVolumesShort);

  if (!o.NORESTRICTION) {
    d.restriction = open_input(o.Restrictionfilename.c_str());
    if (d.restriction == nullptr) {
      std::fprintf(stderr, "Cannot open the restriction map file %s for read.\n",
                   o.Restrictionfilename.c_str());
      std::fprintf(stderr, "will assume no restrictions.\n");
      o.NORESTRICTION = 1;
    } else {
      check_length(&d, d.restriction, o.Restrictionfilename, n, 1, kMaskShort);
    }
  }

  for (float*& a : d.p) a = cubefit_alloc_floats(n, "the field");
  if (d.field != nullptr) {
    std::FILE* f = d.field;
    d.field = nullptr;  // closed by the reader
    if (!ReadDeformationFieldRecords(f, d.p[0], d.p[1], d.p[2], n)) read_failed(&d, o.Deformationfieldfilename);
  } else {
    fill_identity(d.p[0], d.p[1], d.p[2], o.r, o.c, o.s);
  }

  if (d.restriction != nullptr) {
    d.mask = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(n), 1));
    if (d.mask == nullptr) {
      release(&d);
      fatal_exit(1, stderr, "cannot allocate memory for the restriction map (%lld bytes).\n",
                 static_cast<long long>(n));
    }
    const std::int64_t found = read_mask(&d, o.Restrictionfilename, n);
    if (found < n) too_short(&d, kMaskShort, o.Restrictionfilename, found, n);
    std::fclose(d.restriction);
    d.restriction = nullptr;
  }

  d.T = cubefit_alloc_floats(m, "the prescribed volumes");
  const std::size_t got = std::fread(d.T, sizeof(float), static_cast<std::size_t>(m), d.volumes);
  if (static_cast<std::int64_t>(got) < m) {
    if (std::ferror(d.volumes)) read_failed(&d, o.Volumefilename);
    too_short(&d, kVolumesShort, o.Volumefilename, static_cast<std::int64_t>(got), m);
  }
  std::fclose(d.volumes);
  d.volumes = nullptr;

  cubefit(&d.p[0], &d.p[1], &d.p[2], d.T, o.r, o.c, o.s, o.MAXITNUM, o.NORESTRICTION, d.mask);

  const std::string& out = o.NOOUTFILE ? o.Defaultoutputfilename : o.Outputfilename;
  const int written =
      SaveDeformationFieldCartesianComponents3D(out.c_str(), d.p[0], d.p[1], d.p[2], o.r, o.c, o.s);
  release(&d);
  if (!written) fatal_exit_quiet(1);
  return 0;
}

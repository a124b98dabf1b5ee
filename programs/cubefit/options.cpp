/*
 * Fills the global cubefit_settings from the command line and prints the usage text. HandleOptions
 * walks argv once, matching each option by its second character and taking the next argument as
 * its value; a later occurrence of an option overwrites an earlier one. A missing value ends the
 * process, a grid extent of 1 or less makes HandleOptions return 0, and ResetOptions puts the
 * settings back to their defaults.
 */
#include "programs/cubefit/options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fatal.h"

// The one settings object, read by cubefit_main and by the descent after HandleOptions has filled
// it.
CubefitSettings cubefit_settings;

void ResetOptions() { cubefit_settings = CubefitSettings(); }

// The text is not checked: strtol stops at the first non-digit, so "12x" gives 12 and "abc" gives
// 0. Values outside the int range are clamped to INT_MAX or INT_MIN.
int ParseIntOption(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void Usage(const char* progname) {
  // A run of blanks as wide as the program name, so that the option lines are indented by the
  // width of that name.
  const std::string blanks(std::string(progname).size(), ' ');
  const char* b = blanks.c_str();
  std::fprintf(stderr, "%s usage:\n", progname);
  std::fprintf(stderr,
               "%s finds the deformation fields that agree with the prescribed values for cubic "
               "volumes to the extent possible. ",
               progname);
  std::fprintf(stderr,
               "Specifically, it reads an initial deformation field and the desired set of cubic "
               "volumes, and employs a ");
  std::fprintf(stderr,
               "gradient descent algorithm to minimize the squared error between the prescribed "
               "set of cubic columes to the average of corner ");
  std::fprintf(stderr,
               "Jacobians of the deformation field. Note that it reads one desired volume per "
               "cubic patch defined by 8 voxels ");
  std::fprintf(stderr,
               "at its vertices; thus, for a r x c x s deformation field, it expects to read "
               "(r-1)(c-1)(s-1) cubic volume values. ");
  std::fprintf(stderr,
               "It assumes the deformation field is defined on an isotropic grid with equal "
               "spacing in x, y, and z directions. %s takes the following options:\n",
               progname);
  std::fprintf(stderr, "%s -d <displacement field> \n", b);
  std::fprintf(stderr, "%s -v <prescribed volumes> \n", b);
  std::fprintf(stderr, "%s -o <output file name [defaultoutput.dat]> \n", b);
  std::fprintf(stderr, "%s -r <number of rows (y dim) [256]> \n", b);
  std::fprintf(stderr, "%s -c <number of columns (x dim) [256]> \n", b);
  std::fprintf(stderr, "%s -s <number of slices (z dim) [198]> \n", b);
  std::fprintf(stderr, "%s -I <number of iterations [1000]> \n", b);
  std::fprintf(stderr, "%s -R <restrictions file (char)> \n", b);
  std::fprintf(stderr, "%s -V <verbosity [1]> \n", b);
}

namespace {

// The value of the option at argv[i]; a value option must not be the last argument.
const char* option_value(int argc, char** argv, int i) {
  if (i + 1 >= argc) fatal_exit(1, stderr, "option %s needs a value.\n", argv[i]);
  return argv[i + 1];
}

// Stores a grid extent and tests it; false after a size of 1 or less.
bool set_extent(int* extent, const char* value, const char* what) {
  *extent = ParseIntOption(value);
  // The value is stored even when it is refused. Both "-r 1" and a non-numeric "-r x" (parsed as
  // 0) end here.
  if (*extent <= 1) {
    std::fprintf(stderr, "number of %s too small (%d).\n", what, *extent);
    std::fprintf(stderr, "bailing out ..\n");
    return false;
  }
  return true;
}

}  // namespace

int HandleOptions(int argc, char** argv) {
  CubefitSettings& o = cubefit_settings;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Arguments that do not start with '-' or '/' are passed over, and that includes option
    // values. A value that does start with one of them is also examined as an option.
    if (arg[0] != '-' && arg[0] != '/') continue;
    // The value of a value option is examined in its own turn: the loop
    // simply goes on with the next argument.
    switch (arg[1]) {
      // Only the second character counts: "-verbose" acts as -v, and a lone "-" (second character
      // '\0') is reported as an unknown option.
      case 'd':
        o.Deformationfieldfilename = option_value(argc, argv, i);
        o.NODEFORMATION = 0;
        break;
      case 'v':
        o.Volumefilename = option_value(argc, argv, i);
        break;
      case 'o':
        o.Outputfilename = option_value(argc, argv, i);
        o.NOOUTFILE = 0;
        break;
      case 'r':
        if (!set_extent(&o.r, option_value(argc, argv, i), "rows")) return 0;
        break;
      case 'c':
        if (!set_extent(&o.c, option_value(argc, argv, i), "columns")) return 0;
        break;
      case 's':
        if (!set_extent(&o.s, option_value(argc, argv, i), "slices")) return 0;
        break;
      case 'I':
        o.MAXITNUM = ParseIntOption(option_value(argc, argv, i));
        break;
      case 'R':
        o.Restrictionfilename = option_value(argc, argv, i);
        o.NORESTRICTION = 0;
        break;
      case 'V':
        o.VERBOSITY = ParseIntOption(option_value(argc, argv, i));
        break;
      case '?':
        // Prints the usage and goes on parsing; the run is not stopped.
        Usage(argv[0]);
        break;
      default:
        std::fprintf(stderr, "unknown option %s\n", arg);
        break;
    }
  }
  // Returns 1 even after unknown options or '?'; only a refused extent returns 0.
  return 1;
}

// The cubefit program, run as a child process.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programs/cubefit/descent.h"
#include "programs/cubefit/options.h"
#include "tests/programs/cubefit/cubefit_test_fields.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

const std::string kProgram = CUBEFIT_PATH;
// The start of the log of the 3 x 3 x 3 example.
const std::string kExampleLog = "0, 8.000000\n\\\\\\\\\\\\.1, 2.095215\n";

ProcessResult run(std::vector<std::string> args, const std::string& dir) {
  args.insert(args.begin(), kProgram);
  return run_process(args, dir);
}

std::string field_bytes(const TestField& f) {
  std::vector<float> rec;
  for (std::size_t i = 0; i < f.points(); ++i) rec.insert(rec.end(), {f.p[0][i], f.p[1][i], f.p[2][i]});
  return floats_to_bytes(rec);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string help_text(const std::string& name) {
  const std::string b(name.size(), ' ');
  return name + " usage:\n" + name +
         " finds the deformation fields that agree with the prescribed values for cubic volumes to "
         "the extent possible. Specifically, it reads an initial deformation field and the desired "
         "set of cubic volumes, and employs a gradient descent algorithm to minimize the squared "
         "error between the prescribed set of cubic columes to the average of corner Jacobians of "
         "the deformation field. Note that it reads one desired volume per cubic patch defined by 8 "
         "voxels at its vertices; thus, for a r x c x s deformation field, it expects to read "
         "(r-1)(c-1)(s-1) cubic volume values. It assumes the deformation field is defined on an "
         "isotropic grid with equal spacing in x, y, and z directions. " +
         name + " takes the following options:\n" + b + " -d <displacement field> \n" + b +
         " -v <prescribed volumes> \n" + b + " -o <output file name [defaultoutput.dat]> \n" + b +
         " -r <number of rows (y dim) [256]> \n" + b + " -c <number of columns (x dim) [256]> \n" + b +
         " -s <number of slices (z dim) [198]> \n" + b + " -I <number of iterations [1000]> \n" + b +
         " -R <restrictions file (char)> \n" + b + " -V <verbosity [1]> \n";
}

// The 3 x 3 x 3 example: T = 0.5 for cube 0, 1 for the others.
std::string example_volumes() {
  std::vector<float> t(8, 1.0f);
  t[0] = 0.5f;
  return floats_to_bytes(t);
}

class CubefitProgram : public testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    write_file(dir + "/vol", example_volumes());
  }
  std::string dir;
};

}  // namespace

TEST_F(CubefitProgram, NoArgumentsPrintsHelp) {
  const ProcessResult res = run({}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, help_text(kProgram));
  EXPECT_EQ(res.out, "");
}

// "?" prints the help text and the run goes on with every default, which
// ends at the missing target-volume file: nothing is written.
TEST_F(CubefitProgram, QuestionMarkThenMissingVolumes) {
  const ProcessResult res = run({"-?"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, help_text(kProgram) + "Cannot open the volume file  for read.\nno action performed.\n");
  EXPECT_FALSE(exists(dir + "/defaultoutput.dat"));
}

TEST_F(CubefitProgram, SizeTooSmall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {{{"-r", "1", "-v", "vol"}, "number of rows too small (1).\n"},
               {{"-c", "abc"}, "number of columns too small (0).\n"},
               {{"-s", "-3", "-r", "1"}, "number of slices too small (-3).\n"}};
  for (const Case& k : cases) {
    const ProcessResult res = run(k.args, dir);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, k.message + "bailing out ..\n");
    EXPECT_EQ(res.out, "");
  }
  EXPECT_FALSE(exists(dir + "/defaultoutput.dat"));
}

// The run of the example from the 1-based identity, written to the default name.
TEST_F(CubefitProgram, ExampleRunFromIdentity) {
  const ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "2"}, dir);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.out.rfind(kExampleLog, 0), 0u) << res.out;
  const std::string out = read_file(dir + "/defaultoutput.dat");
  EXPECT_EQ(out.size(), 27u * 12);
  EXPECT_NE(out, field_bytes(identity_field(3, 3, 3, 1.0f, 1.0f)));
  // The same as the descent run here on the 1-based identity: the same log
  // and the same field, bit for bit.
  TestField f = identity_field(3, 3, 3, 1.0f, 1.0f);
  f.T[0] = 0.5f;
  float* p[3] = {f.p[0].data(), f.p[1].data(), f.p[2].data()};
  ResetOptions();
  const std::string log = capture_stdout(
      [&] { cubefit(&p[0], &p[1], &p[2], f.T.data(), 3, 3, 3, 2, 1, nullptr); });
  EXPECT_EQ(res.out, log);
  EXPECT_EQ(out, field_bytes(f));
}

// With every prescribed volume 1 the 1-based identity comes back unchanged.
TEST_F(CubefitProgram, MatchingVolumesKeepTheIdentity) {
  write_file(dir + "/ones", floats_to_bytes(std::vector<float>(2 * 3 * 1, 1.0f)));
  const ProcessResult res = run({"-r", "3", "-c", "4", "-s", "2", "-v", "ones", "-I", "3", "-o", "fit"}, dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(read_file(dir + "/fit"), field_bytes(identity_field(3, 4, 2, 1.0f, 1.0f)));
}

// An absolute path as a value is also read as an option (here "t"): it is
// reported, and the output still goes to that name.
TEST_F(CubefitProgram, AbsolutePathAsValue) {
  const std::string out = dir + "/tout.dat";
  const ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "1", "-o", out}, dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "unknown option " + out + "\n");
  EXPECT_TRUE(exists(out));
  const ProcessResult dash = run({"-", "-x", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "0"}, dir);
  EXPECT_EQ(dash.err, "unknown option -\nunknown option -x\n");
}

// An initial field file that cannot be opened: its messages, then the run
// starts from the identity.
TEST_F(CubefitProgram, MissingInitialFieldStartsFromIdentity) {
  const ProcessResult res =
      run({"-d", "absent", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "0", "-V", "0"}, dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err,
            "cannot open file absent for reading.\ndata not read.\n"
            "cannot open the file absent for read\nstarting from a null deformation\n");
  EXPECT_EQ(read_file(dir + "/defaultoutput.dat"), field_bytes(identity_field(3, 3, 3, 1.0f, 1.0f)));
}

// A short initial field leaves the points it does not reach at (0, 0, 0);
// with limit 0 the output is the field as read.
TEST_F(CubefitProgram, ShortInitialField) {
  TestField f = identity_field(3, 3, 3, 0.0f, 1.0f);
  std::string bytes = field_bytes(f);
  write_file(dir + "/init", bytes.substr(0, 20 * 12 + 5));
  const ProcessResult res = run({"-d", "init", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "0", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(read_file(dir + "/o"), bytes.substr(0, 20 * 12) + std::string(7 * 12, '\0'));
}

TEST_F(CubefitProgram, RestrictionMaps) {
  const TestField start = identity_field(3, 3, 3, 0.0f, 1.0f);
  write_file(dir + "/init", field_bytes(start));
  // All zero, or bytes 128 to 255: nothing moves, the log still prices trials.
  for (char fill : {'\0', '\x80', '\xff'}) {
    write_file(dir + "/mask", std::string(27, fill));
    const ProcessResult res =
        run({"-d", "init", "-R", "mask", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "2", "-o", "o"}, dir);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out.rfind(kExampleLog, 0), 0u);
    EXPECT_EQ(read_file(dir + "/o"), field_bytes(start));
  }
  // A map that cannot be opened: every point may move.
  const ProcessResult res =
      run({"-d", "init", "-R", "nomask", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "1", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "Cannot open the restriction map file nomask for read.\nwill assume no restrictions.\n");
  EXPECT_NE(read_file(dir + "/o"), field_bytes(start));
}

// Bytes 1 to 127 free a point; 0 and 128 to 255 keep it.
TEST_F(CubefitProgram, RestrictionMapBytesAreSigned) {
  const TestField start = identity_field(3, 3, 3, 0.0f, 1.0f);
  write_file(dir + "/init", field_bytes(start));
  std::string mask(27, '\0');
  const char stays[] = {'\0', '\x80', '\xff', '\xc0'};
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = stays[i % 4];
  mask[0] = '\x7f';
  mask[13] = '\x01';
  write_file(dir + "/mask", mask);
  const ProcessResult res =
      run({"-d", "init", "-R", "mask", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "2", "-o", "o"}, dir);
  ASSERT_EQ(res.status, 0) << res.err;
  const std::string got = read_file(dir + "/o");
  const std::string want = field_bytes(start);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < 27; ++i) {
    const bool same = got.compare(12 * i, 12, want, 12 * i, 12) == 0;
    if (i == 0 || i == 13)
      EXPECT_FALSE(same) << "point " << i << " should move";
    else
      EXPECT_TRUE(same) << "point " << i << " should stay";
  }
}

TEST_F(CubefitProgram, ShortInputFilesAreRejected) {
  write_file(dir + "/shortvol", example_volumes().substr(0, 7 * 4 + 2));
  ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "shortvol", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "target-volume file shortvol holds 7 values, 8 expected.\n");
  EXPECT_FALSE(exists(dir + "/o"));

  write_file(dir + "/mask", std::string(26, '\1'));
  res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-R", "mask", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "restriction map file mask holds 26 bytes, 27 expected.\n");
  EXPECT_FALSE(exists(dir + "/o"));
}

TEST_F(CubefitProgram, FailuresEndWithStatusOne) {
  ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "novol", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "Cannot open the volume file novol for read.\nno action performed.\n");
  EXPECT_FALSE(exists(dir + "/o"));

  res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "-2", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 1);
  // "-2" is also examined as an option in its own turn.
  EXPECT_EQ(res.err, "unknown option -2\nnumber of iterations must not be negative (-2).\n");
  EXPECT_FALSE(exists(dir + "/o"));

  res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "option -o needs a value.\n");
  EXPECT_FALSE(exists(dir + "/defaultoutput.dat"));

  res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "0", "-V", "0", "-o", "no/such/dir/o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: cannot open file no/such/dir/o for writing.\nfile not written.\n");
}

// A run that fails leaves an existing output byte for byte as it was, and no
// temporary beside it; read errors are failures, not the end of a file.
TEST_F(CubefitProgram, FailedRunsLeaveTheOldOutputAsItWas) {
  write_file(dir + "/o", "old output");
  write_file(dir + "/shortvol", example_volumes().substr(0, 7 * 4 + 2));
  ASSERT_EQ(mkdir((dir + "/indir").c_str(), 0755), 0);
  // Relative names: an absolute path would also be examined as an option.
  ASSERT_EQ(symlink("/proc/self/mem", (dir + "/mem").c_str()), 0);  // EIO at offset 0
  ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  const std::vector<std::string> names = list_dir(dir);
  const std::vector<std::string> grid = {"-r", "3", "-c", "3", "-s", "3", "-I", "0", "-V", "0"};
  const std::string no_field =
      "cannot open file indir for reading.\ndata not read.\n"
      "cannot open the file indir for read\nstarting from a null deformation\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-v", "indir", "-o", "o"}, "Cannot open the volume file indir for read.\nno action performed.\n"},
      {{"-v", "mem", "-o", "o"}, "error: cannot read file mem.\n"},
      {{"-d", "mem", "-v", "vol", "-o", "o"}, "error: cannot read file mem.\n"},
      {{"-v", "vol", "-R", "mem", "-o", "o"}, "error: cannot read file mem.\n"},
      // The fallback of -d comes first, then the target volumes' failure.
      {{"-d", "indir", "-v", "shortvol", "-o", "o"},
       no_field + "target-volume file shortvol holds 7 values, 8 expected.\n"},
      {{"-v", "vol", "-o", "indir"}, "error: cannot open file indir for writing.\nfile not written.\n"},
      {{"-v", "vol", "-o", "indir/missing/o"},
       "error: cannot open file indir/missing/o for writing.\nfile not written.\n"},
      {{"-v", "vol", "-o", "full"}, "error: cannot write file full.\nfile not written.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = grid;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult res = run(args, dir);
    EXPECT_EQ(res.status, 1) << c.err;
    EXPECT_EQ(res.err, c.err);
    EXPECT_EQ(read_file(dir + "/o"), "old output") << c.err;
    EXPECT_EQ(list_dir(dir), names) << c.err;
  }
}

// A directory as the initial field or the restriction map cannot be opened:
// the run takes both fallbacks, in the order of the run.
TEST_F(CubefitProgram, DirectoriesTakeTheFallbacks) {
  ASSERT_EQ(mkdir((dir + "/indir").c_str(), 0755), 0);
  const ProcessResult res = run(
      {"-d", "indir", "-R", "indir", "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-I", "0", "-V", "0", "-o", "o"},
      dir);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err,
            "cannot open file indir for reading.\ndata not read.\n"
            "cannot open the file indir for read\nstarting from a null deformation\n"
            "Cannot open the restriction map file indir for read.\nwill assume no restrictions.\n");
  EXPECT_EQ(read_file(dir + "/o"), field_bytes(identity_field(3, 3, 3, 1.0f, 1.0f)));
}

// A pipe that ends early is a short file, not a read error.
TEST_F(CubefitProgram, PipeThatEndsEarlyIsAShortFile) {
  FifoWriter fifo(dir + "/vol.fifo", example_volumes().substr(0, 3 * 4 + 1));
  const ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", "vol.fifo", "-o", "o"}, dir);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "target-volume file vol.fifo holds 3 values, 8 expected.\n");
  EXPECT_FALSE(exists(dir + "/o"));
}

// The cost history grows with the iterations run: a limit of 2^31 - 1 with
// an early stop (the masked example stops in its third iteration) needs no
// room for 2^31 costs.
TEST_F(CubefitProgram, LargeIterationLimitWithAnEarlyStop) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  std::string mask(27, '\0');
  mask[0] = mask[13] = '\1';
  write_file(dir + "/mask", mask);
  const ProcessResult res = run_process_with_memory_limit(
      {kProgram, "-r", "3", "-c", "3", "-s", "3", "-v", "vol", "-R", "mask", "-I", "2147483647", "-V", "0", "-o", "o"},
      1LL << 30, dir);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out.rfind("0, 8.000000\n1, 2.095215\n2, ", 0), 0u) << res.out;
  EXPECT_EQ(std::count(res.out.begin(), res.out.end(), '\n'), 3) << res.out;
  EXPECT_EQ(read_file(dir + "/o").size(), 27u * 12);
}

// A grid whose point count does not fit 64 bits, and one whose arrays cannot
// be allocated: a message and status 1, nothing written.
TEST_F(CubefitProgram, GridTooLargeOrOutOfMemory) {
  // Under AddressSanitizer an impossible allocation must fail as it does
  // without it, by returning no memory.
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old == nullptr ? "" : old;
  setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("allocator_may_return_null=1").c_str(), 1);
  struct Case {
    const char* extent;
    const char* volumes;
    std::string message;
  } cases[] = {{"3000000", "vol", "grid 3000000 x 3000000 x 3000000 is too large.\n"},
               // A regular target-volume file is measured before anything is allocated.
               {"100000", "vol", "target-volume file vol holds 8 values, 999970000299999 expected.\n"},
               // A file that cannot be measured reaches the allocation.
               {"100000", "/dev/zero", "cannot allocate memory for the field (1000000000000000 floats).\n"}};
  for (const Case& k : cases) {
    const ProcessResult res =
        run({"-r", k.extent, "-c", k.extent, "-s", k.extent, "-v", k.volumes, "-o", "o", "-V", "0"}, dir);
    EXPECT_EQ(res.status, 1);
    // (the sanitizer may add a warning of its own before the message)
    EXPECT_TRUE(res.err.ends_with(k.message)) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_FALSE(exists(dir + "/o"));
  }
  if (old == nullptr)
    unsetenv("ASAN_OPTIONS");
  else
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
}

// File names are not limited in length.
TEST_F(CubefitProgram, LongFileNames) {
  std::string path = dir;
  for (int i = 0; i < 4; ++i) {
    path += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  const std::string out = path + "/fitted.dat";
  ASSERT_GT(out.size(), 800u);
  write_file(path + "/volumes.dat", example_volumes());
  const ProcessResult res = run({"-r", "3", "-c", "3", "-s", "3", "-v", path + "/volumes.dat", "-I", "1",
                                 "-V", "0", "-o", out}, dir);
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(read_file(out).size(), 27u * 12);
}

// padwarp run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

// The expected usage text, printed on standard output. PADWARP_BINARY is a string literal, so it
// is joined into the text at compile time.
const std::string kHelp =
    "\nusage: " PADWARP_BINARY
    " imagefile outputfile [options]\n-d <int,int,int>\n-s <int,int,int,int,int,int>\n"
    "-G , optional, gradually change to 0.\n\n";

// Each test gets its own temporary directory, and TearDown removes it with everything inside.
// Relative file names in the tests therefore resolve there.
class PadwarpProgramTest : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Puts the binary path in front of the arguments as argv[0] and runs the process with dir as its
  // working directory.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), PADWARP_BINARY);
    return run_process(args, dir);
  }

  // A 2 x 1 x 2 small field: vectors (1,2,3), (4,5,6), (7,8,9), (10,11,12).
  void write_small() { write_file(path("small.fld"), floats_to_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})); }
};

}  // namespace

// Both zero names and one name end with status 1 and the help text on stdout.
TEST_F(PadwarpProgramTest, HelpTextWithFewerThanTwoNames) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"only-one"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHelp);
  }
}

TEST_F(PadwarpProgramTest, PastesIntoAZeroField) {
  write_small();
  // The box -s 1,2,1,1,0,1 spans x 1..2, y 1..1 and z 0..1. That is 2 x 1 x 2 = 4 voxels, which
  // matches the four vectors of small.fld pasted into a 3 x 2 x 3 grid.
  const ProcessResult r = run({"small.fld", "full.fld", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The largest vector magnitude is sqrt(100 + 121 + 144) = sqrt(365) ≈ 19.104973.
  EXPECT_EQ(r.out, "[3,2,3]\nmax df = 19.104973\n");  // |(10, 11, 12)|
  std::vector<float> expected(3 * 2 * 3 * 3, 0.0f);
  auto put = [&](int x, int y, int z, std::vector<float> v) {
    // Voxels are stored x fastest, then y, then z, with 3 floats each. For example, (2,1,1) gives
    // 2 + 3*(1 + 2*1) = 11, so it starts at float 33.
    std::copy(v.begin(), v.end(), expected.begin() + 3 * (x + 3 * (y + 2 * z)));
  };
  put(1, 1, 0, {1, 2, 3});
  put(2, 1, 0, {4, 5, 6});
  put(1, 1, 1, {7, 8, 9});
  put(2, 1, 1, {10, 11, 12});
  EXPECT_EQ(bytes_to_floats(read_file(path("full.fld"))), expected);
}

TEST_F(PadwarpProgramTest, TaperAndUnknownOptions) {
  write_small();
  // -q is not a known option, yet the run still succeeds. "error" is printed to stdout, then the
  // run continues with the -G taper.
  const ProcessResult r = run({"small.fld", "full.fld", "-q", "-G", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "error\n[3,2,3]\nmax df = 19.104973\n");
  // getopt names the output file as the program.
  EXPECT_EQ(r.err.rfind("full.fld: invalid option -- 'q'", 0), 0u) << r.err;
  const std::vector<float> out = bytes_to_floats(read_file(path("full.fld")));
  ASSERT_EQ(out.size(), 54u);
  // (0, 0, 2): x weight 0.  (0, 1, 0): x weight 0.  (1, 0, 0): y weight 0.
  // (1, 1, 2): z weight 1 - (2 - 1) / (3 - 1) = 1/2 times (7, 8, 9).
  auto at = [&](int x, int y, int z, int c) { return out[3 * (x + 3 * (y + 2 * z)) + c]; };
  EXPECT_EQ(at(0, 1, 0, 0), 0.0f);
  EXPECT_EQ(at(1, 0, 0, 1), 0.0f);
  // z = 2 lies outside the box's z range 0..1, so the tapered value is half of the nearest inside
  // vector (7,8,9): 7 / 2 = 3.5.
  EXPECT_EQ(at(1, 1, 2, 0), 3.5f);
  // Same z weight of 1/2 applied to the x = 2 edge vector (10,11,12): 12 / 2 = 6.
  EXPECT_EQ(at(2, 1, 2, 2), 6.0f);
  // Voxels inside the box keep their pasted values unchanged.
  EXPECT_EQ(at(2, 1, 1, 1), 11.0f);
}

// Each bad size ends with status 1 and a message on stdout, and no output file is created.
TEST_F(PadwarpProgramTest, MissingOrInvalidSizesAreRejectedWithoutOutput) {
  write_small();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-s", "1,2,1,1,0,1"}, "padwarp: the full grid size -d X,Y,Z is required\n"},
      {{"-d", "3,2,3"}, "padwarp: the crop box -s x0,x1,y0,y1,z0,z1 is required\n"},
      {{"-d", "3,2", "-s", "1,2,1,1,0,1"}, "padwarp: the full grid size -d X,Y,Z is required\n"},
      {{"-d", "3,2,3", "-s", "1,3,1,1,0,1"},
       "padwarp: the crop box 1,3,1,1,0,1 does not lie inside the grid [3,2,3]\n"},
      {{"-d", "3,2,3", "-s", "-1,2,1,1,0,1"},
       "padwarp: the crop box -1,2,1,1,0,1 does not lie inside the grid [3,2,3]\n"},
      {{"-d", "3,2,3", "-s", "2,1,1,1,0,1"},
       "padwarp: the crop box 2,1,1,1,0,1 does not lie inside the grid [3,2,3]\n"},
      {{"-d", "3,2,0", "-s", "0,0,0,0,0,0"},
       "padwarp: the crop box 0,0,0,0,0,0 does not lie inside the grid [3,2,0]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"small.fld", "full.fld"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message);
    // The output file must not exist after any case. A stray file would also make the next case's
    // check fail.
    EXPECT_FALSE(std::filesystem::exists(path("full.fld")));
  }
}

TEST_F(PadwarpProgramTest, FileFailures) {
  ProcessResult r = run({"missing.fld", "full.fld", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[3,2,3]\nfile open error in read_deformationfield\n");
  EXPECT_FALSE(std::filesystem::exists(path("full.fld")));

  write_small();
  r = run({"small.fld", "no/such/full.fld", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[3,2,3]\nfile open failed in write_deformationfield()\n");

  // /dev/full opens for writing, but every write fails for lack of space. This exercises the write
  // error path rather than the open error path.
  r = run({"small.fld", "/dev/full", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[3,2,3]\nwrite error in write_deformationfield(): /dev/full\n");
}

// A run that fails leaves an existing output byte for byte as it was, and no
// temporary beside it.
TEST_F(PadwarpProgramTest, FailedRunsLeaveTheOldOutputAsItWas) {
  // Sets up an existing output and two directories, then records the listing. A leftover temporary
  // file would show up as an extra name.
  write_small();
  const std::string old = "old full field";
  write_file(path("full.fld"), old);
  std::filesystem::create_directory(path("indir"));
  std::filesystem::create_directory(path("outdir"));
  const std::vector<std::string> names = list_dir(dir);
  const std::vector<std::string> box = {"-d", "3,2,3", "-s", "1,2,1,1,0,1"};
  const struct {
    std::string input, output;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // A directory as input is a file that cannot be opened.
      {"indir", "full.fld", box, "[3,2,3]\nfile open error in read_deformationfield\n"},
      // A read error is not the end of the file.
      {"/proc/self/mem", "full.fld", box, "[3,2,3]\nfile read error in read_deformationfield: /proc/self/mem\n"},
      {"small.fld", "outdir", box, "[3,2,3]\nfile open failed in write_deformationfield()\n"},
      {"small.fld", "outdir/missing/full.fld", box, "[3,2,3]\nfile open failed in write_deformationfield()\n"},
      // Numbers that do not fit an int (4294967299 would wrap to 3).
      {"small.fld", "full.fld", {"-d", "4294967299,2,3", "-s", "1,2,1,1,0,1"},
       "padwarp: option -d: number out of range in \"4294967299,2,3\"\n"},
      {"small.fld", "full.fld", {"-d", "3,2,3", "-s", "1,2,1,1,0,-4294967295"},
       "padwarp: option -s: number out of range in \"1,2,1,1,0,-4294967295\"\n"},
      // A grid whose field file could not be addressed.
      {"small.fld", "full.fld", {"-d", "2147483647,2147483647,2147483647", "-s", "1,2,1,1,0,1"},
       "[2147483647,2147483647,2147483647]\nError : Could not allocate memory: new_deformationfield"},
  };
  // Every case must exit with 1, print its message, keep full.fld's old bytes and leave the
  // directory listing unchanged.
  for (const auto& c : cases) {
    std::vector<std::string> args{c.input, c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    // The old contents must survive even when the failure happens after the grid size is printed.
    EXPECT_EQ(read_file(path("full.fld")), old) << c.out;
    EXPECT_EQ(list_dir(dir), names) << c.out;
  }
}

// A grid whose per-axis tables do not fit in memory ends with the
// out-of-memory message, not an uncaught exception.
TEST_F(PadwarpProgramTest, AxisTablesTooLargeForMemory) {
  // An address-space limit cannot be applied under AddressSanitizer, so the test is skipped there.
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  write_small();
  const ProcessResult r = run_process_with_memory_limit(
      {PADWARP_BINARY, "small.fld", "full.fld", "-d", "2147483647,2,3", "-s", "1,2,1,1,0,1"}, 1LL << 31, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  // This message has no trailing newline, unlike the others.
  EXPECT_EQ(r.out, "[2147483647,2,3]\nError : Could not allocate memory: padwarp_axis_weights");
  EXPECT_FALSE(std::filesystem::exists(path("full.fld")));
}

// A pipe that ends early is a short field: the rest of it is 0.
TEST_F(PadwarpProgramTest, PipeThatEndsEarlyIsAShortField) {
  // 8 floats give two whole vectors plus 7 and 8 of a third.
  FifoWriter fifo(path("small.fifo"), floats_to_bytes({1, 2, 3, 4, 5, 6, 7, 8}));  // the last vector cut off
  const ProcessResult r = run({"small.fifo", "full.fld", "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> out = bytes_to_floats(read_file(path("full.fld")));
  ASSERT_EQ(out.size(), 54u);
  auto at = [&](int x, int y, int z) {
    const auto v = out.begin() + 3 * (x + 3 * (y + 2 * z));
    return std::vector<float>(v, v + 3);
  };
  EXPECT_EQ(at(1, 1, 0), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(at(2, 1, 0), (std::vector<float>{4, 5, 6}));
  // The cut-off third vector comes out all zeros, not (7,8,0). So a partial vector counts as
  // missing.
  EXPECT_EQ(at(1, 1, 1), (std::vector<float>{0, 0, 0}));
}

TEST_F(PadwarpProgramTest, LongFileNames) {
  write_small();
  // Names of 230 and 240 characters, each within a single path component.
  const std::string long_in(230, 'i'), long_out(240, 'o');
  std::filesystem::rename(path("small.fld"), path(long_in));
  const ProcessResult r = run({long_in, long_out, "-d", "3,2,3", "-s", "1,2,1,1,0,1"});
  EXPECT_EQ(r.status, 0) << r.out;
  // 3*2*3 = 18 voxels at 12 bytes (three floats) each gives 216 bytes.
  EXPECT_EQ(read_file(path(long_out)).size(), 3u * 2 * 3 * 12);
}

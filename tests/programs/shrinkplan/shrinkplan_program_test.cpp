// shrinkplan as a program: command line, console, files and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

const std::string kHelp =
    "this program generates the target volume.\n"
    "\n" SHRINKPLAN_BINARY
    " inputsegmentedimage outputtargetvolume -d X,Y,Z -p X,Y,Z -V vx,vy,vz -r radius -R atrophy_rate\n"
    "default options: X=256, Y=256 Z=196, r=10, R=.5\n"
    "\n";

// A 20 x 18 x 16 label volume: a block of 150 over x 4..13, y 5..12, z 3..10
// with a core of 250.
constexpr int X = 20, Y = 18, Z = 16;
std::string block_volume() {
  std::string v(X * Y * Z, '\0');
  for (int z = 3; z <= 10; ++z)
    for (int y = 5; y <= 12; ++y)
      for (int x = 4; x <= 13; ++x) {
        bool core = x >= 7 && x <= 10 && y >= 7 && y <= 10 && z >= 5 && z <= 8;
        v[x + X * (y + Y * z)] = static_cast<char>(core ? 250 : 150);
      }
  return v;
}

class ShrinkplanProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), SHRINKPLAN_BINARY);
    return run_process(args, dir);
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::string file(const std::string& name) const { return read_file(dir + "/" + name); }
  std::string dir;
};

TEST_F(ShrinkplanProgram, FullRunWritesEveryFileAndLine) {
  write_file(dir + "/labels.img", block_volume());
  ProcessResult r = run({"labels.img", "target.img", "-d", "20,18,16", "-p", "9,9,7", "-r", "3", "-R", "0.25",
                         "-V", "1,1,1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Box: the tissue two voxels wider on every side.
  EXPECT_EQ(file("smallsize.txt"), "20,18,16\n2,15,3,14,1,12\n");
  const int qx = 14, qy = 12, qz = 12;
  char maxdf[64];
  std::snprintf(maxdf, sizeof maxdf, "max df = %f\n", std::sqrt(static_cast<float>(13 * 13 + 11 * 11 + 11 * 11)));
  EXPECT_EQ(r.out, std::string("I am reading file labels.img\n"
                               "new image size is 2-15, 3-14, 1-12\n"
                               "radius = 3\n"
                               "writing new image labels.img.small.img\n"
                               "saved size: 14 12 12\n") +
                       maxdf +
                       "writing new target image target.img\n"
                       "saved size: 13 11 11\n"
                       "fine, end\n");
  EXPECT_EQ(r.err, "");

  // The cropped volume: the labels inside the box.
  std::string q = file("labels.img.small.img");
  ASSERT_EQ(q.size(), static_cast<size_t>(qx * qy * qz));
  std::string full = block_volume();
  for (int z = 0; z < qz; ++z)
    for (int y = 0; y < qy; ++y)
      for (int x = 0; x < qx; ++x)
        ASSERT_EQ(q[x + qx * (y + qy * z)], full[(x + 2) + X * ((y + 3) + Y * (z + 1))]) << x << y << z;

  // The identity field, stored (y, x, z) per voxel.
  std::vector<float> w = bytes_as<float>(file("labels.img.small.fld"));
  ASSERT_EQ(w.size(), static_cast<size_t>(qx * qy * qz * 3));
  for (int z = 0; z < qz; ++z)
    for (int y = 0; y < qy; ++y)
      for (int x = 0; x < qx; ++x) {
        size_t i = 3 * static_cast<size_t>(x + qx * (y + qy * z));
        ASSERT_EQ(w[i], static_cast<float>(y));
        ASSERT_EQ(w[i + 1], static_cast<float>(x));
        ASSERT_EQ(w[i + 2], static_cast<float>(z));
      }

  // The target map.  In crop coordinates the tissue spans x 2..11, y 2..9,
  // z 2..9; a cube whose lowest corner is tissue has at least 4 tissue
  // corners unless it lies on two upper faces at once.  The point is
  // d = (7, 6, 6), the sphere's centre cube (6, 5, 5), radius 3 cubes.
  std::vector<float> t = bytes_as<float>(file("target.img"));
  const int tx = qx - 1, ty = qy - 1, tz = qz - 1;
  ASSERT_EQ(t.size(), static_cast<size_t>(tx * ty * tz));
  int rated = 0;
  for (int z = 0; z < tz; ++z)
    for (int y = 0; y < ty; ++y)
      for (int x = 0; x < tx; ++x) {
        bool in = x >= 2 && x <= 11 && y >= 2 && y <= 9 && z >= 2 && z <= 9;
        int upper = (x == 11) + (y == 9) + (z == 9);
        bool tissue = in && upper <= 1;
        int a = x - 6, b = y - 5, c = z - 5;
        bool sphere = a * a + b * b + c * c < 9;
        float expected = tissue ? (sphere ? 0.25f : 1.0f) : 0.0f;
        rated += expected == 0.25f;
        ASSERT_EQ(t[x + tx * (y + ty * z)], expected) << x << "," << y << "," << z;
      }
  EXPECT_GT(rated, 50);
}

TEST_F(ShrinkplanProgram, LabelModeKeepsTheRateToItsLabel) {
  // With -W only cubes in the 250 core (more than six of 27 voxels) shrink.
  write_file(dir + "/labels.img", block_volume());
  ProcessResult r = run({"labels.img", "target.img", "-d", "20,18,16", "-p", "9,9,7", "-r", "6", "-R", "0.25",
                         "-V", "1,1,1", "-W"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<float> t = bytes_as<float>(file("target.img"));
  const int tx = 13, ty = 11;
  // Cube (6, 5, 5) lies in the core (core spans crop x 5..8, y 4..7, z 4..7).
  EXPECT_EQ(t[6 + tx * (5 + ty * 5)], 0.25f);
  // Cube (2, 2, 2): tissue of label 150 only.
  EXPECT_EQ(t[2 + tx * (2 + ty * 2)], 1.0f);
}

TEST_F(ShrinkplanProgram, BothLabelModesRateEveryTissueCubeAsWithNeither) {
  write_file(dir + "/labels.img", block_volume());
  const std::vector<std::string> common = {"labels.img", "target.img", "-d", "20,18,16", "-p", "9,9,7",
                                           "-r", "6", "-R", "0.25", "-V", "1,1,1"};
  auto target_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return file("target.img");
  };
  const std::string neither = target_with({});
  EXPECT_EQ(target_with({"-G", "-W"}), neither);
  EXPECT_EQ(target_with({"-W", "-G"}), neither);
  EXPECT_NE(target_with({"-W"}), neither);  // the sphere reaches cubes of label 150 alone
}

// The point may lie outside the volume: the sphere reaches the tissue cubes
// near it, and a point farther than any radius changes nothing.
TEST_F(ShrinkplanProgram, PointOutsideTheVolume) {
  write_file(dir + "/labels.img", block_volume());
  const int tx = 13, ty = 11;
  // x = -2 is crop x -4, the centre cube (-4, 5, 5); radius 8 cubes.
  ProcessResult r = run({"labels.img", "target.img", "-d", "20,18,16", "-p", "-2,9,7", "-r", "8", "-R", "0.25",
                         "-V", "1,1,1"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<float> t = bytes_as<float>(file("target.img"));
  EXPECT_EQ(t[2 + tx * (5 + ty * 5)], 0.25f);  // 6 cubes from the centre
  EXPECT_EQ(t[4 + tx * (5 + ty * 5)], 1.0f);   // 8: not closer than the radius

  // Crop coordinates below the int range, with the largest radius.
  for (const char* far : {"-2147483648,9,7", "9,9,-2147483648"}) {
    r = run({"labels.img", "target.img", "-d", "20,18,16", "-p", far, "-r", "2147483647", "-R", "0.25"});
    ASSERT_EQ(r.status, 0) << far << "\n" << r.out;
    t = bytes_as<float>(file("target.img"));
    EXPECT_EQ(std::count(t.begin(), t.end(), 0.25f), 0) << far;
  }
}

// The label volume is allocated before the reading line, as the run's
// order has it: a volume too large for memory ends without that line.
TEST_F(ShrinkplanProgram, LabelVolumeTooLargeForMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  write_file(dir + "/labels.img", "");
  ASSERT_EQ(truncate((dir + "/labels.img").c_str(), 1LL << 30), 0);  // sparse: 2^30 voxels
  const ProcessResult r = run_process_with_memory_limit(
      {SHRINKPLAN_BINARY, "labels.img", "target.img", "-d", "65536,128,128", "-p", "9,9,7"}, 1LL << 31, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "Error : Could not allocate memory: Falloc3d");
  EXPECT_FALSE(exists("smallsize.txt"));
}

TEST_F(ShrinkplanProgram, HelpTextWithThreeArgumentsOrFewer) {
  ProcessResult r = run({"labels.img", "target.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHelp);
  r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHelp);
}

TEST_F(ShrinkplanProgram, RefusedRunsWriteNothing) {
  write_file(dir + "/labels.img", block_volume());
  write_file(dir + "/empty.img", std::string(X * Y * Z, '\0'));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"labels.img", "target.img", "-d", "20,18,16"}, "you need to input the point position\n"},
      {{"labels.img", "target.img", "-d", "20,18,16", "-p", "4,5"},
       "the point position needs three numbers: -p x,y,z\n"},
      {{"empty.img", "target.img", "-d", "20,18,16", "-p", "4,5,5"},
       "I am reading file empty.img\nthe label volume empty.img holds no non-zero voxel: nothing to crop\n"},
      // A wrong -d is the common mistake with headerless files.
      {{"labels.img", "target.img", "-d", "20,18,17", "-p", "4,5,5"},
       "I am reading file labels.img\nthe label volume labels.img holds 5760 bytes, but 20 x 18 x 17 voxels "
       "need 6120 (check -d)\n"},
      {{"missing.img", "target.img", "-d", "20,18,16", "-p", "4,5,5"},
       "I am reading file missing.img\nfile open failed: missing.img\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(exists("smallsize.txt")) << c.out;
    EXPECT_FALSE(exists("target.img")) << c.out;
    EXPECT_FALSE(exists(c.args[0] + ".small.img")) << c.out;
  }
}

// A run that fails, wherever it fails, leaves the files of an earlier run
// byte for byte as they were and no temporary beside them.
TEST_F(ShrinkplanProgram, FailedRunsLeaveEveryOldFileAsItWas) {
  write_file(dir + "/labels.img", block_volume());
  ASSERT_EQ(run({"labels.img", "target.img", "-d", "20,18,16", "-p", "9,9,7"}).status, 0);
  ASSERT_EQ(mkdir((dir + "/outdir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/indir").c_str(), 0755), 0);
  const std::vector<std::string> names = list_dir(dir);
  const std::vector<std::string> outputs = {"smallsize.txt", "labels.img.small.img", "labels.img.small.fld",
                                            "target.img"};
  std::vector<std::string> before;
  for (const std::string& n : outputs) before.push_back(file(n));

  const std::string long_name(5000, 'o');
  const std::string reading = "I am reading file labels.img\n";
  struct Case {
    std::vector<std::string> args;  // after the input and output names
    std::string input, output;
    std::string ending;  // the last lines of standard output
  };
  const std::vector<std::string> size = {"-d", "20,18,16", "-p", "9,9,7"};
  const Case cases[] = {
      // The target map cannot be written: the three files before it were complete.
      {size, "labels.img", "no/such/dir/target.img", "file open failed: no/such/dir/target.img\n"},
      {size, "labels.img", "outdir", "file open failed: outdir\n"},
      {size, "labels.img", "", "file open failed: \n"},
      {size, "labels.img", long_name, "file open failed: " + long_name + "\n"},
      {size, "labels.img", "/dev/full", "write failed: /dev/full\n"},
      // The cropped volume cannot be created (a directory that takes no new
      // file, even for root): the crop-box file is not replaced either.
      {size, "/proc/self/cmdline", "target.img", "file open failed: /proc/self/cmdline.small.img\n"},
      // A directory as input is a file that cannot be opened.
      {size, "indir", "target.img", "I am reading file indir\nfile open failed: indir\n"},
      // A read error is not the end of the file.
      {size, "/proc/self/mem", "target.img", "I am reading file /proc/self/mem\nfile read failed: /proc/self/mem\n"},
      // Numbers that do not fit their type, and rates that are not numbers.
      {{"-d", "4294967316,18,16", "-p", "9,9,7"}, "labels.img", "target.img",
       "option -d: number out of range in \"4294967316,18,16\"\n"},
      {{"-d", "20,18,16", "-p", "9,-2147483649,7"}, "labels.img", "target.img",
       "option -p: number out of range in \"9,-2147483649,7\"\n"},
      {{"-d", "20,18,16", "-p", "9,9,7", "-r", "99999999999"}, "labels.img", "target.img",
       "option -r: number out of range in \"99999999999\"\n"},
      {{"-d", "20,18,16", "-p", "9,9,7", "-R", "nan"}, "labels.img", "target.img",
       "option -R: the rate \"nan\" is not a finite number\n"},
      {{"-d", "20,18,16", "-p", "9,9,7", "-R", "-inf"}, "labels.img", "target.img",
       "option -R: the rate \"-inf\" is not a finite number\n"},
      {{"-d", "20,18,16", "-p", "9,9,7", "-R", "1e999"}, "labels.img", "target.img",
       "option -R: the rate \"1e999\" is not a finite number\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.input, c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    const std::string what = c.input + " -> " + c.output.substr(0, 40);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(r.out.ends_with(c.ending)) << what << "\n" << r.out;
    for (std::size_t i = 0; i < outputs.size(); ++i)
      EXPECT_EQ(file(outputs[i]), before[i]) << outputs[i] << ", " << what;
    EXPECT_EQ(list_dir(dir), names) << what;
  }
}

// A pipe that ends early is a short file: the rest of the volume is 0.
TEST_F(ShrinkplanProgram, PipeThatEndsEarlyIsAShortVolume) {
  const std::string full = block_volume();
  FifoWriter fifo(dir + "/labels.fifo", full.substr(0, X * Y * 8));  // slices 0..7
  const ProcessResult r = run({"labels.fifo", "target.img", "-d", "20,18,16", "-p", "9,9,7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("smallsize.txt"), "20,18,16\n2,15,3,14,1,9\n");  // tissue z 3..7
}

TEST_F(ShrinkplanProgram, UnknownOptionIsReportedAndSkipped) {
  write_file(dir + "/labels.img", block_volume());
  ProcessResult r = run({"labels.img", "target.img", "-x", "-d", "20,18,16", "-p", "9,9,7", "-r"});
  EXPECT_EQ(r.status, 0) << r.out;
  // getopt names the output file as the program; -r lacks its value.
  EXPECT_NE(r.err.find("target.img: invalid option -- 'x'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("target.img: option requires an argument -- 'r'"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("option error\noption error\nI am reading file labels.img\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("radius = 10\n"), std::string::npos);
}

TEST_F(ShrinkplanProgram, CropBoxFileThatCannotBeCreated) {
  write_file(dir + "/labels.img", block_volume());
  ASSERT_EQ(mkdir((dir + "/smallsize.txt").c_str(), 0755), 0);
  ProcessResult r = run({"labels.img", "target.img", "-d", "20,18,16", "-p", "9,9,7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot create smallsize.txt\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("target.img"));
}

TEST_F(ShrinkplanProgram, LibraryFailureEndsWithStatusOne) {
  write_file(dir + "/labels.img", block_volume());
  ProcessResult r = run({"labels.img", "no/such/dir/target.img", "-d", "20,18,16", "-p", "9,9,7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("file open failed: no/such/dir/target.img\n"), std::string::npos) << r.out;
}

TEST_F(ShrinkplanProgram, LongFileNames) {
  std::string name(150, 'n');
  name += ".img";
  write_file(dir + "/" + name, block_volume());
  std::string out(120, 'o');
  ProcessResult r = run({name, out, "-d", "20,18,16", "-p", "9,9,7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file(name + ".small.img").size(), 14u * 12 * 12);
  EXPECT_EQ(file(name + ".small.fld").size(), 14u * 12 * 12 * 12);
  EXPECT_EQ(file(out).size(), 13u * 11 * 11 * 4);
}

TEST_F(ShrinkplanProgram, TissueAtTheBorderClampsTheBox) {
  // Tissue filling a whole 8 x 8 x 8 volume: the box is the volume.
  write_file(dir + "/full.img", std::string(512, static_cast<char>(150)));
  ProcessResult r = run({"full.img", "t.img", "-d", "8,8,8", "-p", "0,0,0", "-r", "1", "-V", "1,1,1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file("smallsize.txt"), "8,8,8\n0,7,0,7,0,7\n");
  std::vector<float> t = bytes_as<float>(file("t.img"));
  ASSERT_EQ(t.size(), 343u);
  EXPECT_EQ(t[0], 0.5f);  // the point at the box's corner: centre cube (0, 0, 0)
  EXPECT_EQ(t[1], 1.0f);
  EXPECT_EQ(t[342], 1.0f);
}

}  // namespace

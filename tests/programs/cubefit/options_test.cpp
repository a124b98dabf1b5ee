/*
 * Tests the command-line scanner. scan resets the shared settings, puts a program name in front of
 * the arguments and hands a null-terminated argv to HandleOptions. HandleOptions returns 1 when
 * the scan completes and 0 when a size is one or less; each test then reads cubefit_settings. The
 * cases cover defaults, options in any order, naming by the second character, values that look
 * like options, decimal conversion, long names, and the exits for a missing value or an empty
 * argument list.
 */
#include "programs/cubefit/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "programs/cubefit/cubefit_run.h"
#include "tests/support/capture.h"

namespace {

int scan(std::vector<std::string> args) {
  ResetOptions();
  // argv[0] is the program name, so the options start at index 1.
  args.insert(args.begin(), "cubefit");
  std::vector<char*> argv;
  // a.data() gives a writable char* into each string; args lives until HandleOptions returns.
  for (std::string& a : args) argv.push_back(a.data());
  // argv[argc] is null, as a program's own argv is.
  argv.push_back(nullptr);
  return HandleOptions(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST(CubefitOptions, Defaults) {
  // With no arguments every setting keeps its default and the scan succeeds.
  ASSERT_EQ(scan({}), 1);
  const CubefitSettings& o = cubefit_settings;
  EXPECT_EQ(o.NODEFORMATION, 1);
  EXPECT_EQ(o.NOOUTFILE, 1);
  EXPECT_EQ(o.NORESTRICTION, 1);
  EXPECT_EQ(o.Defaultoutputfilename, "defaultoutput.dat");
  EXPECT_EQ(o.r, 256);
  EXPECT_EQ(o.c, 256);
  EXPECT_EQ(o.s, 198);
  EXPECT_EQ(o.MAXITNUM, 1000);
  EXPECT_EQ(o.VERBOSITY, 1);
}

TEST(CubefitOptions, EveryOptionInAnyOrder) {
  ASSERT_EQ(scan({"-V", "0", "-R", "mask", "-I", "7", "-s", "4", "-c", "5", "-r", "6", "-o", "out",
                  "-v", "vol", "-d", "init"}),
            1);
  const CubefitSettings& o = cubefit_settings;
  EXPECT_EQ(o.Deformationfieldfilename, "init");
  EXPECT_EQ(o.NODEFORMATION, 0);
  EXPECT_EQ(o.Volumefilename, "vol");
  EXPECT_EQ(o.Outputfilename, "out");
  EXPECT_EQ(o.NOOUTFILE, 0);
  EXPECT_EQ(o.r, 6);
  EXPECT_EQ(o.c, 5);
  EXPECT_EQ(o.s, 4);
  EXPECT_EQ(o.MAXITNUM, 7);
  EXPECT_EQ(o.Restrictionfilename, "mask");
  EXPECT_EQ(o.NORESTRICTION, 0);
  EXPECT_EQ(o.VERBOSITY, 0);
}

// Named by the second character; "/" starts an option as "-" does.
TEST(CubefitOptions, SecondCharacterNamesTheOption) {
  // "stray", not starting with - or /, does not make the scan fail.
  ASSERT_EQ(scan({"-rows", "9", "/columns", "8", "-value", "v.dat", "stray"}), 1);
  EXPECT_EQ(cubefit_settings.r, 9);
  EXPECT_EQ(cubefit_settings.c, 8);
  EXPECT_EQ(cubefit_settings.Volumefilename, "v.dat");
}

// The value is examined in its own turn: "/data/f" is option d, whose value is
// "-v", which is then option v with the value "vol".
TEST(CubefitOptions, ValueThatLooksLikeAnOption) {
  ASSERT_EQ(scan({"-d", "/data/f", "-v", "vol"}), 1);
  EXPECT_EQ(cubefit_settings.Deformationfieldfilename, "-v");
  EXPECT_EQ(cubefit_settings.NODEFORMATION, 0);
  EXPECT_EQ(cubefit_settings.Volumefilename, "vol");

  // A value starting with "/" taken by -o is not scanned as an option, so the output name keeps
  // its leading slash.
  ASSERT_EQ(scan({"-o", "/tmp/out.dat"}), 1);
  EXPECT_EQ(cubefit_settings.Outputfilename, "/tmp/out.dat");
}

TEST(CubefitOptions, SizeOfOneOrLessStopsTheScan) {
  // -r 1 fails the size check, so the scan returns 0 before -c is read and c keeps its default of
  // 256.
  EXPECT_EQ(scan({"-r", "1", "-c", "9"}), 0);
  EXPECT_EQ(cubefit_settings.r, 1);
  EXPECT_EQ(cubefit_settings.c, 256);  // not reached
  // "abc" converts to 0, which also fails, and c is left at 0.
  EXPECT_EQ(scan({"-c", "abc"}), 0);
  EXPECT_EQ(cubefit_settings.c, 0);
  // A negative slice count fails like a count of one, while 2 is the smallest size accepted.
  EXPECT_EQ(scan({"-s", "-4"}), 0);
  EXPECT_EQ(scan({"-s", "2"}), 1);
  // -I and -V are not tested by the scanner.
  EXPECT_EQ(scan({"-I", "-3", "-V", "-1"}), 1);
  // Negative iteration and verbosity values are stored unchanged.
  EXPECT_EQ(cubefit_settings.MAXITNUM, -3);
  EXPECT_EQ(cubefit_settings.VERBOSITY, -1);
}

TEST(CubefitOptions, DecimalConversion) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12},   {"  12", 12}, {"+7", 7},  {"-5", -5},           {"12abc", 12},
               {"abc", 0},   {"", 0},      {"0x10", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
  for (const Case& k : cases) EXPECT_EQ(ParseIntOption(k.text), k.value) << k.text;
}

TEST(CubefitOptions, LongFileNames) {
  const std::string name(2000, 'n');
  // Names of 2000 characters come back whole in the settings.
  ASSERT_EQ(scan({"-o", name, "-d", name + "d"}), 1);
  EXPECT_EQ(cubefit_settings.Outputfilename, name);
  EXPECT_EQ(cubefit_settings.Deformationfieldfilename, name + "d");
}

TEST(CubefitOptionsDeathTest, ValueOptionAsLastArgument) {
  // Each value-taking option placed last ends the program with status 1 and a message naming it;
  // "-V 0" comes first so the scan reaches it.
  for (const char* opt : {"-d", "-v", "-o", "-r", "-c", "-s", "-I", "-R", "-V"})
    EXPECT_EXIT(scan({"-V", "0", opt}), testing::ExitedWithCode(1),
                std::string("option ") + opt + " needs a value") << opt;
}

// Started with an empty argument list (no program name at all): the help
// text names the program "cubefit".
TEST(CubefitOptionsDeathTest, EmptyArgumentList) {
  // argv holds only the terminating null, so argc is 0 and there is no argv[0] to name the
  // program.
  char* argv[] = {nullptr};
  EXPECT_EXIT(cubefit_main(0, argv), testing::ExitedWithCode(1), "^cubefit usage:\ncubefit finds ");
}

/*
 * Exercises the transformation record and everything that moves it. This covers its printer, the
 * binary transformation and matrix files, the FSL text reader with its conversion to voxel units,
 * and the global resampling of a byte volume. File tests share TransformationFileTest, which gives
 * each test its own directory and removes it afterwards. Each refusal is checked twice.
 * EXPECT_EXIT runs it in a child whose stdout is redirected to stderr, so the printed message can
 * be matched. refusal_status runs it in this process through the fatal hook and reports the exit
 * status it would have had.
 */
#include "imaging/fields/transformation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/refused_calls.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/comma_locale.h"

namespace {

// The directory comes from make_temp_dir when the fixture is built. TearDown removes it with
// everything written into it, and path joins a file name onto it.
class TransformationFileTest : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// The raw bytes of the doubles in host order, sizeof(double) each, so tests can build binary files
// by hand, including truncated ones.
std::string doubles_to_bytes(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

// Only the matrix A is released; every record in these tests goes through this helper.
void free_transformation(transformation T) { FreeMatrix(T.A); }

// A = identity, both centres (0, 0, 0).
transformation identity_transformation() {
  // This relies on new_transformation giving an all-zero A and zero centres, as
  // NewRecordIsZeroAndPrintsAsZeros checks.
  transformation T = new_transformation();
  for (int c = 0; c < 3; ++c) T.A->data[c][c] = 1.0;
  return T;
}

// Voxel (i, j, k) holds 1 + i + 10j + 50k. For the grids used here this gives each voxel a
// distinct non-zero value below 256, for example (3, 2, 2) = 124, so a 0 in the output can only
// mean nothing was sampled.
bbox* numbered_bbox(int x, int y, int z) {
  bbox* b = new_bbox(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) b->data[k][j][i] = static_cast<unsigned char>(1 + i + 10 * j + 50 * k);
  return b;
}

}  // namespace

// The printer's return value is compared with the length of the Tx line, the last line it prints.
TEST(Transformation, NewRecordIsZeroAndPrintsAsZeros) {
  transformation T = new_transformation();
  ASSERT_EQ(T.A->rows, 3);
  ASSERT_EQ(T.A->cols, 3);
  int last = 0;
  const std::string out = capture_stdout([&] { last = display_transformation(T); });
  // Each value takes a nine-character field and is followed by one space.
  const std::string row = "  0.00000   0.00000   0.00000 \n";
  const std::string tx = "Tx (center1):   0.00000   0.00000   0.00000 \n";
  EXPECT_EQ(out, "A:\n" + row + row + row + "Ty (center2):   0.00000   0.00000   0.00000 \n" + tx);
  EXPECT_EQ(last, static_cast<int>(tx.size()));
  free_transformation(T);
}

// The file holds the nine doubles of A row by row (72 bytes), then center1 and center2 as six
// floats (24 bytes). The elements 0.1(e + 1) - 0.35 start at -0.25 and are all distinct, so any
// reordering or narrowing would show.
TEST_F(TransformationFileTest, TransformationRoundTripIs96Bytes) {
  transformation T = new_transformation();
  for (int e = 0; e < 9; ++e) T.A->data[e / 3][e % 3] = 0.1 * (e + 1) - 0.35;
  const float c1[3] = {1.5f, -2.25f, 100.0f}, c2[3] = {3.0f, 0.1f, -7.0f};
  std::memcpy(T.center1, c1, sizeof c1);
  std::memcpy(T.center2, c2, sizeof c2);
  EXPECT_EQ(write_transformation(path("t.bin").c_str(), T), 0);
  const std::string bytes = read_file(path("t.bin"));
  ASSERT_EQ(bytes.size(), 96u);
  // Bytes from offset 72 on must be exactly the six centre floats, center1 first.
  EXPECT_EQ(bytes.substr(72), floats_to_bytes({1.5f, -2.25f, 100.0f, 3.0f, 0.1f, -7.0f}));

  // Exact equality of A shows the matrix is stored and read as double, not as float.
  transformation R = read_transformation(path("t.bin").c_str());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(R.A->data[r][c], T.A->data[r][c]);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(R.center1[c], c1[c]);
    EXPECT_EQ(R.center2[c], c2[c]);
  }
  free_transformation(T);
  free_transformation(R);
}

TEST_F(TransformationFileTest, ShortTransformationFileKeepsZeros) {
  // Eight doubles and half of the ninth, then nothing: the ninth and the
  // centres stay 0.
  std::string bytes = doubles_to_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}).substr(0, 68);
  write_file(path("short.bin"), bytes);
  transformation R = read_transformation(path("short.bin").c_str());
  // Row-major, the eighth element lands at [2][1]; the half-written ninth is not taken.
  EXPECT_EQ(R.A->data[2][1], 8.0);
  EXPECT_EQ(R.A->data[2][2], 0.0);
  EXPECT_EQ(R.center1[0], 0.0f);
  free_transformation(R);

  // A complete A plus two floats: center1 gets 4 and 5, while its third coordinate and all of
  // center2 stay 0.
  write_file(path("centre.bin"), doubles_to_bytes({1, 0, 0, 0, 1, 0, 0, 0, 1}) + floats_to_bytes({4, 5}));
  R = read_transformation(path("centre.bin").c_str());
  EXPECT_EQ(R.center1[1], 5.0f);
  EXPECT_EQ(R.center1[2], 0.0f);
  free_transformation(R);
}

// A matrix file is rows and cols as floats, then the elements as floats row by row, so 2 x 3 is 8
// floats or 32 bytes. The values 0.1e - 0.2 are not exact floats, so the expectation narrows each
// one, and the read-back is compared with that float widened to double.
TEST_F(TransformationFileTest, MatrixFileRoundTrip) {
  Matrix* m;
  CreateMatrix(&m, 2, 3);
  for (int e = 0; e < 6; ++e) m->data[e / 3][e % 3] = 0.1 * e - 0.2;
  EXPECT_EQ(write_matrix(m, path("m.bin").c_str()), 0);
  const std::string bytes = read_file(path("m.bin"));
  ASSERT_EQ(bytes.size(), 32u);
  std::vector<float> expected = {2.0f, 3.0f};
  for (int e = 0; e < 6; ++e) expected.push_back(static_cast<float>(m->data[e / 3][e % 3]));
  EXPECT_EQ(bytes_to_floats(bytes), expected);

  Matrix* r = read_matrix(path("m.bin").c_str());
  ASSERT_EQ(r->rows, 2);
  ASSERT_EQ(r->cols, 3);
  for (int e = 0; e < 6; ++e) EXPECT_EQ(r->data[e / 3][e % 3], static_cast<double>(expected[2 + e]));

  Matrix* big;
  CreateMatrix(&big, 3, 4);
  // copy_matrix fills the overlapping 2 x 3 block of the larger matrix; [2][3] lies outside it and
  // keeps the 0 that CreateMatrix gave.
  copy_matrix(r, big);
  EXPECT_EQ(big->data[1][2], r->data[1][2]);
  EXPECT_EQ(big->data[2][3], 0.0);
  for (Matrix* x : {m, r, big}) FreeMatrix(x);
}

TEST_F(TransformationFileTest, MatrixDimensionsTruncateAndShortFilesKeepZeros) {
  // 2.9 x 3.7 is 2 x 3; four elements and a partial fifth, the rest 0.
  write_file(path("m.bin"), floats_to_bytes({2.9f, 3.7f, 1, 2, 3, 4, 5}).substr(0, 4 * 6 + 2));
  Matrix* r = read_matrix(path("m.bin").c_str());
  ASSERT_EQ(r->rows, 2);
  ASSERT_EQ(r->cols, 3);
  // The fourth element in row-major order is [1][0].
  EXPECT_EQ(r->data[1][0], 4.0);
  EXPECT_EQ(r->data[1][1], 0.0);
  EXPECT_EQ(r->data[1][2], 0.0);
  FreeMatrix(r);
}

TEST_F(TransformationFileTest, CorruptMatrixFilesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one dimension", floats_to_bytes({3.0f})},
      {"below one", floats_to_bytes({0.5f, 3.0f})},
      {"negative", floats_to_bytes({3.0f, -2.0f})},
      {"not a number", floats_to_bytes({__builtin_nanf(""), 3.0f})},
      {"infinite", floats_to_bytes({3.0f, __builtin_inff()})},
      {"too large", floats_to_bytes({1e8f, 1.0f})},
      {"too many elements", floats_to_bytes({20000.0f, 20000.0f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("bad.bin"), c.bytes);
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          read_matrix(path("bad.bin").c_str());
        },
        testing::ExitedWithCode(1), "read_matrix: .*bad.bin");

    // A caller that outlives the refusal (through the fatal hook) keeps no
    // descriptor of the file.
    const int before = open_descriptors();
    // The status is 1 as for the exit. An equal descriptor count afterwards shows the refused read
    // closed the file before giving up.
    EXPECT_EQ(refusal_status([&] { read_matrix(path("bad.bin").c_str()); }), 1);
    EXPECT_EQ(open_descriptors(), before);
  }
}

// A matrix that its reader would refuse, or read back with other
// dimensions (a dimension above 2^24 is not exactly a float), is refused
// before the file is opened; the records are never read beyond their
// dimensions, so none needs its elements.
TEST_F(TransformationFileTest, MatrixThatCannotComeBackIsNotWritten) {
  struct Case {
    int rows, cols;
  } cases[] = {{0, 3}, {3, 0}, {-1, 2}, {1, 16777217}, {16777217, 1}, {16385, 16384}, {INT_MAX, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    // Value-initialised, so there are no elements at all; the writer must decide from the
    // dimensions alone.
    Matrix m{};
    m.rows = c.rows;
    m.cols = c.cols;
    std::string out;
    EXPECT_EQ(refusal_status([&] { write_matrix(&m, path("m.bin").c_str()); }, &out), 1);
    EXPECT_EQ(out, "write_matrix: a " + std::to_string(c.rows) + " x " + std::to_string(c.cols) +
                       " matrix cannot be stored in a matrix file, filename = " + path("m.bin") + "\n");
    // No file may appear, since the refusal comes before the file is opened.
    EXPECT_FALSE(std::filesystem::exists(path("m.bin")));
  }
  // The neighbours inside the bounds are written and come back.
  for (const Case& c : {Case{1, 1}, Case{1, 3}, Case{3, 1}}) {
    Matrix* m = nullptr;
    CreateMatrix(&m, c.rows, c.cols);
    m->data[c.rows - 1][c.cols - 1] = 2.5;
    ASSERT_EQ(write_matrix(m, path("m.bin").c_str()), 0);
    Matrix* back = read_matrix(path("m.bin").c_str());
    EXPECT_EQ(back->rows, c.rows);
    EXPECT_EQ(back->cols, c.cols);
    EXPECT_EQ(back->data[c.rows - 1][c.cols - 1], 2.5);
    FreeMatrix(back);
    FreeMatrix(m);
  }
}

// The missing subdirectory makes every open fail. read_matrix, read_transformation_fsl and
// write_matrix print only the bare message (the anchored patterns match the whole of stderr),
// while the transformation reader and writer also name themselves and the file.
TEST_F(TransformationFileTest, FailuresEndWithTheirMessages) {
  const std::string missing = path("missing/x.bin");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_matrix(missing.c_str());
      },
      testing::ExitedWithCode(1), "^file open failed\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_transformation_fsl(missing.c_str());
      },
      testing::ExitedWithCode(1), "^file open failed\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_transformation(missing.c_str());
      },
      testing::ExitedWithCode(1), "file open failed, in read_transformation, filename = .*missing/x.bin\n");
  transformation T = new_transformation();
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_transformation(missing.c_str(), T);
      },
      testing::ExitedWithCode(1), "file open failed, in write_transformation, filename = .*missing/x.bin\n");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_matrix(T.A, missing.c_str());
      },
      testing::ExitedWithCode(1), "^file open failed\n$");
  // A full device: the write is a failure, not a success.
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full opens, but every write to it fails with ENOSPC, so only a writer that checks its
    // writes exits with this message.
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          write_transformation("/dev/full", T);
        },
        testing::ExitedWithCode(1), "write error, in write_transformation, filename = /dev/full");
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          write_matrix(T.A, "/dev/full");
        },
        testing::ExitedWithCode(1), "write error, in write_matrix, filename = /dev/full");
  }
  free_transformation(T);
}

TEST_F(TransformationFileTest, TransformationOtherThanThreeByThreeIsNotWritten) {
  transformation T = new_transformation();
  // The original 3 x 3 is kept in A so it can be freed after T.A is replaced by a 2 x 3.
  Matrix* A = T.A;
  CreateMatrix(&T.A, 2, 3);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_transformation(path("t.bin").c_str(), T);
      },
      testing::ExitedWithCode(1), "write_transformation: the linear part must be 3 x 3, not 2 x 3");
  // The shape check must come before the file is opened, so nothing is created.
  EXPECT_FALSE(std::filesystem::exists(path("t.bin")));
  FreeMatrix(T.A);
  FreeMatrix(A);
}

// Each text file has four rows of four numbers. The upper-left 3 x 3 goes into A, the fourth
// column into center2, and center1 stays 0. After adjusting for a 256 x 256 x 124 image, both
// centres of the identity are half the size: 128, 128, 62.
TEST_F(TransformationFileTest, FslMatrixIsReadAndAdjustedToVoxels) {
  write_file(path("id.mat"), "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  transformation T = read_transformation_fsl(path("id.mat").c_str());
  EXPECT_EQ(capture_stdout([&] { adjust_fsl_transform_to_myformat(&T, 256, 256, 124); }),
            "image size is 256,256,124\n");
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(T.A->data[r][c], r == c ? 1.0 : 0.0);
  const float centre[3] = {128, 128, 62};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(T.center1[c], centre[c]);
    EXPECT_EQ(T.center2[c], centre[c]);
  }
  free_transformation(T);

  // A translation of one voxel along x and z, in millimetres.
  write_file(path("t.mat"), "1 0 0 0.9375\n 0 1 0 0\n0 0 1   1.5\n0 0 0 1\n");
  T = read_transformation_fsl(path("t.mat").c_str());
  EXPECT_EQ(T.center2[0], 0.9375f);
  EXPECT_EQ(T.center2[2], 1.5f);
  EXPECT_EQ(T.center1[0], 0.0f);
  capture_stdout([&] { adjust_fsl_transform_to_myformat(&T, 256, 256, 124); });
  // The translation is converted to voxels: x 128 + 0.9375 / 0.9375 = 129 and z 62 + 1.5 / 1.5 =
  // 63. y has no translation and stays at 128.
  EXPECT_EQ(T.center2[0], 129.0f);
  EXPECT_EQ(T.center2[1], 128.0f);
  EXPECT_EQ(T.center2[2], 63.0f);
  free_transformation(T);

  // Off-diagonal elements scale by s[c] / s[r]: S^-1 A S.
  write_file(path("a.mat"), "1 0 0.5 0\n0 1 0 0\n0.75 0 1 0\n0 0 0 1\n");
  T = read_transformation_fsl(path("a.mat").c_str());
  capture_stdout([&] { adjust_fsl_transform_to_myformat(&T, 10, 10, 10); });
  // [0][2] becomes 0.5 * s[2] / s[0] = 0.5 / 0.9375 * 1.5 = 0.8. The expected expression keeps the
  // reader's order of operations so the bits agree.
  EXPECT_EQ(T.A->data[0][2], 0.5 / 0.9375 * 1.5);
  EXPECT_EQ(T.A->data[2][0], 0.75 / 1.5 * 0.9375);
  free_transformation(T);
}

TEST_F(TransformationFileTest, FslValuesTheFileLacksStayZero) {
  // Row 0 is read whole (2, 0, 0, 7); row 1 gives 0 and 3 before the x ends parsing, and
  // everything after stays 0.
  write_file(path("short.mat"), "2 0 0 7\n0 3 x 1\n");  // stops at "x"
  transformation T = read_transformation_fsl(path("short.mat").c_str());
  EXPECT_EQ(T.A->data[0][0], 2.0);
  EXPECT_EQ(T.center2[0], 7.0f);
  EXPECT_EQ(T.A->data[1][1], 3.0);
  EXPECT_EQ(T.A->data[1][2], 0.0);
  EXPECT_EQ(T.center2[1], 0.0f);
  free_transformation(T);
}

TEST_F(TransformationFileTest, FslNumbersDoNotDependOnTheLocale) {
  transformation T;
  {
    // A decimal-comma locale is in force only inside this block, and the test is skipped where
    // none exists. The dotted file must still parse as 1.5 and 0.25, which are checked after the
    // locale is restored.
    const CommaLocaleInForce comma(dir);
    if (comma.name() == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    write_file(path("t.mat"), "1.5 0 0 0.25\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
    T = read_transformation_fsl(path("t.mat").c_str());
  }
  EXPECT_EQ(T.A->data[0][0], 1.5);
  EXPECT_EQ(T.center2[0], 0.25f);
  EXPECT_EQ(T.A->data[1][1], 1.0);
  free_transformation(T);
}

// A file that never ends or runs on past its numbers is read only as far as
// its twelve numbers: quick, and in little memory (the child runs with its
// address space limited far below what holding the text would take).
TEST(FslMemoryChild, DISABLED_PrintsTheNumbersOfTheNamedFile) {
  // Disabled so it runs only as the child started below, which names its input through
  // FSL_CHILD_INPUT.
  const char* path = std::getenv("FSL_CHILD_INPUT");
  if (path == nullptr) GTEST_SKIP();
  transformation T = read_transformation_fsl(path);
  std::printf("numbers:");
  for (int r = 0; r < 3; ++r)
    std::printf(" %g %g %g %g", T.A->data[r][0], T.A->data[r][1], T.A->data[r][2], T.center2[r]);
  std::printf("\n");
  std::fflush(stdout);
  // _Exit ends the child right after the flush, skipping test teardown and exit handlers, so
  // status 0 and the printed line are all the parent sees.
  std::_Exit(0);
}

TEST_F(TransformationFileTest, FslReaderStopsAfterItsNumbersInLittleMemory) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  // The test binary reruns itself through /proc/self/exe, filtered to the child test and limited
  // to 256 MiB of address space.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  auto run_on = [&](const std::string& input) {
    setenv("FSL_CHILD_INPUT", input.c_str(), 1);
    const ProcessResult r = run_process_with_memory_limit(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=FslMemoryChild.*"}, 256LL << 20);
    unsetenv("FSL_CHILD_INPUT");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto at = r.out.find("numbers:");
    // run_on returns just the numbers line, or the whole output when that line is missing, so a
    // failure shows what the child printed.
    return at == std::string::npos ? r.out : r.out.substr(at, r.out.find('\n', at) - at);
  };
  // /dev/zero never ends and holds no numbers; the reader must give up at once and leave all
  // twelve values 0.
  EXPECT_EQ(run_on("/dev/zero"), "numbers: 0 0 0 0 0 0 0 0 0 0 0 0");
  {
    // Twelve numbers, then far more text than the child may hold.
    std::string body = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    // 300 MiB of spaces is more than the child's 256 MiB, so reading the whole text first would
    // fail under the limit.
    body += std::string(300u << 20, ' ');
    FifoWriter fifo(path("pipe.mat"), body);
    EXPECT_EQ(run_on(path("pipe.mat")), "numbers: 1 2 3 4 5 6 7 8 9 10 11 12");
  }
  {
    // A pipe that ends inside its third row: the rest stays 0.
    FifoWriter fifo(path("short.mat"), "1 2 3 4\n5 6 7 8\n9 1");
    // The pipe ends after "9 1", so the third row gets 9 and 1, and its last two values stay 0.
    EXPECT_EQ(run_on(path("short.mat")), "numbers: 1 2 3 4 5 6 7 8 9 1 0 0");
  }
}

TEST(GlobalImageTransformation, IdentityCopiesAndTrilinearZeroesTheLastPlanes) {
  bbox* src = numbered_bbox(4, 3, 3);
  bbox* dst = new_bbox(4, 3, 3);
  transformation T = identity_transformation();
  T.center1[0] = T.center2[0] = 1.5f;
  T.center1[2] = T.center2[2] = 2.0f;
  // The last two arguments are 0 here, and with equal centres on an identity the result is an
  // exact copy.
  perform_global_image_transformation(src, dst, 0, 0, T);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(dst->data[k][j][i], src->data[k][j][i]);
  // With both flags set, the voxels on the last x, y or z plane come out 0 and all others are
  // copied; that is i < 3, j < 2 and k < 2 for this 4 x 3 x 3 grid.
  perform_global_image_transformation(src, dst, 1, 1, T);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dst->data[k][j][i], (i < 3 && j < 2 && k < 2) ? src->data[k][j][i] : 0) << i << j << k;
  free_transformation(T);
  free_bbox(src);
  free_bbox(dst);
}

TEST(GlobalImageTransformation, TranslationShiftsAndTheInverseShiftsBack) {
  bbox* src = numbered_bbox(5, 2, 2);
  bbox* dst = new_bbox(5, 2, 2);
  transformation T = identity_transformation();
  T.center2[0] = 2.0f;  // p maps to p + (2, 0, 0)
  // Output voxel i reads source voxel i + 2, and voxels whose source lies past x = 4 become 0.
  perform_global_image_transformation(src, dst, 0, 0, T);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst->data[1][1][i], i + 2 < 5 ? src->data[1][1][i + 2] : 0) << i;
  // A 1 as the first flag applies the inverse, so voxel i reads i - 2 and the first two voxels
  // become 0.
  perform_global_image_transformation(src, dst, 1, 0, T);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst->data[1][0][i], i >= 2 ? src->data[1][0][i - 2] : 0) << i;
  // Half a voxel with trilinear sampling: the mean of two neighbours, truncated.
  T.center2[0] = 0.5f;
  // Voxel 1 of row 0 samples x = 1.5. Its source neighbours are 2 and 3, so the result is 5 / 2 =
  // 2 in integer arithmetic.
  perform_global_image_transformation(src, dst, 0, 1, T);
  EXPECT_EQ(dst->data[0][0][1], (src->data[0][0][1] + src->data[0][0][2]) / 2);
  free_transformation(T);
  free_bbox(src);
  free_bbox(dst);
}

/*
 * Exercises deformation field records and their files: allocation, whole-field writers and readers
 * with and without the X<->Y switch, row streams, single-vector reads at byte offsets, and
 * short-integer readers with their options. Files hold 32-bit floats voxel by voxel in z, y, x
 * order, three components each, or two when there is one slice. The switch exchanges x and y on
 * the way out and back. FieldFileTest gives every test a fresh temporary directory. Fatal errors
 * print to standard output and exit with status 1, so death tests redirect it to stderr.
 */
#include "imaging/volumes/deformationfield.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/volumes/internal/field_stream.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

// Component c of voxel i (0-based, file order) is 100 * i + c + 1.
void fill_numbered(deformationfield* f) {
  int i = 0;
  // The loops run in file order, so i is the voxel's position in the file. In a 2 x 1 x 2 field,
  // [1][0][1] is i = 3 and holds 301, 302, 303.
  for (int k = 0; k < f->z; ++k)
    for (int j = 0; j < f->y; ++j)
      for (int x = 0; x < f->x; ++x, ++i) f->data[k][j][x] = {100.0f * i + 1, 100.0f * i + 2, 100.0f * i + 3};
}

// The directory is created with the fixture and removed in TearDown, which also runs after a
// failed assertion.
class FieldFileTest : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

}  // namespace

// Both the float and the short field must come back zero-filled, with the sizes given.
TEST(DeformationField, NewFieldIsZeroWithItsDimensions) {
  deformationfield* f = new_deformationfield(3, 2, 4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->x, 3);
  EXPECT_EQ(f->y, 2);
  EXPECT_EQ(f->z, 4);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f->data[k][j][i].x, 0.0f);
        EXPECT_EQ(f->data[k][j][i].y, 0.0f);
        EXPECT_EQ(f->data[k][j][i].z, 0.0f);
      }
  free_deformationfield(f);

  short_deformationfield* s = new_short_deformationfield(2, 3, 1);
  EXPECT_EQ(s->data[0][2][1].x, 0);
  EXPECT_EQ(s->data[0][2][1].z, 0);
  free_short_deformationfield(s);
}

// A zero size on any axis allocates and frees without exiting.
TEST(DeformationField, ZeroDimensionsAreNotFailures) {
  free_deformationfield(new_deformationfield(0, 5, 5));
  free_deformationfield(new_deformationfield(5, 5, 0));
  free_short_deformationfield(new_short_deformationfield(0, 0, 0));
}

// The short field's allocator reports under the same new_deformationfield name.
TEST(DeformationFieldDeathTest, NegativeDimensionIsRejected) {
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_deformationfield(2, -1, 2);
      },
      testing::ExitedWithCode(1), "new_deformationfield: invalid dimensions 2 x -1 x 2");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        new_short_deformationfield(-3, 1, 1);
      },
      testing::ExitedWithCode(1), "new_deformationfield: invalid dimensions");
}

// 2 x 1 x 2 voxels of 12 bytes make 48. Voxel 1 holds 101, 102, 103 and is written 102, 101, 103.
// Reading with the switch restores the field and announces it. Reading without it keeps the file
// order, so x at [1][0][1] is 302.
TEST_F(FieldFileTest, SwitchedRoundTripOfTwoSlices) {
  deformationfield* f = new_deformationfield(2, 1, 2);
  fill_numbered(f);
  const std::string out = capture_stdout([&] { write_deformationfield_with_switch(f, path("a.fld").c_str(), 1); });
  EXPECT_EQ(out.rfind("switching X<->Y\nmax df = ", 0), 0u) << out;

  const std::string bytes = read_file(path("a.fld"));
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes_to_floats(bytes), (std::vector<float>{2, 1, 3, 102, 101, 103, 202, 201, 203, 302, 301, 303}));

  deformationfield* g = new_deformationfield(2, 1, 2);
  EXPECT_EQ(capture_stdout([&] { read_deformationfield_with_switch(g, path("a.fld").c_str(), 1); }),
            "switch X<->Y is ON\n");
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(g->data[k][0][i].x, f->data[k][0][i].x);
      EXPECT_EQ(g->data[k][0][i].y, f->data[k][0][i].y);
      EXPECT_EQ(g->data[k][0][i].z, f->data[k][0][i].z);
    }

  EXPECT_EQ(capture_stdout([&] { read_deformationfield_with_switch(g, path("a.fld").c_str(), 0); }), "");
  EXPECT_EQ(g->data[1][0][1].x, 302.0f);
  EXPECT_EQ(g->data[1][0][1].y, 301.0f);
  EXPECT_EQ(g->data[1][0][1].z, 303.0f);
  free_deformationfield(g);
  free_deformationfield(f);
}

// One slice stores x and y only: 6 voxels x 2 floats. The plain writer prints nothing, and the
// unswitched writer gives the same bytes. The switched writer swaps each pair. Reading back sets z
// to 0.
TEST_F(FieldFileTest, OneSliceStoresTwoComponentsInBothWriters) {
  deformationfield* f = new_deformationfield(3, 2, 1);
  fill_numbered(f);
  EXPECT_EQ(capture_stdout([&] { write_deformationfield(f, path("plain.fld").c_str()); }), "");
  capture_stdout([&] { write_deformationfield_with_switch(f, path("off.fld").c_str(), 0); });
  capture_stdout([&] { write_deformationfield_with_switch(f, path("on.fld").c_str(), 1); });

  const std::vector<float> expected{1, 2, 101, 102, 201, 202, 301, 302, 401, 402, 501, 502};
  EXPECT_EQ(bytes_to_floats(read_file(path("plain.fld"))), expected);
  EXPECT_EQ(read_file(path("off.fld")), read_file(path("plain.fld")));
  EXPECT_EQ(bytes_to_floats(read_file(path("on.fld"))),
            (std::vector<float>{2, 1, 102, 101, 202, 201, 302, 301, 402, 401, 502, 501}));

  deformationfield* g = new_deformationfield(3, 2, 1);
  read_deformationfield(g, path("plain.fld").c_str());
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g->data[0][j][i].x, f->data[0][j][i].x);
      EXPECT_EQ(g->data[0][j][i].y, f->data[0][j][i].y);
      EXPECT_EQ(g->data[0][j][i].z, 0.0f);
    }
  free_deformationfield(g);
  free_deformationfield(f);
}

// A zero field writes 27 x 12 zero bytes. (3, 4, 12) has length 13 and (-5, 0, 0) has length 5, so
// 13 is printed. A NaN length compares false and never replaces it.
TEST_F(FieldFileTest, MaxDfIsTheLargestVectorLength) {
  deformationfield* f = new_deformationfield(3, 3, 3);
  EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("z.fld").c_str(), 0); }),
            "max df = 0.000000\n");
  EXPECT_EQ(read_file(path("z.fld")), std::string(27 * 12, '\0'));
  f->data[2][1][0] = {3, 4, 12};
  f->data[0][0][1] = {-5, 0, 0};
  EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("m.fld").c_str(), 0); }),
            "max df = 13.000000\n");
  // NaN vectors are passed over; the largest finite length remains.
  f->data[1][1][1] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("n.fld").c_str(), 0); }),
            "max df = 13.000000\n");
  free_deformationfield(f);
}

// Random components lie in [-50, 50), so their lengths stay below 87. Voxel 0 and every eleventh
// after it have length 130, the root of 900 + 1600 + 14400, so 130 is expected for x = 1, 3 and 7.
// For x = 13 the infinite component at i = 200 makes the expected value infinite.
TEST_F(FieldFileTest, MaxDfOfARandomFieldIsTheLargestLengthInFileOrder) {
  // Lengths taken one vector at a time in file order, as sqrt of the
  // single-precision sum of squares; rows of odd length, a few infinite and
  // NaN components, and ties between equal lengths.
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  for (const int x : {1, 3, 7, 13}) {
    deformationfield* f = new_deformationfield(x, 5, 4);
    float expected = 0.0f;
    int i = 0;
    for (int k = 0; k < f->z; ++k)
      for (int j = 0; j < f->y; ++j)
        for (int c = 0; c < f->x; ++c, ++i) {
          Fvector3d v{u(gen), u(gen), u(gen)};
          if (i % 37 == 5) v.y = std::numeric_limits<float>::quiet_NaN();
          if (x == 13 && i == 200) v.z = -std::numeric_limits<float>::infinity();
          if (i % 11 == 0) v = {30.0f, 40.0f, -120.0f};  // length 130
          f->data[k][j][c] = v;
          const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
          if (len > expected) expected = len;
        }
    char line[64];
    std::snprintf(line, sizeof line, "max df = %f\n", expected);
    EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("r.fld").c_str(), 0); }), line) << x;
    free_deformationfield(f);
  }
}

// With no slices nothing is written and max df stays 0.
TEST_F(FieldFileTest, EmptyGridWritesAnEmptyFile) {
  deformationfield* f = new_deformationfield(4, 4, 0);
  EXPECT_EQ(capture_stdout([&] { write_deformationfield_with_switch(f, path("e.fld").c_str(), 0); }),
            "max df = 0.000000\n");
  EXPECT_EQ(read_file(path("e.fld")), "");
  free_deformationfield(f);
}

TEST_F(FieldFileTest, ShortFileLeavesTheRestOfTheFieldAsItWas) {
  // One and a half vectors: only the whole vector is taken.
  write_file(path("short.fld"), floats_to_bytes({1, 2, 3, 4, 5}).substr(0, 18));
  deformationfield* f = new_deformationfield(2, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) f->data[k][j][i] = {7, 8, 9};
  read_deformationfield(f, path("short.fld").c_str());
  EXPECT_EQ(f->data[0][0][0].x, 1.0f);
  EXPECT_EQ(f->data[0][0][0].y, 2.0f);
  EXPECT_EQ(f->data[0][0][0].z, 3.0f);
  EXPECT_EQ(f->data[0][0][1].x, 7.0f);
  EXPECT_EQ(f->data[0][0][1].y, 8.0f);
  EXPECT_EQ(f->data[1][1][1].z, 9.0f);

  // Extra bytes after the grid are ignored.
  std::vector<float> longer(2 * 2 * 2 * 3 + 5, 6.0f);
  // 29 floats against the grid's 24: the last voxel reads 6 and the 5 extra floats are left.
  write_file(path("long.fld"), floats_to_bytes(longer));
  read_deformationfield(f, path("long.fld").c_str());
  EXPECT_EQ(f->data[1][1][1].z, 6.0f);
  free_deformationfield(f);
}

// The writer stream takes the sizes and switch up front and one x-row per call, with z outer and y
// inner; closing it returns max df. Its file must equal the switched whole-field writer's, and the
// printed line must carry the same value. The reader yields z times y = 6 rows, then 0, also on
// any further call.
TEST_F(FieldFileTest, RowStreamsMatchTheWholeFieldFunctions) {
  deformationfield* f = new_deformationfield(4, 3, 2);
  fill_numbered(f);
  deformationfield_stream w;
  open_deformationfield_writer(&w, path("rows.fld").c_str(), 4, 3, 2, 1);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j) write_deformationfield_row(&w, f->data[k][j]);
  const float max_df = close_deformationfield_writer(&w);
  const std::string printed =
      capture_stdout([&] { write_deformationfield_with_switch(f, path("whole.fld").c_str(), 1); });
  EXPECT_EQ(read_file(path("rows.fld")), read_file(path("whole.fld")));
  char line[64];
  std::snprintf(line, sizeof line, "max df = %f\n", max_df);
  EXPECT_NE(printed.find(line), std::string::npos);

  deformationfield_stream r;
  open_deformationfield_reader(&r, path("whole.fld").c_str(), 4, 3, 2);
  Fvector3d row[4];
  int rows = 0;
  while (read_deformationfield_row(&r, row)) ++rows;
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(read_deformationfield_row(&r, row), 0);
  close_deformationfield_reader(&r);
  free_deformationfield(f);
}

// Offsets are in bytes, so 12 selects the second vector, and with the switch offset 0 gives (2, 1,
// 3). At 16 only 8 bytes remain, and v[0] keeps its 2.
TEST_F(FieldFileTest, ReadOneVectorAtAnOffset) {
  write_file(path("v.fld"), floats_to_bytes({1, 2, 3, 4, 5, 6}));
  std::FILE* fp = std::fopen(path("v.fld").c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  float v[3] = {0, 0, 0};
  read_one_df_vector_with_switch(v, 12, fp, 0);
  EXPECT_EQ(v[0], 4.0f);
  EXPECT_EQ(v[1], 5.0f);
  EXPECT_EQ(v[2], 6.0f);
  read_one_df_vector_with_switch(v, 0, fp, 1);
  EXPECT_EQ(v[0], 2.0f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 3.0f);
  // Past the end: the previous contents stay, still exchanged with the switch.
  read_one_df_vector_with_switch(v, 16, fp, 0);
  EXPECT_EQ(v[0], 2.0f);
  read_one_df_vector_with_switch(v, 1000, fp, 1);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 2.0f);
  std::fclose(fp);
}

TEST_F(FieldFileTest, ReadOneVectorBeyondTwoGigabytes) {
  // A sparse file whose one vector lies past what a 32-bit offset can hold
  // (voxel 250 million of a field).
  const std::int64_t offset = 250'000'000LL * 12;
  // pwrite places the 12 bytes at that offset without writing anything before it, so the hole
  // reads back as zeros. 3,000,000,000 is above 2,147,483,647, the largest signed 32-bit value.
  const int fd = open(path("big.fld").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const float stored[3] = {-1.5f, 2.5f, 9.0f};
  ASSERT_EQ(pwrite(fd, stored, sizeof stored, offset), static_cast<ssize_t>(sizeof stored));
  close(fd);
  std::FILE* fp = std::fopen(path("big.fld").c_str(), "rb");
  float v[3] = {0, 0, 0};
  read_one_df_vector_with_switch(v, offset, fp, 0);
  EXPECT_EQ(v[0], -1.5f);
  EXPECT_EQ(v[1], 2.5f);
  EXPECT_EQ(v[2], 9.0f);
  read_one_df_vector_with_switch(v, 12, fp, 0);  // an int offset still works
  EXPECT_EQ(v[0], 0.0f);
  std::fclose(fp);
  unlink(path("big.fld").c_str());
}

// Both writers report a failed open with the same message naming write_deformationfield(), and the
// anchored pattern allows no output before it.
TEST_F(FieldFileTest, WriterFailuresAreFatal) {
  deformationfield* f = new_deformationfield(2, 2, 2);
  // The file is opened before the switch is announced.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_deformationfield_with_switch(f, path("no/such/dir.fld").c_str(), 1);
      },
      testing::ExitedWithCode(1), "^file open failed in write_deformationfield\\(\\)\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_deformationfield(f, path("no/such/dir.fld").c_str());
      },
      testing::ExitedWithCode(1), "^file open failed in write_deformationfield\\(\\)\n$");
  // A device that refuses every byte: the short write (or the failed close)
  // is reported with the file's name.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_deformationfield(f, "/dev/full");
      },
      testing::ExitedWithCode(1), "^write error in write_deformationfield\\(\\): /dev/full\n$");
  free_deformationfield(f);
}

// Unlike the writer, the switched reader announces the switch before it opens the file, so that
// line comes before the open error.
TEST_F(FieldFileTest, ReaderOpenFailures) {
  deformationfield* f = new_deformationfield(2, 2, 2);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_deformationfield_with_switch(f, path("missing.fld").c_str(), 1);
      },
      testing::ExitedWithCode(1), "^switch X<->Y is ON\nfile open error in read_deformationfield\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_deformationfield(f, path("missing.fld").c_str());
      },
      testing::ExitedWithCode(1), "^file open error in read_deformationfield\n$");
  free_deformationfield(f);
}

// ---- short fields ---------------------------------------------------------------

TEST_F(FieldFileTest, ShortReaderRoundsFloatsHalfUp) {
  // Half-up rounding works as floor(v + 0.5): 2.5 gives 3, -2.5 gives -2, -2.6 gives -3, 1.49
  // gives 1 and 0.5 gives 1. For the float option, the largest x component (3, from 3 and -7) is
  // printed after the file name.
  write_file(path("f.fld"), floats_to_bytes({2.5f, -2.5f, -2.6f, -7.0f, 1.49f, 0.5f}));
  short_deformationfield* sf = new_short_deformationfield(2, 1, 1);
  const std::string out =
      capture_stdout([&] { read_short_deformationfield_with_switch(sf, path("f.fld").c_str(), "float", 0); });
  EXPECT_EQ(out, "reading file:" + path("f.fld") + "\n3\n");
  EXPECT_EQ(sf->data[0][0][0].x, 3);
  EXPECT_EQ(sf->data[0][0][0].y, -2);
  EXPECT_EQ(sf->data[0][0][0].z, -3);
  EXPECT_EQ(sf->data[0][0][1].x, -7);
  EXPECT_EQ(sf->data[0][0][1].y, 1);
  EXPECT_EQ(sf->data[0][0][1].z, 1);

  // The largest x component starts from 0; with the switch the components
  // are exchanged after reading.
  write_file(path("neg.fld"), floats_to_bytes({-1, 5, 0, -4, 6, 0}));
  EXPECT_EQ(capture_stdout([&] { read_short_deformationfield_with_switch(sf, path("neg.fld").c_str(), "float", 1); }),
            "reading file:" + path("neg.fld") + "\n0\n");
  EXPECT_EQ(sf->data[0][0][0].x, 5);
  EXPECT_EQ(sf->data[0][0][0].y, -1);
  free_short_deformationfield(sf);
}

TEST_F(FieldFileTest, ShortReaderKeepsTheLow16BitsAndDefinesNonFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Only the low 16 bits of each whole value are kept: 65537 gives 1, 40000 wraps to -25536 and
  // -32769 to 32767. NaN and infinity give 0.
  write_file(path("w.fld"), floats_to_bytes({65537.0f, 40000.0f, -32769.0f, nan, inf, 1e20f}));
  short_deformationfield* sf = new_short_deformationfield(2, 1, 1);
  capture_stdout([&] { read_short_deformationfield_with_switch(sf, path("w.fld").c_str(), "float", 0); });
  EXPECT_EQ(sf->data[0][0][0].x, 1);
  EXPECT_EQ(sf->data[0][0][0].y, 40000 - 65536);
  EXPECT_EQ(sf->data[0][0][0].z, 32767);
  EXPECT_EQ(sf->data[0][0][1].x, 0);
  EXPECT_EQ(sf->data[0][0][1].y, 0);
  EXPECT_EQ(sf->data[0][0][1].z, 0);  // 1e20 is a multiple of 2^16
  free_short_deformationfield(sf);
}

// The byte option reads 16-bit integers and prints no extreme value. Scaled by 0.5, values
// truncate toward zero: 32767 gives 16383, -32768 gives -16384, and 7, 8 give 3, 4. The switch
// then exchanges x and y.
TEST_F(FieldFileTest, ShortReaderOfInt16Records) {
  write_file(path("b.fld"), shorts_to_bytes({-3, 32767, -32768, 7, 8, 9}));
  short_deformationfield* sf = new_short_deformationfield(1, 2, 1);
  EXPECT_EQ(capture_stdout([&] { read_short_deformationfield_with_switch(sf, path("b.fld").c_str(), "byte", 0); }),
            "reading file:" + path("b.fld") + "\n");
  EXPECT_EQ(sf->data[0][0][0].x, -3);
  EXPECT_EQ(sf->data[0][0][0].y, 32767);
  EXPECT_EQ(sf->data[0][0][0].z, -32768);
  EXPECT_EQ(sf->data[0][1][0].z, 9);

  EXPECT_EQ(capture_stdout([&] {
              read_short_deformationfield_with_switch_and_scale(sf, path("b.fld").c_str(), "byte", 1, 0.5f);
            }),
            "reading file:" + path("b.fld") + "\n");
  EXPECT_EQ(sf->data[0][0][0].y, -1);  // trunc(-3 * 0.5), after the exchange
  EXPECT_EQ(sf->data[0][0][0].x, 16383);
  EXPECT_EQ(sf->data[0][0][0].z, -16384);
  EXPECT_EQ(sf->data[0][1][0].x, 4);
  EXPECT_EQ(sf->data[0][1][0].y, 3);
  free_short_deformationfield(sf);
}

// For floats, the scaled reader prints the largest sum of component magnitudes of the scaled
// vectors, rather than the largest x.
TEST_F(FieldFileTest, ScaledShortReaderPrintsTheLargestComponentSum) {
  write_file(path("s.fld"), floats_to_bytes({1.0f, -2.0f, 0.5f, -3.0f, 0.0f, -1.2f}));
  short_deformationfield* sf = new_short_deformationfield(2, 1, 1);
  const std::string out = capture_stdout(
      [&] { read_short_deformationfield_with_switch_and_scale(sf, path("s.fld").c_str(), "float", 0, 2.0f); });
  // (2, -4, 1) and (-6, 0, -2): sums 7 and 8.
  EXPECT_EQ(out, "reading file:" + path("s.fld") + "\n8\n");
  EXPECT_EQ(sf->data[0][0][0].x, 2);
  EXPECT_EQ(sf->data[0][0][0].y, -4);
  EXPECT_EQ(sf->data[0][0][0].z, 1);
  EXPECT_EQ(sf->data[0][0][1].z, -2);
  free_short_deformationfield(sf);
}

// "short" is refused after the reading line is printed, and "Float" is refused too because options
// are matched case for case. A missing file is reported with the read_deformationfield message.
TEST_F(FieldFileTest, ShortReaderFailures) {
  write_file(path("x.fld"), floats_to_bytes({1, 2, 3}));
  short_deformationfield* sf = new_short_deformationfield(1, 1, 1);
  const std::string existing = path("x.fld");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_short_deformationfield_with_switch(sf, existing.c_str(), "short", 0);
      },
      testing::ExitedWithCode(1), "^reading file:.*x\\.fld\nwrong option in function read_short_deformationfield\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_short_deformationfield_with_switch_and_scale(sf, existing.c_str(), "Float", 0, 1.0f);
      },
      testing::ExitedWithCode(1), "wrong option in function read_short_deformationfield\n$");
  const std::string missing = path("missing.fld");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_short_deformationfield_with_switch(sf, missing.c_str(), "float", 0);
      },
      testing::ExitedWithCode(1), "^reading file:.*missing\\.fld\nfile open error in read_deformationfield\n$");
  free_short_deformationfield(sf);
}

/*
 * Tests the raw volume files: headerless element streams in x-fastest, then y, then z order.
 * write_dbox turns a float volume into float, byte, unshort or short elements chosen by a word and
 * a mode, and write_image and write_image3d do the same for 2-D images and flat arrays. The
 * readers fill a preallocated buffer and stop at the end of the file, leaving later elements as
 * they were. A refused word or mode, an open failure or a write failure exits with status 1 and
 * leaves an existing file untouched. The try_ writers return a raw_write_result instead of
 * exiting. Every test writes into its own fresh temporary directory.
 */
#include "imaging/volumes/rawvolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/volumes/internal/raw_writer.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace {

class RawVolume : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // A 1-row volume holding the given values.
  static dbox* row_of(const std::vector<float>& values) {
    dbox* d = new_dbox(static_cast<int>(values.size()), 1, 1);
    for (size_t i = 0; i < values.size(); ++i) d->data[0][0][i] = values[i];
    return d;
  }

  // Writes the values with write_dbox and returns the file's elements.
  template <typename T>
  std::vector<T> written(const std::vector<float>& values, const char* word, int mode,
                         std::string* console = nullptr) {
    dbox* d = row_of(values);
    std::string file = path("out.img");
    std::string text = capture_stdout([&] { write_dbox(d, file.c_str(), word, mode); });
    if (console) *console = text;
    free_dbox(d);
    std::string bytes = read_file(file);
    EXPECT_EQ(bytes.size(), values.size() * sizeof(T));
    return bytes_as<T>(bytes);
  }

  std::string dir;
};

using Bytes = std::vector<std::uint8_t>;
using Shorts = std::vector<std::uint16_t>;

TEST_F(RawVolume, ByteModeOneClampsAndRoundsInSinglePrecision) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::string console;
  // 0.49999997 + 0.5 rounds to 1 in single precision (it would give 0 in double).
  EXPECT_EQ(written<std::uint8_t>({-3.0f, 0.49f, 0.5f, 254.5f, 255.2f, 300.0f, 0.49999997f, 7.0f, nan}, "byte", 1,
                                  &console),
            (Bytes{0, 0, 1, 255, 255, 255, 1, 7, 0}));
  EXPECT_EQ(console, "");
}

TEST_F(RawVolume, ByteModeZeroStretchesToTheFullRange) {
  std::string console;
  // The stretch is (v - min) / (max - min) × 255, truncated: (4 - 2) / 4 × 255 = 127.5 becomes
  // 127.
  EXPECT_EQ(written<std::uint8_t>({2.0f, 4.0f, 6.0f}, "byte", 0, &console), (Bytes{0, 127, 255}));
  EXPECT_EQ(console, "writing byte: max = 6.000000, min = 2.000000\n");
  // max starts at 0, so an all-negative volume stretches [min, 0].
  EXPECT_EQ(written<std::uint8_t>({-4.0f, -2.0f}, "byte", 0, &console), (Bytes{0, 127}));
  EXPECT_EQ(console, "writing byte: max = 0.000000, min = -4.000000\n");
}

TEST_F(RawVolume, ByteModeZeroOnAConstantVolumeIsFatal) {
  std::string file = path("flat.img");
  write_file(file, "old contents");
  // A fresh volume is all zeros, so max equals min and the stretch would divide by zero.
  dbox* d = new_dbox(2, 2, 2);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_dbox(d, file.c_str(), "byte", 0);
      },
      testing::ExitedWithCode(1), "writing byte: max = 0.000000, min = 0.000000\nmax==min!\n");
  free_dbox(d);
  // The refused file never replaces the old one, and no temporary is left.
  EXPECT_EQ(read_file(file), "old contents");
  // Only the original file remains in the directory.
  EXPECT_EQ(list_dir(dir).size(), 1u);
}

TEST_F(RawVolume, UnshortModesRoundAndWrap) {
  // Mode 0 rounds and sends negatives to 0. 70000 wraps to 70000 - 65536 = 4464, and 65535.5
  // rounds to 65536, which wraps to 0.
  EXPECT_EQ(written<std::uint16_t>({-7.6f, 2.5f, 70000.0f, 65535.0f, 65535.5f, 1e30f}, "unshort", 0),
            (Shorts{0, 3, 4464, 65535, 0, 0}));
  // Mode 1 rounds the magnitude, so -7.6 gives 8 and -0.4 gives 0.
  EXPECT_EQ(written<std::uint16_t>({-7.6f, 2.5f, 70000.0f, -0.4f}, "unshort", 1), (Shorts{8, 3, 4464, 0}));
}

TEST_F(RawVolume, ShortTruncatesAndWraps) {
  // Truncation toward zero gives -2.7 → -2 and 2.9 → 2. Wrapping gives 40000 → 40000 - 65536 =
  // -25536 and 65541 → 5.
  EXPECT_EQ(written<std::int16_t>({-2.7f, 40000.0f, 2.9f, -32768.0f, 65536.0f + 5.0f}, "short", 0),
            (std::vector<std::int16_t>{-2, -25536, 2, -32768, 5}));
}

TEST_F(RawVolume, FloatRoundTripIsBitExact) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f / 3.0f, -1e-42f /* denormal */, 3.4e38f,
                               std::numeric_limits<float>::infinity(), 123456.789f};
  // A quiet NaN with a payload, so the round trip must keep every bit, not only the NaN-ness.
  std::uint32_t nan_bits = 0x7fc12345u;
  float nan;
  std::memcpy(&nan, &nan_bits, 4);
  values.push_back(nan);

  dbox* d = new_dbox(2, 2, 2);
  // Index i goes to data[i/4][(i/2)%2][i%2], so x varies fastest. For example, i = 5 lands at z 1,
  // y 0, x 1.
  for (int i = 0; i < 8; ++i) d->data[i / 4][(i / 2) % 2][i % 2] = values[i];
  std::string file = path("f.img");
  EXPECT_EQ(capture_stdout([&] { write_dbox(d, file.c_str(), "float", 1); }), "");
  std::string bytes = read_file(file);
  ASSERT_EQ(bytes.size(), 32u);
  // The file is the values in x, y, z order.
  EXPECT_EQ(std::memcmp(bytes.data(), values.data(), 32), 0);

  dbox* back = new_dbox(2, 2, 2);
  read_dbox(back, file.c_str(), "float");
  for (int i = 0; i < 8; ++i) {
    std::uint32_t a, b;
    std::memcpy(&a, &d->data[i / 4][(i / 2) % 2][i % 2], 4);
    std::memcpy(&b, &back->data[i / 4][(i / 2) % 2][i % 2], 4);
    EXPECT_EQ(a, b) << i;
  }
  free_dbox(d);
  free_dbox(back);
}

TEST_F(RawVolume, ReadersConvertUnsignedElements) {
  std::string file = path("in.raw");
  write_file(file, std::string("\xff\xff\x01\x00", 4));
  dbox* d = new_dbox(2, 1, 1);
  // "unshort" elements are two bytes with the low byte first: ff ff gives 65535 and 01 00 gives 1.
  read_dbox(d, file.c_str(), "unshort");
  EXPECT_EQ(d->data[0][0][0], 65535.0f);
  EXPECT_EQ(d->data[0][0][1], 1.0f);
  // As bytes, the first two bytes ff ff give 255 each.
  read_dbox(d, file.c_str(), "byte");
  EXPECT_EQ(d->data[0][0][0], 255.0f);
  EXPECT_EQ(d->data[0][0][1], 255.0f);
  free_dbox(d);
}

TEST_F(RawVolume, ShortFileLeavesTheRestAsItWas) {
  std::string file = path("short.raw");
  write_file(file, std::string("\x05\x06\x07", 3));
  dbox* d = new_dbox(2, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) d->data[k][j][i] = -1.0f;
  // Three bytes fill the first three elements in x-fastest order, the third being data[0][1][0];
  // the remaining five keep -1.
  read_dbox(d, file.c_str(), "byte");
  EXPECT_EQ(d->data[0][0][0], 5.0f);
  EXPECT_EQ(d->data[0][0][1], 6.0f);
  EXPECT_EQ(d->data[0][1][0], 7.0f);
  EXPECT_EQ(d->data[0][1][1], -1.0f);
  EXPECT_EQ(d->data[1][1][1], -1.0f);
  // A partial float at the end is not stored either.
  write_file(file, std::string("\x00\x00\x80\x3f\x00\x00", 6));
  read_dbox(d, file.c_str(), "float");
  // The first four bytes form 1.0f. The last two are not a whole float, so element 1 keeps the 6
  // from the byte read.
  EXPECT_EQ(d->data[0][0][0], 1.0f);
  EXPECT_EQ(d->data[0][0][1], 6.0f);
  free_dbox(d);
}

TEST_F(RawVolume, ReadDboxRejectsUnknownWordsAndMissingFiles) {
  std::string file = path("in.raw");
  write_file(file, std::string(8, '\0'));
  dbox* d = new_dbox(2, 1, 1);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_dbox(d, file.c_str(), "short");
      },
      testing::ExitedWithCode(1), "^format error in read_dbox\\(\\)\n$");
  std::string missing = path("missing.raw");
  // The open failure is reported first, whatever the word.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_dbox(d, missing.c_str(), "nonsense");
      },
      testing::ExitedWithCode(1), "^file open failed: .*missing.raw\n$");
  free_dbox(d);
}

TEST_F(RawVolume, RefusedWritesLeaveAnExistingFileAlone) {
  std::string file = path("keep.img");
  dbox* d = new_dbox(2, 1, 1);
  struct Case {
    const char* word;
    int mode;
    const char* message;
  };
  // Words are matched exactly, so "int" and "Float" are unknown. Mode 2 for unshort and mode -1
  // for byte are not offered.
  const Case cases[] = {{"int", 1, "^format error in write_dbox\\(\\)\n$"},
                        {"Float", 1, "^format error in write_dbox\\(\\)\n$"},
                        {"unshort", 2, "^no such choice\n$"},
                        {"byte", -1, "^no such choice\n$"}};
  for (const Case& c : cases) {
    write_file(file, "precious");
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          write_dbox(d, file.c_str(), c.word, c.mode);
        },
        testing::ExitedWithCode(1), c.message)
        << c.word << " " << c.mode;
    // The refused write must leave the earlier contents in place.
    EXPECT_EQ(read_file(file), "precious") << c.word;
  }
  free_dbox(d);
}

TEST_F(RawVolume, OpenAndWriteFailuresAreFatal) {
  dbox* d = new_dbox(4, 4, 4);
  std::string nodir = path("no/such/dir.img");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_dbox(d, nodir.c_str(), "float", 1);
      },
      testing::ExitedWithCode(1), "^file open failed: .*no/such/dir.img\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_dbox(d, "/dev/full", "float", 1);
      },
      testing::ExitedWithCode(1), "^write failed: /dev/full\n$");
  bbox* b = new_bbox(4, 4, 4);
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_bbox(b, "/dev/full");
      },
      testing::ExitedWithCode(1), "^write failed: /dev/full\n$");
  free_bbox(b);
  free_dbox(d);
}

TEST_F(RawVolume, ByteVolumesCopyBytesUnchanged) {
  bbox* b = new_bbox(3, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) b->data[k][j][i] = static_cast<unsigned char>(i + 3 * j + 6 * k + 250 * (i == 2));
  std::string file = path("b.img");
  write_bbox(b, file.c_str());
  std::string bytes = read_file(file);
  ASSERT_EQ(bytes.size(), 12u);
  // Byte 4 is x 1, y 1, z 0, since 1 + 3 × 1 = 4. Byte 11 is the last element, (2, 1, 1).
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), b->data[0][1][1]);
  EXPECT_EQ(static_cast<unsigned char>(bytes[11]), b->data[1][1][2]);
  bbox* back = new_bbox(3, 2, 2);
  read_bbox(back, file.c_str());
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(back->data[k][j][i], b->data[k][j][i]);
  free_bbox(b);
  free_bbox(back);
}

TEST_F(RawVolume, ImagesRoundTheMagnitudeWithoutClamping) {
  image* img = new_image(4, 2);
  const float values[8] = {-3.4f, 300.0f, 2.5f, 0.2f, 65537.0f, 1.0f, -0.6f, 255.4f};
  for (int i = 0; i < 8; ++i) img->data[i / 4][i % 4] = values[i];
  std::string file = path("i.img");
  write_image(img, file.c_str(), "byte");
  // Each value is stored as floor(|v| + 0.5) kept to its low bits: -3.4 gives 3, 300 gives 300 -
  // 256 = 44, 65537 gives 1, and -0.6 gives 1.
  EXPECT_EQ(bytes_as<std::uint8_t>(read_file(file)), (Bytes{3, 44, 3, 0, 1, 1, 1, 255}));
  write_image(img, file.c_str(), "unshort");
  // For unshort, 300 fits, and 65537 wraps to 65537 - 65536 = 1.
  EXPECT_EQ(bytes_as<std::uint16_t>(read_file(file)), (Shorts{3, 300, 3, 0, 1, 1, 1, 255}));
  write_image(img, file.c_str(), "float");
  image* back = new_image(4, 2);
  read_image(back, file.c_str(), "float");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back->data[i / 4][i % 4], values[i]);
  // Three bytes are read into 8 elements, so element 3 keeps the value from the float read.
  write_file(file, std::string("\x02\x01\x09", 3));
  read_image(back, file.c_str(), "byte");
  EXPECT_EQ(back->data[0][0], 2.0f);
  EXPECT_EQ(back->data[0][2], 9.0f);
  EXPECT_EQ(back->data[0][3], values[3]);  // beyond the end of the file
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_image(back, file.c_str(), "short");
      },
      testing::ExitedWithCode(1), "^format error in read_image\\(\\)\n$");
  write_file(file, "kept");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_image(img, file.c_str(), "short");
      },
      testing::ExitedWithCode(1), "^format error in write_image\\(\\)\n$");
  EXPECT_EQ(read_file(file), "kept");
  free_image(img);
  free_image(back);
}

TEST_F(RawVolume, FlatVolumes) {
  const float values[6] = {2.5f, -0.6f, 256.4f, 0.49999997f, 1e30f, 7.0f};
  std::string file = path("flat.img");
  write_image3d(values, 1, 2, 3, file.c_str(), "byte");
  // floor(v + 0.5) in single precision, low 8 bits, no clamping.
  EXPECT_EQ(bytes_as<std::uint8_t>(read_file(file)), (Bytes{3, 255, 0, 1, 0, 7}));
  float back[6] = {-9, -9, -9, -9, -9, -9};
  // Read as 3×2×1, the same six bytes land in order.
  read_image3d(back, 3, 2, 1, file.c_str(), "byte");
  EXPECT_EQ(back[0], 3.0f);
  EXPECT_EQ(back[1], 255.0f);
  EXPECT_EQ(back[5], 7.0f);

  write_image3d(values, 6, 1, 1, file.c_str(), "float");
  ASSERT_EQ(read_file(file).size(), 24u);
  float fback[7] = {0, 0, 0, 0, 0, 0, -5.0f};
  // Seven floats are asked for from a 24-byte file, so only six are read.
  read_image3d(fback, 7, 1, 1, file.c_str(), "float");
  EXPECT_EQ(std::memcmp(fback, values, 24), 0);
  EXPECT_EQ(fback[6], -5.0f);  // the file holds only six

  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_image3d(back, 6, 1, 1, file.c_str(), "unshort");
      },
      testing::ExitedWithCode(1), "^format error in read_image3d\\(\\)\n$");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_image3d(values, 6, 1, 1, file.c_str(), "unshort");
      },
      testing::ExitedWithCode(1), "^format error in write_image3d\\(\\)\n$");
  std::string missing = path("none/x.img");
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        read_image3d(back, 6, 1, 1, missing.c_str(), "float");
      },
      testing::ExitedWithCode(1), "^file can not be opened: .*none/x.img\n$");
}

TEST_F(RawVolume, LibraryBuildPrintsNoSavedSizeLine) {
  dbox* d = new_dbox(3, 2, 1);
  std::string file = path("q.img");
  // This build prints nothing on a completed write, unlike the shrinkplan build.
  EXPECT_EQ(capture_stdout([&] { write_dbox(d, file.c_str(), "byte", 1); }), "");
  free_dbox(d);
}

// The reporting writers write write_dbox's and write_bbox's bytes and tell a
// file that cannot be created from one that cannot be written, printing
// nothing and leaving no file behind.
TEST_F(RawVolume, ReportingWritersTellTheFailureAndPrintNothing) {
  dbox* d = row_of({1.5f, -2.0f, 3.25f});
  bbox* b = new_bbox(3, 1, 2);
  b->data[1][0][2] = 200;
  // write_dbox and write_bbox write the reference files that the try_ writers' output must equal
  // byte for byte.
  write_dbox(d, path("plain.img").c_str(), "float", 1);
  write_bbox(b, path("plain.bin").c_str());
  std::string out = capture_stdout([&] {
    EXPECT_EQ(try_write_dbox_float(d, path("r.img").c_str()), raw_write_result::written);
    EXPECT_EQ(try_write_bbox(b, path("r.bin").c_str()), raw_write_result::written);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(path("r.img")), read_file(path("plain.img")));
  EXPECT_EQ(read_file(path("r.bin")), read_file(path("plain.bin")));

  std::filesystem::create_directory(path("sub"));
  out = capture_stdout([&] {
    // A path that names a directory cannot be created as a file, and the directory must survive. A
    // file in a missing directory fails the same way without creating that directory.
    EXPECT_EQ(try_write_dbox_float(d, path("sub").c_str()), raw_write_result::not_created);
    EXPECT_EQ(try_write_bbox(b, path("missing/b.bin").c_str()), raw_write_result::not_created);
    // /dev/full opens but refuses the data, which is reported as not_written.
    EXPECT_EQ(try_write_dbox_float(d, "/dev/full"), raw_write_result::not_written);
    EXPECT_EQ(try_write_bbox(b, "/dev/full"), raw_write_result::not_written);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::filesystem::is_directory(path("sub")));
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
  free_dbox(d);
  free_bbox(b);
}

}  // namespace

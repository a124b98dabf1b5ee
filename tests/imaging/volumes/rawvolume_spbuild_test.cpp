// The raw volume writer as the shrinkplan build carries it.
#include "imaging/volumes/rawvolume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/volumes/internal/raw_writer.h"
#include "tests/support/capture.h"

namespace {

// In this build, every write_dbox that completes prints "saved size:" with the three dimensions,
// for each of the four element words.
TEST(RawVolumeShrinkplanBuild, EveryCompletedWritePrintsItsSize) {
  std::string dir = make_temp_dir();
  dbox* d = new_dbox(3, 2, 4);
  for (const char* word : {"float", "byte", "unshort", "short"}) {
    std::string file = dir + "/v.img";
    EXPECT_EQ(capture_stdout([&] { write_dbox(d, file.c_str(), word, 1); }), "saved size: 3 2 4\n") << word;
  }
  d->data[0][0][0] = 9.0f;
  std::string file = dir + "/stretch.img";
  // Byte mode 0 prints its stretch range before the size line.
  EXPECT_EQ(capture_stdout([&] { write_dbox(d, file.c_str(), "byte", 0); }),
            "writing byte: max = 9.000000, min = 0.000000\nsaved size: 3 2 4\n");
  free_dbox(d);
}

// In this build, byte mode 1 truncates in-range values, so 0.99 gives 0 and 254.9 gives 254, while
// values below 0 or above 255 clamp to 0 or 255.
TEST(RawVolumeShrinkplanBuild, ByteModeOneTruncatesInRangeValues) {
  std::string dir = make_temp_dir();
  const std::vector<float> values = {-3.0f, 0.5f, 0.99f, 150.0f, 254.9f, 255.0f, 255.2f, 300.0f};
  dbox* d = new_dbox(static_cast<int>(values.size()), 1, 1);
  for (size_t i = 0; i < values.size(); ++i) d->data[0][0][i] = values[i];
  std::string file = dir + "/b.img";
  capture_stdout([&] { write_dbox(d, file.c_str(), "byte", 1); });
  std::string bytes = read_file(file);
  ASSERT_EQ(bytes.size(), values.size());
  const std::vector<std::uint8_t> expected = {0, 0, 0, 150, 254, 255, 255, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
  free_dbox(d);
}

TEST(RawVolumeShrinkplanBuild, RefusedWritePrintsNoSize) {
  dbox* d = new_dbox(1, 1, 1);
  // The anchored pattern requires the format message to be the whole output, so no size line comes
  // before the exit.
  EXPECT_EXIT(
      {
        REDIRECT_STDOUT_TO_STDERR();
        write_dbox(d, "/tmp/never-written.img", "double", 1);
      },
      testing::ExitedWithCode(1), "^format error in write_dbox\\(\\)\n$");
  free_dbox(d);
}

// The reporting form prints the size line only when the file is in place.
TEST(RawVolumeShrinkplanBuild, ReportingWriterPrintsTheSizeOnlyOnSuccess) {
  std::string dir = make_temp_dir();
  dbox* d = new_dbox(3, 2, 4);
  EXPECT_EQ(capture_stdout([&] { try_write_dbox_float(d, (dir + "/v.img").c_str()); }), "saved size: 3 2 4\n");
  // A file that cannot be written (/dev/full) or cannot be created (missing directory) prints
  // nothing.
  EXPECT_EQ(capture_stdout([&] { try_write_dbox_float(d, "/dev/full"); }), "");
  EXPECT_EQ(capture_stdout([&] { try_write_dbox_float(d, (dir + "/no/v.img").c_str()); }), "");
  free_dbox(d);
}

}  // namespace

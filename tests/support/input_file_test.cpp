#include "support/input_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/capture.h"

// A reader that has taken its header measures the rest of the file and then
// goes on reading where it was, whatever the verdict.
TEST(InputLength, LeavesTheFileWhereItWas) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/ten.bin";
  write_file(path, "0123456789");
  std::FILE* f = open_input(path.c_str());
  ASSERT_NE(f, nullptr);
  char header[3];
  ASSERT_EQ(std::fread(header, 1, 3, f), 3u);
  for (std::int64_t needed : {5, 100}) {
    std::int64_t size = 0;
    EXPECT_EQ(input_length(f, needed, &size), needed <= 10 ? InputLength::Enough : InputLength::Short);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(ftello(f), 3);
  }
  EXPECT_EQ(std::fgetc(f), '3');
  std::fclose(f);
  std::filesystem::remove_all(dir);
}

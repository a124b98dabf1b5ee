#ifndef TESTS_IMAGING_STATISTICS_SCRATCH_DIRECTORY_H
#define TESTS_IMAGING_STATISTICS_SCRATCH_DIRECTORY_H

// A test fixture that runs each test in a fresh scratch working directory
// (routines of the statistics write fixed-name files there) and removes it
// afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/capture.h"

class InScratchDirectory : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_ = make_temp_dir();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path previous_;
  std::string dir_;
};

#endif

#ifndef TESTS_SUPPORT_FRESH_PROCESS_H
#define TESTS_SUPPORT_FRESH_PROCESS_H

// Death tests in a freshly started process.
//
// While a DeathTestsInFreshProcess lives, every death test of the running
// test starts a new copy of the test binary (GoogleTest's "threadsafe"
// death-test style), which runs this one test up to the death statement and
// then the statement.  Nothing that earlier tests left behind is there: not
// the heap they freed, nor the wavelet filter bank, the generators' state or
// any other process-wide setting.  The style in force before comes back when
// the object ends.
//
// The copy runs the test's body again up to the statement, so whatever the
// body does before it (allocations, scratch directories) happens in the copy
// as well, and the copy never reaches the test's end, where scratch
// directories are removed: a test whose death tests run in a fresh process
// makes its scratch directory as a ScratchDirForFreshProcesses, which the
// copy shares.

#include <gtest/gtest.h>

#include <string>

class DeathTestsInFreshProcess {
 public:
  DeathTestsInFreshProcess() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~DeathTestsInFreshProcess() { GTEST_FLAG_SET(death_test_style, saved_); }
  DeathTestsInFreshProcess(const DeathTestsInFreshProcess&) = delete;
  DeathTestsInFreshProcess& operator=(const DeathTestsInFreshProcess&) = delete;

 private:
  std::string saved_;
};

// A scratch directory that a test shares with the copies its death tests
// start: the test makes it and names it in the environment, which the copies
// inherit and use in place of making their own.  The test's object removes
// it when it ends; a copy's object leaves it alone.
class ScratchDirForFreshProcesses {
 public:
  ScratchDirForFreshProcesses();
  ~ScratchDirForFreshProcesses();
  ScratchDirForFreshProcesses(const ScratchDirForFreshProcesses&) = delete;
  ScratchDirForFreshProcesses& operator=(const ScratchDirForFreshProcesses&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owner_ = false;
};

#endif

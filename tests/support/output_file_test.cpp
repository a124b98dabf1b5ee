/*
 * Tests that open_output writes into a temporary beside the target and close_output then puts it
 * in the target's place. A new file gets the mode a plain open gives under the umask, and a
 * replaced file keeps its own. abandon_output, a fatal exit part way and an unwritable target each
 * leave the old file and no temporary. Files closed inside a batch are replaced only at
 * commit_output_batch; symbolic links are followed and devices are written directly.
 */
#include "support/output_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "tests/support/capture.h"

namespace {

class OutputFile : public testing::Test {
 protected:
  // Each test gets its own directory, so list_dir shows only what that test made.
  std::string dir = make_temp_dir();
  // The mode is restored first because a test that made the directory read-only may stop before
  // undoing it, and remove_all could not then delete its entries.
  void TearDown() override {
    chmod(dir.c_str(), 0700);
    std::filesystem::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  static bool write_all(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st;
    // Only the permission and special bits are kept, not the file type; a failed stat gives 0,
    // which no expected mode matches.
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(OutputFile, AppearsOnlyWhenClosedWithThePermissionsOfAPlainOpen) {
  // Under umask 022 a plain open's 0666 becomes the 0644 checked below; the old mask comes back at
  // the end.
  const mode_t mask = umask(022);
  std::FILE* f = open_output(path("new.img"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_all(f, "fresh"));
  EXPECT_FALSE(std::filesystem::exists(path("new.img")));  // still the temporary
  // The one entry is the temporary, in the same directory as the target.
  EXPECT_EQ(list_dir(dir).size(), 1u);
  EXPECT_TRUE(close_output(f));
  EXPECT_EQ(read_file(path("new.img")), "fresh");
  EXPECT_EQ(mode_of(path("new.img")), 0644u);

  // A replaced file keeps its own permission bits.
  chmod(path("new.img").c_str(), 0640);
  f = open_output(path("new.img"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_all(f, "second"));
  // Until the close, the target still holds the first contents.
  EXPECT_EQ(read_file(path("new.img")), "fresh");
  EXPECT_TRUE(close_output(f));
  EXPECT_EQ(read_file(path("new.img")), "second");
  EXPECT_EQ(mode_of(path("new.img")), 0640u);
  EXPECT_EQ(list_dir(dir), Names{"new.img"});
  umask(mask);
}

TEST_F(OutputFile, AbandonedOrFailedPartWayLeavesTheOldFile) {
  write_file(path("old.img"), "old");
  std::FILE* f = open_output(path("old.img"));
  ASSERT_NE(f, nullptr);
  write_all(f, "half of the new");
  abandon_output(f);
  EXPECT_EQ(read_file(path("old.img")), "old");
  EXPECT_EQ(list_dir(dir), Names{"old.img"});

  // A run that ends through the fatal exit part way removes its temporary.
  EXPECT_EXIT(
      {
        std::FILE* g = open_output(path("old.img"));
        write_all(g, "half of the new");
        std::fflush(g);
        fatal_exit(1, stderr, "stopped\n");
      },
      testing::ExitedWithCode(1), "stopped");
  // The child's fatal_exit removed the temporary it made in the shared directory, so the parent
  // finds only the old file.
  EXPECT_EQ(read_file(path("old.img")), "old");
  EXPECT_EQ(list_dir(dir), Names{"old.img"});
}

TEST_F(OutputFile, TargetsThatCannotBeWrittenGiveNoStream) {
  std::filesystem::create_directory(path("sub"));
  const struct {
    std::string target;
    int error;
  } cases[] = {
      {"", ENOENT},
      {path("missing/out.img"), ENOENT},
      {path("sub"), EISDIR},
      {path("sub/"), EISDIR},
      {path(std::string(300, 'n')), ENAMETOOLONG},  // caught before anything is written
      {"/proc/imaging-output-test", 0},            // a directory that takes no new file, even for root
  };
  for (const auto& c : cases) {
    // errno is cleared so a value from an earlier case cannot pass; a case whose error is 0 only
    // checks that no stream comes back.
    errno = 0;
    EXPECT_EQ(open_output(c.target), nullptr) << c.target;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.target;
    }
  }
  EXPECT_EQ(list_dir(dir), Names{"sub"});
}

TEST_F(OutputFile, ReadOnlyDirectoryOrFileIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  write_file(path("kept.img"), "kept");
  chmod(path("kept.img").c_str(), 0444);
  EXPECT_EQ(open_output(path("kept.img")), nullptr);  // as fopen "wb" refuses it
  chmod(path("kept.img").c_str(), 0644);
  // A directory without write permission takes no temporary, so neither the existing file nor a
  // new one can be written.
  chmod(dir.c_str(), 0555);
  EXPECT_EQ(open_output(path("kept.img")), nullptr);
  EXPECT_EQ(open_output(path("new.img")), nullptr);
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(read_file(path("kept.img")), "kept");
  EXPECT_EQ(list_dir(dir), Names{"kept.img"});
}

TEST_F(OutputFile, BatchReplacesAllFilesTogetherOrNone) {
  write_file(path("a"), "old a");
  write_file(path("b"), "old b");
  begin_output_batch();
  std::FILE* a = open_output(path("a"));
  write_all(a, "new a");
  EXPECT_TRUE(close_output(a));
  std::FILE* b = open_output(path("b"));
  write_all(b, "new b");
  EXPECT_TRUE(close_output(b));
  EXPECT_EQ(read_file(path("a")), "old a");  // closed, but waiting for the commit
  EXPECT_TRUE(commit_output_batch());
  EXPECT_EQ(read_file(path("a")), "new a");
  EXPECT_EQ(read_file(path("b")), "new b");

  // A failure after the first file is complete replaces neither.
  EXPECT_EXIT(
      {
        begin_output_batch();
        std::FILE* g = open_output(path("a"));
        write_all(g, "newer a");
        close_output(g);
        std::FILE* h = open_output(path("b"));
        write_all(h, "newer");
        fatal_exit(1, stderr, "stopped\n");
      },
      testing::ExitedWithCode(1), "stopped");
  // The child ended with a closed but uncommitted and b still open; the parent sees the committed
  // contents and no temporaries.
  EXPECT_EQ(read_file(path("a")), "new a");
  EXPECT_EQ(read_file(path("b")), "new b");
  EXPECT_EQ(list_dir(dir), (Names{"a", "b"}));
}

TEST_F(OutputFile, SymbolicLinkIsWrittenThrough) {
  std::filesystem::create_directory(path("real"));
  write_file(path("real/file"), "old");
  std::filesystem::create_symlink("real/file", path("link"));
  std::FILE* f = open_output(path("link"));
  ASSERT_NE(f, nullptr);
  write_all(f, "new");
  EXPECT_TRUE(close_output(f));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(read_file(path("real/file")), "new");
  // The new contents reached the link's target, and no temporary is left beside it.
  EXPECT_EQ(list_dir(path("real")), Names{"file"});
}

TEST_F(OutputFile, NonRegularTargetsAreWrittenDirectly) {
  std::FILE* f = open_output("/dev/null");
  ASSERT_NE(f, nullptr);
  write_all(f, "discarded");
  EXPECT_TRUE(close_output(f));
  // /dev/null is still the device, not a regular file put in its place.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A device that refuses the bytes is a failed write, reported at the close.
  f = open_output("/dev/full");
  ASSERT_NE(f, nullptr);
  // The write's result goes unchecked because the bytes may sit in the stream's buffer until they
  // are flushed.
  write_all(f, "lost");
  EXPECT_FALSE(close_output(f));
}

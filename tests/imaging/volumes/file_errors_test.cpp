// How every reader and writer of the volume, field, point-list and 4-D files
// meets a file it cannot use: a directory, a read error, a write that fails
// part way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/image4d.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/rawvolume.h"
#include "support/fatal.h"
#include "tests/support/refused_calls.h"
#include "tests/support/capture.h"

namespace {

class FileErrors : public testing::Test {
 protected:
  std::string dir = make_temp_dir();
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

using Reader = std::function<void(const char*)>;
using Writer = std::function<void(const char*)>;

struct ReaderCase {
  const char* name;
  Reader read;
  std::string open_failed;  // printf format, %s for the path (some do not name it)
  std::string read_failed;  // the same for a read error
};

// Containers made inside a death-test child stay reachable, so that the
// leak checker at its exit has nothing to report.
// (The list itself is never destroyed, so it still holds them at exit.)
template <typename T>
T* kept(T* p) {
  static auto* all = new std::vector<void*>;
  all->push_back(p);
  return p;
}

// fmt with every %s replaced by the path.
std::string format(std::string fmt, const std::string& path) {
  for (std::size_t at = fmt.find("%s"); at != std::string::npos; at = fmt.find("%s", at + path.size()))
    fmt.replace(at, 2, path);
  return fmt;
}

std::vector<ReaderCase> readers() {
  const std::string field_open = "file open error in read_deformationfield\n";
  const std::string field_read = "file read error in read_deformationfield: %s\n";
  return {
      {"read_dbox", [](const char* p) { read_dbox(kept(new_dbox(4, 2, 2)), p, "float"); }, "file open failed: %s\n",
       "file read failed: %s\n"},
      {"read_bbox", [](const char* p) { read_bbox(kept(new_bbox(4, 2, 2)), p); }, "file open failed: %s\n",
       "file read failed: %s\n"},
      {"read_image", [](const char* p) { read_image(kept(new_image(4, 2)), p, "unshort"); }, "file open failed: %s\n",
       "file read failed: %s\n"},
      {"read_image3d",
       [](const char* p) {
         static float buf[16];
         read_image3d(buf, 4, 2, 2, p, "byte");
       },
       "file can not be opened: %s\n", "file read failed: %s\n"},
      {"read_deformationfield", [](const char* p) { read_deformationfield(kept(new_deformationfield(4, 2, 2)), p); },
       field_open, field_read},
      {"read_deformationfield one slice",
       [](const char* p) { read_deformationfield(kept(new_deformationfield(4, 2, 1)), p); }, field_open, field_read},
      {"read_short_deformationfield_with_switch",
       [](const char* p) {
         read_short_deformationfield_with_switch(kept(new_short_deformationfield(4, 2, 2)), p, "float", 0);
       },
       "reading file:%s\n" + field_open, "reading file:%s\n" + field_read},
      {"read_short_deformationfield_with_switch_and_scale",
       [](const char* p) {
         short_deformationfield* sf = kept(new_short_deformationfield(4, 2, 2));
         read_short_deformationfield_with_switch_and_scale(sf, p, "byte", 1, 2.0f);
       },
       "reading file:%s\n" + field_open, "reading file:%s\n" + field_read},
      {"read_points", [](const char* p) { kept(read_points(p)); }, "file open failed, read_points(%s)\n",
       "file read failed, read_points(%s)\n"},
      {"read_fpoints", [](const char* p) { kept(read_fpoints(p)); }, "file open failed, read_points(%s)\n",
       "file read failed, read_fpoints(%s)\n"},
      {"read_degreepoints", [](const char* p) { kept(read_degreepoints(p)); },
       "file open failed, read_degreepoints()\n",
       "file read failed, read_degreepoints(%s)\n"},
      {"read_4dimage", [](const char* p) { read_4dimage(kept(new_4dimage(4, 2, 2, 2)), p); }, "file open failed: %s\n",
       "file read failed: %s\n"},
  };
}

}  // namespace

// A directory is a file that cannot be opened (fopen would accept it and the
// first read fail with EISDIR); /proc/self/mem fails its first read with EIO,
// which is a read error, not an empty file.
TEST_F(FileErrors, ReadersRefuseDirectoriesAndReadErrors) {
  std::filesystem::create_directory(path("sub"));
  const std::string sub = path("sub"), mem = "/proc/self/mem";
  for (const ReaderCase& c : readers()) {
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.read(sub.c_str());
        },
        testing::ExitedWithCode(1), testing::Eq(format(c.open_failed, sub)))
        << c.name;
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.read(mem.c_str());
        },
        testing::ExitedWithCode(1), testing::Eq(format(c.read_failed, mem)))
        << c.name;
  }
}

// A pipe that ends early is a short file, not a read error: the reader
// returns and keeps what the format defines.
TEST_F(FileErrors, PipeThatEndsEarlyIsAShortFile) {
  dbox* d = new_dbox(4, 2, 2);
  d->data[1][1][3] = 7.0f;
  {
    FifoWriter fifo(path("pipe"), std::string(5, '\x02'));
    read_dbox(d, path("pipe").c_str(), "byte");
  }
  EXPECT_EQ(d->data[0][1][0], 2.0f);
  EXPECT_EQ(d->data[0][1][1], 0.0f);
  EXPECT_EQ(d->data[1][1][3], 7.0f);  // kept
  free_dbox(d);
}

namespace {

struct WriterCase {
  const char* name;
  Writer write;
  std::string open_failed;   // printf format as above
  std::string write_failed;
};

std::vector<WriterCase> writers() {
  static dbox* d = new_dbox(64, 8, 4);
  static bbox* b = new_bbox(64, 8, 16);
  static image* img = new_image(64, 32);
  static std::vector<float> flat(4096, 1.5f);
  static deformationfield* f = new_deformationfield(16, 8, 4);
  static points* p = new_points(300);
  static fpoints* fp = new_fpoints(200);
  static degreepoints* dp = new_degreepoints(200);
  static image4d* i4 = new_4dimage(16, 16, 4, 2);
  const std::string field_write = "write error in write_deformationfield(): %s\n";
  return {
      {"write_dbox float", [](const char* q) { write_dbox(d, q, "float", 1); }, "file open failed: %s\n",
       "write failed: %s\n"},
      {"write_dbox byte", [](const char* q) { write_dbox(d, q, "byte", 1); }, "file open failed: %s\n",
       "write failed: %s\n"},
      {"write_bbox", [](const char* q) { write_bbox(b, q); }, "file open failed: %s\n", "write failed: %s\n"},
      {"write_image", [](const char* q) { write_image(img, q, "unshort"); }, "file open failed: %s\n",
       "write failed: %s\n"},
      {"write_image3d", [](const char* q) { write_image3d(flat.data(), 16, 16, 16, q, "float"); },
       "file can not be opened: %s\n", "write failed: %s\n"},
      {"write_deformationfield", [](const char* q) { write_deformationfield(f, q); },
       "file open failed in write_deformationfield()\n", field_write},
      {"write_deformationfield_with_switch", [](const char* q) { write_deformationfield_with_switch(f, q, 1); },
       "file open failed in write_deformationfield()\n", "switching X<->Y\n" + field_write},
      {"write_points", [](const char* q) { write_points(p, q); }, "file open failed, write_points\n",
       "file write failed, write_points(%s)\n"},
      {"write_fpoints", [](const char* q) { write_fpoints(fp, q); }, "file open failed, write_points\n",
       "file write failed, write_fpoints(%s)\n"},
      {"write_degreepoints", [](const char* q) { write_degreepoints(dp, q); },
       "file open failed, write_degreepoints()\n", "file write failed, write_degreepoints(%s)\n"},
      {"write_4dimage", [](const char* q) { write_4dimage(i4, q); }, "file open failed: %s\n",
       "file write failed: %s\n"},
  };
}

}  // namespace

// A writer that cannot create its file, or whose writes fail part way (the
// file size limit cuts them off after 1024 bytes), ends with its message and
// leaves the old file as it was, with no temporary beside it.  Every writer
// writes more than the limit; the death test collects the message in a file
// under TMPDIR, which the limit holds too, so it leaves room for a message
// whose path is long.
TEST_F(FileErrors, FailedWritersLeaveTheOldFile) {
  const std::string old = path("old"), missing = path("missing/new");
  for (const WriterCase& c : writers()) {
    write_file(old, "old contents");
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          c.write(missing.c_str());
        },
        testing::ExitedWithCode(1), testing::Eq(format(c.open_failed, missing)))
        << c.name;
    EXPECT_EXIT(
        {
          REDIRECT_STDOUT_TO_STDERR();
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit;
          limit.rlim_cur = limit.rlim_max = 1024;
          setrlimit(RLIMIT_FSIZE, &limit);
          c.write(old.c_str());
        },
        testing::ExitedWithCode(1), testing::Eq(format(c.write_failed, old)))
        << c.name;
    EXPECT_EQ(read_file(old), "old contents") << c.name;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"old"}) << c.name;

    // Unhindered, the same call replaces the file.
    capture_stdout([&] { c.write(old.c_str()); });
    EXPECT_NE(read_file(old), "old contents") << c.name;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"old"}) << c.name;
  }
}

// A refusal after the file was opened closes it: a caller that outlives the
// fatal exit (through the hook) keeps no descriptor open.
TEST_F(FileErrors, RefusalsCloseTheirFile) {
  write_file(path("in"), std::string(64, '\1'));
  const std::string in = path("in");
  static float buf[64];
  dbox* d = new_dbox(2, 2, 2);
  short_deformationfield* sf = new_short_deformationfield(2, 2, 2);
  const std::function<void()> refused[] = {
      [&] { read_image3d(buf, 2147483647, 2147483647, 4, in.c_str(), "float"); },
      [&] { read_image3d(buf, 4, 4, 4, in.c_str(), "int"); },
      [&] { read_dbox(d, in.c_str(), "short"); },
      [&] { read_short_deformationfield_with_switch(sf, in.c_str(), "int", 0); },
  };
  for (const auto& call : refused) {
    const int before = open_descriptors();
    EXPECT_EQ(refusal_status(call), 1);
    EXPECT_EQ(open_descriptors(), before);
  }
  free_dbox(d);
  free_short_deformationfield(sf);
}

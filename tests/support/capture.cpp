/*
 * Helpers for tests that need scratch files, a child process or a FIFO. Captured output goes to a
 * scratch file that is unlinked at once, so only its descriptor keeps it alive; the output is read
 * back from offset zero. Scratch directories are recorded with a gtest listener that deletes them
 * when each test ends. A directory shared with fresh processes is passed through an environment
 * variable, and the process that made it is the one that removes it.
 */
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

// The directory that scratch files go under: $TMPDIR when it is set, else /tmp.
std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// mkstemp or mkdtemp on temp_root()/<stem>XXXXXX; returns the name made.
template <typename Make>
std::string make_under_temp_root(const char* stem, Make make) {
  std::string name = temp_root() + "/" + stem + "XXXXXX";
  // mkstemp and mkdtemp replace the XXXXXX in place, so they need a writable buffer that ends in
  // NUL, which std::string's data() does not promise.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (!make(buf.data())) throw std::runtime_error(std::string("cannot make a scratch name under ") + temp_root());
  return buf.data();
}

// The scratch directories that make_temp_dir made in this process during the
// running test; each is removed with everything in it when the test ends,
// however it ends.  A child that a test forks never runs the end of the test,
// so it removes nothing of its parent's.
struct ScratchDirs : testing::EmptyTestEventListener {
  std::vector<std::string> made;
  // Removal errors are ignored. The list is cleared so that the next test starts with nothing
  // recorded.
  void OnTestEnd(const testing::TestInfo&) override {
    for (const std::string& dir : made) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    made.clear();
  }
};

ScratchDirs& scratch_dirs() {
  // The lambda runs once, on the first call, so the listener is appended only once however many
  // tests call scratch_dirs().
  static ScratchDirs* dirs = [] {
    auto* d = new ScratchDirs;  // the listener list owns it
    testing::UnitTest::GetInstance()->listeners().Append(d);
    return d;
  }();
  return *dirs;
}

// Installed before main, so that a test's directories go at its end even
// when the first one is made inside the test.
const bool scratch_dirs_installed = (scratch_dirs(), true);

constexpr const char* kSharedScratchDir = "IMAGING_TEST_SHARED_SCRATCH_DIR";

std::string read_fd_file(int fd) {
  std::string text;
  // The writer left the shared offset at the end, so the file is read again from its start; a read
  // error ends the text silently.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

int scratch_fd() {
  int fd = -1;
  const std::string name = make_under_temp_root("capture-", [&](char* n) { return (fd = mkstemp(n)) >= 0; });
  // Unlinked at once: the file goes away when its last descriptor closes, and the descriptor stays
  // usable until then.
  unlink(name.c_str());
  return fd;
}

}  // namespace

std::string capture_stdout(const std::function<void()>& fn) {
  // Flushing before the dup2 keeps earlier buffered output on the real stdout. Flushing after fn
  // puts fn's output into the file before fd 1 is restored.
  std::fflush(stdout);
  int saved = dup(1);
  int fd = scratch_fd();
  dup2(fd, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text = read_fd_file(fd);
  close(fd);
  return text;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& workdir) {
  int out_fd = scratch_fd();
  int err_fd = scratch_fd();
  // Both streams are flushed before fork, so the child starts with empty stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The child reads /dev/null on stdin, so it can never wait for terminal input.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // Status 127 means chdir or execv failed, which looks the same as the program itself exiting
    // with 127.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  ProcessResult result;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by a signal gives -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // The child's writes moved the offset it shares with the parent, and read_fd_file seeks back to
  // zero first.
  result.out = read_fd_file(out_fd);
  result.err = read_fd_file(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

std::string make_temp_dir() {
  const std::string dir = make_under_temp_root("imaging-test-", [](char* n) { return mkdtemp(n) != nullptr; });
  scratch_dirs().made.push_back(dir);
  return dir;
}

ScratchDirForFreshProcesses::ScratchDirForFreshProcesses() {
  // When an enclosing process has already made the directory, it is reused, and this object is not
  // its owner.
  if (const char* shared = std::getenv(kSharedScratchDir); shared != nullptr && shared[0] != '\0') {
    path_ = shared;
    return;
  }
  path_ = make_temp_dir();
  owner_ = true;
  // Exported so that processes started afterwards inherit the path.
  setenv(kSharedScratchDir, path_.c_str(), 1);
}

ScratchDirForFreshProcesses::~ScratchDirForFreshProcesses() {
  // Only the owner unsets the variable and removes the directory. make_temp_dir also recorded it
  // for removal at test end, and whichever removal comes second finds nothing and its error is
  // ignored.
  if (!owner_) return;
  unsetenv(kSharedScratchDir);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult run_process_with_memory_limit(const std::vector<std::string>& argv, long long bytes,
                                            const std::string& workdir) {
  // prlimit's --as sets the child's address-space limit (RLIMIT_AS) before it runs argv.
  std::vector<std::string> limited = {"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--"};
  limited.insert(limited.end(), argv.begin(), argv.end());
  return run_process(limited, workdir);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator skips "." and ".." and throws when the directory cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  // A file that fails to open leaves the stream empty, so the result is "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // Write errors are not reported.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void redirect_stdout_to_stderr() {
  std::fflush(stdout);
  // Afterwards fd 1 refers to the same file as stderr.
  dup2(2, 1);
}

FifoWriter::FifoWriter(const std::string& path, const std::string& bytes) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
  // Ignored for the whole process, so a reader that closes early makes write fail with an error
  // instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([path, bytes] {
    // A non-blocking open for writing fails until a reader is there.
    int fd = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls once every millisecond for up to ten seconds.
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < give_up)
      usleep(1000);
    if (fd < 0) return;
    // Clears O_NONBLOCK, so writes wait for the reader to drain the pipe instead of failing with
    // EAGAIN.
    fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      // A failed write ends the loop, for example EPIPE once the reader has gone.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

FifoWriter::~FifoWriter() {
  // Waits for the writer, which can take up to ten seconds when no reader ever opens the FIFO.
  if (thread_.joinable()) thread_.join();
}

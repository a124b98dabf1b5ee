#include "support/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

struct PendingOutput {
  std::FILE* stream = nullptr;
  std::string temporary;  // empty for a stream opened directly
  std::string target;
  bool closed = false;    // closed, waiting for the batch's commit
};

std::vector<PendingOutput> pending;
bool batch_open = false;

// The file a plain "wb" open of `path` would write: symbolic links followed.
// A dangling link yields "" (the caller then opens the path directly, which
// creates the file the link names, as fopen would).
std::string resolve_target(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::FILE* open_direct(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) pending.push_back({f, "", path, false});
  return f;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::vector<PendingOutput>::iterator find_pending(std::FILE* f) {
  for (auto it = pending.begin(); it != pending.end(); ++it)
    if (it->stream == f && !it->closed) return it;
  return pending.end();
}

}  // namespace

std::FILE* open_output(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string target = resolve_target(path);
  if (target.empty()) return open_direct(path);

  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  if (exists && !S_ISREG(st.st_mode)) return open_direct(target);
  // A file that a plain open could not write is not replaced either.
  if (exists && access(target.c_str(), W_OK) != 0) return nullptr;

  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    errno = EISDIR;
    return nullptr;
  }
  // The temporary's name is shorter than the target's, so a name that is too
  // long would only fail at the rename, after the file has been written
  // (and, in a batch, after other files have been put in place).
  const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (target.size() >= PATH_MAX || base.size() > static_cast<std::size_t>(name_max > 0 ? name_max : NAME_MAX)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // The temporary is named after the target (shortened so that it stays a
  // valid name whenever the target's is).
  std::string temporary = dir + "/." + base.substr(0, 200) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return nullptr;
  const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
  // The replacement keeps the old file's owner where the process may set it
  // (as a plain open, which keeps the file itself, would); failing that, it
  // belongs to the process, as a new file would.
  if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    const int ignored = fchown(fd, st.st_uid, st.st_gid);
    (void)ignored;
  }
  std::FILE* f = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    const int saved = errno;
    close(fd);
    unlink(temporary.c_str());
    errno = saved;
    return nullptr;
  }
  pending.push_back({f, temporary, target, false});
  return f;
}

bool close_output(std::FILE* f) {
  const auto it = find_pending(f);
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (it == pending.end()) return ok;  // not one of ours: closed, nothing to rename

  if (it->temporary.empty()) {
    pending.erase(it);
    return ok;
  }
  if (ok && batch_open) {
    it->closed = true;
    return true;
  }
  if (ok && std::rename(it->temporary.c_str(), it->target.c_str()) != 0) ok = false;
  if (!ok) unlink(it->temporary.c_str());
  pending.erase(it);
  return ok;
}

void abandon_output(std::FILE* f) {
  const auto it = find_pending(f);
  std::fclose(f);
  if (it == pending.end()) return;
  if (!it->temporary.empty()) unlink(it->temporary.c_str());
  pending.erase(it);
}

bool finish_output(std::FILE* f, bool ok) {
  if (!ok) {
    abandon_output(f);
    return false;
  }
  return close_output(f);
}

void begin_output_batch() { batch_open = true; }

bool commit_output_batch() {
  batch_open = false;
  bool ok = true;
  for (auto it = pending.begin(); it != pending.end();) {
    if (!it->closed) {
      ++it;
      continue;
    }
    if (!ok || std::rename(it->temporary.c_str(), it->target.c_str()) != 0) {
      ok = false;
      unlink(it->temporary.c_str());
    }
    it = pending.erase(it);
  }
  return ok;
}

void discard_pending_outputs() {
  for (PendingOutput& p : pending) {
    if (!p.closed) std::fclose(p.stream);
    if (!p.temporary.empty()) unlink(p.temporary.c_str());
  }
  pending.clear();
  batch_open = false;
}

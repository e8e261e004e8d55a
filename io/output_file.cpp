#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "io/folder_access.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = ".velmora-";
constexpr const char* kSuffix = ".part";
constexpr std::size_t kTagLength = 12;  // hex digits of a temporary name
// A file with a temporary name is taken for a leftover only when its lock is
// free and it has not been written to for this long. The lock is taken right
// after the file is made; the age covers that instant. Earlier versions took
// no lock, so their names need a long quiet time as well.
constexpr auto kQuietTime = std::chrono::seconds(10);
constexpr auto kQuietTimeUnlocked = std::chrono::minutes(15);

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::atomic<CloseCall> g_close_call{nullptr};

std::string random_tag() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  char tag[kTagLength + 1];
  std::snprintf(tag, sizeof tag, "%08x%04x", static_cast<unsigned>(random()),
                counter.fetch_add(1) & 0xFFFFu);
  return tag;
}

std::string temporary_name() { return std::string(kPrefix) + random_tag() + kSuffix; }

bool is_hex(const std::string& s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the path of an unnamed file's descriptor can be linked.
bool proc_fd_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

bool link_descriptor(int fd, int folder, const std::string& name, int& error) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  error = errno;
  return false;
}

// rename(2) within `folder` that fails with EEXIST instead of replacing.
// Falls back to link + unlink where the file system lacks RENAME_NOREPLACE,
// and to a test before the rename where it cannot link either (FAT).
bool rename_no_replace(int folder, const std::string& from, const std::string& to,
                       const fs::path& shown) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EEXIST) return false;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
    fail("cannot put the output in place", shown, error);
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    ::unlinkat(folder, from.c_str(), 0);
    return true;
  }
  error = errno;
  if (error == EEXIST) return false;
  if (error != EPERM && error != EOPNOTSUPP) fail("cannot put the output in place", shown, error);
  struct stat st {};
  if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0)
    fail("cannot put the output in place", shown, errno);
  return true;
}

// The name that `target` gives the file in its folder.
std::string name_of(const fs::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..")
    fail("cannot put the output in place", target, EINVAL);
  return name;
}

}  // namespace

PendingOutput::PendingOutput(const fs::path& folder, Kind kind) : folder_(folder) {
  owned_folder_ = open_path(folder, O_PATH | O_DIRECTORY);
  if (!owned_folder_) fail("cannot create the output file", folder, errno);
  folder_fd_ = owned_folder_.get();
  open_file(kind);
}

PendingOutput::PendingOutput(int folder_fd, const fs::path& folder, Kind kind)
    : folder_(folder), folder_fd_(folder_fd) {
  open_file(kind);
}

void PendingOutput::open_file(Kind kind) {
  if (kind == Kind::Unnamed && proc_fd_available()) {
    fd_.reset(::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    // The folder was removed since it was opened.
    if (!fd_ && errno == ENOENT) fail("cannot create the output file", folder_, ENOENT);
    if (!fd_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      fail("cannot create the output file", folder_, errno);
  }
  if (!fd_) {
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
      const std::string candidate = temporary_name();
      fd_.reset(
          ::openat(folder_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd_) {
        temporary_ = candidate;
      } else if (errno != EEXIST) {
        fail("cannot create a temporary file", folder_ / candidate, errno);
      }
    }
    if (!fd_) fail("cannot create a temporary file", folder_, EEXIST);
  }
  // Held until the descriptor closes, also by a killed process: a later run
  // that finds the lock free knows the writer is gone. An unnamed file is
  // locked when it gets a temporary name (link_to_temporary_name).
  if (!temporary_.empty()) lock();
}

void PendingOutput::lock() {
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    switch (errno) {
      case EINTR:
        continue;
      case EWOULDBLOCK:
        // Another run's clean-up holds the file for the instant it takes
        // to see that it was written just now; wait for it to let go.
        if (::flock(fd_.get(), LOCK_EX) == 0 || errno == EINTR) continue;
        break;
      case ENOLCK:
      case EOPNOTSUPP:
      case ENOSYS:
        // A file system without locks: no clean-up can lock the file
        // either, and a file that cannot be locked is never removed.
        return;
      default:
        break;
    }
    fail("cannot lock the temporary file", temporary_.empty() ? folder_ : folder_ / temporary_,
         errno);
  }
}

PendingOutput::~PendingOutput() {
  if (!placed_ && !temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
}

std::uint64_t PendingOutput::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) fail("cannot read the output file", folder_, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void PendingOutput::sync(const fs::path& shown_as) {
  if (::fsync(fd_.get()) != 0) fail("cannot write to the disk", shown_as, errno);
}

void PendingOutput::finish_writing(const fs::path& shown_as) {
  if (finished_) return;
  // Linux flushes a file's data and reports a deferred write error at every
  // close of a descriptor, not only at the last (NFS writes back there; see
  // nfs_file_flush); the copy keeps the file open, for linking an unnamed
  // one, and keeps its lock, which belongs to the open file both share.
  UniqueFd kept(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!kept) fail("cannot write to the disk", shown_as, errno);
  const CloseCall call = g_close_call.load();
  const int closed = call ? call(fd_.release()) : ::close(fd_.release());
  const int error = errno;
  fd_ = std::move(kept);
  if (closed != 0) fail("cannot write to the disk", shown_as, error);
  finished_ = true;
}

CloseCall set_output_close_call(CloseCall call) { return g_close_call.exchange(call); }

void PendingOutput::link_to_temporary_name() {
  // Locked before it has a name that a clean-up could find.
  lock();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = temporary_name();
    int error = 0;
    if (link_descriptor(fd_.get(), folder_fd_, candidate, error)) {
      temporary_ = candidate;
      return;
    }
    if (error != EEXIST) fail("cannot put the output in place", folder_ / candidate, error);
  }
  fail("cannot put the output in place", folder_, EEXIST);
}

bool PendingOutput::place_new(const fs::path& target) {
  finish_writing(target);
  const std::string name = name_of(target);
  if (temporary_.empty()) {
    int error = 0;
    if (link_descriptor(fd_.get(), folder_fd_, name, error)) {
      placed_ = true;
      fd_.reset();
      return true;
    }
    if (error == EEXIST) return false;
    fail("cannot put the output in place", target, error);
  }
  if (!rename_no_replace(folder_fd_, temporary_, name, target)) return false;
  placed_ = true;
  fd_.reset();
  return true;
}

void PendingOutput::place_replacing(const fs::path& target) {
  finish_writing(target);
  if (place_new(target)) return;
  if (temporary_.empty()) link_to_temporary_name();
  if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_of(target).c_str()) != 0)
    fail("cannot put the output in place", target, errno);
  placed_ = true;
  fd_.reset();
}

bool is_temporary_name(const std::string& name) {
  const std::size_t suffix = std::char_traits<char>::length(kSuffix);
  if (name.size() < 1 + kTagLength + suffix + 1 || name[0] != '.') return false;
  if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
  const std::size_t tag = name.size() - suffix - kTagLength;
  if (!is_hex(name, tag, kTagLength)) return false;
  const char before = name[tag - 1];
  return (before == '.' && tag >= 2) || (before == '-' && name == kPrefix + name.substr(tag));
}

int remove_stale_temporaries(const fs::path& folder) {
  const UniqueFd fd = open_path(folder, O_PATH | O_DIRECTORY);
  return fd ? remove_stale_temporaries(fd.get()) : 0;
}

int remove_stale_temporaries(int folder_fd) {
  int removed = 0;
  const int listed = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return 0;
  }
  const int folder = ::dirfd(listing);
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    const UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat opened {
    }, named{};
    const bool ours = name.rfind(kPrefix, 0) == 0;
    bool stale = ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
                 ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (stale) {
      const auto written = std::chrono::system_clock::from_time_t(opened.st_mtim.tv_sec);
      stale = now - written >
              (ours ? std::chrono::duration_cast<std::chrono::seconds>(kQuietTime)
                    : std::chrono::duration_cast<std::chrono::seconds>(kQuietTimeUnlocked));
    }
    // The name must still lead to the file that was tested.
    if (stale && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
        ::unlinkat(folder, name.c_str(), 0) == 0)
      ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace velmora

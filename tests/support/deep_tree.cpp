/*
 * Works on paths longer than the system's limit by passing the system one name at a time, relative
 * to an open folder. open_folder_of walks down to the parent of the last name, and the functions
 * that touch the disk then act on that name through the returned descriptor. Failures on the way
 * are thrown by fail as std::system_error; entry_at and remove_tree_at catch them.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace velmora::testing {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // The old descriptor passes to the source and is closed when that ends, so the walk in
  // open_folder_of holds two folders open at most.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Takes the reason from errno, so it must run before another call changes it.
[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw std::system_error(
      errno, std::generic_category(),
      std::string(what) + " (" + std::to_string(path.native().size()) + "-byte path)");
}

// The folder of `path`'s last name, opened one component at a time; with
// `make`, missing folders are made on the way.
Fd open_folder_of(const fs::path& path, bool make) {
  Fd folder(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const fs::path& part : path.parent_path().relative_path()) {
    if (part.empty()) continue;
    // EEXIST is accepted because upper folders are usually there; if the name is a file instead,
    // the open below fails.
    if (make && ::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      fail("cannot make a folder", path);
    Fd next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) fail("cannot open a folder", path);
    folder = std::move(next);
  }
  return folder;
}

void remove_below(int folder) {
  // An O_PATH descriptor cannot be listed, so the folder is opened again for reading.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds.
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Without AT_REMOVEDIR a folder is refused, which is how folders are told from files without
    // asking for their type.
    if (::unlinkat(folder, name.c_str(), 0) != 0) folders.push_back(name);
  }
  ::closedir(dir);
  // The listing is closed before going deeper, which leaves one open descriptor per level. Each
  // folder is first given mode 0755, so that one without permissions can still be emptied.
  for (const std::string& name : folders) {
    ::fchmodat(folder, name.c_str(), 0755, 0);
    const Fd sub(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) remove_below(sub.get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

fs::path deep_path(const fs::path& root, int levels, std::size_t name_length) {
  fs::path path = root;
  for (int i = 0; i < levels; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "d%03d", i);
    std::string name = prefix;
    // Lengths below the prefix's own are raised to it, so the number is not cut off: length 6
    // gives d000xx, length 2 gives d000.
    name.resize(std::max(name_length, name.size()), 'x');
    path /= name;
  }
  return path;
}

// The added last name is only a placeholder: the walk makes the parents of what it is given, which
// here is the whole path.
void make_folders_at(const fs::path& path) { open_folder_of(path / "-", true); }

void write_file_at(const fs::path& path, const std::string& bytes) {
  const Fd folder = open_folder_of(path, false);
  const Fd file(::openat(folder.get(), path.filename().c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file ||
      ::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fail("cannot write a file", path);
}

std::string read_file_at(const fs::path& path) {
  const Fd folder = open_folder_of(path, false);
  const Fd file(::openat(folder.get(), path.filename().c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) fail("cannot open a file", path);
  std::string bytes;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

bool entry_at(const fs::path& path) {
  try {
    const Fd folder = open_folder_of(path, false);
    struct stat st {};
    return ::fstatat(folder.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

void remove_tree_at(const fs::path& path) {
  try {
    const Fd folder = open_folder_of(path, false);
    // A link or plain file does not open here, so top stays empty and the entry itself is
    // unlinked, not what a link points to.
    const Fd top(::openat(folder.get(), path.filename().c_str(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top) remove_below(top.get());
    ::unlinkat(folder.get(), path.filename().c_str(), top ? AT_REMOVEDIR : 0);
  } catch (const std::system_error&) {
  }
}

}  // namespace velmora::testing

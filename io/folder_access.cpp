/*
 * Opens and examines folders through descriptors instead of whole path strings, which gets past
 * the system's limit on path length and keeps a walk tied to the folders it has already opened.
 * open_path takes a long path in pieces, and stat_path and ReachablePath build on it. open_beneath
 * walks down from a root and makes what is missing, folder_lies_within climbs up through the
 * parents, and folder_of_resolved follows a chain of links to the folder that holds its end.
 */
#include "io/folder_access.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// O_PATH gives a handle to walk from without needing read permission on the folder itself.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The system refuses a path of PATH_MAX bytes or more in one call (the limit
// counts the closing zero).
bool too_long(const std::string& text) { return text.size() >= PATH_MAX; }

}  // namespace

// Returns an empty descriptor with errno set on failure. No mode is passed to open, so `flags`
// must not contain O_CREAT.
UniqueFd open_path(const fs::path& path, int flags) {
  flags |= O_CLOEXEC;
  const std::string& text = path.native();
  if (!too_long(text)) return UniqueFd(::open(text.c_str(), flags));
  // Each piece ends before a separator and stays below the limit; the
  // folders it names are followed as open(2) would follow them.
  UniqueFd folder;
  int at = AT_FDCWD;
  std::size_t from = 0;
  while (too_long(text.substr(from))) {
    // With PATH_MAX at 4096 the separator is sought at from + 4094 or before, so a piece has at
    // most 4094 bytes. The first piece keeps a leading slash, which makes it absolute; later ones
    // start past the slashes and are relative to `at`.
    const std::size_t cut = text.rfind('/', from + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= from) {
      errno = ENAMETOOLONG;  // a single name longer than the limit
      return {};
    }
    UniqueFd next(::openat(at, text.substr(from, cut - from).c_str(), kFolderFlags));
    if (!next) return {};
    folder = std::move(next);
    at = folder.get();
    from = text.find_first_not_of('/', cut);
    if (from == std::string::npos) from = text.size();
  }
  // Nothing is left when the path ended in separators; "." then opens the last folder itself with
  // the caller's flags.
  const std::string rest = from < text.size() ? text.substr(from) : std::string(".");
  return UniqueFd(::openat(at, rest.c_str(), flags));
}

bool stat_path(const fs::path& path, struct stat& st) {
  if (!too_long(path.native())) return ::stat(path.c_str(), &st) == 0;
  const UniqueFd fd = open_path(path, O_PATH);
  return fd && ::fstat(fd.get(), &st) == 0;
}

ReachablePath::ReachablePath(const fs::path& path) : reachable_(path) {
  if (!too_long(path.native())) return;
  folder_ = open_path(path.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder_) fail("cannot open the folder", path.parent_path(), errno);
  // For descriptor 7 and a file a.jpg this gives /proc/self/fd/7/a.jpg, which works only while
  // this object keeps folder_ open.
  reachable_ = fs::path("/proc/self/fd") / std::to_string(folder_.get()) / path.filename();
}

fs::path name_of_open_folder(int folder, const fs::path& path) {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  return proc ? fs::path("/proc/self/fd") / std::to_string(folder) : path;
}

LinkInTheWay::LinkInTheWay(const fs::path& link)
    : std::runtime_error(
          "'" + link.string() +
          "' is a symbolic link: outputs are written only beneath the output folder"),
      link_(link) {}

UniqueFd open_beneath(int root, const fs::path& root_path, const fs::path& relative, bool& made) {
  made = false;
  UniqueFd current;
  int at = root;
  fs::path shown = root_path;
  for (const fs::path& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    shown /= part;
    if (name == ".." || name == "/") fail("cannot open the output folder", shown, EINVAL);
    // Reset for each part, so at the end `made` tells only whether this call created the last
    // folder, not one above it.
    made = false;
    UniqueFd next(::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), 0777) == 0)
        made = true;
      else if (errno != EEXIST)
        fail("cannot make the output folder", shown, errno);
      next.reset(::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (!next) {
      const int error = errno;
      struct stat st {};
      // With these flags a link and a plain file both fail to open as not being a folder, so the
      // entry itself is examined to tell them apart. The errno was saved first because this call
      // may change it.
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw LinkInTheWay(shown);
      fail("cannot open the output folder", shown, error);
    }
    current = std::move(next);
    at = current.get();
  }
  // No part was left to open, as for an empty path or "."; the caller gets a duplicate, so closing
  // it leaves `root` open.
  if (!current) {
    current = duplicate(root);
    if (!current) fail("cannot open the output folder", root_path, errno);
  }
  return current;
}

// A folder counts as lying within itself. False also stands for a climb that could not be
// finished, such as when a parent cannot be opened.
bool folder_lies_within(int folder, FileId ancestor) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return false;
  UniqueFd current;
  int at = folder;
  // Each step climbs one level; the root is its own parent.
  while (true) {
    if (FileId::of(st) == ancestor) return true;
    UniqueFd parent(::openat(at, "..", kFolderFlags));
    struct stat up {};
    if (!parent || ::fstat(parent.get(), &up) != 0) return false;
    if (FileId::of(up) == FileId::of(st)) return false;
    current = std::move(parent);
    at = current.get();
    st = up;
  }
}

// If a.jpg links to ../store/b.jpg, the walk opens ../store from the current folder and goes on
// with b.jpg; if that is no link, ../store is returned. A missing entry or a dangling link gives
// an empty descriptor.
UniqueFd folder_of_resolved(int folder, const std::string& name) {
  UniqueFd current = duplicate(folder);
  std::string entry = name;
  // As the system resolves links: at most 40 in a row.
  for (int links = 0; current && links <= 40; ++links) {
    struct stat st {};
    if (::fstatat(current.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISLNK(st.st_mode)) return current;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(current.get(), entry.c_str(), text.data(), text.size());
    // A result that fills the buffer may have been cut short, so it is refused rather than
    // followed.
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return {};
    text.resize(static_cast<std::size_t>(n));
    const fs::path target(text);
    const fs::path parent = target.parent_path();
    entry = target.filename().native();
    if (entry.empty() || entry == "." || entry == "..") return {};
    if (parent.empty()) continue;  // a name in the same folder
    if (target.is_absolute())
      current = open_path(parent, O_PATH | O_DIRECTORY);
    else
      current.reset(::openat(current.get(), parent.c_str(), kFolderFlags));
  }
  return {};
}

}  // namespace velmora

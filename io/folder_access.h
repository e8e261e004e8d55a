// Reaching files by folder descriptors: paths of any length, and folders
// beneath a root that no link may lead out of.
//
// A path longer than PATH_MAX (4096 bytes on Linux: a tree of a few hundred
// nested folders) is refused whole by every system call. open_path walks
// such a path in pieces below that limit, each opened relative to the folder
// before it, and ReachablePath gives libraries that take a path a short name
// for a file at any depth. open_beneath opens the folders below an output
// folder one level at a time without following links, so that a link placed
// there never leads an output elsewhere.
//
// Every function here is thread-safe; descriptors are opened close-on-exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/file_io.h"

namespace velmora {

// The identity of a file: the same file under every name and every link.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
  static FileId of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<ino_t>()(id.inode) * 31u + std::hash<dev_t>()(id.device);
  }
};

// Opens `path` with open(2)'s `flags` (O_CLOEXEC is added), following links
// as open(2) does, at any length: a path too long for one call is opened one
// piece at a time. Returns an empty descriptor with errno set on failure.
UniqueFd open_path(const std::filesystem::path& path, int flags);

// stat(2) (links followed) of a path of any length: false with errno set
// when it fails.
bool stat_path(const std::filesystem::path& path, struct stat& st);

// A name for `path` that system calls and libraries accept: the path itself
// when it is short enough, else "/proc/self/fd/N/NAME", N being a descriptor
// of the path's folder, held open for as long as this object lives.
class ReachablePath {
 public:
  // Throws std::filesystem::filesystem_error when the folder of a long path
  // cannot be opened.
  explicit ReachablePath(const std::filesystem::path& path);
  const std::filesystem::path& get() const { return reachable_; }

 private:
  UniqueFd folder_;
  std::filesystem::path reachable_;
};

// A name by which calls that take a path reach the open folder `folder`
// itself, not whatever `path` names by now: "/proc/self/fd/N" where /proc is
// there, else `path`.
std::filesystem::path name_of_open_folder(int folder, const std::filesystem::path& path);

// A folder beneath an output folder that is a symbolic link (or is replaced
// by one meanwhile): outputs are never written through it.
class LinkInTheWay : public std::runtime_error {
 public:
  explicit LinkInTheWay(const std::filesystem::path& link);
  const std::filesystem::path& link() const { return link_; }

 private:
  std::filesystem::path link_;
};

// Opens the folder `relative` (plain names, no "." or "..") beneath the open
// folder `root` (shown as `root_path` in errors), one level at a time with
// O_NOFOLLOW, making the levels that are missing. `made` tells whether the
// last level was made by this call. Throws LinkInTheWay naming the first
// level that is a symbolic link, and filesystem_error for any other failure
// (a level that is a file: "Not a directory").
UniqueFd open_beneath(int root, const std::filesystem::path& root_path,
                      const std::filesystem::path& relative, bool& made);

// Whether the folder open as `folder` is `ancestor` or lies below it, asked
// of the folders themselves (their ".." entries up to the root), so that no
// spelling or link can mislead it. False when a level cannot be read.
bool folder_lies_within(int folder, FileId ancestor);

// The folder that holds the file that the entry `name` of the open folder
// `folder` finally names: the folder itself unless the entry is a link, else
// that of the link's target, followed through every further link. Empty
// when a link cannot be read or resolved, or leads round in a circle.
UniqueFd folder_of_resolved(int folder, const std::string& name);

}  // namespace velmora

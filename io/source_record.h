// Which source an output was made from, kept with the output itself, and the
// lock that runs into one folder take while they replace files there or
// delete the sources of the files they put there.
//
// An output carries its source's identity (device, inode, birth time where
// the file system keeps one) and absolute path in the extended attribute
// "user.velmora.source", set on the finished file before it gets its name.
// From it a later or concurrent run tells an output of another source whose
// original is gone (deleted after it was converted, moved, or replaced by
// another file) from a file it may replace. File systems without user
// extended attributes (FAT, some network file systems) keep no record: the
// functions below say so rather than fail. Nothing here throws except where
// stated; every function is safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "io/file_io.h"

namespace velmora {

// What tells one file from every other file, also from a later file that
// reuses its inode number: the inode's generation (ext4, XFS, Btrfs count it
// up on reuse) and its birth time, each 0 where the file system keeps none.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t generation = 0;
  std::int64_t born_seconds = 0;
  std::uint32_t born_nanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed), or nullopt with errno
// set when it cannot be read (ENOENT: there is no such file).
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The source an output was made from.
struct SourceRecord {
  FileIdentity identity;
  std::filesystem::path path;  // absolute, as the run named it
};

// Records `source` on the open output `fd`. False when the file system keeps
// no extended attributes; throws filesystem_error (shown as `shown_as`) for
// any other failure.
bool write_source_record(int fd, const SourceRecord& source, const std::filesystem::path& shown_as);

// What the entry at `path` (not followed when it is a link) says about its
// source.
struct RecordLookup {
  enum class Kind {
    None,         // no record: not an output of this program (or of a version before records)
    Unsupported,  // the file system keeps no extended attributes
    Recorded,     // an output of this program, made from `source`
  };
  Kind kind = Kind::None;
  SourceRecord source;
};
RecordLookup read_source_record(const std::filesystem::path& path);

// Whether the recorded source is still where it was, the same file.
bool original_still_there(const SourceRecord& source);

// An exclusive lock on a folder against other processes (flock on the
// folder itself), held until the last object holding it is destroyed. The
// holders in this process share one lock: the workers of a run keep apart
// through the run's claims on names, and waiting for each other's lock cost
// two workers a wake-up for every eighth small file. Holders in another
// process wait. Where the folder cannot be opened or locked (a network file
// system without locks), nothing is held and held() is false. Thread-safe.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(const std::filesystem::path& folder);
  bool held() const { return static_cast<bool>(hold_); }

 private:
  struct Hold;
  std::shared_ptr<Hold> hold_;

 public:
  struct Folder;  // this process's record of one locked folder (source_record.cpp)
};

}  // namespace velmora

// An output file while it is being written, and how it is put in place.
//
// The encoder writes into a file that has no name yet (O_TMPFILE) in the
// output folder; only the complete file is linked under its final name, so a
// killed run leaves nothing behind. Where the file system cannot make such
// files, a short hidden temporary ".velmora-XXXXXXXXXXXX.part" is used
// instead; it stays locked (flock) for as long as its writer lives, so that a
// later run can tell a leftover of a dead run from a file still being written.
#pragma once

#include <filesystem>
#include <string>

#include "io/file_io.h"

namespace velmora {

// Every name the file is given is an entry of the folder it was opened in,
// reached through that folder's descriptor: a folder renamed or replaced by a
// link meanwhile does not lead the file elsewhere.
class PendingOutput {
 public:
  enum class Kind { Unnamed, Named };
  // Opens an empty file for writing in `folder` (links in its path
  // followed): an unnamed one where the file system allows it (or a named
  // temporary when `kind` asks for one). Throws filesystem_error.
  explicit PendingOutput(const std::filesystem::path& folder, Kind kind = Kind::Unnamed);
  // The same in the open folder `folder_fd`, shown as `folder` in errors. The
  // descriptor must stay open while this object lives.
  PendingOutput(int folder_fd, const std::filesystem::path& folder, Kind kind = Kind::Unnamed);
  ~PendingOutput();  // discards the file unless it was placed
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  int fd() const { return fd_.get(); }
  // Whether the file has a temporary name (the fallback) rather than none.
  bool named() const { return !temporary_.empty(); }

  // The number of bytes written so far. Throws filesystem_error.
  std::uint64_t size() const;

  // Forces the file's data to the disk. Throws filesystem_error.
  void sync(const std::filesystem::path& shown_as);

  // Ends the writing: closes the descriptor written through and reports the
  // write error that some file systems (NFS, a full quota) give only then,
  // as a filesystem_error naming `shown_as`. The file stays pending, open
  // and locked through a copy of the descriptor, which fd() then gives.
  // place_new and place_replacing do this first; done once.
  void finish_writing(const std::filesystem::path& shown_as);

  // Gives the file the last name of `target` in its folder only when no
  // entry of that name exists; false (and the file stays pending) when the
  // name is taken. An existing entry is never replaced, whoever created it
  // and whenever. A write error
  // that shows when the writing ends (finish_writing) throws, and the file
  // gets no name.
  bool place_new(const std::filesystem::path& target);
  // Gives the file the last name of `target` in its folder, replacing any
  // file there; a write error throws first, as for place_new, and nothing
  // is replaced.
  void place_replacing(const std::filesystem::path& target);

 private:
  void open_file(Kind kind);
  void link_to_temporary_name();
  void lock();

  std::filesystem::path folder_;
  UniqueFd owned_folder_;  // the folder's descriptor when it was opened here
  int folder_fd_ = -1;
  std::string temporary_;  // the temporary name; empty while the file has none
  UniqueFd fd_;
  bool placed_ = false;
  bool finished_ = false;
};

// Closes a descriptor as close(2) does: 0, or -1 with errno set.
using CloseCall = int (*)(int fd);
// Makes finish_writing close with `call` in place of close(2), or with
// close(2) again when `call` is null; returns the call it replaced. For
// tests, to stand for a file system whose close fails.
CloseCall set_output_close_call(CloseCall call);

// Whether `name` is one of the temporary names this program writes (also
// those of earlier versions, ".NAME.XXXXXXXXXXXX.part").
bool is_temporary_name(const std::string& name);

// Removes the temporary files in `folder` (not below it) whose writers are
// gone: files with a temporary name that nobody holds locked and that have
// not been written to for a while. A file that a live run is writing is
// never touched. Returns how many were removed; errors are ignored.
int remove_stale_temporaries(const std::filesystem::path& folder);
// The same in the open folder `folder_fd`.
int remove_stale_temporaries(int folder_fd);

}  // namespace velmora

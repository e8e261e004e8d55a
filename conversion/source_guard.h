// Whether a converted source may be deleted, beyond what its decoding said.
//
// No decoder sees every damage, and a source may still be growing or be
// rewritten while it converts: a download preallocated at its full size and
// still filling in decodes as a picture whose lower part is blank. Before a
// source is deleted it is therefore checked to be the same file, of the same
// size and modification time, as when its conversion began; not to end in a
// quarter of zero bytes; and to pass the decoders' own further checks
// (imaging/source_check.h). Every function reads the file as it is now;
// none throws.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

class MemoryBudget;

// What identifies a source's content from outside: the file, its size and
// its modification time.
struct SourceSnapshot {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

// The snapshot of the file at `path` (links followed), or nothing when it
// cannot be looked at.
std::optional<SourceSnapshot> snapshot_source(const std::filesystem::path& path);

// Whether the last quarter of the file's bytes are all zero (a file shorter
// than four bytes has no quarter to check). Holes of a sparse file count as
// zeros and are not read.
bool ends_in_zeros(const std::filesystem::path& path);

// Why the converted source at `path`, looked at as `before` when its
// conversion began, is kept: the end of its "Kept original {name}: ..." line
// ("the file changed while it was converted", "the file ends in zeros and
// may be incomplete", "damaged image data (...)"); empty when it may be
// deleted. A source that could not be looked at before is taken as changed;
// one that is gone now is left to its deletion, which reports it.
// The decoders' checks take the memory they hold from `budget`, if any.
std::string reason_to_keep(const std::filesystem::path& path,
                           const std::optional<SourceSnapshot>& before,
                           MemoryBudget* budget = nullptr);

}  // namespace velmora

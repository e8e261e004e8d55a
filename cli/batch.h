// Batches split over several processes or machines: the input list read from
// a file (--files-from), the stable choice of one shard's files (--shard K/N)
// and the JSON text of velmora-convert --json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// Shard K of N as the user writes it ("K/N", K from 1 to N).
struct Shard {
  std::uint64_t number = 1;  // K
  std::uint64_t count = 1;   // N
};

// "K/N" with whole decimal numbers, 1 <= K <= N; nullopt for anything else.
std::optional<Shard> parse_shard(std::string_view text);

// The shard, from 1 to count, that a file falls in: the MD5 digest of the
// bytes of its path relative to its input base, first 8 bytes read as a
// big-endian number, modulo count, plus one. The same on every machine and
// whatever order the files are listed in.
std::uint64_t shard_of(const std::filesystem::path& relative, std::uint64_t count);

// The paths of a list: one per line (a line may end in CR LF; empty lines
// are passed over), or with `null_separated` one per NUL-terminated entry
// (empty entries passed over).
std::vector<std::filesystem::path> read_path_list(std::istream& in, bool null_separated);

// `bytes` as a quoted JSON string. Valid UTF-8 is written as JSON writes it
// (escapes for quotes, backslashes and control characters); each byte that
// is not part of valid UTF-8 (always 0x80 or above) becomes the lone
// surrogate escape of U+DC00 + the byte, \udc80 to \udcff, as Python's
// surrogateescape reads such bytes, so that a reader gets the very bytes
// back.
std::string json_string(std::string_view bytes);

}  // namespace velmora::cli

// Batches split over several processes or machines: the input list read from
// a file (--files-from), the stable choice of one shard's files (--shard K/N)
// and the JSON text of velmora-convert --json.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

// A list of paths that cannot be read, or that is no list of paths; the
// message names the list and says why.
class PathListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A list of paths read as a stream (--files-from), one entry at a time, so
// that a list of millions of paths costs no more memory than its longest
// entry. Entries end in a newline, or with `null_separated` in a NUL; empty
// entries are passed over. A line list whose first line ends in CR LF is a
// CR LF list: each of its lines must end so, and loses its CR. A list that
// cannot be a list of paths is refused rather than read to its end:
// a NUL in a line list, an entry longer than any path, or more than
// kMaxEmptyRun empty entries in a row (/dev/zero read with -0).
class PathListReader {
 public:
  static constexpr std::size_t kMaxEmptyRun = 10000;

  // Reads `fd` (not owned) from its current position; `name` is how
  // messages call the list. A read interrupted by a signal ends the list
  // when `cancel` is set.
  PathListReader(int fd, bool null_separated, std::string name,
                 const std::atomic<bool>* cancel = nullptr);

  // The next entry, or nullopt at the end of the list. Throws PathListError
  // for a read error and for a list refused as above.
  std::optional<std::string> next();

  // Whether the entry last returned lost the CR of its CR LF line end.
  bool lost_cr() const { return lost_cr_; }

 private:
  // The next byte, or -1 at the end of the list.
  int get();
  [[noreturn]] void refuse(const std::string& why) const;

  int fd_;
  bool null_separated_;
  std::string name_;
  const std::atomic<bool>* cancel_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
  std::uint64_t line_ = 0;    // entries ended so far, empty ones included
  std::optional<bool> crlf_;  // decided by the first line of a line list
  bool lost_cr_ = false;
};

// `bytes` as a quoted JSON string. Valid UTF-8 is written as JSON writes it
// (escapes for quotes, backslashes and control characters, and for DEL and
// the C1 controls U+0080 to U+009F as well); each byte that
// is not part of valid UTF-8 (always 0x80 or above) becomes the lone
// surrogate escape of U+DC00 + the byte, \udc80 to \udcff, as Python's
// surrogateescape reads such bytes, so that a reader gets the very bytes
// back.
std::string json_string(std::string_view bytes);

}  // namespace velmora::cli

/*
 * Backs batches that are split over processes: it parses a K/N choice, hashes relative paths into
 * shards, reads a list of paths from a descriptor and writes bytes as JSON strings. In the reader,
 * next() builds an entry from single bytes that get() hands out of a 64 KiB buffer, and refuse()
 * turns a broken rule into a PathListError. The reader keeps state between calls (buffer position,
 * entry count, the list's line-end style), so one reader serves one list from front to back.
 */
#include "cli/batch.h"

#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velmora::cli {

namespace {

// from_chars takes no sign or leading space here and reports overflow in ec; comparing ptr with
// end turns away trailing text, so "3x" and "3 " both fail.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

struct ChecksumDeleter {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

}  // namespace

// The split is at the first slash, so "1/2/3" leaves "2/3" for N, which is no whole number. 1 <= K
// <= N also keeps N from being 0, the divisor in shard_of.
std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> k = whole_number(text.substr(0, slash));
  const std::optional<std::uint64_t> n = whole_number(text.substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return Shard{*k, *n};
}

// count must not be 0. The path is hashed as its native bytes, without normalising, so "a/b.png"
// and "./a/b.png" may fall in different shards.
std::uint64_t shard_of(const std::filesystem::path& relative, std::uint64_t count) {
  const std::string& bytes = relative.native();
  std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::array<guint8, 16> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::uint64_t value = 0;
  // The first digest byte ends up highest. Eight bytes ending in 01 02 after six zeros give 258;
  // with a count of 4 that is 258 % 4 + 1 = shard 3.
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value % count + 1;
}

PathListReader::PathListReader(int fd, bool null_separated, std::string name,
                               const std::atomic<bool>* cancel)
    : fd_(fd),
      null_separated_(null_separated),
      name_(std::move(name)),
      cancel_(cancel),
      buffer_(std::size_t{1} << 16) {}

int PathListReader::get() {
  if (pos_ == end_) {
    if (at_end_) return -1;
    ssize_t n = 0;
    for (;;) {
      n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n >= 0 || errno != EINTR) break;
      if (cancel_ && cancel_->load()) {  // Ctrl+C while the list was awaited
        n = 0;
        break;
      }
    }
    if (n < 0)
      throw PathListError("cannot read the input list " + name_ + ": " +
                          std::generic_category().message(errno));
    if (n == 0) {
      // The end is remembered, so a later call does not read again from a terminal or pipe that
      // could still give more bytes.
      at_end_ = true;
      return -1;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  // The cast keeps byte 0xff at 255; as a signed char it would be -1 and look like the end of the
  // list.
  return static_cast<unsigned char>(buffer_[pos_++]);
}

void PathListReader::refuse(const std::string& why) const {
  throw PathListError("input list " + name_ + ": " + why);
}

std::optional<std::string> PathListReader::next() {
  const int separator = null_separated_ ? '\0' : '\n';
  const char* const unit = null_separated_ ? "entry " : "line ";
  std::size_t empty_run = 0;
  for (;;) {
    std::string entry;
    int c = 0;
    while ((c = get()) >= 0 && c != separator) {
      // With NUL as the separator the loop has already ended at this byte, so the check concerns
      // line lists alone.
      if (c == '\0')
        refuse(unit + std::to_string(line_ + 1) +
               " holds a NUL character (a list of NUL-separated paths needs -0)");
      if (entry.size() >= PATH_MAX - 1)
        refuse(unit + std::to_string(line_ + 1) + " is longer than any path (" +
               std::to_string(PATH_MAX - 1) + " bytes)");
      entry += static_cast<char>(c);
    }
    // A last entry without a separator is still returned; the call after it finds no bytes and
    // ends here.
    if (c < 0 && entry.empty()) return std::nullopt;
    ++line_;
    lost_cr_ = false;
    // The last line, without a line end, is taken as it is written.
    if (!null_separated_ && c == separator) {
      const bool cr = !entry.empty() && entry.back() == '\r';
      // Set by the first ended line and then fixed. In a list that began with a plain LF, a later
      // CR stays in the entry as part of the path.
      if (!crlf_) crlf_ = cr;
      if (*crlf_ && !cr)
        refuse("line 1 ends in CR LF but line " + std::to_string(line_) +
               " does not (a list's lines all end alike)");
      if (*crlf_) {
        entry.pop_back();
        lost_cr_ = true;
      }
    }
    if (!entry.empty()) return entry;
    if (++empty_run > kMaxEmptyRun)
      refuse("more than " + std::to_string(kMaxEmptyRun) +
             " empty entries in a row; is it a list of paths?");
  }
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const gchar* valid_end = nullptr;
    g_utf8_validate_len(bytes.data(), bytes.size(), &valid_end);
    const std::size_t valid = static_cast<std::size_t>(valid_end - bytes.data());
    if (valid > 0) {
      // The library writes the valid run with its standard escapes; only the
      // quotes around it are left off.
      // DEL and the C1 controls, which JSON lets through, are escaped too, so
      // that the report is safe to show on a terminal.
      const std::string run = nlohmann::json(std::string(bytes.substr(0, valid))).dump();
      // Starts at 1 and stops before the last byte to leave out the quotes; run[i + 1] is
      // therefore in range, being the closing quote at the latest.
      for (std::size_t i = 1; i + 1 < run.size(); ++i) {
        const auto byte = static_cast<unsigned char>(run[i]);
        const auto next = static_cast<unsigned char>(run[i + 1]);
        char escape[8];
        if (byte == 0x7f) {
          out += "\\u007f";
        } else if (byte == 0xc2 && next >= 0x80 && next < 0xa0) {
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(next));
          out += escape;
          ++i;
        } else {
          out += run[i];
        }
      }
      bytes.remove_prefix(valid);
      continue;
    }
    // bytes[0] starts no valid character; a NUL (which no path holds) stops
    // the check too and is written as JSON writes it.
    const auto byte = static_cast<unsigned char>(bytes.front());
    if (byte == 0) {
      out += "\\u0000";
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
      out += escape;
    }
    bytes.remove_prefix(1);
  }
  out += '"';
  return out;
}

}  // namespace velmora::cli

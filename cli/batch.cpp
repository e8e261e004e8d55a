/*
 * Reads the inputs of a split batch, picks the shard of a path and writes bytes as JSON text. The
 * functions share no state. A count accepted by parse_shard is at least 1, as shard_of needs.
 * Paths stay raw bytes throughout, so a name that is not valid UTF-8 can pass from read_path_list
 * through shard_of to json_string unchanged.
 */
#include "cli/batch.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <istream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

namespace velmora::cli {

namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // For an unsigned type from_chars takes no sign or space, and it reports overflow in ec. The
  // test of ptr refuses leftovers, as in "3x".
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

struct ChecksumDeleter {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

}  // namespace

std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> k = whole_number(text.substr(0, slash));
  const std::optional<std::uint64_t> n = whole_number(text.substr(slash + 1));
  // The two comparisons also rule out n = 0. "1/2/3" fails as well, because "2/3" is not a whole
  // number.
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return Shard{*k, *n};
}

std::uint64_t shard_of(const std::filesystem::path& relative, std::uint64_t count) {
  const std::string& bytes = relative.native();
  std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::array<guint8, 16> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  // A value of 10 with count 4 gives 10 % 4 + 1 = 3. A count of 0 would divide by zero.
  return value % count + 1;
}

std::vector<std::filesystem::path> read_path_list(std::istream& in, bool null_separated) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const char separator = null_separated ? '\0' : '\n';
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string_view entry(text.data() + start, end - start);
    // With NUL separators a CR or newline stays part of the name.
    if (!null_separated && !entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
    if (!entry.empty()) paths.emplace_back(entry);
    start = end + 1;
  }
  return paths;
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
      const std::string run = nlohmann::json(std::string(bytes.substr(0, valid))).dump();
      out.append(run, 1, run.size() - 2);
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

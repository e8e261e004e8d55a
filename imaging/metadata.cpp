/*
 * Reads the orientation and the ICC colour space out of raw metadata blocks, and sets an
 * orientation to 1 (upright) by overwriting bytes in place, so that no block changes length and no
 * offset in it moves. EXIF reading and resetting both go through find_orientation, which checks
 * the bounds and gives the value's position and byte order. XMP is searched as text, without
 * parsing the XML. A block in which the value is not found gives 0, false or an empty string.
 */
#include "imaging/metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace velmora::imaging {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t TYPE_SHORT = 3;

// The TIFF structure inside an EXIF block, and where in it the value of the
// Orientation entry of its first directory lies.
struct OrientationField {
  // Counted from the start of the whole block, any "Exif" prefix included, so callers index their
  // own buffer with it.
  std::size_t at = 0;  // offset of the value's two bytes in the block
  bool big_endian = false;
};

std::optional<OrientationField> find_orientation(std::span<const std::uint8_t> block) {
  std::size_t base = 0;
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) base = 6;
  const std::span<const std::uint8_t> tiff = block.subspan(std::min(base, block.size()));
  if (tiff.size() < 8) return std::nullopt;
  bool big = false;
  if (tiff[0] == 'M' && tiff[1] == 'M')
    big = true;
  else if (!(tiff[0] == 'I' && tiff[1] == 'I'))
    return std::nullopt;
  // Neither reader checks bounds; each call below relies on a size check made before it.
  const auto u16 = [&](std::size_t at) -> std::uint16_t {
    return big ? static_cast<std::uint16_t>(tiff[at] << 8 | tiff[at + 1])
               : static_cast<std::uint16_t>(tiff[at + 1] << 8 | tiff[at]);
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return big ? std::uint32_t{u16(at)} << 16 | u16(at + 2)
               : std::uint32_t{u16(at + 2)} << 16 | u16(at);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd = u32(4);
  // The size is at least 8 here, so the subtraction cannot wrap, and the two bytes of the entry
  // count are readable.
  if (ifd < 8 || ifd > tiff.size() - 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // With the prefix and a directory at 8, the first entry is at 10 and its value at 6 + 10 + 8 =
    // 24 in the block.
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > tiff.size()) return std::nullopt;
    if (u16(entry) != ORIENTATION_TAG) continue;
    // One SHORT, held in the entry itself.
    if (u16(entry + 2) != TYPE_SHORT || u32(entry + 4) != 1) return std::nullopt;
    return OrientationField{base + entry + 8, big};
  }
  return std::nullopt;
}

std::uint16_t read_value(std::span<const std::uint8_t> block, const OrientationField& f) {
  return f.big_endian ? static_cast<std::uint16_t>(block[f.at] << 8 | block[f.at + 1])
                      : static_cast<std::uint16_t>(block[f.at + 1] << 8 | block[f.at]);
}

}  // namespace

// 0 stands for no usable orientation, which includes stored values outside 1 to 8.
int exif_orientation(std::span<const std::uint8_t> exif) {
  const auto field = find_orientation(exif);
  if (!field) return 0;
  const std::uint16_t value = read_value(exif, *field);
  return value >= 1 && value <= 8 ? value : 0;
}

// True only when bytes changed; an out-of-range value is reset too.
bool reset_exif_orientation(std::vector<std::uint8_t>& exif) {
  const auto field = find_orientation(exif);
  if (!field || read_value(exif, *field) == 1) return false;
  exif[field->at] = field->big_endian ? 0 : 1;
  exif[field->at + 1] = field->big_endian ? 1 : 0;
  return true;
}

bool reset_xmp_orientation(std::vector<std::uint8_t>& xmp) {
  // tiff:Orientation="6" or <tiff:Orientation>6</tiff:Orientation>, with a
  // single digit as its value.
  static constexpr std::string_view NAME = "tiff:Orientation";
  bool changed = false;
  const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  for (std::size_t at = text.find(NAME); at != std::string_view::npos;
       at = text.find(NAME, at + 1)) {
    std::size_t value = at + NAME.size();
    while (value < text.size() && (text[value] == ' ' || text[value] == '=')) ++value;
    if (value < text.size() && (text[value] == '"' || text[value] == '\'' || text[value] == '>'))
      ++value;
    if (value + 1 >= text.size()) break;
    const char digit = text[value];
    const char after = text[value + 1];
    // Requiring a delimiter after the digit leaves a longer number such as "60" alone.
    if (digit >= '2' && digit <= '8' && (after == '"' || after == '\'' || after == '<')) {
      xmp[value] = '1';
      changed = true;
    }
  }
  return changed;
}

std::string icc_colour_space(std::span<const std::uint8_t> profile) {
  if (profile.size() < 128) return {};
  // Bytes 16 to 19 of the 128-byte header, padding kept: "RGB " has a trailing space.
  return std::string(reinterpret_cast<const char*>(profile.data()) + 16, 4);
}

}  // namespace velmora::imaging

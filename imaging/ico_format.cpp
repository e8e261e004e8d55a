/*
 * Parses and writes the ICO layout: a 6-byte header, 16-byte directory rows, then the picture data
 * that the rows locate by offset and size. Reading checks each row's range before it looks inside
 * the data; writing works out the offsets first, then appends the pictures in the same order. The
 * functions share no state.
 */
#include "imaging/ico_format.h"

#include <algorithm>
#include <cstring>

#include "imaging/byte_order.h"
#include "imaging/image_types.h"

namespace velmora::imaging {

IcoEntryInfo largest_ico_entry(const std::vector<std::uint8_t>& file) {
  if (file.size() < 6) throw ImagingError("The ICO file is truncated");
  const unsigned count = le16(&file[4]);
  if (count == 0) throw ImagingError("The ICO file holds no images");
  if (file.size() < 6 + 16 * std::size_t{count})
    throw ImagingError("The ICO directory is truncated");
  IcoEntryInfo best;
  std::uint64_t best_pixels = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = &file[6 + 16 * i];
    // A side is one byte, so 256 is stored as 0.
    std::uint32_t w = e[0] ? e[0] : 256;
    std::uint32_t h = e[1] ? e[1] : 256;
    const std::uint32_t size = le32(e + 8);
    const std::uint32_t offset = le32(e + 12);
    // Subtracting, once offset is known to be smaller, avoids the 32-bit wrap that offset + size
    // could have.
    if (offset >= file.size() || size > file.size() - offset)
      throw ImagingError("An ICO entry points outside the file");
    const std::uint8_t* data = &file[offset];
    // 24 bytes reach the end of the IHDR height, which follows the width at 16.
    if (size >= 24 && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data)) {
      w = be32(data + 16);
      h = be32(data + 20);
    } else if (size >= 12 && le32(data) >= 12) {
      // BMP info header; its height counts the colour and the mask rows.
      const std::int32_t bw = static_cast<std::int32_t>(le32(data + 4));
      const std::int32_t bh = static_cast<std::int32_t>(le32(data + 8));
      if (le32(data) == 12) {
        w = le16(data + 4);
        h = le16(data + 6) / 2u;
      } else if (bw > 0 && bh != 0) {
        w = static_cast<std::uint32_t>(bw);
        // Halving before negating keeps the lowest 32-bit value from overflowing; -64 gives 32.
        h = static_cast<std::uint32_t>(bh < 0 ? -(bh / 2) : bh / 2);
      }
    }
    const std::uint64_t pixels = std::uint64_t{w} * h;
    // The first of equally large entries wins; i == 0 accepts even an entry of no pixels.
    if (i == 0 || pixels > best_pixels) {
      best = {static_cast<int>(i), w, h};
      best_pixels = pixels;
    }
  }
  return best;
}

std::vector<std::uint8_t> build_ico(const std::vector<IcoImage>& entries) {
  std::vector<std::uint8_t> out;
  append_le16(out, 0);
  append_le16(out, 1);
  append_le16(out, static_cast<std::uint16_t>(entries.size()));
  // Data starts after the directory: with two entries at 38, and after a first PNG of 100 bytes
  // the second at 138.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
    out.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
    out.push_back(0);      // colour count: not a palette image
    out.push_back(0);      // reserved
    append_le16(out, 1);   // colour planes
    append_le16(out, 32);  // bits per pixel
    append_le32(out, static_cast<std::uint32_t>(e.png.size()));
    append_le32(out, offset);
    offset += static_cast<std::uint32_t>(e.png.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.png.begin(), e.png.end());
  return out;
}

std::vector<int> ico_entry_sides(int width, int height) {
  const int longer = std::max(width, height);
  std::vector<int> sides;
  if (longer < 16) {
    sides.push_back(longer);
    return sides;
  }
  // Ascending: 100 x 40 gives 16, 24, 32, 48, 64.
  for (int s : {16, 24, 32, 48, 64, 128, 256})
    if (s <= longer) sides.push_back(s);
  return sides;
}

}  // namespace velmora::imaging

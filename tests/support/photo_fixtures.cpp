/*
 * Makes small test pictures, stores them as image files and reads back what a conversion made of
 * them. block_picture paints the blocks, in_profile can move them to another colour space and
 * save_with_vips encodes the result, while gif_bytes assembles a file by hand. convert_one then
 * runs the program's conversion, and decode_output, file_orientation and file_metadata inspect a
 * file. The expected values come from block_colour, stored_point and cmyk_to_srgb_by_lcms. libvips
 * has to be initialised before its first use, which block_picture and load_any see to.
 */
#include "support/photo_fixtures.h"

#include <lcms2.h>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/image_fixtures.h"
#include "support/named_options.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using vips::VImage;

std::array<std::uint8_t, 3> block_colour(int col, int row) {
  static constexpr std::array<std::array<std::uint8_t, 3>, 12> PALETTE = {{
      {220, 30, 30},
      {30, 200, 40},
      {40, 60, 220},
      {240, 220, 40},
      {200, 40, 200},
      {40, 210, 210},
      {250, 250, 250},
      {20, 20, 20},
      {240, 140, 20},
      {120, 60, 20},
      {140, 140, 140},
      {120, 240, 140},
  }};
  // Blocks are numbered four to a row, so (1, 2) takes entry 9. A fifth column repeats the next
  // row's colours: (4, 0) and (0, 1) both give entry 4.
  return PALETTE.at(static_cast<std::size_t>(row * 4 + col) % PALETTE.size());
}

VImage block_picture(int cols, int rows, int block, bool alpha) {
  imaging::initialize(nullptr);
  const int width = cols * block, height = rows * block;
  const int bands = alpha ? 4 : 3;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                            static_cast<std::size_t>(bands);
  // The image takes this buffer over below and releases it with g_free, so it has to come from
  // g_malloc and must not be freed here.
  auto* data = static_cast<std::uint8_t*>(g_malloc(bytes));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto c = block_colour(x / block, y / block);
      std::uint8_t* p = data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   static_cast<std::size_t>(bands);
      std::memcpy(p, c.data(), 3);
      if (alpha) p[3] = x < block && y < block ? 0 : 255;
    }
  const VImage image =
      VImage::new_from_memory_steal(data, bytes, width, height, bands, VIPS_FORMAT_UCHAR);
  // The copy only tags the samples as sRGB; their values stay as painted.
  return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::vector<std::uint8_t> grey_profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  if (!profile) throw std::runtime_error("lcms made no grey profile");
  cmsUInt32Number size = 0;
  // With no buffer, lcms only reports the size needed; the second call fills the vector.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  const bool saved = size > 0 && cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (!saved) throw std::runtime_error("lcms could not save the grey profile");
  return bytes;
}

std::array<std::uint8_t, 3> cmyk_to_srgb_by_lcms(std::span<const std::uint8_t> profile,
                                                 std::array<std::uint8_t, 4> ink) {
  cmsHPROFILE cmyk =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // A profile that fails to open leaves the transform null, so the throw waits until every handle
  // that was opened has been closed.
  cmsHTRANSFORM transform = cmyk && srgb ? cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8,
                                                              INTENT_RELATIVE_COLORIMETRIC, 0)
                                         : nullptr;
  std::array<std::uint8_t, 3> rgb{};
  if (transform) cmsDoTransform(transform, ink.data(), rgb.data(), 1);
  if (transform) cmsDeleteTransform(transform);
  if (srgb) cmsCloseProfile(srgb);
  if (cmyk) cmsCloseProfile(cmyk);
  if (!transform) throw std::runtime_error("lcms cannot use the CMYK profile");
  return rgb;
}

VImage in_profile(const VImage& image, const char* profile) {
  // block_picture attaches no profile, so the source space is named here.
  return image.icc_transform(profile, VImage::option()->set("input_profile", "srgb"));
}

void save_with_vips(const VImage& image, const std::string& suffix, const fs::path& path) {
  void* buffer = nullptr;
  std::size_t size = 0;
  try {
    // Encoding to memory lets `suffix` alone choose the saver, whatever extension `path` has. The
    // buffer then belongs to this function.
    image.write_to_buffer(suffix.c_str(), &buffer, &size);
  } catch (const vips::VError& e) {
    throw std::runtime_error("cannot save " + suffix + ": " + e.what());
  }
  write_bytes(path, std::string(static_cast<const char*>(buffer), size));
  g_free(buffer);
}

namespace {

void put_le16(std::string& out, int value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// A colour table's size field and its entries padded to a power of two.
std::pair<int, std::string> colour_table(std::vector<std::array<std::uint8_t, 3>> table) {
  // The field n stands for 2 << n entries: five colours give n = 2 and are padded with black to
  // eight. An empty table still yields two entries, so callers test for emptiness themselves. The
  // field has three bits, which limits a table to 256 colours.
  int size_code = 0;
  while ((2u << size_code) < table.size()) ++size_code;
  table.resize(2u << size_code, {0, 0, 0});
  std::string bytes;
  for (const auto& c : table) bytes.append(reinterpret_cast<const char*>(c.data()), 3);
  return {size_code, bytes};
}

// LZW data without compression: 9-bit codes, each a palette entry, with a
// clear code often enough that the code width never grows.
std::string lzw_literals(const std::vector<std::uint8_t>& indices) {
  constexpr int CLEAR = 256, END = 257;
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](int code) {
    // Codes are packed from the lowest bit up. CLEAR (256) emits 0x00 and leaves one bit set;
    // index 3 then lands above it and emits 0x07, with two bits left over.
    bits |= static_cast<std::uint32_t>(code) << count;
    count += 9;
    while (count >= 8) {
      bytes += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // A decoder adds an entry for nearly every code it reads, starting at 258. After 200 literals
    // it is still below 512, where codes would widen to ten bits.
    if (i % 200 == 0) put(CLEAR);
    put(indices[i]);
  }
  put(END);
  if (count > 0) bytes += static_cast<char>(bits & 0xFF);
  return bytes;
}

}  // namespace

std::string gif_bytes(const GifSpec& spec) {
  std::string out = "GIF89a";
  put_le16(out, spec.width);
  put_le16(out, spec.height);
  const auto [global_code, global] = colour_table(spec.global_table);
  // 0x80 says a table follows, 0x70 is the colour resolution and the low three bits are the size
  // field, so four colours give 0xF1.
  out += static_cast<char>(spec.global_table.empty() ? 0 : 0x80 | 0x70 | global_code);
  out += '\0';  // background entry
  out += '\0';  // aspect
  if (!spec.global_table.empty()) out += global;
  // The explicit length keeps the closing zero byte, at which a plain C string would end.
  if (spec.comment_first) out += std::string("\x21\xFE\x05hello\x00", 9);
  if (spec.transparent_index >= 0) {
    // The 0x01 flag marks the entry that follows as transparent; the two zeros are the frame
    // delay.
    out += std::string("\x21\xF9\x04\x01\x00\x00", 6);
    out += static_cast<char>(spec.transparent_index);
    out += '\0';
  }
  out += '\x2C';
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, spec.width);
  put_le16(out, spec.height);
  const auto [local_code, local] = colour_table(spec.local_table);
  out += static_cast<char>(spec.local_table.empty() ? 0 : 0x80 | local_code);
  if (!spec.local_table.empty()) out += local;
  // Eight bits fixes the clear code at 256 and the first code width at nine, as lzw_literals
  // assumes, even when the colour table is smaller.
  out += '\x08';  // LZW minimum code size
  const std::string data = lzw_literals(spec.indices);
  // Each sub-block starts with its length in one byte, so 600 bytes go out as 255, 255 and 90. The
  // zero length after the loop ends the data.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out += static_cast<char>(n);
    out += data.substr(at, n);
  }
  out += '\0';
  out += '\x3B';
  return out;
}

// Orientations 5 to 8 swap the sides, so x then runs up to stored_height - 1. For a stored 4 x 3
// picture under 6, the upright corner (0, 0) comes from (0, 2) and (2, 0) from (0, 0).
std::pair<int, int> stored_point(int orientation, int x, int y, int stored_width,
                                 int stored_height) {
  // For each orientation, where the stored rows and columns go on screen:
  // 6 puts the first stored row at the right and the first stored column at
  // the top, and so on.
  switch (orientation) {
    case 2:
      return {stored_width - 1 - x, y};
    case 3:
      return {stored_width - 1 - x, stored_height - 1 - y};
    case 4:
      return {x, stored_height - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, stored_height - 1 - x};
    case 7:
      return {stored_width - 1 - y, stored_height - 1 - x};
    case 8:
      return {stored_width - 1 - y, x};
    default:
      return {x, y};
  }
}

namespace {

VImage load_any(const fs::path& path) {
  // Through the loaders that the program allows (BMP and ICO files are not
  // read from a file by libvips).
  imaging::initialize(nullptr);
  return VImage::new_from_file(path.c_str());
}

}  // namespace

int file_orientation(const fs::path& path) {
  const VImage image = load_any(path);
  int value = 0;
  // The type is 0 when the field is absent, and vips_image_get_int returns 0 on success, hence the
  // negation.
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) &&
      !vips_image_get_int(image.get_image(), VIPS_META_ORIENTATION, &value))
    return value;
  return 0;
}

std::vector<std::uint8_t> file_metadata(const fs::path& path, const char* name) {
  const VImage image = load_any(path);
  const void* data = nullptr;
  std::size_t size = 0;
  if (!vips_image_get_typeof(image.get_image(), name) ||
      vips_image_get_blob(image.get_image(), name, &data, &size) || !data)
    return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The blob belongs to `image`, which goes at the return, so its bytes are copied out.
  return {bytes, bytes + size};
}

fs::path convert_one(const fs::path& source, const fs::path& folder, const std::string& format,
                     std::vector<std::string>& log, void (*adjust)(ConvertOptions&)) {
  ConvertOptions options;
  options.output_folder = folder;
  options.recipe.format = velmora::testing::format_named(format);
  options.recipe.quality = 90;
  options.input_base = source.parent_path();
  options.recipe.mirror_folders = false;
  // Runs after the defaults so that it can override them. The returned path is still built from
  // `folder`.
  if (adjust) adjust(options);
  log.clear();
  if (convert_file(source, options, log) != Outcome::Converted) return {};
  // "Converted: a.jpg → a.png": the output's name follows the arrow.
  static const std::string ARROW = " \u2192 ";
  const std::string& last = log.back();
  // The name is taken from the log because auto-rename may have changed it. This ties the function
  // to the log's wording: without the arrow it returns an empty path, just as for a file that did
  // not convert.
  const std::size_t at = last.rfind(ARROW);
  if (at == std::string::npos) return {};
  return folder / last.substr(at + ARROW.size());
}

imaging::Pixels decode_output(const fs::path& path) {
  // Uses the program's own reader rather than load_any, which cannot open ICO or BMP files.
  return imaging::read_pixels(imaging::open_image(path));
}

}  // namespace velmora::testing

// The image formats of the program, one row each: OUTPUT_FORMATS holds every
// output format (its name, file extension, encoder, what it keeps of the
// source's metadata, whether the quality applies, the colour of its icon in
// the file tree) and INPUT_EXTENSIONS every file-name extension taken as an
// image. The format lists of the window, the Settings dialog and
// velmora-convert, the output names, the encoder dispatch, the scan's
// extensions and the file tree's icons are all read from here.
//
// Adding an output format: a value in OutputFormat, its row in
// OUTPUT_FORMATS (at the same position), its encoder (declared below, defined
// in imaging/encode.cpp) and its memory estimate in imaging/memory_use.cpp.
// The settings' default_format indexes OUTPUT_FORMATS, so rows are only ever
// added at the end.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::imaging {

class Image;
struct EncodeOptions;

// The output formats, in the order of the program's format list.
enum class OutputFormat { Png, Jpeg, Bmp, Gif, Tiff, Webp, Ico, Avif };

// The metadata blocks of the source that an output keeps (a bit set).
enum MetadataKept : unsigned {
  KEEPS_NOTHING = 0,
  KEEPS_PROFILE = 1u << 0,  // the ICC colour profile
  KEEPS_EXIF = 1u << 1,
  KEEPS_XMP = 1u << 2,
};

struct IconColour {
  std::uint8_t r, g, b;
};

// Writes `image`, in the form prepare_for_target gives, into the empty file
// open for writing on descriptor `fd` (which stays open); `path` names that
// file in error messages. The quality in `options` lies in 1..100. Throws
// ImagingError, or vips::VError which encode_image turns into one.
using Encoder = void (*)(const Image& image, const EncodeOptions& options, int fd,
                         const std::filesystem::path& path);

// The encoders of the rows below (imaging/encode.cpp).
void encode_png_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_jpeg_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_bmp_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_gif_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_tiff_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_webp_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_ico_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);
void encode_avif_file(const Image&, const EncodeOptions&, int fd, const std::filesystem::path&);

struct OutputFormatInfo {
  OutputFormat format;
  std::string_view name;       // shown in the lists; -f takes it in any case
  std::string_view extension;  // of the output files, without its dot
  Encoder encode;
  unsigned keeps;   // MetadataKept bits
  bool lossy;       // the quality setting applies
  IconColour icon;  // the band of the document icon of its files in the file tree
};

inline constexpr auto OUTPUT_FORMATS = std::to_array<OutputFormatInfo>({
    {OutputFormat::Png, "PNG", "png", encode_png_file, KEEPS_PROFILE, false, {76, 175, 80}},
    {OutputFormat::Jpeg,
     "JPEG",
     "jpeg",
     encode_jpeg_file,
     KEEPS_PROFILE | KEEPS_EXIF | KEEPS_XMP,
     true,
     {255, 193, 7}},
    {OutputFormat::Bmp, "BMP", "bmp", encode_bmp_file, KEEPS_NOTHING, false, {156, 39, 176}},
    {OutputFormat::Gif, "GIF", "gif", encode_gif_file, KEEPS_NOTHING, false, {233, 30, 99}},
    {OutputFormat::Tiff,
     "TIFF",
     "tiff",
     encode_tiff_file,
     KEEPS_PROFILE | KEEPS_XMP,
     false,
     {0, 150, 136}},
    {OutputFormat::Webp,
     "WEBP",
     "webp",
     encode_webp_file,
     KEEPS_PROFILE | KEEPS_EXIF | KEEPS_XMP,
     true,
     {33, 150, 243}},
    {OutputFormat::Ico, "ICO", "ico", encode_ico_file, KEEPS_NOTHING, false, {255, 152, 0}},
    {OutputFormat::Avif,
     "AVIF",
     "avif",
     encode_avif_file,
     KEEPS_PROFILE | KEEPS_EXIF | KEEPS_XMP,
     true,
     {121, 85, 72}},
});

// Each row stands at the position of its OutputFormat value.
static_assert([] {
  for (std::size_t i = 0; i < OUTPUT_FORMATS.size(); ++i)
    if (static_cast<std::size_t>(OUTPUT_FORMATS[i].format) != i) return false;
  return true;
}());

constexpr const OutputFormatInfo& format_info(OutputFormat format) {
  return OUTPUT_FORMATS[static_cast<std::size_t>(format)];
}

// Parses a format name, "PNG", "jpeg", ... (case does not matter); nullopt for
// any other text.
inline std::optional<OutputFormat> parse_output_format(std::string_view name) {
  for (const OutputFormatInfo& row : OUTPUT_FORMATS)
    if (std::ranges::equal(row.name, name, [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        }))
      return row.format;
  return std::nullopt;
}

// The extension of the output files, without its dot ("png", "jpeg", ...).
inline std::string output_extension(OutputFormat format) {
  return std::string(format_info(format).extension);
}

// A file-name extension that the program takes as an image. Names are
// matched without regard to letter case on every system: cameras and phones
// write "IMG_0001.JPG".
struct InputExtension {
  std::string_view extension;  // lower case, with its dot
  IconColour icon;             // the band of its files' icon in the file tree
  std::string_view format;     // the name of its format, as the lists show it
};

// The row of an extension of an output format's files: its colour and name.
constexpr InputExtension extension_of(std::string_view extension, OutputFormat format) {
  return {extension, format_info(format).icon, format_info(format).name};
}

// The icon colour of the source type that is no output format: HEIC and
// HEIF photographs.
inline constexpr IconColour HEIF_ICON = {63, 81, 181};

// In the order in which a scan lists the files of one folder, and the file
// tree its icons. The extensions of an output format share its colour.
inline constexpr auto INPUT_EXTENSIONS = std::to_array<InputExtension>({
    extension_of(".jpg", OutputFormat::Jpeg),
    extension_of(".jpeg", OutputFormat::Jpeg),
    extension_of(".png", OutputFormat::Png),
    extension_of(".bmp", OutputFormat::Bmp),
    extension_of(".gif", OutputFormat::Gif),
    extension_of(".tiff", OutputFormat::Tiff),
    extension_of(".tif", OutputFormat::Tiff),
    extension_of(".webp", OutputFormat::Webp),
    extension_of(".ico", OutputFormat::Ico),
    {".heic", HEIF_ICON, "HEIC"},
    {".heif", HEIF_ICON, "HEIF"},
    extension_of(".avif", OutputFormat::Avif),
});

// ---- the formats' names in texts ----

// The names of the output formats in table order: all of them, or those
// that the quality applies to.
inline std::vector<std::string_view> output_format_names(bool lossy_only = false) {
  std::vector<std::string_view> names;
  for (const OutputFormatInfo& row : OUTPUT_FORMATS)
    if (row.lossy || !lossy_only) names.push_back(row.name);
  return names;
}

// The names of the formats that sources are read in, each once, in table
// order; with `only_read`, those that are no output format (HEIC, HEIF).
inline std::vector<std::string_view> input_format_names(bool only_read = false) {
  const std::vector<std::string_view> written = output_format_names();
  std::vector<std::string_view> names;
  for (const InputExtension& row : INPUT_EXTENSIONS) {
    if (std::ranges::find(names, row.format) != names.end()) continue;
    if (only_read && std::ranges::find(written, row.format) != written.end()) continue;
    names.push_back(row.format);
  }
  return names;
}

// `names` in one text: "JPEG/WEBP/AVIF" with "/" twice, "JPEG, WEBP and
// AVIF" with ", " and " and ".
inline std::string joined_names(const std::vector<std::string_view>& names,
                                std::string_view separator, std::string_view last_separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last_separator : separator;
    text += names[i];
  }
  return text;
}

// The extensions that scans take, in table order.
consteval std::array<std::string_view, INPUT_EXTENSIONS.size()> scanned_extensions() {
  std::array<std::string_view, INPUT_EXTENSIONS.size()> out{};
  for (std::size_t i = 0; i < INPUT_EXTENSIONS.size(); ++i) out[i] = INPUT_EXTENSIONS[i].extension;
  return out;
}

// Whether `text` ends with `suffix` (lower case ASCII), in any letter case.
constexpr bool ends_with_any_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = tail[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != suffix[i]) return false;
  }
  return true;
}

// The index in INPUT_EXTENSIONS of the extension that the file name `name`
// ends with, in any letter case ("IMG_0001.JPG" gives that of ".jpg"), or -1.
constexpr int input_extension_index(std::string_view name) {
  for (std::size_t i = 0; i < INPUT_EXTENSIONS.size(); ++i)
    if (ends_with_any_case(name, INPUT_EXTENSIONS[i].extension)) return static_cast<int>(i);
  return -1;
}

// No extension of the table ends with another one, so that a name matches
// one row at most and the scan's order by extension is well defined.
static_assert([] {
  for (const InputExtension& a : INPUT_EXTENSIONS)
    for (const InputExtension& b : INPUT_EXTENSIONS)
      if (a.extension != b.extension && ends_with_any_case(a.extension, b.extension)) return false;
  return true;
}());

}  // namespace velmora::imaging

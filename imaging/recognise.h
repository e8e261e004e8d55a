// Recognising a source before any pixel is decoded: the input type from the
// first bytes (sniff_format), and for the imaging layer's own files what the
// header of each type says.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/image_types.h"

namespace velmora::imaging {

// The input type that a file's first `size` bytes name (Unknown for none of
// the accepted ones). Reads no further than the bytes that tell the types
// apart.
InputFormat sniff_format(const std::uint8_t* data, std::size_t size);

// Sources of up to this many bytes are read whole, once, when they are
// recognised; their loader and every later check read those bytes. Larger
// ones are read in parts and handed to their loader by name.
inline constexpr std::uint64_t WHOLE_READ_LIMIT = std::uint64_t{4} << 20;

// What the header of a source says, before any pixel is decoded.
struct SourceHeader {
  InputFormat format = InputFormat::Unknown;
  int png_colour_type = -1;  // from IHDR for PNG files
  // BMP and ICO: the bytes the decoder reads, from memory (for ICO, the
  // chosen entry as an icon file of its own).
  std::vector<std::uint8_t> source_bytes;
  // Every other type: the whole file, when it is no larger than
  // WHOLE_READ_LIMIT; empty for larger files.
  std::vector<std::uint8_t> file_bytes;
  ImageSize size;  // BMP and ICO: from our own parse
  // GIF: the colour that the palette gives the transparent entry of the first
  // frame, when that frame has one. The decoder hands such pixels over as
  // transparent black; without their transparency they show this colour.
  std::optional<std::array<std::uint8_t, 3>> transparent_colour;
};

// Reads the first bytes of `path` (opening nothing but a regular file, once)
// and what the type they name needs: the PNG colour type; for BMP and ICO the
// announced size, checked with check_pixel_limit, and the bytes to decode;
// for GIF the colour of the transparent palette entry; for the other types
// of small files the whole file (see WHOLE_READ_LIMIT).
// Throws ImagingError for a file that cannot be read or is not one of the
// accepted types.
SourceHeader identify(const std::filesystem::path& path);

// Throws ImagingError when an image of width x height has no pixels or more
// than MAX_IMAGE_PIXELS.
void check_pixel_limit(std::uint64_t width, std::uint64_t height);

}  // namespace velmora::imaging

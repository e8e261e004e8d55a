// Small PNG and JPEG files decoded straight into memory with libpng and
// libjpeg-turbo, and small BMP files with our own decoder, without libvips.
//
// For a picture of a few thousand pixels, libvips' loader objects (an
// operation with its arguments, a pipeline, regions and the GLib locks around
// them) cost several times the decoding itself, and several workers queue on
// those locks. This path hands over exactly what libvips' loaders would: the
// same pixels, the same colour profile and resolution. Whatever it does not
// reproduce exactly (16 bits, grey below 8 bits, CMYK, EXIF, XMP, IPTC, any
// warning of the decoder, pictures over DIRECT_DECODE_PIXEL_LIMIT) makes it
// decline, and the file goes through libvips as before, which also reports
// damaged data as it always has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_types.h"

namespace velmora::imaging {

// A decoded picture held in memory: 8 bits a sample, rows top to bottom
// without gaps.
struct PlainPicture {
  int width = 0;
  int height = 0;
  int bands = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> icc;  // the embedded colour profile, if any
  // Pixels per millimetre, as libvips keeps a resolution.
  double xres = 1.0;
  double yres = 1.0;
  // The unit that the file gave its resolution in ("in" or "cm"), which a
  // TIFF output keeps; empty when it gave none.
  std::string resolution_unit;
};

// Pictures of up to this many pixels are decoded here; larger ones stream
// through libvips a strip at a time, where the loader's set-up is small
// beside the work.
inline constexpr std::uint64_t DIRECT_DECODE_PIXEL_LIMIT = std::uint64_t{1} << 20;

struct DirectDecode {
  PlainPicture picture;
  // As libvips' pictures are classed: a palette PNG is "P" (its colours
  // come as RGB, without the palette's transparency, which no target keeps).
  PixelMode mode = PixelMode::RGB;
};

// The PNG, JPEG or BMP file `data` decoded, or nothing when this path
// declines it (see above; for BMP also a picture embedded in it and any
// error of the decoder) or `format` is another type.
std::optional<DirectDecode> decode_directly(const std::uint8_t* data, std::size_t size,
                                            InputFormat format);

// Takes the pixels of 8-bit RGB `picture` (3 bands) through its RGB colour
// profile into sRGB exactly as libvips' icc_transform does (relative
// colorimetric, to libvips' own sRGB profile), and drops the profile. The
// colour transform of each distinct profile is made once per process: a
// batch of photographs mostly shares one. False, with the picture untouched,
// when libvips would treat the profile otherwise (damaged, of another colour
// space, without that intent).
bool profile_to_srgb(PlainPicture& picture);

// How many PNG files this process has decoded with libdeflate rather than
// libpng's own inflating: plain 8-bit, not interlaced, and read by libpng
// without a word up to their pixels (for tests and benchmarks).
std::uint64_t png_files_inflated_directly();

// Whether open_image tries decode_directly first (process-wide; on unless
// switched off). Switching it off gives the libvips path for every file, to
// compare the two.
void set_direct_decoding(bool enabled);
bool direct_decoding();

}  // namespace velmora::imaging

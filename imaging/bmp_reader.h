// Reading BMP files and the BMP entries of ICO files: every header version
// (OS/2 1.x and 2.x, Windows 3 to 5), 1 to 32 bits a pixel, RLE4 and RLE8,
// colour masks of any width, top-down rows. Strict: a file that breaks a
// rule is refused with an ImagingError in words fit for a user, never read
// past its end. Run-length codes are read as other readers read them where
// common writers bend the rules: a run that goes past the end of its row
// (as ImageMagick and GIMP write them at odd widths) is cut there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vips {
class VImage;
}

namespace velmora::imaging {

// What the headers of a BMP say, without decoding a pixel.
struct BmpInfo {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits = 0;                   // bits per pixel
  std::uint32_t compression = 0;  // as written in the header
  bool palette = false;           // pixels are indices into a colour table
  // Whether the decoded picture carries alpha: an alpha mask in the header,
  // and every ICO entry (its AND mask). RLE pictures whose codes skip pixels
  // gain alpha only when decoded (the skipped pixels are transparent).
  bool alpha = false;
  // Embedded PNG or JPEG (compression 5 or 4 in a Windows header): the
  // picture is a file of that type from `pixel_offset` on.
  bool embedded_png = false;
  bool embedded_jpeg = false;
  std::uint64_t pixel_offset = 0;  // from the start of the bytes given
  // A colour profile embedded by a version 5 header (none when size is 0),
  // from the start of the bytes given.
  std::uint64_t profile_offset = 0;
  std::uint64_t profile_size = 0;
};

// The headers of a BMP file (starting with "BM"). Checks the size against the
// program's pixel limit. Throws ImagingError.
BmpInfo read_bmp_info(const std::uint8_t* data, std::size_t size);

// The colour profile that a version 5 header embeds, when the `size` bytes
// at `data` hold all of it (and it is no larger than the bytes that identify
// reads); empty otherwise.
std::vector<std::uint8_t> bmp_profile(const BmpInfo& info, const std::uint8_t* data,
                                      std::size_t size);

// Decoded pixels: 8-bit RGB or RGBA, rows top to bottom without gaps, in a
// block allocated with g_malloc (so that libvips can take it over).
struct BmpPixels {
  int width = 0;
  int height = 0;
  int bands = 0;  // 3 or 4
  bool palette = false;
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data;
};

// Decodes a whole BMP file. Embedded PNG and JPEG pictures are not decoded
// here (see BmpInfo); they are refused. Throws ImagingError.
BmpPixels decode_bmp(const std::uint8_t* data, std::size_t size);

// Decodes the BMP entry of an ICO or CUR file: a BMP without its file header
// whose height counts the colour rows and the rows of the AND mask that
// follows them. Always RGBA: the AND mask (or, for 32 bits a pixel, the
// fourth byte when any pixel uses it) gives the alpha. Throws ImagingError.
BmpPixels decode_ico_bmp(const std::uint8_t* data, std::size_t size);

// The width and height of such an entry, from its header.
BmpInfo read_ico_bmp_info(const std::uint8_t* data, std::size_t size);

// The pixels as a libvips image (8-bit sRGB, 3 or 4 bands) that owns them.
vips::VImage to_vips_image(BmpPixels pixels);

// A libvips image of the BMP file in `bytes` (or, with `ico`, of the icon
// entry that starts at byte `offset`), whose headers are checked now and
// whose pixels are decoded when they are first asked for, so that a caller
// can wait for memory between the two: uncompressed rows straight from the
// file's bytes as they are asked for; run-length coded files and icon
// entries whole, at the first request (the codes of a run-length coded file
// are checked at once: they tell whether pixels are skipped, and so the
// band count). A decoding error then reaches libvips' error list and fails
// the pipeline that asked.
vips::VImage open_bmp_image(std::vector<std::uint8_t> bytes, std::size_t offset, bool ico);

}  // namespace velmora::imaging

// Photographs as cameras and phones write them, made by the tests with
// libvips: a picture of coloured blocks that tells every turn and mirror
// apart, stored with an orientation, a colour profile or in a HEIF file; and
// the conversion of one such file with the program's per-file conversion.
#pragma once

#include <vips/vips8>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "conversion/convert_file.h"
#include "imaging/imaging.h"

namespace velmora::testing {

// The colour of block (col, row) of a block picture: no two blocks of a
// picture of up to 4 x 3 blocks share a colour, and every pair differs by
// at least 100 in some channel.
std::array<std::uint8_t, 3> block_colour(int col, int row);

// A picture of cols x rows blocks of block x block pixels each, 8-bit sRGB;
// with `alpha` an opaque alpha band is added, transparent in block (0, 0).
vips::VImage block_picture(int cols, int rows, int block, bool alpha = false);

// A grey ICC profile (D50 white, gamma 2.2), made with lcms.
std::vector<std::uint8_t> grey_profile();

// The sRGB colour (8 bits a channel) that lcms computes for `ink` (C, M, Y,
// K, 0 = no ink) through the CMYK `profile`, relative colorimetric.
std::array<std::uint8_t, 3> cmyk_to_srgb_by_lcms(std::span<const std::uint8_t> profile,
                                                 std::array<std::uint8_t, 4> ink);

// A copy of `image` whose pixels and attached profile are those of one of
// libvips' built-in profiles ("cmyk", "p3"), converted from sRGB.
vips::VImage in_profile(const vips::VImage& image, const char* profile);

// Writes `image` with the libvips saver that `suffix` names, with its
// options (".jpg[Q=95]", ".heic", ".avif[lossless]"), to `path`. Throws
// std::runtime_error when the save fails.
void save_with_vips(const vips::VImage& image, const std::string& suffix,
                    const std::filesystem::path& path);

// The point of the stored picture (stored_width x stored_height) that a
// viewer shows at (x, y) of the upright picture under an EXIF orientation
// (1..8): 2 mirrors left to right, 3 turns by a half, 4 mirrors top to
// bottom, 5 mirrors along the diagonal, 6 turns a quarter clockwise, 7
// mirrors along the other diagonal, 8 turns a quarter anticlockwise.
std::pair<int, int> stored_point(int orientation, int x, int y, int stored_width,
                                 int stored_height);

// A GIF file made byte by byte, for the parts of the format that libvips
// does not let a test choose: the colour table that holds the transparent
// entry, and the blocks before the first image.
struct GifSpec {
  int width = 0;
  int height = 0;
  std::vector<std::array<std::uint8_t, 3>> global_table;  // none when empty
  std::vector<std::array<std::uint8_t, 3>> local_table;   // the frame's own; none when empty
  int transparent_index = -1;         // the graphic control extension's entry; none when negative
  bool comment_first = false;         // a comment extension before everything else
  std::vector<std::uint8_t> indices;  // width * height palette entries, rows top to bottom
};
std::string gif_bytes(const GifSpec& spec);

// Metadata of a file as libvips reads it: the orientation it states (0 for
// none) and a named block (VIPS_META_EXIF_NAME, VIPS_META_ICC_NAME,
// VIPS_META_XMP_NAME), empty when absent.
int file_orientation(const std::filesystem::path& path);
std::vector<std::uint8_t> file_metadata(const std::filesystem::path& path, const char* name);

// Converts `source` into `folder` as `format` with the per-file conversion
// and default options (quality 90, flat output, "Auto-rename"); `adjust` may
// change the options first. Returns the output's path, or an empty path
// with the log lines in `log` when the file did not convert.
std::filesystem::path convert_one(const std::filesystem::path& source,
                                  const std::filesystem::path& folder, const std::string& format,
                                  std::vector<std::string>& log,
                                  void (*adjust)(ConvertOptions&) = nullptr);

// The whole picture of a converted file, decoded by the program itself (the
// largest entry of an ICO file), as 8-bit samples.
imaging::Pixels decode_output(const std::filesystem::path& path);

}  // namespace velmora::testing

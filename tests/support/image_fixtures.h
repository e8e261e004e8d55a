// Small generated test images of every accepted input type and pixel layout.
//
// The picture is the same for every format and layout: red rises from left
// to right, green from top to bottom, blue is 128; layouts with alpha (and
// palette images with a transparent colour) are fully transparent in the four
// corner blocks of one quarter width by one quarter height and opaque
// elsewhere. Grey layouts hold (red + green) / 2; palette layouts hold red and
// green reduced to four levels each.
#pragma once

#include "support/temp_dir.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "support/temp_dir.h"

namespace velmora::testing {

using imaging::InputFormat;

enum class FixtureMode { L, LA, P, PA, RGB, RGBA, CMYK, I16, RGB16, RGBA16 };

std::string fixture_mode_name(FixtureMode mode);
std::string input_format_name(InputFormat format);
// The usual file extension (without the dot) for the format.
std::string input_extension(InputFormat format);

// Whether write_test_image can produce this combination.
bool fixture_supported(InputFormat format, FixtureMode mode);
// Every supported combination.
struct FixtureKind {
  InputFormat format;
  FixtureMode mode;
};
std::vector<FixtureKind> all_fixture_kinds();

// Writes a width x height test image of the given type and layout to `path`
// (whatever its extension). Throws std::runtime_error for an unsupported
// combination or a failed write.
void write_test_image(const std::filesystem::path& path, InputFormat format, FixtureMode mode,
                      int width, int height);

// The picture's colour at (x, y) as 8-bit RGBA, before any lossy coding.
std::array<std::uint8_t, 4> fixture_pixel(FixtureMode mode, int x, int y, int width, int height);
// Whether (x, y) lies in one of the transparent corner blocks.
bool fixture_corner(int x, int y, int width, int height);

// The first sample of the pixel at (x, y) of decoded pixels, followed by its
// other bands. Throws std::out_of_range when (x, y) lies outside the picture
// or the data is shorter than the picture.
const std::uint8_t* pixel_at(const imaging::Pixels& pixels, int x, int y);

// Writes `bytes` to `path`.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
// The whole content of the file at `path` ("" when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);

// The width and height of the picture in an image file, as libvips reads its
// header.
imaging::ImageSize picture_size(const std::filesystem::path& path);

}  // namespace velmora::testing

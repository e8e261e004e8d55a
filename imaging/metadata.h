// The metadata blocks that an output takes over from its source, read and
// adjusted in place: the pixels of an output are always upright, so the
// orientation that EXIF and XMP state is set to 1 ("top left"); a colour
// profile is kept only for the colour space it describes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::imaging {

// The Orientation (1..8) that the first image directory of an EXIF block
// states, or 0 when it states none or the block cannot be read. The block is
// a TIFF structure, with or without the "Exif\0\0" header of JPEG's APP1.
int exif_orientation(std::span<const std::uint8_t> exif);

// Sets the Orientation of the first image directory to 1, in place; nothing
// else in the block moves. Returns whether a value was changed.
bool reset_exif_orientation(std::vector<std::uint8_t>& exif);

// Sets every tiff:Orientation property of an XMP packet (attribute or
// element form) to 1, in place. Returns whether a value was changed.
bool reset_xmp_orientation(std::vector<std::uint8_t>& xmp);

// The colour space that an ICC profile describes, from its header: "RGB ",
// "GRAY", "CMYK", ...; empty for a block too short to be a profile.
std::string icc_colour_space(std::span<const std::uint8_t> profile);

}  // namespace velmora::imaging

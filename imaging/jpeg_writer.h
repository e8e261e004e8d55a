// A JPEG encoder on libjpeg-turbo that streams the rows of a libvips pipeline
// into a file in the calling thread, strip by strip.
#pragma once

#include <vips/vips8>

#include <filesystem>

namespace velmora::imaging {

// Writes 8-bit RGB `image` (3 bands) as a baseline JPEG with optimised
// Huffman tables at `quality` (1-100); chroma is subsampled 2x2 below
// quality 90, as libvips does. The ICC profile, EXIF and XMP blocks of the
// image are kept. Writes to descriptor `fd`, which stays open; `path` names
// the file in error messages. Throws ImagingError on a decode or write
// failure; the file may then hold a partial image.
void write_jpeg(const vips::VImage& image, int quality, int fd, const std::filesystem::path& path);

}  // namespace velmora::imaging

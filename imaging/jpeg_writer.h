// A JPEG encoder on libjpeg-turbo that streams the rows of a libvips pipeline
// into a file in the calling thread, strip by strip.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>

namespace velmora::imaging {

// The bytes libjpeg holds for the DCT coefficients of a whole width x height
// picture at `quality`: optimised Huffman tables are computed from all of
// them before the first byte of the file is written.
std::uint64_t jpeg_coefficient_bytes(int width, int height, int quality);

// Writes 8-bit RGB `image` (3 bands) as a baseline JPEG at `quality`
// (1-100); chroma is subsampled 2x2 below quality 90, as libvips does. The
// Huffman tables are optimised for the picture while its coefficients fit in
// WHOLE_IMAGE_BUFFER_LIMIT (image_types.h); a larger picture is written with
// the standard tables, strip by strip, holding only a few rows. The ICC
// profile, EXIF and XMP blocks of the image are kept. Writes to descriptor
// `fd`, which stays open; `path` names the file in error messages. Throws
// ImagingError on a decode or write failure (OutOfMemoryError when libjpeg
// runs out of memory); the file may then hold a partial image.
void write_jpeg(const vips::VImage& image, int quality, int fd, const std::filesystem::path& path);

// The same for 8-bit RGB pixels held in memory (3 bands), with their colour
// profile and resolution.
struct PlainPicture;
void write_jpeg(const PlainPicture& picture, int quality, int fd,
                const std::filesystem::path& path);

}  // namespace velmora::imaging

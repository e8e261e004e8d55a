// A lossy WebP encoder on libwebp that holds the picture once: the decoded
// pixels go straight into libwebp's YUV planes and are freed before the
// compression starts.
#pragma once

#include <vips/vips8>

#include <filesystem>

namespace velmora::imaging {

// Writes 8-bit RGB or RGBA `image` as lossy WebP at `quality` (1-100) with
// libwebp's default preset and method 4; the alpha channel is kept losslessly.
// The ICC profile, EXIF and XMP blocks of the image are kept. Writes to
// descriptor `fd`, which stays open; `path` names the file in error messages.
// Throws ImagingError.
void write_webp(const vips::VImage& image, int quality, int fd, const std::filesystem::path& path);

// The same for 8-bit RGB or RGBA pixels held in memory, with their colour
// profile.
struct PlainPicture;
void write_webp(const PlainPicture& picture, int quality, int fd,
                const std::filesystem::path& path);

}  // namespace velmora::imaging

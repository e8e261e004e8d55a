/*
 * Compresses RGB or RGBA pixels to a lossy WebP file in memory, adds the metadata, and writes the
 * result to a descriptor in one go. Both write_webp overloads check the pixel layout and hand
 * encode_webp a callback that supplies the pixels; one renders a libvips image into the scratch
 * buffer, the other points at pixels already in memory. encode_webp calls it once the size and
 * settings are accepted, imports the pixels, compresses them, and passes the bitstream through
 * with_metadata before anything reaches the descriptor.
 */
#include "imaging/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/direct_decode.h"
#include "imaging/imaging.h"
#include "imaging/library_messages.h"
#include "imaging/memory_use.h"
#include "imaging/pixel_sizes.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace {

const char* encode_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "not enough memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the image is too large for WebP (at most 16383 x 16383 pixels)";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be too large for WebP";
    default:
      return "the encoder failed";
  }
}

// Frees the picture's planes on every way out of encode_webp, including the exceptions; declare it
// only after WebPPictureInit has succeeded, as the free reads the struct's pointers.
struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};
struct WriterGuard {
  WebPMemoryWriter* writer;
  ~WriterGuard() { WebPMemoryWriterClear(writer); }
};

struct WebpMetadata {
  std::vector<std::uint8_t> icc, exif, xmp;
};

// The file with the ICC, EXIF and XMP chunks added, when the image has any.
std::vector<std::uint8_t> with_metadata(WebpMetadata meta, const std::uint8_t* data,
                                        std::size_t size) {
  std::vector<std::uint8_t>& icc = meta.icc;
  std::vector<std::uint8_t>& exif = meta.exif;
  std::vector<std::uint8_t>& xmp = meta.xmp;
  // libvips keeps EXIF with the "Exif\0\0" header of JPEG's APP1; a WebP
  // EXIF chunk starts at the TIFF header.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
    exif.erase(exif.begin(), exif.begin() + 6);
  // Without metadata the encoder's output is already a complete file, so no container has to be
  // built around it.
  if (icc.empty() && exif.empty() && xmp.empty())
    return std::vector<std::uint8_t>(data, data + size);

  const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  if (!mux) throw OutOfMemoryError("(Cannot write WebP: not enough memory)");
  // The 0 passed to the mux here and in `add` means that it keeps pointers and copies nothing, so
  // `data` and the vectors in `meta` must stay alive and unchanged until WebPMuxAssemble has run.
  const WebPData bitstream{data, size};
  bool ok = WebPMuxSetImage(mux.get(), &bitstream, 0) == WEBP_MUX_OK;
  // Skips an empty block, and everything after the first failure, so that `ok` needs testing only
  // once at the end.
  const auto add = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
    if (!ok || bytes.empty()) return;
    const WebPData chunk{bytes.data(), bytes.size()};
    ok = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) == WEBP_MUX_OK;
  };
  add("ICCP", icc);
  add("EXIF", exif);
  add("XMP ", xmp);
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!ok || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
    throw ImagingError("Cannot write WebP: its metadata could not be added");
  // The assembled bytes are an allocation of libwebp's, so they are copied out before
  // WebPDataClear releases them.
  std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// Encodes width x height pixels of `bands` (3 or 4) samples that `pixels`
// supplies, into `scratch` if it needs room; they are released before the
// compression starts.
void encode_webp(
    int width, int height, int bands,
    const std::function<const std::uint8_t*(std::vector<std::uint8_t>& scratch)>& pixels,
    int quality, WebpMetadata metadata, int fd, const std::filesystem::path& path) {
  // Tested before `pixels` is called, so an oversized picture is refused without being computed: a
  // width of 16383 passes, 16384 does not.
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    throw ImagingError(std::string("Cannot write WebP: ") +
                       encode_error_text(VP8_ENC_ERROR_BAD_DIMENSION));

  WebPConfig config;
  // The preset call returns 0 when the headers and the linked library have incompatible versions.
  // A quality outside the range is pulled in: 0 becomes 1 and 150 becomes 100.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT,
                        static_cast<float>(std::clamp(quality, 1, 100))))
    throw ImagingError("Cannot write WebP: the encoder library does not match");
  config.method = 4;
  config.alpha_quality = 100;
  if (!WebPValidateConfig(&config)) throw ImagingError("Cannot write WebP: invalid settings");

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw ImagingError("Cannot write WebP: the encoder library does not match");
  const PictureGuard picture_guard{&picture};
  picture.width = width;
  picture.height = height;
  picture.use_argb = 0;  // lossy: the import converts straight to YUV
  {
    std::vector<std::uint8_t> scratch;
    // The pointer may lead into `scratch`, so the import has to finish within this block. The
    // stride assumes rows without padding: 1000 RGBA pixels take 4000 bytes.
    const std::uint8_t* data = pixels(scratch);
    const int stride = width * bands;
    const int imported = bands == 4 ? WebPPictureImportRGBA(&picture, data, stride)
                                    : WebPPictureImportRGB(&picture, data, stride);
    if (!imported) throw OutOfMemoryError("(Cannot write WebP: not enough memory)");
  }  // decoded pixels of our own are freed before the compression

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  const WriterGuard writer_guard{&writer};
  // WebPEncode hands its output over in pieces; this callback appends each to the memory writer
  // that custom_ptr points at.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    throw_library_error(std::string("Cannot write WebP: ") + encode_error_text(picture.error_code));
  // The YUV planes are freed before the file is copied or assembled, to keep the peak of memory
  // low. The guard frees the picture again later, which is harmless because this call clears its
  // pointers.
  WebPPictureFree(&picture);

  // Nothing has been written to `fd` up to here, so a failed encoding or metadata step leaves it
  // untouched.
  const std::vector<std::uint8_t> file =
      with_metadata(std::move(metadata), writer.mem, writer.size);
  write_all(fd, path, file.data(), file.size());
}

}  // namespace

void write_webp(const vips::VImage& image, int quality, int fd, const std::filesystem::path& path) {
  const int bands = image.bands();
  if ((bands != 3 && bands != 4) || image.format() != VIPS_FORMAT_UCHAR)
    throw ImagingError("The image is not 8-bit RGB or RGBA");
  WebpMetadata metadata{metadata_blob(image, VIPS_META_ICC_NAME),
                        metadata_blob(image, VIPS_META_EXIF_NAME),
                        metadata_blob(image, VIPS_META_XMP_NAME)};
  // The callback captures by reference, which holds because encode_webp calls it before returning
  // and does not keep it.
  encode_webp(
      image.width(), image.height(), bands,
      [&](std::vector<std::uint8_t>& scratch) {
        scratch.resize(picture_bytes(image.width(), image.height(), bands));
        write_into(image, scratch.data(), scratch.size());
        return scratch.data();
      },
      quality, std::move(metadata), fd, path);
}

void write_webp(const PlainPicture& picture, int quality, int fd,
                const std::filesystem::path& path) {
  if (picture.bands != 3 && picture.bands != 4)
    throw ImagingError("The image is not 8-bit RGB or RGBA");
  // The pixels are read in place and `scratch` stays empty, so `picture` must last through the
  // call and its rows must be packed at width * bands bytes.
  encode_webp(
      picture.width, picture.height, picture.bands,
      [&](std::vector<std::uint8_t>&) { return picture.pixels.data(); }, quality,
      WebpMetadata{picture.icc, {}, {}}, fd, path);
}

}  // namespace velmora::imaging

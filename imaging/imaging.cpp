#include "imaging/imaging.h"

#include <malloc.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "imaging/bmp_reader.h"
#include "imaging/byte_order.h"
#include "imaging/diagnostics.h"
#include "imaging/direct_decode.h"
#include "imaging/library_messages.h"
#include "imaging/library_replacements.h"
#include "imaging/memory_use.h"
#include "imaging/metadata.h"
#include "imaging/pixel_sizes.h"
#include "imaging/recognise.h"
#include "imaging/reduced_image.h"
#include "imaging/source_check.h"
#include "imaging/vips_support.h"

namespace velmora::imaging {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// Loader classes that may run. Every other libvips loader (SVG, PDF,
// ImageMagick with its hundreds of coders, ...) is blocked for the whole
// process, so that no file can reach them whatever its name. BMP files and
// the BMP entries of ICO files are read by our own decoder (bmp_reader.h).
constexpr const char* ALLOWED_LOADERS[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif",
};

void start_library(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    // Under an address-space limit (ulimit -v) every further allocation
    // arena of glibc takes 64 MiB of it the moment a thread first allocates,
    // before anything is used: a 1024 x 1024 AVIF took 650 MiB of address
    // space for 70 MiB in use, and the AV1 encoder's threads, which do not
    // check every allocation, crashed at limits from 180 to 400 MiB. One
    // arena keeps the address space near the memory in use, which the run's
    // memory budget counts; without a limit, threads keep their own arenas.
    // Set before any thread starts.
    if (address_space_limited() && mallopt(M_ARENA_MAX, 1) != 1)
      std::cerr << "Cannot keep to one allocation arena: threads take their own\n";
    if (VIPS_INIT(argv0 ? argv0 : "velmora")) throw ImagingError("cannot start the image library");
    install_warning_handler();
    // The library functions this program defines in place of libvips' and
    // libjpeg's own (library_replacements.cpp), and the HEVC decoder plugin
    // of the source check (source_check.cpp): each is checked now, and one
    // that is not in place is named on standard error. libvips' run-time
    // vector code is switched on here once liborc's code memory is guarded.
    (void)check_replacements(dynamic_linker_lookup, std::cerr);
    if (const std::string problem = install_source_checks(); !problem.empty())
      std::cerr << problem << '\n';
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name : ALLOWED_LOADERS) vips_operation_block_set(name, FALSE);
    // The operation cache would keep decoded files alive and could hand back
    // stale pixels for a file that was rewritten in place.
    vips_cache_set_max(0);
    vips_leak_set(FALSE);
    // With several worker threads, libvips now and then loses the error of a
    // tile that failed to decode (a damaged PNG then "succeeds" in about one
    // run of fifty, and its source could be deleted after a bad conversion).
    // One worker per pipeline reports every decode error.
    vips_concurrency_set(1);
    // Every file of a batch allocates and frees the same buffers again. By
    // default glibc hands freed memory at the top of the heap back to the
    // system and serves blocks over 128 KiB with fresh mappings, so each file
    // paid for page faults and TLB flushes; keep up to 64 MiB for reuse.
    // A refusal (an allocator that replaces glibc's, as the sanitizers' do)
    // costs only speed and changes no output, so it is not reported.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  });
}

vips::VOption* loader_options(vips::VOption* options) {
  return options->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
}

// The loader options of a JPEG or WebP file decoded at 1/`shrink` of its
// size (1, 2, 4 or 8): libjpeg scales in its inverse DCT, libwebp as it
// decodes. Every other type ignores `shrink`.
vips::VOption* jpeg_options(int shrink) {
  vips::VOption* options = loader_options(VImage::option());
  return shrink > 1 ? options->set("shrink", shrink) : options;
}
vips::VOption* webp_options(int shrink) {
  vips::VOption* options = loader_options(VImage::option());
  return shrink > 1 ? options->set("scale", 1.0 / shrink) : options;
}

// An encoded picture held in memory, through libvips' loader for its type.
// The loader reads from its own copy of the bytes, since the pixels are
// decoded after the caller's bytes are gone.
VImage load_from_memory(const std::uint8_t* data, std::size_t size, InputFormat format,
                        int shrink = 1) {
  const OwnedBlob owned(vips_blob_copy(data, size));
  VipsBlob* blob = owned.get();
  switch (format) {
    case InputFormat::Jpeg:
      return VImage::jpegload_buffer(blob, jpeg_options(shrink));
    case InputFormat::Png:
      return VImage::pngload_buffer(blob, loader_options(VImage::option()));
    case InputFormat::Gif:
      return VImage::gifload_buffer(blob, loader_options(VImage::option()));
    case InputFormat::Tiff:
      return VImage::tiffload_buffer(blob, loader_options(VImage::option()));
    case InputFormat::Webp:
      return VImage::webpload_buffer(blob, webp_options(shrink));
    case InputFormat::Heif:
      return VImage::heifload_buffer(blob, loader_options(VImage::option()));
    default:
      throw ImagingError("Unsupported image format");
  }
}

// A BMP file, taken over from `bytes`: its headers are checked now, its
// pixels decoded by our own decoder when the encoder first asks for them; a
// PNG or JPEG picture embedded in one goes to that type's loader.
VImage bmp_source_image(std::vector<std::uint8_t>& bytes) {
  const BmpInfo info = read_bmp_info(bytes.data(), bytes.size());
  if (info.embedded_png || info.embedded_jpeg) {
    if (info.pixel_offset >= bytes.size())
      throw ImagingError("truncated BMP file: the pixel data is missing");
    const std::uint8_t* picture = bytes.data() + info.pixel_offset;
    const std::size_t size = bytes.size() - info.pixel_offset;
    const InputFormat expected = info.embedded_png ? InputFormat::Png : InputFormat::Jpeg;
    if (sniff_format(picture, size) != expected)
      throw ImagingError(std::string("damaged BMP file: the embedded picture is not a ") +
                         (info.embedded_png ? "PNG" : "JPEG") + " file");
    return load_from_memory(picture, size, expected);
  }
  return open_bmp_image(std::move(bytes), 0, false);
}

// An ICO file of one entry (see identify), taken over from `icon`: a PNG
// file, or a BMP without its file header and with an AND mask.
VImage ico_source_image(std::vector<std::uint8_t>& icon) {
  constexpr std::size_t kEntry = 6 + 16;
  if (icon.size() <= kEntry) throw ImagingError("The ICO file is truncated");
  const std::uint8_t* data = icon.data() + kEntry;
  const std::size_t size = icon.size() - kEntry;
  if (size >= PNG_SIGNATURE.size() && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data))
    return load_from_memory(data, size, InputFormat::Png);
  return open_bmp_image(std::move(icon), kEntry, true);
}

// The size of a BMP or ICO source, once its headers (for ICO, those of the
// chosen BMP entry) have passed the checks that the decoder makes of them.
ImageSize checked_bmp_size(const SourceHeader& header) {
  const std::vector<std::uint8_t>& bytes = header.source_bytes;
  if (header.format == InputFormat::Bmp) {
    const BmpInfo info = read_bmp_info(bytes.data(), bytes.size());
    return {info.width, info.height};
  }
  constexpr std::size_t kEntry = 6 + 16;
  if (bytes.size() > kEntry && bytes.size() - kEntry >= PNG_SIGNATURE.size() &&
      !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.data() + kEntry)) {
    const BmpInfo info = read_ico_bmp_info(bytes.data() + kEntry, bytes.size() - kEntry);
    return {info.width, info.height};
  }
  return header.size;
}

// Opens the file with the loader that its first bytes name, and no other.
// The bytes that identify read of a BMP or ICO source are handed on to the
// image (and so are gone from `header`); a small file of another type that
// identify read whole is decoded from those bytes, not read again. A JPEG
// or WebP file is decoded at 1/`shrink` of its size.
VImage load_source(const fs::path& path, SourceHeader& header, int shrink = 1) {
  const std::string file = path.string();
  VImage image;
  try {
    const bool from_bytes = !header.file_bytes.empty() && header.format != InputFormat::Bmp &&
                            header.format != InputFormat::Ico &&
                            header.format != InputFormat::Unknown;
    if (from_bytes) {
      image = load_from_memory(header.file_bytes.data(), header.file_bytes.size(), header.format,
                               shrink);
    } else
      switch (header.format) {
        case InputFormat::Jpeg:
          image = VImage::jpegload(file.c_str(), jpeg_options(shrink));
          break;
        case InputFormat::Png:
          image = VImage::pngload(file.c_str(), loader_options(VImage::option()));
          break;
        case InputFormat::Gif:
          image = VImage::gifload(file.c_str(), loader_options(VImage::option()));
          break;
        case InputFormat::Tiff:
          image = VImage::tiffload(file.c_str(), loader_options(VImage::option()));
          break;
        case InputFormat::Webp:
          image = VImage::webpload(file.c_str(), webp_options(shrink));
          break;
        case InputFormat::Heif:
          // The primary image (the one a viewer shows of a file of several),
          // already turned and mirrored as the file's transformations say.
          image = VImage::heifload(file.c_str(), loader_options(VImage::option()));
          break;
        case InputFormat::Bmp:
          image = bmp_source_image(header.source_bytes);
          break;
        case InputFormat::Ico:
          image = ico_source_image(header.source_bytes);
          break;
        case InputFormat::Unknown:
          throw ImagingError("Unsupported image format");
      }
  } catch (const vips::VError&) {
    throw_vips_error();
  }
  check_pixel_limit(static_cast<std::uint64_t>(image.width()),
                    static_cast<std::uint64_t>(image.height()));
  return image;
}

bool is_palette_image(const VImage& image) {
  return vips_image_get_typeof(image.get_image(), "palette-bit-depth") != 0;
}

PixelMode detect_mode(const VImage& image, const SourceHeader& header) {
  const int bands = image.bands();
  const VipsBandFormat format = image.format();
  const VipsInterpretation interp = image.interpretation();
  if (interp == VIPS_INTERPRETATION_CMYK && (bands == 4 || bands == 5)) return PixelMode::CMYK;

  if (header.format == InputFormat::Gif || is_palette_image(image) || header.png_colour_type == 3)
    return PixelMode::P;

  // PNG grey and RGB files with a transparent colour (tRNS) decode with an
  // alpha band; that colour key is transparency information, not an alpha
  // channel of the image.
  bool alpha = bands == 2 || bands == 4;
  if (header.png_colour_type == 0 || header.png_colour_type == 2) alpha = false;

  if (format == VIPS_FORMAT_UCHAR) {
    if (bands <= 2) return alpha ? PixelMode::LA : PixelMode::L;
    if (bands <= 4) return alpha ? PixelMode::RGBA : PixelMode::RGB;
    return PixelMode::F;
  }
  if (format == VIPS_FORMAT_USHORT) {
    if (bands <= 2) return alpha ? PixelMode::LA16 : PixelMode::I16;
    if (bands <= 4) return alpha ? PixelMode::RGBA16 : PixelMode::RGB16;
  }
  return PixelMode::F;
}

bool mode_has_alpha(PixelMode mode) {
  return mode == PixelMode::LA || mode == PixelMode::RGBA || mode == PixelMode::LA16 ||
         mode == PixelMode::RGBA16;
}

// Samples scaled to 8 bits: the full 16-bit range maps onto the full 8-bit
// range with rounding (v / 257), never clipped.
VImage to_8bit(VImage image) {
  switch (image.format()) {
    case VIPS_FORMAT_UCHAR:
      return image;
    case VIPS_FORMAT_USHORT:
      image = image.linear(1.0 / 257.0, 0.5).cast(VIPS_FORMAT_UCHAR);
      break;
    default:
      // Float, signed and 32-bit data: values are taken as 0..255 and clamped.
      image = image.cast(VIPS_FORMAT_UCHAR);
      break;
  }
  // The 16-bit interpretations would make later steps (flatten) expect a
  // 16-bit alpha range.
  VipsInterpretation interpretation = image.interpretation();
  if (interpretation == VIPS_INTERPRETATION_RGB16) interpretation = VIPS_INTERPRETATION_sRGB;
  if (interpretation == VIPS_INTERPRETATION_GREY16) interpretation = VIPS_INTERPRETATION_B_W;
  if (interpretation == image.interpretation()) return image;
  return image.copy(VImage::option()->set("interpretation", interpretation));
}

VImage with_interpretation(VImage image, VipsInterpretation interpretation) {
  if (image.interpretation() == interpretation) return image;
  return image.copy(VImage::option()->set("interpretation", interpretation));
}

// `image` without its colour profile (on a copy).
VImage without_profile(VImage image) {
  if (!vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME)) return image;
  image = image.copy();
  vips_image_remove(image.get_image(), VIPS_META_ICC_NAME);
  return image;
}

// The pixels of `image` taken through its embedded profile into sRGB, 8 bits
// a sample, alpha kept, without a profile (sRGB is what a file without one
// means); nothing when the profile cannot be used.
std::optional<VImage> through_profile_to_srgb(const VImage& image) {
  try {
    VImage srgb =
        image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
    return with_interpretation(without_profile(to_8bit(srgb)), VIPS_INTERPRETATION_sRGB);
  } catch (const vips::VError&) {
    // A damaged or unsupported profile: the caller goes on without it.
    (void)take_vips_error();
    return std::nullopt;
  }
}

// CMYK (8 or 16 bits, any extra band dropped) as 8-bit sRGB without a
// profile: through the embedded CMYK profile when there is one, otherwise by
// the plain formula R = (255 - C) * (255 - K) / 255 (and so on for G and B
// with M and Y).
VImage cmyk_to_srgb(VImage image) {
  if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
  image = to_8bit(image);
  if (icc_colour_space(metadata_blob(image, VIPS_META_ICC_NAME)) == "CMYK")
    if (std::optional<VImage> srgb = through_profile_to_srgb(image)) return *srgb;
  const VImage cmy = image.extract_band(0, VImage::option()->set("n", 3));
  const VImage white = image.extract_band(3).linear(-1.0, 255.0);  // 255 - K
  const VImage rgb =
      cmy.linear(-1.0, 255.0).multiply(white).linear(1.0 / 255.0, 0.5).cast(VIPS_FORMAT_UCHAR);
  return with_interpretation(without_profile(rgb), VIPS_INTERPRETATION_sRGB);
}

// Drops alpha, converts CMYK and grey, scales to 8 bits: plain sRGB, 3 bands.
VImage drop_alpha_to_rgb(VImage image, bool has_alpha_band) {
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK) return cmyk_to_srgb(image);
  if (has_alpha_band && image.bands() > 1)
    image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
  if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
  image = to_8bit(image);
  if (image.bands() == 1) image = VImage::bandjoin({image, image, image});
  return with_interpretation(image, VIPS_INTERPRETATION_sRGB);
}

bool vips_has_alpha_band(const VImage& image) {
  const int b = image.bands();
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK) return b == 5;
  return b == 2 || b == 4;
}

// The pixels turned and mirrored as the orientation says, so that they show
// upright in any viewer. A mirror along the rows streams; every other turn
// reads the rows in another order and needs the whole picture in memory
// (counted by memory_needed).
VImage upright(VImage image) {
  const int orientation = orientation_of(image);
  if (orientation == 1) return image;
  if (orientation >= 3) image = image.copy_memory();
  return image.autorot();
}

// The metadata blocks that the target keeps (its `keeps` in OUTPUT_FORMATS),
// with the orientation they state set to 1, since the pixels are upright now;
// every other block and field is dropped. Changes go to a copy, never to the
// source's image.
// Whether with_output_metadata would change anything on `image`.
bool metadata_to_adjust(const VImage& image, unsigned keeps) {
  VipsImage* im = image.get_image();
  const auto has = [im](const char* name) { return vips_image_get_typeof(im, name) != 0; };
  if (has(VIPS_META_ORIENTATION) || has(VIPS_META_IPTC_NAME)) return true;
  if (has(VIPS_META_ICC_NAME) &&
      (!(keeps & KEEPS_PROFILE) ||
       icc_colour_space(metadata_blob(image, VIPS_META_ICC_NAME)) != "RGB "))
    return true;
  const auto adjusted = [&](const char* name, bool keep,
                            bool (*reset)(std::vector<std::uint8_t>&)) {
    if (!has(name)) return false;
    if (!keep) return true;
    std::vector<std::uint8_t> block = metadata_blob(image, name);
    return !block.empty() && reset(block);
  };
  if (adjusted(VIPS_META_EXIF_NAME, keeps & KEEPS_EXIF, reset_exif_orientation) ||
      adjusted(VIPS_META_XMP_NAME, keeps & KEEPS_XMP, reset_xmp_orientation))
    return true;
  if (keeps & KEEPS_EXIF) return false;
  bool parsed = false;
  vips_image_map(
      im,
      [](VipsImage*, const char* name, GValue*, void* found) -> void* {
        if (!std::string_view(name).starts_with("exif-")) return nullptr;
        *static_cast<bool*>(found) = true;
        return found;  // stops the walk
      },
      &parsed);
  return parsed;
}

VImage with_output_metadata(VImage image, OutputFormat target, bool strip_metadata) {
  const unsigned keeps =
      format_info(target).keeps & (strip_metadata ? unsigned{KEEPS_PROFILE} : ~0u);
  // Most small files carry nothing to adjust: they go on without a copy,
  // which costs as much as decoding a tiny picture.
  if (!metadata_to_adjust(image, keeps)) return image;
  image = image.copy();
  VipsImage* im = image.get_image();
  vips_image_remove(im, VIPS_META_ORIENTATION);
  // A profile describes the pixels only while they are RGB: a grey or CMYK
  // one left from the source is dropped with the pixels' conversion.
  if (!(keeps & KEEPS_PROFILE) ||
      icc_colour_space(metadata_blob(image, VIPS_META_ICC_NAME)) != "RGB ")
    vips_image_remove(im, VIPS_META_ICC_NAME);
  const auto keep_adjusted = [&](const char* name, bool keep,
                                 bool (*reset)(std::vector<std::uint8_t>&)) {
    if (!keep) {
      vips_image_remove(im, name);
      return;
    }
    std::vector<std::uint8_t> block = metadata_blob(image, name);
    if (!block.empty() && reset(block))
      vips_image_set_blob_copy(im, name, block.data(), block.size());
  };
  keep_adjusted(VIPS_META_EXIF_NAME, keeps & KEEPS_EXIF, reset_exif_orientation);
  keep_adjusted(VIPS_META_XMP_NAME, keeps & KEEPS_XMP, reset_xmp_orientation);
  if (!(keeps & KEEPS_EXIF)) {
    // libvips' own savers (AVIF's) would rebuild an EXIF block from the
    // "exif-ifd0-Make"-style fields that its loaders parse out of one.
    std::vector<std::string> parsed;
    vips_image_map(
        im,
        [](VipsImage*, const char* name, GValue*, void* names) -> void* {
          if (std::string_view(name).starts_with("exif-"))
            static_cast<std::vector<std::string>*>(names)->push_back(name);
          return nullptr;
        },
        &parsed);
    for (const std::string& name : parsed) vips_image_remove(im, name.c_str());
  }
  // IPTC (captions, places) goes where EXIF goes: no output writes it.
  vips_image_remove(im, VIPS_META_IPTC_NAME);
  return image;
}

// A palette image decoded as RGBA whose transparent entry came out as
// transparent black, as 3-band RGB in which that entry shows the palette's
// own colour `colour`. Anything else is returned as it is.
VImage show_transparent_entry(const VImage& image,
                              const std::optional<std::array<std::uint8_t, 3>>& colour) {
  if (!colour || image.bands() != 4 || image.format() != VIPS_FORMAT_UCHAR) return image;
  const VImage transparent = image.extract_band(3) == 0.0;
  const VImage rgb = image.extract_band(0, VImage::option()->set("n", 3));
  return with_interpretation(
      transparent.ifthenelse(
          std::vector<double>{double((*colour)[0]), double((*colour)[1]), double((*colour)[2])},
          rgb),
      VIPS_INTERPRETATION_sRGB);
}

// Width and height as shown upright: an orientation of 5 to 8 turns the
// picture a quarter.
ImageSize upright_size(const VImage& image) {
  if (orientation_of(image) >= 5) return {image.height(), image.width()};
  return {image.width(), image.height()};
}

}  // namespace

// ---------------------------------------------------------------------------

struct Image::Impl {
  // A picture decoded without libvips (direct_decode.h) is held as `plain`;
  // `image` is made from it only when a step needs libvips (vips_image_of),
  // under `image_made`: a copy of pixels the image already holds, so making
  // it leaves the image as it was, and an Image given as const may do it.
  mutable VImage image;
  mutable std::mutex image_made;
  std::optional<PlainPicture> plain;
  PixelMode mode = PixelMode::RGB;
  std::optional<std::array<std::uint8_t, 3>> transparent_colour;  // see SourceHeader
  // The size prepare_for_target gives the upright picture, when it is to be
  // resized (open_image's `resize`).
  std::optional<ResizedSize> resized;
};

// The parts of an Image, for this file's functions.
struct ImageParts {
  static Image::Impl& of(Image& image) { return *image.impl_; }
  static const Image::Impl& of(const Image& image) { return *image.impl_; }
  static Image made(std::unique_ptr<Image::Impl> impl) { return Image(std::move(impl)); }
};

Image::Image() = default;
Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
int Image::width() const {
  return !impl_ ? 0 : impl_->plain ? impl_->plain->width : impl_->image.width();
}
int Image::height() const {
  return !impl_ ? 0 : impl_->plain ? impl_->plain->height : impl_->image.height();
}
int Image::bands() const {
  return !impl_ ? 0 : impl_->plain ? impl_->plain->bands : impl_->image.bands();
}
PixelMode Image::mode() const { return impl_ ? impl_->mode : PixelMode::RGB; }
bool Image::empty() const { return !impl_; }

namespace {

// A libvips image holding a copy of `picture`, with its profile and
// resolution, as libvips' own loader would have given it.
VImage vips_image_from(const PlainPicture& picture) {
  VipsImage* made =
      vips_image_new_from_memory_copy(picture.pixels.data(), picture.pixels.size(), picture.width,
                                      picture.height, picture.bands, VIPS_FORMAT_UCHAR);
  if (!made) throw_vips_error();
  VImage image(made);
  image = image.copy(VImage::option()
                         ->set("interpretation", picture.bands <= 2 ? VIPS_INTERPRETATION_B_W
                                                                    : VIPS_INTERPRETATION_sRGB)
                         ->set("xres", picture.xres)
                         ->set("yres", picture.yres));
  if (!picture.icc.empty())
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, picture.icc.data(),
                             picture.icc.size());
  if (!picture.resolution_unit.empty())
    vips_image_set_string(image.get_image(), VIPS_META_RESOLUTION_UNIT,
                          picture.resolution_unit.c_str());
  return image;
}

}  // namespace

const vips::VImage& vips_image_of(const Image& image) {
  if (image.empty()) throw ImagingError("No image");
  const Image::Impl& impl = ImageParts::of(image);
  if (!impl.plain) return impl.image;
  std::lock_guard lock(impl.image_made);
  if (!impl.image.get_image()) {
    try {
      impl.image = vips_image_from(*impl.plain);
    } catch (const vips::VError&) {
      throw_vips_error();
    }
  }
  return impl.image;
}

const PlainPicture* plain_picture_of(const Image& image) {
  return image.empty() || !ImageParts::of(image).plain ? nullptr : &*ImageParts::of(image).plain;
}

Image make_image(vips::VImage image, PixelMode mode) {
  auto impl = std::make_unique<Image::Impl>();
  impl->image = std::move(image);
  impl->mode = mode;
  return ImageParts::made(std::move(impl));
}

std::string take_vips_error() {
  // The errors libvips raised for this thread's work. libvips' own buffer
  // (and so the text of a vips::VError) is shared by every thread and may
  // hold another file's error; it is only emptied here.
  std::vector<std::string> raised = take_thread_errors();
  // Without this program's error functions in place, libvips' shared buffer
  // is all there is (check_replacements has said so on standard error).
  if (!errors_per_thread()) raised.assign(1, vips_error_buffer());
  vips_error_clear();
  // libvips stacks one line per layer; keep the distinct ones on one line.
  std::vector<std::string> lines;
  for (const std::string& text : raised) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
      if (line.empty() || recognise_library_message(line) == LibraryMessage::SeekBeyondTheEnd)
        continue;
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
  }
  if (lines.empty()) return "The image could not be decoded";
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "; ";
    out += l;
  }
  return out;
}

void throw_vips_error() { throw_library_error(in_own_words(take_vips_error())); }

void initialize(const char* argv0) { start_library(argv0); }

ImageSize read_image_size(const fs::path& path) {
  start_library(nullptr);
  forget_thread_errors();
  SourceHeader header = identify(path);
  if (header.format == InputFormat::Bmp || header.format == InputFormat::Ico)
    return checked_bmp_size(header);
  return upright_size(load_source(path, header));
}

namespace {

// An EXIF date and time as libvips gives it, "2023:05:14 10:22:33 (2023:05:14
// 10:22:33, ASCII, 20 components, 20 bytes)"; nothing for "0000:00:00
// 00:00:00", blanks and anything else.
std::optional<std::tm> exif_time(const VImage& image, const char* field) {
  const char* text = nullptr;
  if (!vips_image_get_typeof(image.get_image(), field) ||
      vips_image_get_string(image.get_image(), field, &text) || !text)
    return std::nullopt;
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) !=
          6 ||
      year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::tm normalised = tm;
  if (std::mktime(&normalised) == -1)
    return std::nullopt;  // fills in the weekday and the day of the year
  return normalised;
}

// `image` (upright) in 8-bit sRGB as a screen shows it, with the colours a
// conversion into a format without a profile gives it (see PreviewPicture).
VImage screen_colours(VImage image, const SourceHeader& header) {
  if (header.transparent_colour) image = show_transparent_entry(image, header.transparent_colour);
  image = drop_alpha_to_rgb(image, vips_has_alpha_band(image));
  if (icc_colour_space(metadata_blob(image, VIPS_META_ICC_NAME)) == "RGB ")
    if (std::optional<VImage> srgb = through_profile_to_srgb(image)) image = std::move(*srgb);
  return image;
}

// The largest of 1, 2, 4 and 8 that leaves a picture decoded at that
// fraction at least `scale` of its size.
int shrink_for(double scale) {
  int shrink = 1;
  while (shrink < 8 && 1.0 / (shrink * 2) >= scale) shrink *= 2;
  return shrink;
}

RgbImage rgb_of(const VImage& image) {
  RgbImage out;
  out.width = image.width();
  out.height = image.height();
  out.rgb.resize(picture_bytes(out.width, out.height, 3));
  write_into(image, out.rgb.data(), out.rgb.size());
  return out;
}

}  // namespace

PictureFacts read_picture_facts(const fs::path& path, const Resize& resize) {
  start_library(nullptr);
  forget_thread_errors();
  SourceHeader header = identify(path);
  PictureFacts facts;
  if (header.format == InputFormat::Bmp || header.format == InputFormat::Ico) {
    facts.output = output_size_of(checked_bmp_size(header), resize);
    return facts;
  }
  try {
    const VImage image = load_source(path, header);
    facts.output = output_size_of(upright_size(image), resize);
    facts.taken = exif_time(image, "exif-ifd2-DateTimeOriginal");
    if (!facts.taken) facts.taken = exif_time(image, "exif-ifd0-DateTime");
  } catch (const vips::VError&) {
    throw_vips_error();
  }
  return facts;
}

PreviewPicture load_preview_picture(const fs::path& path,
                                    const std::function<double(ImageSize full)>& scale_for,
                                    std::uint64_t max_pixels) {
  forget_thread_errors();
  start_library(nullptr);
  SourceHeader header = identify(path);
  try {
    // The announced size first: a file decoded at a fraction of its size is
    // checked against the limit by its full size.
    VImage image = load_source(path, header);
    PreviewPicture out;
    out.full = upright_size(image);
    const double scale = scale_for(out.full);
    if (!(scale > 0)) throw ImagingError("Cannot reduce the image to nothing");
    const double pixels = double(out.full.width) * double(out.full.height);
    out.scale =
        std::min({scale, 1.0, std::sqrt(double(std::max<std::uint64_t>(1, max_pixels)) / pixels)});
    const int target_width = std::max(1, int(std::lround(out.full.width * out.scale)));
    const int target_height = std::max(1, int(std::lround(out.full.height * out.scale)));
    const int shrink = shrink_for(out.scale);
    if (shrink > 1 && (header.format == InputFormat::Jpeg || header.format == InputFormat::Webp))
      image = load_source(path, header, shrink);
    // Turned after the reduction to 8-bit RGB, so that a turn holds the
    // smaller picture.
    image = upright(screen_colours(image, header));
    if (image.width() != target_width || image.height() != target_height)
      image = image.resize(double(target_width) / image.width(),
                           VImage::option()->set("vscale", double(target_height) / image.height()));
    out.rgb = rgb_of(image);
    return out;
  } catch (const vips::VError&) {
    throw_vips_error();
  }
}

RgbImage resample_part(const RgbImage& source, double factor, int left, int top, int width,
                       int height) {
  start_library(nullptr);
  forget_thread_errors();
  if (source.width <= 0 || source.height <= 0 || !(factor > 0) ||
      source.rgb.size() < picture_bytes(source.width, source.height, 3))
    throw ImagingError("There is no picture to show");
  try {
    VImage image =
        VImage::new_from_memory(const_cast<std::uint8_t*>(source.rgb.data()), source.rgb.size(),
                                source.width, source.height, 3, VIPS_FORMAT_UCHAR);
    if (factor != 1.0)
      image = image.resize(
          factor, VImage::option()->set("kernel",
                                        factor > 1.0 ? VIPS_KERNEL_NEAREST : VIPS_KERNEL_LANCZOS3));
    left = std::clamp(left, 0, image.width() - 1);
    top = std::clamp(top, 0, image.height() - 1);
    width = std::clamp(width, 1, image.width() - left);
    height = std::clamp(height, 1, image.height() - top);
    // libvips works out only the part asked for.
    return rgb_of(image.crop(left, top, width, height));
  } catch (const vips::VError&) {
    throw_vips_error();
  }
}

RgbImage load_thumbnail_rgb(const fs::path& path, int target_width, int target_height) {
  if (target_width < 1 || target_height < 1)
    throw ImagingError("Cannot reduce the image to " + std::to_string(target_width) + " x " +
                       std::to_string(target_height) + " pixels");
  PreviewPicture picture = load_preview_picture(
      path,
      [&](ImageSize full) {
        return std::min(double(target_width) / full.width, double(target_height) / full.height);
      },
      MAX_IMAGE_PIXELS);
  // Rounding may leave a side one pixel over the box.
  if (picture.rgb.width > target_width || picture.rgb.height > target_height) {
    const double factor = std::min(double(target_width) / picture.rgb.width,
                                   double(target_height) / picture.rgb.height);
    return resample_part(picture.rgb, factor, 0, 0, target_width, target_height);
  }
  return std::move(picture.rgb);
}

// ---------------------------------------------------------------------------

const char* mode_name(PixelMode mode) {
  switch (mode) {
    case PixelMode::L:
      return "L";
    case PixelMode::LA:
      return "LA";
    case PixelMode::P:
      return "P";
    case PixelMode::RGB:
      return "RGB";
    case PixelMode::RGBA:
      return "RGBA";
    case PixelMode::CMYK:
      return "CMYK";
    case PixelMode::I16:
      return "I;16";
    case PixelMode::LA16:
      return "LA;16";
    case PixelMode::RGB16:
      return "RGB;16";
    case PixelMode::RGBA16:
      return "RGBA;16";
    case PixelMode::F:
      return "F";
  }
  return "F";
}

namespace {

// The size `resize` gives a picture of `upright` pixels, checked against the
// pixel limit.
std::optional<ResizedSize> planned_size(ImageSize upright, const Resize& resize) {
  std::optional<ResizedSize> size = resized_size(upright, resize);
  if (size &&
      std::uint64_t(size->scaled.width) * std::uint64_t(size->scaled.height) > MAX_IMAGE_PIXELS)
    throw ImagingError("resized to " + std::to_string(size->scaled.width) + " x " +
                       std::to_string(size->scaled.height) + " the picture would have more than " +
                       std::to_string(MAX_IMAGE_PIXELS) + " pixels");
  return size;
}

// The factor (1, 2, 4 or 8) by which a JPEG or WebP file of `upright` pixels
// that becomes `scaled` is decoded smaller. As libvips' thumbnail does, at
// least a factor of two is left to the Lanczos reduction that follows: the
// decoders' own scaling is a plain block average, which would otherwise
// show as aliasing.
int load_shrink(ImageSize upright, ImageSize scaled) {
  const double factor =
      std::min(double(upright.width) / scaled.width, double(upright.height) / scaled.height);
  return factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1;
}

}  // namespace

Image open_image(const fs::path& path, const Resize& resize) {
  start_library(nullptr);
  forget_thread_errors();
  SourceHeader header = identify(path);
  const std::vector<std::uint8_t>& bytes =
      header.format == InputFormat::Bmp ? header.source_bytes : header.file_bytes;
  if (std::optional<DirectDecode> direct =
          decode_directly(bytes.data(), bytes.size(), header.format)) {
    auto impl = std::make_unique<Image::Impl>();
    impl->plain = std::move(direct->picture);
    impl->mode = direct->mode;
    // A picture decoded directly is upright as it is stored.
    impl->resized = planned_size({impl->plain->width, impl->plain->height}, resize);
    return ImageParts::made(std::move(impl));
  }
  VImage image = load_source(path, header);
  std::optional<ResizedSize> resized = planned_size(upright_size(image), resize);
  // A large JPEG or WebP file that is to become much smaller is decoded
  // smaller to begin with, so that it is never held at its full size. A
  // CMYK JPEG keeps its full size, its colours being turned to sRGB first.
  if (resized && (header.format == InputFormat::Jpeg || header.format == InputFormat::Webp) &&
      image.interpretation() != VIPS_INTERPRETATION_CMYK) {
    if (const int shrink = load_shrink(upright_size(image), resized->scaled); shrink > 1) {
      SourceHeader again = identify(path);
      image = load_source(path, again, shrink);
    }
  }
  // libvips decodes a PNG or GIF whose closing marker is cut off without a
  // word; a file being converted is checked for it here.
  if (!header.file_bytes.empty())
    note_incomplete_bytes(header.file_bytes.data(), header.file_bytes.size(), header.format);
  else
    note_incomplete_file(path, header.format);
  const PixelMode mode = detect_mode(image, header);
  Image opened = make_image(std::move(image), mode);
  ImageParts::of(opened).transparent_colour = header.transparent_colour;
  ImageParts::of(opened).resized = resized;
  return opened;
}

ImageSize output_size(const Image& image) {
  if (image.empty()) return {};
  const Image::Impl& impl = ImageParts::of(image);
  if (impl.resized) return impl.resized->output;
  if (impl.plain) return {impl.plain->width, impl.plain->height};
  return upright_size(impl.image);
}

namespace {

// A reduction of a source of at least this many pixels computes the
// source's rows (decodes them) on a thread of its own while the reading
// thread reduces and encodes (reduced_image.h); a smaller one, or one whose
// pixels are in memory already, computes them on the reading thread. 66
// JPEGs halved with velmora-convert -j 1: at 0.2 megapixels the thread
// costs as much as it saves, at 0.5 it takes 3 % off, at 0.8 12 %, at 1.9
// 18 %.
constexpr std::uint64_t SOURCE_THREAD_PIXELS = std::uint64_t{1} << 19;

// `in` (8 bits a sample, RGB or RGBA, stored as its orientation says) at the
// size `size` gives its upright picture: reduced or enlarged with Lanczos-3,
// through premultiplied alpha so that transparent pixels do not darken the
// edges of opaque ones, and for Fill its centre cut out. Its colours and
// metadata stay as they are. A reduction is our own (reduced_image.h), with
// the source's rows computed on a thread of their own when `in_memory` is
// false and the source is large; an enlargement is libvips'.
VImage resized_pixels(const VImage& in, const ResizedSize& size, bool in_memory) {
  const bool turned = orientation_of(in) >= 5;
  const auto stored = [turned](ImageSize s) { return turned ? ImageSize{s.height, s.width} : s; };
  const ImageSize scaled = stored(size.scaled), output = stored(size.output);
  VImage out = in;
  if (reducible(in, scaled.width, scaled.height)) {
    const bool large = as_u64(in.width()) * as_u64(in.height()) >= SOURCE_THREAD_PIXELS;
    out = reduced_image(in, scaled.width, scaled.height, in.bands() == 2 || in.bands() == 4,
                        large && !in_memory);
  } else if (scaled.width != in.width() || scaled.height != in.height()) {
    const VImage flat_interpretation = with_interpretation(
        in, in.bands() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W);
    out = flat_interpretation.thumbnail_image(scaled.width, VImage::option()
                                                                ->set("height", scaled.height)
                                                                ->set("size", VIPS_SIZE_FORCE)
                                                                ->set("no_rotate", true));
  }
  if (output.width != out.width() || output.height != out.height())
    out = out.extract_area((out.width() - output.width) / 2, (out.height() - output.height) / 2,
                           output.width, output.height);
  return out;
}

// The pixels of `in` (whose mode is `mode`) in the form the target receives.
std::pair<VImage, PixelMode> target_pixels(const VImage& in, PixelMode mode, OutputFormat target) {
  if (mode_has_alpha(mode)) {
    VImage eight = to_8bit(in);
    if (target == OutputFormat::Jpeg) {
      // Composite onto white through the alpha channel.
      VImage flat = eight.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
      if (flat.bands() == 1) flat = VImage::bandjoin({flat, flat, flat});
      return {with_interpretation(flat, VIPS_INTERPRETATION_sRGB), PixelMode::RGB};
    }
    if (mode == PixelMode::RGBA || mode == PixelMode::RGBA16)
      return {with_interpretation(eight, VIPS_INTERPRETATION_sRGB), PixelMode::RGBA};
  } else if (mode == PixelMode::RGB && in.bands() == 3 && in.format() == VIPS_FORMAT_UCHAR) {
    return {with_interpretation(in, VIPS_INTERPRETATION_sRGB), PixelMode::RGB};
  }
  return {drop_alpha_to_rgb(in, vips_has_alpha_band(in)), PixelMode::RGB};
}

// prepare_for_target for a picture decoded without libvips, when that takes
// no more than dropping bands and copying grey into RGB; nothing when it
// needs libvips' steps (compositing onto white, a colour transform).
std::optional<Image> prepare_plain(PlainPicture& in, PixelMode mode, OutputFormat target) {
  const unsigned keeps = format_info(target).keeps;
  bool rgb_profile = !in.icc.empty() && icc_colour_space(in.icc) == "RGB ";
  if (rgb_profile && !(keeps & KEEPS_PROFILE)) {
    // The colours the profile means, in sRGB, as through_profile_to_srgb.
    if (in.bands != 3 || !profile_to_srgb(in)) return std::nullopt;
    rgb_profile = false;
  }
  const bool alpha = mode == PixelMode::LA || mode == PixelMode::RGBA;
  if (alpha && target == OutputFormat::Jpeg) return std::nullopt;
  auto impl = std::make_unique<Image::Impl>();
  PlainPicture& out = impl->plain.emplace();
  out.width = in.width;
  out.height = in.height;
  out.xres = in.xres;
  out.yres = in.yres;
  out.resolution_unit = in.resolution_unit;
  if (rgb_profile) out.icc = in.icc;
  if (mode == PixelMode::RGBA && in.bands == 4) {
    out.bands = 4;
    out.pixels = std::move(in.pixels);
    impl->mode = PixelMode::RGBA;
    return ImageParts::made(std::move(impl));
  }
  // RGB, with any alpha dropped and grey copied into all three.
  out.bands = 3;
  impl->mode = PixelMode::RGB;
  if (in.bands == 3) {
    out.pixels = std::move(in.pixels);
    return ImageParts::made(std::move(impl));
  }
  const std::size_t count = as_size(in.width) * as_size(in.height);
  const std::size_t step = as_size(in.bands);
  out.pixels.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = in.pixels.data() + i * step;
    std::uint8_t* q = out.pixels.data() + i * 3;
    if (step >= 3) {
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
    } else {
      q[0] = q[1] = q[2] = p[0];
    }
  }
  return ImageParts::made(std::move(impl));
}

}  // namespace

Image prepare_for_target(Image image, OutputFormat target, bool strip_metadata) {
  const std::optional<ResizedSize> resized =
      image.empty() ? std::nullopt : ImageParts::of(image).resized;
  if (!image.empty() && ImageParts::of(image).plain)
    if (std::optional<Image> prepared =
            prepare_plain(*ImageParts::of(image).plain, image.mode(), target)) {
      if (!resized) return std::move(*prepared);
      try {
        const PixelMode mode = prepared->mode();
        return make_image(resized_pixels(vips_image_of(*prepared), *resized, true), mode);
      } catch (const vips::VError&) {
        throw_vips_error();
      }
    }
  const VImage& in = vips_image_of(image);
  try {
    // A palette image loses its transparency in every target.
    const VImage source = image.mode() == PixelMode::P
                              ? show_transparent_entry(in, ImageParts::of(image).transparent_colour)
                              : in;
    auto [pixels, mode] = target_pixels(source, image.mode(), target);
    // A target that cannot hold the source's RGB profile receives the
    // colours that the profile means, in sRGB.
    if (!(format_info(target).keeps & KEEPS_PROFILE) &&
        icc_colour_space(metadata_blob(pixels, VIPS_META_ICC_NAME)) == "RGB ")
      if (std::optional<VImage> srgb = through_profile_to_srgb(pixels)) pixels = std::move(*srgb);
    // Resized before it is turned, so that a turn holds the smaller picture.
    if (resized) pixels = resized_pixels(pixels, *resized, false);
    // Turned upright after the reduction to 8 bits, so that a turn holds
    // the smaller picture.
    return make_image(with_output_metadata(upright(std::move(pixels)), target, strip_metadata),
                      mode);
  } catch (const vips::VError&) {
    throw_vips_error();
  }
}

Pixels read_pixels(const Image& image) {
  VImage in = vips_image_of(image);
  try {
    in = to_8bit(in);
    Pixels out;
    out.width = in.width();
    out.height = in.height();
    out.bands = in.bands();
    out.data.resize(picture_bytes(out.width, out.height, out.bands));
    write_into(in, out.data.data(), out.data.size());
    return out;
  } catch (const vips::VError&) {
    throw_vips_error();
  }
}

}  // namespace velmora::imaging

#include "imaging/direct_decode.h"

// jpeglib.h needs FILE and size_t declared first.
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <jpeglib.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <png.h>
#include <vips/vips.h>

#include "imaging/bmp_reader.h"
#include "imaging/byte_order.h"
#include "imaging/pixel_sizes.h"

namespace velmora::imaging {

namespace {

std::atomic<bool> direct_enabled{true};
std::atomic<std::uint64_t> png_inflated{0};

// libvips' resolution of a PNG file without a pHYs chunk and of a JPEG file
// whose JFIF header gives none: 72 dots per inch, in pixels per millimetre
// (for PNG rounded to whole pixels per metre, as libvips has it).
constexpr double PNG_DEFAULT_RES = 2834 / 1000.0;
constexpr double JPEG_DEFAULT_RES = 72 / 25.4;

bool too_many_pixels(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width * height > DIRECT_DECODE_PIXEL_LIMIT;
}

bool starts_with(const void* data, std::size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// ---------------------------------------------------------------------------
// PNG

struct PngReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  bool warned = false;
  std::jmp_buf jump;
};

extern "C" void on_direct_png_error(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngReader*>(png_get_error_ptr(png))->jump, 1);
}

extern "C" void on_direct_png_warning(png_structp png, png_const_charp) {
  static_cast<PngReader*>(png_get_error_ptr(png))->warned = true;
}

extern "C" void read_direct_png_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->at) png_error(png, "the file ends early");
  std::memcpy(out, reader->data + reader->at, count);
  reader->at += count;
}

// EXIF and XMP, which libvips would carry over (and which may turn the
// picture): such files go through libvips.
bool has_exif_or_xmp(png_structp png, png_infop info) {
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 exif_size = 0;
  if (png_get_eXIf_1(png, info, &exif_size, &exif)) return true;
#endif
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int i = 0; i < count; ++i) {
    const std::string_view key = text[i].key ? text[i].key : "";
    if (key == "XML:com.adobe.xmp" || key.starts_with("Raw profile type")) return true;
  }
  return false;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Reverses one row's filter (PNG filter types 0-4) into `out`, given the
// row above it (already reversed; null for the first row) and the bytes per
// pixel. False for a filter type that does not exist.
bool unfilter_row(int type, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                  std::size_t size, std::size_t bpp) {
  switch (type) {
    case 0:
      std::memcpy(out, in, size);
      return true;
    case 1:
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] + (above ? above[i] : 0));
      return true;
    case 3:
      for (std::size_t i = 0; i < size; ++i) {
        const unsigned left = i >= bpp ? out[i - bpp] : 0, up = above ? above[i] : 0;
        out[i] = static_cast<std::uint8_t>(in[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0, b = above ? above[i] : 0,
                  c = (i >= bpp && above) ? above[i - bpp] : 0;
        const int p = b - c, q = a - c;
        const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = (p + q) < 0 ? -(p + q) : p + q;
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<std::uint8_t>(in[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

// The pixels of a non-interlaced 8-bit grey, grey+alpha, RGB or RGBA file
// whose IDAT chunks begin at `idat` (the first chunk's start), inflated with
// libdeflate, which takes half zlib's time. Only a file that libpng would
// read without a word is taken: every IDAT checksum right, one zlib stream
// that fills the picture exactly and ends with the data, and then IEND
// alone. Anything else returns false, and libpng reads the file instead, so
// its errors and warnings stay its own.
bool inflate_png_pixels(const std::uint8_t* data, std::size_t size, std::size_t idat,
                        std::size_t width, std::size_t height, std::size_t bands,
                        std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> joined;
  const std::uint8_t* stream = nullptr;
  std::size_t stream_size = 0, chunks = 0;
  std::size_t at = idat;
  for (;; ++chunks) {
    if (size - at < 12) return false;
    const std::size_t length = be32(data + at);
    if (length > 0x7fffffffu || size - at - 12 < length) return false;
    const std::uint8_t* type = data + at + 4;
    if (std::memcmp(type, "IDAT", 4) != 0) break;
    if (libdeflate_crc32(0, type, length + 4) != be32(type + 4 + length)) return false;
    if (chunks == 0) {
      stream = type + 4;
      stream_size = length;
    } else {
      if (chunks == 1) joined.assign(stream, stream + stream_size);
      joined.insert(joined.end(), type + 4, type + 4 + length);
    }
    at += 12 + length;
  }
  if (chunks == 0) return false;
  if (chunks > 1) {
    stream = joined.data();
    stream_size = joined.size();
  }
  // IEND, empty, with its checksum, and nothing before it after the pixels.
  if (std::memcmp(data + at + 4, "IEND", 4) != 0 || be32(data + at) != 0 ||
      libdeflate_crc32(0, data + at + 4, 4) != be32(data + at + 8))
    return false;

  static thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  const std::size_t row_bytes = width * bands;
  std::vector<std::uint8_t> filtered(height * (row_bytes + 1));
  std::size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, stream_size, filtered.data(),
                                    filtered.size(), &used, &made) != LIBDEFLATE_SUCCESS ||
      used != stream_size || made != filtered.size())
    return false;
  pixels.resize(row_bytes * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = filtered.data() + y * (row_bytes + 1);
    std::uint8_t* out = pixels.data() + y * row_bytes;
    if (!unfilter_row(row[0], row + 1, y ? out - row_bytes : nullptr, out, row_bytes, bands))
      return false;
  }
  return true;
}

// The part that libpng may leave with longjmp: nothing in this frame has a
// destructor; `rows` and `out` belong to the caller.
bool read_png(PngReader& reader, png_structp png, png_infop info, DirectDecode& out,
              std::vector<png_bytep>& rows) {
  if (setjmp(reader.jump)) return false;
  png_set_read_fn(png, &reader, read_direct_png_bytes);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
  // libpng warns of some widespread sRGB profiles that it deems wrong; the
  // profile is still the file's, and libvips keeps it the same way.
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (too_many_pixels(width, height)) return false;
  switch (colour) {
    case PNG_COLOR_TYPE_PALETTE:
      // The palette's colours; its transparency goes in every target.
      png_set_palette_to_rgb(png);
      png_set_strip_alpha(png);
      out.mode = PixelMode::P;
      break;
    case PNG_COLOR_TYPE_GRAY:
      out.mode = PixelMode::L;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      out.mode = PixelMode::LA;
      break;
    case PNG_COLOR_TYPE_RGB:
      out.mode = PixelMode::RGB;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      out.mode = PixelMode::RGBA;
      break;
    default:
      return false;
  }
  // A transparent colour of a grey or RGB file (tRNS) is not expanded: no
  // target keeps it.
  if (colour != PNG_COLOR_TYPE_PALETTE && depth != 8) return false;
  if (has_exif_or_xmp(png, info)) return false;

  PlainPicture& picture = out.picture;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) && profile &&
      profile_size)
    picture.icc.assign(profile, profile + profile_size);
  picture.xres = picture.yres = PNG_DEFAULT_RES;
  png_uint_32 res_x = 0, res_y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &res_x, &res_y, &unit)) {
    if (unit != PNG_RESOLUTION_METER) return false;
    picture.xres = res_x / 1000.0;
    picture.yres = res_y / 1000.0;
  }

  // Plain 8-bit pixels, read by libpng up to the first IDAT chunk's data.
  if (colour != PNG_COLOR_TYPE_PALETTE && interlace == PNG_INTERLACE_NONE && !reader.warned &&
      reader.at >= 8) {
    const std::size_t bands = colour == PNG_COLOR_TYPE_GRAY         ? 1
                              : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                              : colour == PNG_COLOR_TYPE_RGB        ? 3
                                                                    : 4;
    if (inflate_png_pixels(reader.data, reader.size, reader.at - 8, width, height, bands,
                           picture.pixels)) {
      picture.width = static_cast<int>(width);
      picture.height = static_cast<int>(height);
      picture.bands = static_cast<int>(bands);
      png_inflated.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    picture.pixels.clear();
  }

  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int bands = png_get_channels(png, info);
  const std::size_t row_bytes = std::size_t{width} * static_cast<std::size_t>(bands);
  if (png_get_bit_depth(png, info) != 8 || png_get_rowbytes(png, info) != row_bytes) return false;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.bands = bands;
  picture.pixels.resize(row_bytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.pixels.data() + row_bytes * y;
  png_read_image(png, rows.data());
  // Through IEND: chunks after the pixels, and every checksum.
  png_read_end(png, info);
  return !reader.warned && !has_exif_or_xmp(png, info);
}

std::optional<DirectDecode> decode_png(const std::uint8_t* data, std::size_t size) {
  PngReader reader;
  reader.data = data;
  reader.size = size;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_direct_png_error,
                                           on_direct_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  DirectDecode out;
  std::vector<png_bytep> rows;
  bool ok = false;
  try {
    ok = read_png(reader, png, info, out, rows);
  } catch (const std::bad_alloc&) {
    // Left to libvips, which reports the missing memory in its own words.
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void on_direct_jpeg_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

extern "C" void on_direct_jpeg_message(j_common_ptr cinfo, int level) {
  // Level -1 is a warning (damaged data), counted; higher levels are trace
  // output. A file that warned is left to libvips, whose own warnings are
  // noted, and is read again before it is deleted (source_check.h).
  if (level < 0) ++cinfo->err->num_warnings;
}

// The resolution as libvips reads it from the JFIF header. False for a
// header that libvips reads otherwise (an aspect ratio, an unknown unit).
bool jfif_resolution(const jpeg_decompress_struct& cinfo, PlainPicture& picture) {
  picture.xres = picture.yres = JPEG_DEFAULT_RES;
  if (!cinfo.saw_JFIF_marker || cinfo.X_density == 1 || cinfo.Y_density == 1) return true;
  switch (cinfo.density_unit) {
    case 0:
      return cinfo.X_density == cinfo.Y_density;
    case 1:
      picture.xres = cinfo.X_density / 25.4;
      picture.yres = cinfo.Y_density / 25.4;
      picture.resolution_unit = "in";
      return true;
    case 2:
      picture.xres = cinfo.X_density / 10.0;
      picture.yres = cinfo.Y_density / 10.0;
      picture.resolution_unit = "cm";
      return true;
    default:
      return false;
  }
}

// Whether the file holds EXIF, XMP or IPTC, which libvips would carry over
// (EXIF may turn the picture, or give it another resolution); and whether it
// holds parts of an ICC profile.
struct JpegMarkers {
  bool carried = false;
  bool icc = false;
};

JpegMarkers saved_markers(const jpeg_decompress_struct& cinfo) {
  JpegMarkers found;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const bool app1 = m->marker == JPEG_APP0 + 1 && m->data_length > 4;
    if (app1 && (starts_with(m->data, m->data_length, "Exif") ||
                 starts_with(m->data, m->data_length, "http")))
      found.carried = true;
    if (m->marker == JPEG_APP0 + 13) found.carried = true;
    if (m->marker == JPEG_APP0 + 2 && starts_with(m->data, m->data_length, "ICC_PROFILE"))
      found.icc = true;
  }
  return found;
}

// The part that libjpeg may leave with longjmp: nothing in this frame has a
// destructor; `rows` and `out` belong to the caller.
bool read_jpeg(jpeg_decompress_struct& cinfo, JpegErrors& errors, const std::uint8_t* data,
               std::size_t size, DirectDecode& out, JOCTET*& profile, unsigned& profile_size) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  const JpegMarkers markers = saved_markers(cinfo);
  if (markers.carried) return false;
  if (cinfo.out_color_space != JCS_RGB && cinfo.out_color_space != JCS_GRAYSCALE) return false;
  if (too_many_pixels(cinfo.image_width, cinfo.image_height)) return false;
  PlainPicture& picture = out.picture;
  if (!jfif_resolution(cinfo, picture)) return false;
  // libvips joins the profile's parts in order; a profile with a part
  // missing or out of range is left to it.
  if (markers.icc && !jpeg_read_icc_profile(&cinfo, &profile, &profile_size)) return false;

  jpeg_start_decompress(&cinfo);
  const int bands = cinfo.output_components;
  if (bands != 1 && bands != 3) return false;
  out.mode = bands == 1 ? PixelMode::L : PixelMode::RGB;
  picture.width = static_cast<int>(cinfo.output_width);
  picture.height = static_cast<int>(cinfo.output_height);
  picture.bands = bands;
  const std::size_t row_bytes = std::size_t{cinfo.output_width} * static_cast<std::size_t>(bands);
  picture.pixels.resize(row_bytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = picture.pixels.data() + row_bytes * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&cinfo);
  return errors.pub.num_warnings == 0;
}

std::optional<DirectDecode> decode_jpeg(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = on_direct_jpeg_error;
  errors.pub.emit_message = on_direct_jpeg_message;
  DirectDecode out;
  JOCTET* profile = nullptr;
  unsigned profile_size = 0;
  bool ok = false;
  try {
    ok = read_jpeg(cinfo, errors, data, size, out, profile, profile_size);
  } catch (const std::bad_alloc&) {
    // Left to libvips, which reports the missing memory in its own words.
  }
  jpeg_destroy_decompress(&cinfo);
  if (profile) {
    if (ok) out.picture.icc.assign(profile, profile + profile_size);
    std::free(profile);
  }
  if (!ok) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// BMP, through our own decoder (bmp_reader.h), whole: libvips would only be
// handed the same pixels.

std::optional<DirectDecode> decode_bmp_file(const std::uint8_t* data, std::size_t size) {
  try {
    const BmpInfo info = read_bmp_info(data, size);
    if (info.embedded_png || info.embedded_jpeg ||
        too_many_pixels(as_u64(info.width), as_u64(info.height)))
      return std::nullopt;
    const BmpPixels pixels = decode_bmp(data, size);
    DirectDecode out;
    PlainPicture& picture = out.picture;
    picture.width = pixels.width;
    picture.height = pixels.height;
    picture.bands = pixels.bands;
    picture.pixels.assign(
        pixels.data.get(),
        pixels.data.get() + picture_bytes(pixels.width, pixels.height, pixels.bands));
    picture.icc = bmp_profile(info, data, size);
    out.mode = pixels.bands == 4 ? PixelMode::RGBA : PixelMode::RGB;
    return out;
  } catch (const ImagingError&) {
    // Told in the words of the decoding that libvips asks for.
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Colour profiles

// lcms reports what it cannot read through this; such a profile is left to
// libvips, which gives its own warning.
void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

struct TransformCache {
  std::mutex mutex;
  cmsContext context = nullptr;
  cmsHPROFILE srgb = nullptr;
  bool started = false;
  // Transforms by their input profile's bytes (null: unusable), kept for
  // the process; a run sees few distinct profiles, and the cache is bounded.
  std::unordered_map<std::string, cmsHTRANSFORM> transforms;
};
constexpr std::size_t TRANSFORM_CACHE_LIMIT = 64;

TransformCache& transform_cache() {
  static TransformCache* cache = new TransformCache;  // lives as long as the process
  return *cache;
}

// The transform from `profile` to libvips' sRGB, or null. Call with the
// cache's mutex held.
cmsHTRANSFORM make_transform(TransformCache& cache, const std::vector<std::uint8_t>& profile) {
  if (!cache.started) {
    cache.started = true;
    cache.context = cmsCreateContext(nullptr, nullptr);
    if (cache.context) cmsSetLogErrorHandlerTHR(cache.context, ignore_lcms_error);
    VipsBlob* blob = nullptr;
    if (cache.context && vips_profile_load("srgb", &blob, nullptr) == 0 && blob) {
      std::size_t size = 0;
      const void* data = vips_blob_get(blob, &size);
      cache.srgb =
          cmsOpenProfileFromMemTHR(cache.context, data, static_cast<cmsUInt32Number>(size));
      vips_area_unref(VIPS_AREA(blob));
    } else {
      vips_error_clear();
    }
  }
  if (!cache.srgb || profile.size() > (64u << 20)) return nullptr;
  cmsHPROFILE input = cmsOpenProfileFromMemTHR(cache.context, profile.data(),
                                               static_cast<cmsUInt32Number>(profile.size()));
  if (!input) return nullptr;
  cmsHTRANSFORM transform = nullptr;
  // libvips' checks of an input profile, and of sRGB as output.
  if (cmsGetColorSpace(input) == cmsSigRgbData &&
      cmsIsIntentSupported(input, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT) &&
      cmsIsIntentSupported(cache.srgb, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT))
    transform = cmsCreateTransformTHR(cache.context, input, TYPE_RGB_8, cache.srgb, TYPE_RGB_8,
                                      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsCloseProfile(input);
  return transform;
}

}  // namespace

bool profile_to_srgb(PlainPicture& picture) {
  if (picture.bands != 3 || picture.icc.empty()) return false;
  TransformCache& cache = transform_cache();
  cmsHTRANSFORM transform = nullptr;
  bool cached = true;
  {
    const std::lock_guard<std::mutex> lock(cache.mutex);
    const std::string key(picture.icc.begin(), picture.icc.end());
    if (auto found = cache.transforms.find(key); found != cache.transforms.end()) {
      transform = found->second;
    } else {
      transform = make_transform(cache, picture.icc);
      // Beyond the bound a transform is made for its one picture, as
      // libvips does for each.
      cached = cache.transforms.size() < TRANSFORM_CACHE_LIMIT;
      if (cached) cache.transforms.emplace(key, transform);
    }
  }
  if (!transform) return false;
  // Transforms made without lcms' one-pixel cache may run on several
  // threads at once. The rows lie without gaps: one call takes them all.
  cmsDoTransform(transform, picture.pixels.data(), picture.pixels.data(),
                 static_cast<cmsUInt32Number>(as_size(picture.width) * as_size(picture.height)));
  if (!cached) cmsDeleteTransform(transform);
  picture.icc.clear();
  return true;
}

std::optional<DirectDecode> decode_directly(const std::uint8_t* data, std::size_t size,
                                            InputFormat format) {
  if (!direct_decoding() || !data) return std::nullopt;
  switch (format) {
    case InputFormat::Png:
      return decode_png(data, size);
    case InputFormat::Jpeg:
      return decode_jpeg(data, size);
    case InputFormat::Bmp:
      return decode_bmp_file(data, size);
    default:
      return std::nullopt;
  }
}

std::uint64_t png_files_inflated_directly() { return png_inflated.load(std::memory_order_relaxed); }

void set_direct_decoding(bool enabled) { direct_enabled.store(enabled, std::memory_order_relaxed); }
bool direct_decoding() { return direct_enabled.load(std::memory_order_relaxed); }

}  // namespace velmora::imaging

#include "imaging/source_check.h"

// jpeglib.h needs FILE and size_t declared first.
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include "imaging/byte_order.h"
#include "imaging/diagnostics.h"
#include "imaging/image_types.h"
#include "imaging/recognise.h"

namespace velmora::imaging {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// JPEG

struct JpegCheck {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char first[JMSG_LENGTH_MAX] = {};  // the first warning or the error, in libjpeg's words
};

extern "C" void on_check_jpeg_error(j_common_ptr cinfo) {
  auto* check = reinterpret_cast<JpegCheck*>(cinfo->err);
  check->first[0] = '\0';
  cinfo->err->format_message(cinfo, check->first);
  std::longjmp(check->jump, 1);
}

extern "C" void on_check_jpeg_message(j_common_ptr cinfo, int level) {
  // Level -1 is a warning: data that libjpeg had to guess or pass over.
  // Higher levels are trace output.
  if (level >= 0) return;
  auto* check = reinterpret_cast<JpegCheck*>(cinfo->err);
  if (++cinfo->err->num_warnings == 1) cinfo->err->format_message(cinfo, check->first);
}

// Reads the coded data of a single-scan JPEG through its end marker: the
// rows above the last are decoded without their pixels (libjpeg-turbo's
// jpeg_skip_scanlines decodes the coefficients and drops them), the last
// one whole, and jpeg_finish_decompress reads on to the end marker. False
// when libjpeg gave up with an error. Nothing in this frame has a destructor:
// libjpeg may leave it with longjmp. `row` belongs to the caller.
bool read_jpeg_through_end(jpeg_decompress_struct& cinfo, JpegCheck& check, std::FILE* file,
                           JSAMPLE*& row) {
  if (setjmp(check.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  // Several scans are read whole, to the end marker, when decoding starts:
  // the conversion did so already, and its decoder's warnings were noted.
  // Reading them again would hold every coefficient of the picture.
  if (jpeg_has_multiple_scans(&cinfo)) return true;
  jpeg_start_decompress(&cinfo);
  row = static_cast<JSAMPLE*>(
      std::malloc(std::size_t{cinfo.output_width} * std::size_t(cinfo.output_components)));
  if (!row) return true;  // not a sign of damage
  if (cinfo.output_height > 1) jpeg_skip_scanlines(&cinfo, cinfo.output_height - 1);
  JSAMPROW rows[1] = {row};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  return true;
}

std::string jpeg_damage(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  jpeg_decompress_struct cinfo{};
  JpegCheck check;
  cinfo.err = jpeg_std_error(&check.pub);
  check.pub.error_exit = on_check_jpeg_error;
  check.pub.emit_message = on_check_jpeg_message;
  JSAMPLE* row = nullptr;
  const bool read = read_jpeg_through_end(cinfo, check, file, row);
  const long warnings = check.pub.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  std::free(row);
  std::fclose(file);
  if (read && warnings == 0) return {};
  std::string reason = check.first;
  if (warnings > 1) reason += " (" + std::to_string(warnings) + " warnings)";
  return reason;
}

// ---------------------------------------------------------------------------
// ICO

// ICO files larger than this are not read for the check (an icon of 256 x
// 256 pixels takes about 270 KiB uncompressed).
constexpr std::uint64_t ICO_CHECK_LIMIT = 64 << 20;

std::uint64_t row_bytes(std::uint64_t width, std::uint64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

// What is wrong with one entry's bytes: a PNG file cut before its end marker,
// or a BMP (without its file header) whose colour table, rows and AND mask
// reach past the end of the entry; empty when nothing is. Compressed BMP
// entries are left to the decoder.
std::string ico_entry_damage(const std::uint8_t* data, std::size_t size) {
  if (size >= PNG_SIGNATURE.size() && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), data))
    return incomplete_bytes_reason(data, size, InputFormat::Png);
  if (size < 4) return "holds no picture";
  // The sizes that the BMP decoder reads (bmp_reader.cpp): OS/2 1.x, the
  // Windows versions, and OS/2 2.x of 16 to 64 bytes.
  const std::uint32_t header = le32(data);
  if (header != 12 && header != 108 && header != 124 && (header < 16 || header > 64))
    return "holds no picture";
  if (size < header || (header > 12 && header < 20)) return "is cut short";
  const bool core = header == 12;
  const std::uint64_t width = core ? le16(data + 4) : le32(data + 4);
  const std::uint64_t height =
      (core ? le16(data + 6) : static_cast<std::uint32_t>(std::abs(std::int32_t(le32(data + 8))))) /
      2;
  const std::uint64_t bits = le16(data + (core ? 10 : 14));
  const std::uint32_t compression = core ? 0 : le32(data + 16);
  const std::uint32_t masks = compression == 3 && header == 40 ? 12 : 0;
  if (compression != 0 && compression != 3) return {};
  std::uint64_t colours = 0;
  if (bits <= 8) {
    const std::uint32_t used = header >= 36 ? le32(data + 32) : 0;
    colours = (used != 0 ? std::min<std::uint64_t>(used, 256) : std::uint64_t{1} << bits) *
              (core ? 3 : 4);
  }
  const std::uint64_t needed =
      header + masks + colours + (row_bytes(width, bits) + row_bytes(width, 1)) * height;
  return needed > size ? "is cut short" : "";
}

std::string ico_damage(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(path, ec);
  if (ec || file_size > ICO_CHECK_LIMIT) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file(file_size);
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size())) ||
      file.size() < 6)
    return {};
  const unsigned count = le16(&file[4]);
  const std::uint64_t directory_end = 6 + 16 * std::uint64_t{count};
  if (directory_end > file.size()) return "damaged ICO file: the directory is cut short";
  for (unsigned i = 0; i < count; ++i) {
    const std::string entry =
        "damaged ICO file: entry " + std::to_string(i + 1) + " of " + std::to_string(count);
    const std::uint8_t* row = &file[6 + 16 * std::size_t{i}];
    const std::uint32_t size = le32(row + 8);
    const std::uint32_t offset = le32(row + 12);
    if (offset < directory_end || offset >= file.size() || size > file.size() - offset)
      return entry + " lies outside the file";
    if (std::string damage = ico_entry_damage(&file[offset], size); !damage.empty())
      return entry + (damage.starts_with("truncated") ? ": " : " ") + damage;
  }
  return {};
}

// ---------------------------------------------------------------------------
// HEIC
//
// libheif decodes HEVC with libde265 but never asks it for its warnings, and
// libde265 gives warnings, not errors, for coded data that went out of step
// or ran into zeros ("end_of_sub_stream_one_bit not set to 1 when it should
// be"). The check reads the primary picture through libheif, which finds its
// parts (tiles of a grid, the alpha picture) and hands each to a decoder
// plugin of this program's own: libde265 again, with its warnings counted.
// The plugin is offered only on a thread that is checking a file; every
// other decoding (libvips') goes to libheif's own plugin as before.

struct HevcCheck {
  heif_compression_format asked = heif_compression_undefined;  // the coding libheif last offered
  long warnings = 0;
  std::string first;  // the first warning or error
  void note(std::string text) {
    if (++warnings == 1) first = std::move(text);
  }
};
thread_local HevcCheck* t_hevc_check = nullptr;

struct HevcDecoder {
  de265_decoder_context* context = nullptr;
};

const char* hevc_check_name() { return "velmora HEVC check"; }

// On a checking thread the plugin takes every coding, so that a part that
// is not HEVC (an AVIF file's) fails at once with NOT_CHECKED instead of
// being decoded for nothing.
int hevc_check_priority(heif_compression_format format) {
  if (!t_hevc_check) return 0;
  t_hevc_check->asked = format;
  return 1000;
}

constexpr heif_error NOT_CHECKED = {heif_error_Unsupported_feature, heif_suberror_Unsupported_codec,
                                    "not HEVC: not checked"};

heif_error hevc_check_new(void** decoder) {
  if (!t_hevc_check || t_hevc_check->asked != heif_compression_HEVC) return NOT_CHECKED;
  auto* made = new HevcDecoder;
  made->context = de265_new_decoder();
  *decoder = made;
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

void hevc_check_free(void* decoder) {
  auto* d = static_cast<HevcDecoder*>(decoder);
  de265_free_decoder(d->context);
  delete d;
}

constexpr heif_error HEVC_CUT_SHORT = {heif_error_Decoder_plugin_error, heif_suberror_End_of_data,
                                       "HEVC data cut short"};
constexpr heif_error HEVC_NO_PICTURE = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                        "HEVC data gave no picture"};

// The data is HEVC units, each after its length in four bytes.
heif_error hevc_check_push(void* decoder, const void* data, std::size_t size) {
  auto* d = static_cast<HevcDecoder*>(decoder);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t at = 0; at < size;) {
    if (size - at < 4) return HEVC_CUT_SHORT;
    const std::uint32_t length = be32(bytes + at);
    at += 4;
    if (length > size - at) return HEVC_CUT_SHORT;
    de265_push_NAL(d->context, bytes + at, static_cast<int>(length), 0, nullptr);
    at += length;
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The decoded planes as libheif's picture, for libheif to put together.
heif_error picture_for_libheif(const de265_image* picture, heif_image** out) {
  const de265_chroma chroma = de265_get_chroma_format(picture);
  const bool grey = chroma == de265_chroma_mono;
  const heif_chroma heif = grey                         ? heif_chroma_monochrome
                           : chroma == de265_chroma_420 ? heif_chroma_420
                           : chroma == de265_chroma_422 ? heif_chroma_422
                                                        : heif_chroma_444;
  heif_error error =
      heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                        grey ? heif_colorspace_monochrome : heif_colorspace_YCbCr, heif, out);
  if (error.code != heif_error_Ok) return error;
  const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < (grey ? 1 : 3); ++c) {
    const int width = de265_get_image_width(picture, c),
              height = de265_get_image_height(picture, c);
    const int bits = de265_get_bits_per_pixel(picture, c);
    error = heif_image_add_plane(*out, channels[c], width, height, bits);
    if (error.code != heif_error_Ok) return error;
    int from_stride = 0, to_stride = 0;
    const std::uint8_t* from = de265_get_image_plane(picture, c, &from_stride);
    std::uint8_t* to = heif_image_get_plane(*out, channels[c], &to_stride);
    const std::size_t row = std::size_t(width) * std::size_t((bits + 7) / 8);
    for (int y = 0; y < height; ++y)
      std::copy_n(from + std::ptrdiff_t(y) * from_stride, row, to + std::ptrdiff_t(y) * to_stride);
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_error hevc_check_decode(void* decoder, heif_image** out) {
  auto* d = static_cast<HevcDecoder*>(decoder);
  if (!t_hevc_check) return NOT_CHECKED;
  HevcCheck& check = *t_hevc_check;
  de265_flush_data(d->context);
  const de265_image* picture = nullptr;
  for (int more = 1; more && !picture;) {
    const de265_error error = de265_decode(d->context, &more);
    if (error != DE265_OK && error != DE265_ERROR_WAITING_FOR_INPUT_DATA && !de265_isOK(error)) {
      check.note(de265_get_error_text(error));
      break;
    }
    picture = de265_get_next_picture(d->context);
  }
  for (de265_error warning; (warning = de265_get_warning(d->context)) != DE265_OK;)
    check.note(de265_get_error_text(warning));
  if (!picture) {
    if (check.warnings == 0) check.note(HEVC_NO_PICTURE.message);
    return HEVC_NO_PICTURE;
  }
  return picture_for_libheif(picture, out);
}

const heif_decoder_plugin HEVC_CHECK_PLUGIN = {
    3,
    hevc_check_name,
    nullptr,
    nullptr,
    hevc_check_priority,
    hevc_check_new,
    hevc_check_free,
    hevc_check_push,
    hevc_check_decode,
    nullptr,
    "velmora-hevc-check",
};

std::uint64_t heif_check_memory(const fs::path& path) {
  heif_context* context = heif_context_alloc();
  if (!context) return 0;
  std::uint64_t bytes = 0;
  heif_image_handle* handle = nullptr;
  if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
    const std::uint64_t sample = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    // Three full planes at most (4:4:4), an alpha plane, twice.
    const std::uint64_t planes = heif_image_handle_has_alpha_channel(handle) ? 4 : 3;
    bytes = std::uint64_t(std::max(0, heif_image_handle_get_width(handle))) *
            std::uint64_t(std::max(0, heif_image_handle_get_height(handle))) * planes * sample * 2;
    heif_image_handle_release(handle);
  }
  heif_context_free(context);
  return bytes;
}

std::string heif_damage(const fs::path& path) {
  // Registered at start-up already (a refusal was told there); this is for
  // callers that skip it.
  if (!install_source_checks().empty()) return {};
  heif_context* context = heif_context_alloc();
  if (!context) return {};
  // Every part decoded here, on this thread, where the plugin is offered.
  heif_context_set_max_decoding_threads(context, 0);
  HevcCheck check;
  heif_image_handle* handle = nullptr;
  heif_image* picture = nullptr;
  if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->ignore_transformations = 1;
    t_hevc_check = &check;
    const heif_error error = heif_decode_image(handle, &picture, heif_colorspace_undefined,
                                               heif_chroma_undefined, options);
    t_hevc_check = nullptr;
    const bool not_checked = error.code == NOT_CHECKED.code && error.subcode == NOT_CHECKED.subcode;
    if (error.code != heif_error_Ok && !not_checked && check.warnings == 0)
      check.note(error.message ? error.message : "");
    heif_decoding_options_free(options);
  }
  if (picture) heif_image_release(picture);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(context);
  if (check.warnings == 0) return {};
  std::string reason = "HEVC: " + check.first;
  if (check.warnings > 1) reason += " (" + std::to_string(check.warnings) + " warnings)";
  return reason;
}

InputFormat format_of(const fs::path& path) {
  std::array<std::uint8_t, 32> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return InputFormat::Unknown;
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (in.gcount() <= 0) return InputFormat::Unknown;
  return sniff_format(head.data(), static_cast<std::size_t>(in.gcount()));
}

}  // namespace

std::string concealed_damage(const fs::path& path) {
  try {
    switch (format_of(path)) {
      case InputFormat::Jpeg:
        return jpeg_damage(path);
      case InputFormat::Ico:
        return ico_damage(path);
      case InputFormat::Heif:
        return heif_damage(path);
      default:
        return {};
    }
  } catch (const std::exception&) {
    // A check that cannot be made (no memory) reports nothing: the file
    // decoded, and the other guards still apply.
    return {};
  }
}

std::string install_source_checks() {
  static std::once_flag once;
  static std::string refused;
  std::call_once(once, [] {
    const heif_error error = heif_register_decoder_plugin(&HEVC_CHECK_PLUGIN);
    if (error.code != heif_error_Ok)
      refused = std::string("libheif refused the HEVC check's decoder plugin (") +
                (error.message ? error.message : "no reason given") +
                "): HEIC files get no further check";
  });
  return refused;
}

std::uint64_t concealed_damage_memory(const fs::path& path) {
  return format_of(path) == InputFormat::Heif ? heif_check_memory(path) : 0;
}

}  // namespace velmora::imaging

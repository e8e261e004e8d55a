#include "imaging/source_check.h"

// jpeglib.h needs FILE and size_t declared first.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/byte_order.h"
#include "imaging/imaging.h"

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
bool read_jpeg_through_end(jpeg_decompress_struct& cinfo, JpegCheck& check, std::FILE* file, JSAMPLE*& row) {
  if (setjmp(check.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  // Several scans are read whole, to the end marker, when decoding starts:
  // the conversion did so already, and its decoder's warnings were noted.
  // Reading them again would hold every coefficient of the picture.
  if (jpeg_has_multiple_scans(&cinfo)) return true;
  jpeg_start_decompress(&cinfo);
  row = static_cast<JSAMPLE*>(std::malloc(std::size_t{cinfo.output_width} * std::size_t(cinfo.output_components)));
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

// Whether `head` (an entry's first bytes) begins a picture that an ICO entry
// may hold: a PNG file, or a BMP info header of one of the known sizes.
bool holds_picture(const std::array<std::uint8_t, 8>& head, std::size_t size) {
  if (size >= PNG_SIGNATURE.size() && std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), head.begin()))
    return true;
  if (size < 4) return false;
  switch (le32(head.data())) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
  }
}

std::string ico_damage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(path, ec);
  std::array<std::uint8_t, 6> top{};
  if (!in || ec || !in.read(reinterpret_cast<char*>(top.data()), top.size())) return {};
  const unsigned count = le16(&top[4]);
  std::vector<std::uint8_t> directory(16 * std::size_t{count});
  if (!in.read(reinterpret_cast<char*>(directory.data()), static_cast<std::streamsize>(directory.size()))) return {};
  for (unsigned i = 0; i < count; ++i) {
    const std::string entry = "damaged ICO file: entry " + std::to_string(i + 1) + " of " + std::to_string(count);
    const std::uint32_t size = le32(&directory[16 * i + 8]);
    const std::uint32_t offset = le32(&directory[16 * i + 12]);
    if (offset < top.size() + directory.size() || offset >= file_size || size > file_size - offset)
      return entry + " lies outside the file";
    std::array<std::uint8_t, 8> head{};
    const std::size_t wanted = std::min<std::size_t>(head.size(), size);
    in.seekg(offset);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(wanted))) return {};
    if (!holds_picture(head, wanted)) return entry + " holds no picture";
  }
  return {};
}

}  // namespace

std::string concealed_damage(const fs::path& path) {
  try {
    std::array<std::uint8_t, 32> head{};
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) return {};
      in.read(reinterpret_cast<char*>(head.data()), head.size());
      if (in.gcount() <= 0) return {};
      switch (sniff_format(head.data(), static_cast<std::size_t>(in.gcount()))) {
        case InputFormat::Jpeg: break;
        case InputFormat::Ico: return ico_damage(path);
        default: return {};
      }
    }
    return jpeg_damage(path);
  } catch (const std::exception&) {
    // A check that cannot be made (no memory) reports nothing: the file
    // decoded, and the other guards still apply.
    return {};
  }
}

}  // namespace velmora::imaging

#include "imaging/jpeg_writer.h"

// jpeglib.h needs FILE and size_t declared first.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <unistd.h>

#include "imaging/direct_decode.h"
#include "imaging/image_types.h"
#include "imaging/library_messages.h"
#include "imaging/pixel_sizes.h"
#include "imaging/replacement_hooks.h"
#include "imaging/vips_support.h"
#include "io/file_io.h"

namespace velmora::imaging {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

extern "C" void ignore_jpeg_message(j_common_ptr, int) {}

// A JPEG marker segment holds at most 65533 bytes of payload.
constexpr std::size_t MAX_MARKER_PAYLOAD = 65533;

struct Metadata {
  std::vector<std::uint8_t> icc, exif, xmp;
};

Metadata metadata_of(const vips::VImage& image) {
  Metadata m;
  m.icc = metadata_blob(image, VIPS_META_ICC_NAME);
  m.exif = metadata_blob(image, VIPS_META_EXIF_NAME);
  // libvips keeps EXIF with its "Exif\0\0" header, as the APP1 payload.
  if (m.exif.size() < 6 || std::memcmp(m.exif.data(), "Exif\0\0", 6) != 0 ||
      m.exif.size() > MAX_MARKER_PAYLOAD)
    m.exif.clear();
  const std::vector<std::uint8_t> xmp = metadata_blob(image, VIPS_META_XMP_NAME);
  static const char XMP_NAMESPACE[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
  if (!xmp.empty() && xmp.size() + sizeof XMP_NAMESPACE <= MAX_MARKER_PAYLOAD) {
    m.xmp.assign(XMP_NAMESPACE, XMP_NAMESPACE + sizeof XMP_NAMESPACE);
    m.xmp.insert(m.xmp.end(), xmp.begin(), xmp.end());
  }
  return m;
}

// Where the encoder's rows come from: strips of `strip_height` rows; row i
// of a strip is at strip + i * stride, the stride given with the strip.
struct RowStrips {
  int width = 0;
  int height = 0;
  int strip_height = 1;
  double xres = 0, yres = 0;  // pixels per millimetre
  std::function<const std::uint8_t*(int top, int count, std::size_t& stride)> rows;
};

// The part of the encoder that libjpeg may leave with longjmp: it holds no
// object with a destructor. Returns false with `errors.message` set.
// The compressed file goes to `file`, or with none into memory (`memory`,
// allocated by libjpeg with malloc).
struct MemoryOutput {
  unsigned char* data = nullptr;
  unsigned long size = 0;
};

bool compress(jpeg_compress_struct& cinfo, ErrorManager& errors, std::FILE* file,
              MemoryOutput& memory, const RowStrips& rows, int quality, const Metadata& metadata,
              std::string& pull_error) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  if (file)
    jpeg_stdio_dest(&cinfo, file);
  else
    jpeg_mem_dest(&cinfo, &memory.data, &memory.size);
  cinfo.image_width = static_cast<JDIMENSION>(rows.width);
  cinfo.image_height = static_cast<JDIMENSION>(rows.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Optimised tables need every coefficient of the picture in memory.
  cinfo.optimize_coding =
      jpeg_coefficient_bytes(rows.width, rows.height, quality) <= WHOLE_IMAGE_BUFFER_LIMIT;
  if (quality >= 90) {
    for (int c = 0; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  const double dpi = rows.xres * 25.4;
  if (dpi >= 1 && dpi <= 65535) {
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(dpi + 0.5);
    cinfo.Y_density = static_cast<UINT16>(rows.yres * 25.4 + 0.5);
    if (cinfo.Y_density == 0) cinfo.Y_density = cinfo.X_density;
  }
  jpeg_start_compress(&cinfo, TRUE);
  if (!metadata.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, metadata.exif.data(),
                      static_cast<unsigned>(metadata.exif.size()));
  if (!metadata.xmp.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, metadata.xmp.data(),
                      static_cast<unsigned>(metadata.xmp.size()));
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&cinfo, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size()));

  JSAMPROW pointers[4096];
  const int strip = std::min(rows.strip_height, 4096);
  for (int top = 0; top < rows.height; top += strip) {
    const int count = std::min(strip, rows.height - top);
    const std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    try {
      first = rows.rows(top, count, stride);
    } catch (const std::exception& e) {
      // Nothing with a destructor is left behind in this frame.
      pull_error = e.what();
      return false;
    }
    for (int i = 0; i < count; ++i)
      pointers[i] = const_cast<JSAMPROW>(first + static_cast<std::size_t>(i) * stride);
    JDIMENSION done = 0;
    while (done < static_cast<JDIMENSION>(count))
      done += jpeg_write_scanlines(&cinfo, pointers + done, static_cast<JDIMENSION>(count) - done);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

void write_strips(const RowStrips& rows, int quality, const Metadata& metadata, int fd,
                  const std::filesystem::path& destination, bool in_memory) {
  // A stream of its own on a copy of the descriptor: closing it leaves `fd`
  // open for the caller. A small picture is compressed into memory and
  // written at once, without the stream's set-up.
  std::FILE* file = nullptr;
  if (!in_memory) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    file = copy ? ::fdopen(copy.get(), "wb") : nullptr;
    if (!file) throw write_error(destination, errno);
    copy.release();  // closed with the stream from now on
  }

  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = on_jpeg_error;
  errors.pub.emit_message = ignore_jpeg_message;
  std::string pull_error;
  MemoryOutput memory;
  const bool ok = compress(cinfo, errors, file, memory, rows, std::clamp(quality, 1, 100), metadata,
                           pull_error);
  jpeg_destroy_compress(&cinfo);
  const std::unique_ptr<unsigned char, void (*)(void*)> compressed(memory.data, std::free);
  bool written = true, closed = true;
  int write_errno = 0;
  if (file) {
    written = std::fflush(file) == 0 && !std::ferror(file);
    write_errno = errno;
    closed = std::fclose(file) == 0;
  }
  if (!ok && pull_error.empty() && errors.pub.msg_code == JERR_OUT_OF_MEMORY)
    throw OutOfMemoryError("(libjpeg: " + std::string(errors.message) + ")");
  if (!ok) throw_library_error(pull_error.empty() ? std::string(errors.message) : pull_error);
  if (!written || !closed) throw write_error(destination, written ? errno : write_errno);
  if (in_memory) write_all(fd, destination, compressed.get(), memory.size);
}

}  // namespace

std::uint64_t jpeg_coefficient_bytes(int width, int height, int quality) {
  // 64 coefficients of two bytes per 8 x 8 block; every component is padded
  // to whole MCUs. Below quality 90 the MCU is 16 x 16 with one chroma block
  // of each kind, at 90 and above 8 x 8 with one block per component.
  constexpr std::uint64_t block = 64 * 2;
  const auto up = [](int v, int unit) { return (as_u64(v) + as_u64(unit) - 1) / as_u64(unit); };
  if (quality >= 90) return up(width, 8) * up(height, 8) * 3 * block;
  return up(width, 16) * up(height, 16) * (4 + 2) * block;
}

void write_jpeg(const vips::VImage& image, int quality, int fd,
                const std::filesystem::path& destination) {
  if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR)
    throw ImagingError("The image is not 8-bit RGB");
  RowPuller puller(image);
  RowStrips rows;
  rows.width = image.width();
  rows.height = image.height();
  rows.strip_height = puller.strip_height();
  // libvips keeps the resolution in pixels per millimetre.
  rows.xres = image.xres();
  rows.yres = image.yres();
  rows.rows = [&puller](int top, int count, std::size_t& stride) {
    const std::uint8_t* first = puller.rows(top, count);
    stride = puller.stride();  // known once the strip is computed
    return first;
  };
  write_strips(rows, quality, metadata_of(image), fd, destination, false);
}

void write_jpeg(const PlainPicture& picture, int quality, int fd,
                const std::filesystem::path& destination) {
  if (picture.bands != 3) throw ImagingError("The image is not 8-bit RGB");
  RowStrips rows;
  rows.width = picture.width;
  rows.height = picture.height;
  rows.strip_height = std::max(picture.height, 1);
  rows.xres = picture.xres;
  rows.yres = picture.yres;
  rows.rows = [&picture](int top, int, std::size_t& stride) {
    stride = as_size(picture.width) * 3;
    return picture.pixels.data() + as_size(top) * stride;
  };
  Metadata metadata;
  metadata.icc = picture.icc;
  write_strips(rows, quality, metadata, fd, destination, true);
}

}  // namespace velmora::imaging

// ---------------------------------------------------------------------------
// Optimised Huffman tables, built in O(n log n), for this program's
// definition of libjpeg's jpeg_gen_optimal_table (library_replacements.cpp
// says why). They are the very same tables: the rarest symbol comes first
// and of equal counts the larger symbol (libjpeg's order), counts above 10^9
// are never merged, and the counts are left as libjpeg leaves them. The rest
// is libjpeg's own code.

void velmora::imaging::build_optimal_huffman_table(j_compress_ptr cinfo, JHUFF_TBL* htbl,
                                                   long freq[]) {
  constexpr int MAX_CLEN = 32;  // the longest code before the lengths are limited to 16
  constexpr long NEVER_MERGED = 1000000000L;
  // Nothing here may have a destructor: ERREXIT leaves with longjmp.
  UINT8 bits[MAX_CLEN + 1] = {};
  int codesize[257] = {};
  int others[257];
  for (int& other : others) other = -1;
  freq[256] = 1;  // the reserved symbol keeps any code from being all ones

  // A heap of the symbols still to merge: on top the rarest, and of equal
  // counts the larger symbol.
  const auto below = [freq](int a, int b) {
    return freq[a] != freq[b] ? freq[a] > freq[b] : a < b;
  };
  int heap[257];
  int count = 0;
  for (int i = 0; i <= 256; ++i)
    if (freq[i]) heap[count++] = i;
  std::make_heap(heap, heap + count, below);
  const auto take = [&]() -> int {
    if (count == 0 || freq[heap[0]] > NEVER_MERGED) return -1;
    std::pop_heap(heap, heap + count, below);
    return heap[--count];
  };

  for (;;) {
    int c1 = take();
    if (c1 < 0) break;
    int c2 = take();
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    heap[count++] = c1;
    std::push_heap(heap, heap + count, below);

    // Every symbol in both branches gets one bit longer.
    codesize[c1]++;
    while (others[c1] >= 0) {
      c1 = others[c1];
      codesize[c1]++;
    }
    others[c1] = c2;
    codesize[c2]++;
    while (others[c2] >= 0) {
      c2 = others[c2];
      codesize[c2]++;
    }
  }

  for (int i = 0; i <= 256; ++i) {
    if (codesize[i]) {
      if (codesize[i] > MAX_CLEN) ERREXIT(cinfo, JERR_HUFF_CLEN_OVERFLOW);
      bits[codesize[i]]++;
    }
  }
  // JPEG allows codes of at most 16 bits: longer ones are moved up the tree.
  int i = MAX_CLEN;
  for (; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] = static_cast<UINT8>(bits[i] - 2);
      bits[i - 1]++;
      bits[j + 1] = static_cast<UINT8>(bits[j + 1] + 2);
      bits[j]--;
    }
  }
  // The reserved symbol's code goes away with the longest length.
  while (bits[i] == 0) --i;
  bits[i]--;
  std::memcpy(htbl->bits, bits, sizeof(htbl->bits));

  // The symbols by the length of their code before the limit, each length
  // in the symbols' order: a counting sort.
  int next[MAX_CLEN + 2] = {};
  for (int symbol = 0; symbol <= 255; ++symbol)
    if (codesize[symbol]) next[codesize[symbol] + 1]++;
  for (int length = 1; length <= MAX_CLEN + 1; ++length) next[length] += next[length - 1];
  for (int symbol = 0; symbol <= 255; ++symbol)
    if (codesize[symbol]) htbl->huffval[next[codesize[symbol]]++] = static_cast<UINT8>(symbol);
  htbl->sent_table = FALSE;
}

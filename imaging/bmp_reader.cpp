#include "imaging/bmp_reader.h"

#include <glib.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "imaging/byte_order.h"
#include "imaging/image_types.h"
#include "imaging/recognise.h"

namespace velmora::imaging {

namespace {

constexpr std::uint32_t RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, JPEG = 4, PNG = 5,
                        ALPHABITFIELDS = 6;

[[noreturn]] void damaged(const std::string& what) {
  throw ImagingError("damaged BMP file: " + what);
}
[[noreturn]] void truncated(const std::string& what) {
  throw ImagingError("truncated BMP file: " + what);
}
[[noreturn]] void unsupported(const std::string& what) {
  throw ImagingError("unsupported BMP file: " + what);
}

// One colour field of a pixel: its mask, and the table that widens a field
// of up to 8 bits to 8 bits by repeating its bits (5 bits abcde become
// abcdeabc), so that the field's largest value becomes 255.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::array<std::uint8_t, 256> table{};

  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
    if ((std::uint64_t{mask} >> shift) != (std::uint64_t{1} << bits) - 1)
      damaged("a colour mask is not one run of bits");
    if (bits > 8) return;
    for (unsigned v = 0; v < (1u << bits); ++v) {
      const unsigned top = v << (8 - bits);
      unsigned out = top;
      for (int k = bits; k < 8; k += bits) out |= top >> k;
      table[v] = static_cast<std::uint8_t>(out);
    }
  }

  std::uint8_t operator()(std::uint32_t pixel) const {
    if (!mask) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    return bits <= 8 ? table[v] : static_cast<std::uint8_t>(v >> (bits - 8));
  }
};

// Everything the headers say that decoding needs.
struct Layout {
  BmpInfo info;
  std::uint32_t header_size = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha (bit fields only)
  bool bitfields = false;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::uint64_t palette_end = 0;                       // from the start of the DIB header
  std::uint64_t profile_offset = 0, profile_size = 0;  // from the start of the DIB header
};

// The DIB header at `dib` (`avail` bytes from there to the end of the data).
// `palette_limit` is the number of bytes from the DIB header's start that
// the colour table may use (up to the pixels), or 0 for an ICO entry, whose
// table is exactly as long as its header says.
Layout parse_dib(const std::uint8_t* dib, std::uint64_t avail, bool ico,
                 std::uint64_t palette_limit) {
  Layout l;
  BmpInfo& info = l.info;
  if (avail < 4) truncated("the header is cut off");
  const std::uint32_t hs = le32(dib);
  l.header_size = hs;
  const bool os2_v1 = hs == 12;
  const bool windows = hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124;
  const bool os2_v2 = hs >= 16 && hs <= 64 && !windows;
  if (!os2_v1 && !windows && !os2_v2) damaged("unknown header size " + std::to_string(hs));
  if (avail < hs) truncated("the header is cut off");

  std::int64_t width = 0, height = 0;
  unsigned planes = 0;
  std::uint32_t colours_used = 0;
  if (os2_v1) {
    width = le16(dib + 4);
    height = le16(dib + 6);
    planes = le16(dib + 8);
    info.bits = le16(dib + 10);
  } else {
    width = static_cast<std::int32_t>(le32(dib + 4));
    height = static_cast<std::int32_t>(le32(dib + 8));
    planes = le16(dib + 12);
    info.bits = le16(dib + 14);
    if (hs >= 20) info.compression = le32(dib + 16);
    if (hs >= 36) colours_used = le32(dib + 32);
  }
  if (planes != 1)
    damaged("the header gives " + std::to_string(planes) + " colour planes instead of 1");
  if (width <= 0 || height == 0) damaged("the header gives no valid size");
  if (height < 0) {
    if (ico) damaged("the icon's header gives a negative height");
    info.top_down = true;
    height = -height;
  }
  if (ico) {
    // The height counts the colour rows and the rows of the AND mask.
    height /= 2;
    if (height == 0) damaged("the header gives no valid size");
  }
  check_pixel_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);

  const int bits = info.bits;
  const std::uint32_t c = info.compression;
  if (os2_v2 && (c == 3 || c == 4))
    unsupported(c == 3 ? "OS/2 Huffman coding is not supported"
                       : "OS/2 24-bit run-length coding is not supported");
  if (c > ALPHABITFIELDS) damaged("unknown compression " + std::to_string(c));
  if (c == JPEG || c == PNG) {
    if (ico) damaged("an icon entry cannot embed another picture");
    (c == PNG ? info.embedded_png : info.embedded_jpeg) = true;
    return l;
  }
  if (c == RLE8 || c == RLE4) {
    if (bits != (c == RLE8 ? 8 : 4))
      damaged("run-length coding for " + std::to_string(c == RLE8 ? 8 : 4) + " bits with " +
              std::to_string(bits) + " bits a pixel");
    if (info.top_down) damaged("run-length coded rows cannot run top-down");
    if (ico) damaged("an icon entry cannot be run-length coded");
  }
  l.bitfields = c == BITFIELDS || c == ALPHABITFIELDS;
  if (bits == 64) unsupported("64 bits a pixel are not supported");
  if (l.bitfields) {
    if (bits != 16 && bits != 32)
      damaged("colour masks with " + std::to_string(bits) + " bits a pixel");
  } else if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
             bits != 32) {
    damaged(std::to_string(bits) + " bits a pixel");
  }

  std::uint64_t after_header = hs;
  if (l.bitfields) {
    const unsigned count = c == ALPHABITFIELDS ? 4 : 3;
    if (hs == 40) {
      // The masks follow the header.
      if (avail < after_header + 4u * count) truncated("the colour masks are cut off");
      for (unsigned i = 0; i < count; ++i) l.masks[i] = le32(dib + 40 + 4 * i);
      after_header += 4u * count;
    } else if (hs >= 52) {
      for (int i = 0; i < 3; ++i) l.masks[i] = le32(dib + 40 + 4 * i);
      if (hs >= 56) l.masks[3] = le32(dib + 52);
    } else {
      damaged("colour masks in an OS/2 header");
    }
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (l.masks[i] & l.masks[j]) damaged("two colour masks overlap");
    if (bits == 16)
      for (std::uint32_t m : l.masks)
        if (m > 0xFFFF) damaged("a colour mask reaches beyond 16 bits");
    info.alpha = l.masks[3] != 0;
  } else if (bits == 16) {
    l.masks[0] = 0x7C00;
    l.masks[1] = 0x03E0;
    l.masks[2] = 0x001F;
  }

  // Version 5 headers may embed a colour profile.
  constexpr std::uint32_t kEmbedded = 0x4D424544;  // "MBED"
  if (hs >= 124 && le32(dib + 56) == kEmbedded && le32(dib + 116) > 0) {
    l.profile_offset = le32(dib + 112);
    l.profile_size = le32(dib + 116);
  }

  // Colour table.
  const std::uint64_t entry = os2_v1 ? 3 : 4;
  l.palette_end = after_header;
  if (bits <= 8) {
    info.palette = true;
    const std::uint64_t full = std::uint64_t{1} << bits;
    std::uint64_t count = colours_used ? colours_used : full;
    if (count > full)
      damaged("the header announces " + std::to_string(colours_used) + " colours for " +
              std::to_string(bits) + " bits a pixel");
    if (!ico) {
      // A table shorter than the header says ends where the pixels begin.
      const std::uint64_t room =
          palette_limit > after_header ? (palette_limit - after_header) / entry : 0;
      count = std::min(count, room);
      if (count == 0) damaged("the colour table is missing");
    }
    if (avail < after_header + count * entry) truncated("the colour table is cut off");
    l.palette.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < l.palette.size(); ++i) {
      const std::uint8_t* p = dib + after_header + i * entry;
      l.palette[i] = {p[2], p[1], p[0]};
    }
    l.palette_end = after_header + count * entry;
  }
  if (ico) info.alpha = true;
  return l;
}

std::uint64_t row_stride(std::uint64_t width, int bits) {
  return (width * static_cast<unsigned>(bits) + 31) / 32 * 4;
}

BmpPixels allocate(int width, int height, int bands, bool palette) {
  BmpPixels out;
  out.width = width;
  out.height = height;
  out.bands = bands;
  out.palette = palette;
  const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bands);
  if (bytes > SIZE_MAX) throw OutOfMemoryError("for the picture");
  auto* block = static_cast<std::uint8_t*>(g_try_malloc(static_cast<std::size_t>(bytes)));
  if (!block) throw OutOfMemoryError("for the picture (" + std::to_string(bytes) + " bytes)");
  out.data.reset(block);
  return out;
}

[[noreturn]] void bad_index(unsigned index, std::size_t colours) {
  damaged("a pixel uses colour " + std::to_string(index) + " of a table of " +
          std::to_string(colours));
}

// One uncompressed row in file form into `out` (bands bytes a pixel).
void decode_row(const Layout& l, const std::uint8_t* row, std::uint8_t* out, int bands,
                const Field* fields) {
  const int w = l.info.width;
  const int bits = l.info.bits;
  if (bits <= 8) {
    const unsigned per_byte = 8u / static_cast<unsigned>(bits);
    const unsigned mask = (1u << bits) - 1;
    const std::size_t colours = l.palette.size();
    for (int x = 0; x < w; ++x) {
      const unsigned at = static_cast<unsigned>(x);
      const unsigned shift = 8 - static_cast<unsigned>(bits) * (at % per_byte + 1);
      const unsigned index = (row[at / per_byte] >> shift) & mask;
      if (index >= colours) bad_index(index, colours);
      const auto& c = l.palette[index];
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
      if (bands == 4) out[3] = 255;
      out += bands;
    }
  } else if (bits == 24) {
    for (int x = 0; x < w; ++x, row += 3, out += bands) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
      if (bands == 4) out[3] = 255;
    }
  } else if (bits == 32 && !l.bitfields) {
    for (int x = 0; x < w; ++x, row += 4, out += bands) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
      if (bands == 4) out[3] = 255;
    }
  } else {
    const int step = bits / 8;
    for (int x = 0; x < w; ++x, row += step, out += bands) {
      const std::uint32_t px = step == 2 ? le16(row) : le32(row);
      out[0] = fields[0](px);
      out[1] = fields[1](px);
      out[2] = fields[2](px);
      if (bands == 4) out[3] = fields[3].mask ? fields[3](px) : 255;
    }
  }
}

// Uncompressed rows from `pixels` (`avail` bytes) into a new picture.
// Refuses uncompressed rows that `avail` bytes cannot hold (the last row
// may lack its padding).
void check_rows_present(const Layout& l, std::uint64_t avail) {
  const BmpInfo& info = l.info;
  const std::uint64_t stride = row_stride(static_cast<std::uint64_t>(info.width), info.bits);
  const std::uint64_t last = (std::uint64_t(info.width) * static_cast<unsigned>(info.bits) + 7) / 8;
  const std::uint64_t need = stride * std::uint64_t(info.height - 1) + last;
  if (avail < need) {
    const std::uint64_t rows = avail / stride;
    truncated("the pixel data ends after " + std::to_string(rows) + " of " +
              std::to_string(info.height) + " rows");
  }
}

BmpPixels decode_rows(const Layout& l, const std::uint8_t* pixels, std::uint64_t avail, int bands) {
  const BmpInfo& info = l.info;
  const std::uint64_t stride = row_stride(static_cast<std::uint64_t>(info.width), info.bits);
  check_rows_present(l, avail);
  const Field fields[4] = {Field(l.masks[0]), Field(l.masks[1]), Field(l.masks[2]),
                           Field(l.masks[3])};
  BmpPixels out = allocate(info.width, info.height, bands, info.palette);
  const std::size_t out_stride = std::size_t(info.width) * std::size_t(bands);
  for (int r = 0; r < info.height; ++r) {
    const int y = info.top_down ? r : info.height - 1 - r;
    decode_row(l, pixels + stride * std::uint64_t(r), out.data.get() + out_stride * std::size_t(y),
               bands, fields);
  }
  return out;
}

// Walks run-length coded rows (RLE8 or RLE4), checking every code, and hands
// each pixel they write to put(x, y, index) with y counted from the top.
// Returns how many pixels were written: the codes move only forwards, so no
// pixel is written twice, and fewer than width x height means that some
// were skipped (with a jump, an early end of line or an early end of the
// picture).
//
// A run that crosses the end of its row keeps only its pixels inside the
// row; the rest, and whatever the codes write before the end of the line,
// are dropped. gdk-pixbuf reads every run so, Pillow the runs of one colour.
// ImageMagick and GraphicsMagick write the padding bytes of each row as
// pixels (a run of 3 after the 97 pixels of a row of 97), then end the line;
// GIMP ends RLE4 rows of odd width with a run of 2 over the last pixel. The
// Magicks' own readers let a run flow into the next row, which the end of
// line then rewrites, so all these readers give such files the same pixels.
// Codes after the last row are refused.
template <typename Put>
std::uint64_t walk_rle(const Layout& l, const std::uint8_t* p, std::uint64_t avail, Put&& put) {
  const int w = l.info.width, h = l.info.height;
  const bool four = l.info.compression == RLE4;
  const std::size_t colours = l.palette.size();
  std::uint64_t at = 0, written = 0;
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom
  const auto pixel = [&](unsigned value) {
    if (x == w) return;  // past the end of the row
    if (value >= colours) bad_index(value, colours);
    put(static_cast<int>(x), static_cast<int>(h - 1 - y), value);
    ++x;
    ++written;
  };
  const auto in_picture = [&] {
    if (y >= h) damaged("run-length codes go on past the last row");
  };
  bool ended = false;
  while (!ended) {
    if (avail - at < 2) {
      // Data that stops after the last pixel without its end code is taken
      // as complete.
      if (y >= h || (y == h - 1 && x == w)) break;
      truncated("the run-length coded pixels end after " + std::to_string(y) + " of " +
                std::to_string(h) + " rows");
    }
    const unsigned count = p[at], code = p[at + 1];
    at += 2;
    if (count > 0) {
      in_picture();
      for (unsigned i = 0; i < count; ++i) pixel(four ? (i % 2 ? code & 15 : code >> 4) : code);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        ended = true;
        break;
      case 2: {  // jump
        if (avail - at < 2) truncated("the run-length coded pixels end in a jump");
        x += p[at];
        y += p[at + 1];
        at += 2;
        if (x > w || y > h || (y == h && x > 0)) damaged("a jump leaves the picture");
        break;
      }
      default: {  // `code` pixels written out, padded to a whole 16-bit word
        const std::uint64_t bytes = four ? (code + 1) / 2 : code;
        const std::uint64_t padded = (bytes + 1) / 2 * 2;
        in_picture();
        if (avail - at < bytes) truncated("the run-length coded pixels end inside a run");
        for (unsigned i = 0; i < code; ++i)
          pixel(four ? (i % 2 ? p[at + i / 2] & 15 : p[at + i / 2] >> 4) : p[at + i]);
        at += std::min(padded, avail - at);
        break;
      }
    }
  }
  return written;
}

// The bands that run-length coded rows decode to: RGBA when their codes
// skip pixels (which are then transparent, as the BMP suite's reference
// renderings show them), RGB otherwise. Checks every code.
int rle_bands(const Layout& l, const std::uint8_t* p, std::uint64_t avail) {
  const std::uint64_t written = walk_rle(l, p, avail, [](int, int, unsigned) {});
  return written < std::uint64_t(l.info.width) * std::uint64_t(l.info.height) ? 4 : 3;
}

BmpPixels decode_rle(const Layout& l, const std::uint8_t* p, std::uint64_t avail) {
  const int bands = rle_bands(l, p, avail);
  BmpPixels out = allocate(l.info.width, l.info.height, bands, true);
  std::uint8_t* o = out.data.get();
  // Skipped pixels stay transparent black.
  if (bands == 4) std::memset(o, 0, std::size_t(l.info.width) * std::size_t(l.info.height) * 4);
  const std::size_t w = std::size_t(l.info.width);
  walk_rle(l, p, avail, [&](int x, int y, unsigned index) {
    std::uint8_t* px = o + (std::size_t(y) * w + std::size_t(x)) * std::size_t(bands);
    const auto& c = l.palette[index];
    px[0] = c[0];
    px[1] = c[1];
    px[2] = c[2];
    if (bands == 4) px[3] = 255;
  });
  return out;
}

BmpInfo checked_file_header(const std::uint8_t* data, std::size_t size, Layout* layout) {
  if (size < 18 || data[0] != 'B' || data[1] != 'M') {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') truncated("the header is cut off");
    damaged("no BMP header");
  }
  const std::uint64_t pixel_offset = le32(data + 10);
  Layout l = parse_dib(data + 14, size - 14, false, pixel_offset > 14 ? pixel_offset - 14 : 0);
  if (pixel_offset < 14 + l.palette_end) damaged("the pixel data overlaps the headers");
  l.info.pixel_offset = pixel_offset;
  if (l.profile_size) {
    l.info.profile_offset = 14 + l.profile_offset;
    l.info.profile_size = l.profile_size;
  }
  if (layout) *layout = std::move(l);
  return layout ? layout->info : l.info;
}

}  // namespace

void BmpPixels::Free::operator()(std::uint8_t* p) const { g_free(p); }

BmpInfo read_bmp_info(const std::uint8_t* data, std::size_t size) {
  return checked_file_header(data, size, nullptr);
}

BmpInfo read_ico_bmp_info(const std::uint8_t* data, std::size_t size) {
  return parse_dib(data, size, true, 0).info;
}

BmpPixels decode_bmp(const std::uint8_t* data, std::size_t size) {
  Layout l;
  checked_file_header(data, size, &l);
  const BmpInfo& info = l.info;
  if (info.embedded_png || info.embedded_jpeg)
    throw ImagingError(std::string("BMP file with an embedded ") +
                       (info.embedded_png ? "PNG" : "JPEG") +
                       " picture: read it with that type's decoder");
  if (info.pixel_offset > size) truncated("the pixel data is missing");
  const std::uint8_t* pixels = data + info.pixel_offset;
  const std::uint64_t avail = size - info.pixel_offset;
  BmpPixels out = info.compression == RLE8 || info.compression == RLE4
                      ? decode_rle(l, pixels, avail)
                      : decode_rows(l, pixels, avail, info.alpha ? 4 : 3);
  return out;
}

BmpPixels decode_ico_bmp(const std::uint8_t* data, std::size_t size) {
  const Layout l = parse_dib(data, size, true, 0);
  const BmpInfo& info = l.info;
  const std::uint64_t avail = size - l.palette_end;
  const std::uint64_t stride = row_stride(static_cast<std::uint64_t>(info.width), info.bits);
  const std::uint64_t colour_bytes = stride * std::uint64_t(info.height);
  BmpPixels out = decode_rows(l, data + l.palette_end, avail, 4);
  std::uint8_t* o = out.data.get();

  // A 32-bit entry whose fourth bytes are used carries its own alpha.
  if (info.bits == 32 && !l.bitfields) {
    const std::uint8_t* src = data + l.palette_end;
    bool any = false;
    for (int r = 0; r < info.height && !any; ++r)
      for (int x = 0; x < info.width && !any; ++x)
        any = src[stride * std::uint64_t(r) + 4u * unsigned(x) + 3] != 0;
    if (any) {
      for (int r = 0; r < info.height; ++r) {
        const std::uint8_t* row = src + stride * std::uint64_t(r);
        std::uint8_t* dst = o + std::size_t(info.height - 1 - r) * std::size_t(info.width) * 4;
        for (int x = 0; x < info.width; ++x) dst[4 * x + 3] = row[4 * x + 3];
      }
      return out;
    }
  }
  // Otherwise the AND mask: a set bit is a transparent pixel. An entry
  // without any mask rows is opaque.
  const std::uint64_t mask_stride = row_stride(static_cast<std::uint64_t>(info.width), 1);
  const std::uint64_t mask_bytes = mask_stride * std::uint64_t(info.height);
  if (avail <= colour_bytes) return out;
  if (avail - colour_bytes < mask_bytes) truncated("the icon's transparency mask is cut off");
  const std::uint8_t* mask = data + l.palette_end + colour_bytes;
  for (int r = 0; r < info.height; ++r) {
    const std::uint8_t* row = mask + mask_stride * std::uint64_t(r);
    std::uint8_t* dst = o + std::size_t(info.height - 1 - r) * std::size_t(info.width) * 4;
    for (int x = 0; x < info.width; ++x)
      if ((row[x / 8] >> (7 - x % 8)) & 1) dst[4 * x + 3] = 0;
  }
  return out;
}

std::vector<std::uint8_t> bmp_profile(const BmpInfo& info, const std::uint8_t* data,
                                      std::size_t size) {
  if (!info.profile_size || info.profile_size > (16u << 20) || info.profile_offset > size ||
      info.profile_size > size - info.profile_offset)
    return {};
  return {data + info.profile_offset, data + info.profile_offset + info.profile_size};
}

vips::VImage to_vips_image(BmpPixels pixels) {
  const std::size_t bytes =
      std::size_t(pixels.width) * std::size_t(pixels.height) * std::size_t(pixels.bands);
  VipsImage* image = vips_image_new_from_memory(pixels.data.get(), bytes, pixels.width,
                                                pixels.height, pixels.bands, VIPS_FORMAT_UCHAR);
  if (!image) throw ImagingError("The image could not be decoded");
  // The image frees the pixels when it closes.
  std::uint8_t* block = pixels.data.release();
  g_signal_connect(image, "postclose", G_CALLBACK(+[](VipsImage*, gpointer data) { g_free(data); }),
                   block);
  image->Type = VIPS_INTERPRETATION_sRGB;
  vips_image_set_string(image, VIPS_META_LOADER, "bmpload");
  return vips::VImage(image);
}

namespace {

// The bytes of a BMP waiting to be decoded: an icon entry, decoded whole
// when its pixels are first asked for, or the uncompressed rows of a BMP
// file, decoded as they are asked for.
struct PendingBmp {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  bool ico = false;
  bool whole = false;  // decoded whole: icon entries and run-length coded files
  std::once_flag decoded;
  BmpPixels pixels;
  std::string error;
  // BMP files: their headers, and the widening of their colour masks.
  Layout layout;
  Field fields[4];
};

// The rows of `out` straight from the file's rows.
int generate_bmp_rows(VipsRegion* out, PendingBmp* pending) {
  const Layout& l = pending->layout;
  const int w = l.info.width, h = l.info.height, bands = out->im->Bands;
  const std::uint8_t* rows = pending->bytes.data() + pending->offset + l.info.pixel_offset;
  const std::uint64_t stride = row_stride(static_cast<std::uint64_t>(w), l.info.bits);
  const VipsRect& r = out->valid;
  const bool whole_rows = r.left == 0 && r.width == w;
  std::vector<std::uint8_t> row(whole_rows ? 0 : std::size_t(w) * std::size_t(bands));
  try {
    for (int y = r.top; y < r.top + r.height; ++y) {
      const std::uint8_t* from = rows + stride * std::uint64_t(l.info.top_down ? y : h - 1 - y);
      std::uint8_t* to =
          VIPS_REGION_ADDR_TOPLEFT(out) + std::size_t(y - r.top) * VIPS_REGION_LSKIP(out);
      if (whole_rows) {
        decode_row(l, from, to, bands, pending->fields);
      } else {
        decode_row(l, from, row.data(), bands, pending->fields);
        std::memcpy(to, row.data() + std::size_t(r.left) * std::size_t(bands),
                    std::size_t(r.width) * std::size_t(bands));
      }
    }
  } catch (const std::exception& e) {
    vips_error(nullptr, "%s", e.what());
    return -1;
  }
  return 0;
}

int generate_bmp(VipsRegion* out, void*, void* a, void*, gboolean*) {
  auto* pending = static_cast<PendingBmp*>(a);
  if (!pending->whole) return generate_bmp_rows(out, pending);
  std::call_once(pending->decoded, [pending] {
    const std::uint8_t* data = pending->bytes.data() + pending->offset;
    const std::size_t size = pending->bytes.size() - pending->offset;
    try {
      pending->pixels = pending->ico ? decode_ico_bmp(data, size) : decode_bmp(data, size);
    } catch (const std::exception& e) {
      pending->error = e.what();
    }
    // The file's bytes are not needed any more.
    std::vector<std::uint8_t>().swap(pending->bytes);
  });
  if (pending->error.empty() && pending->pixels.bands != out->im->Bands)
    pending->error = "The image could not be decoded";
  if (!pending->error.empty()) {
    vips_error(nullptr, "%s", pending->error.c_str());
    return -1;
  }
  const BmpPixels& p = pending->pixels;
  const VipsRect& r = out->valid;
  const std::size_t row_bytes = std::size_t(r.width) * std::size_t(p.bands);
  for (int y = r.top; y < r.top + r.height; ++y) {
    const std::uint8_t* from =
        p.data.get() +
        (std::size_t(y) * std::size_t(p.width) + std::size_t(r.left)) * std::size_t(p.bands);
    std::memcpy(VIPS_REGION_ADDR_TOPLEFT(out) + std::size_t(y - r.top) * VIPS_REGION_LSKIP(out),
                from, row_bytes);
  }
  return 0;
}

}  // namespace

vips::VImage open_bmp_image(std::vector<std::uint8_t> bytes, std::size_t offset, bool ico) {
  if (offset > bytes.size()) truncated("the header is cut off");
  const std::uint8_t* data = bytes.data() + offset;
  const std::size_t size = bytes.size() - offset;
  const BmpInfo info = ico ? read_ico_bmp_info(data, size) : read_bmp_info(data, size);
  // The embedded colour profile goes with the pixels.
  const std::vector<std::uint8_t> profile = bmp_profile(info, data, size);
  const auto with_profile = [&profile](vips::VImage image) {
    if (!profile.empty())
      vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(),
                               profile.size());
    return image;
  };
  int bands = ico || info.alpha ? 4 : 3;

  auto pending = std::make_unique<PendingBmp>();
  pending->whole = ico;
  if (!ico) {
    checked_file_header(data, size, &pending->layout);
    const Layout& l = pending->layout;
    if (l.info.embedded_png || l.info.embedded_jpeg)
      unsupported("a BMP file with an embedded PNG or JPEG picture");
    if (l.info.pixel_offset > size) truncated("the pixel data is missing");
    if (info.compression == RLE8 || info.compression == RLE4) {
      // The codes are checked now, and tell whether pixels are skipped.
      bands = rle_bands(l, data + l.info.pixel_offset, size - l.info.pixel_offset);
      pending->whole = true;
    } else {
      check_rows_present(l, size - l.info.pixel_offset);
      for (int i = 0; i < 4; ++i) pending->fields[i] = Field(l.masks[i]);
    }
  }
  pending->bytes = std::move(bytes);
  pending->offset = offset;
  pending->ico = ico;
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, info.width, info.height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  vips::VImage owned(image);
  if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_ANY, nullptr) ||
      vips_image_generate(image, nullptr, generate_bmp, nullptr, pending.get(), nullptr))
    throw ImagingError("The image could not be decoded");
  g_signal_connect(image, "postclose",
                   G_CALLBACK(+[](VipsImage*, gpointer p) { delete static_cast<PendingBmp*>(p); }),
                   pending.release());
  vips_image_set_string(image, VIPS_META_LOADER, "bmpload");
  return with_profile(owned);
}

}  // namespace velmora::imaging

// libFuzzer program for the image layer's own byte handling: format
// identification, the PNG writer, the ICO directory reader and the ICO
// writer, the GIF palette search and dithering, and the path
// from an arbitrary file through identification, the pixel limit and the
// decoder.
//
// Checks, whatever the bytes: identification looks only at the first bytes
// (a longer file with the same start gets the same answer once the start is
// complete); the ICO reader either refuses the file or names an entry that
// exists; a PNG written from any pixels decodes (with libvips' own PNG
// reader) to exactly those pixels; an ICO built from entries names the
// largest of them; the palette search names the first nearest entry of any
// palette and the dithering gives every pixel an entry of it; opening a
// file either refuses it with an ImagingError or gives an image whose
// decoded pixels fill exactly width x height x bands bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "imaging/byte_order.h"
#include "imaging/gif_writer.h"
#include "imaging/ico_format.h"
#include "imaging/imaging.h"
#include "imaging/png_writer.h"
#include "imaging/recognise.h"

namespace fs = std::filesystem;
namespace img = velmora::imaging;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "imaging fuzz check failed: %s\n", what);
  std::abort();
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("velmora-fuzz-imaging-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return d;
  }();
  return dir;
}

void check_sniffing(const std::uint8_t* data, std::size_t size) {
  const img::InputFormat whole = img::sniff_format(data, size);
  // 18 bytes decide every type (the BMP header size sits at bytes 14..17).
  if (size > 18 && img::sniff_format(data, 18) != whole) fail("identification reads past byte 18");
  for (std::size_t n = 0; n < std::min<std::size_t>(size, 18); ++n) img::sniff_format(data, n);
  img::sniff_format(nullptr, size);
}

void check_ico_reader(const std::vector<std::uint8_t>& file) {
  try {
    const img::IcoEntryInfo e = img::largest_ico_entry(file);
    if (file.size() < 6 || e.index < 0 || e.index >= img::le16(&file[4]))
      fail("ICO entry out of range");
  } catch (const img::ImagingError&) {
  }
}

// The start of a PNG file announcing width x height pixels (signature and
// IHDR chunk; the checksum is not checked by the ICO reader).
std::vector<std::uint8_t> png_start(int width, int height) {
  std::vector<std::uint8_t> p(img::PNG_SIGNATURE.begin(), img::PNG_SIGNATURE.end());
  const std::uint8_t ihdr_start[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  p.insert(p.end(), std::begin(ihdr_start), std::end(ihdr_start));
  for (int v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(std::uint8_t(v >> shift));
  for (std::uint8_t b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) p.push_back(b);
  return p;
}

// Builds an ICO from up to four entries whose sizes and tails come from the
// input, and reads it back: the reader must name the entry with the most
// pixels (the first of equals).
void check_ico_writer(const std::uint8_t* data, std::size_t size) {
  std::vector<img::IcoImage> entries;
  std::size_t pos = 0;
  int best = -1;
  std::uint64_t best_pixels = 0;
  while (pos + 2 <= size && entries.size() < 4) {
    img::IcoImage e;
    e.width = 1 + data[pos];
    e.height = 1 + data[pos + 1];
    pos += 2;
    e.png = png_start(e.width, e.height);
    const std::size_t take = std::min<std::size_t>(size - pos, 32);
    e.png.insert(e.png.end(), data + pos, data + pos + take);
    pos += take;
    const std::uint64_t pixels = std::uint64_t(e.width) * e.height;
    if (best < 0 || pixels > best_pixels) {
      best = static_cast<int>(entries.size());
      best_pixels = pixels;
    }
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return;
  const std::vector<std::uint8_t> file = img::build_ico(entries);
  if (img::sniff_format(file.data(), file.size()) != img::InputFormat::Ico)
    fail("a written ICO is not identified as ICO");
  img::IcoEntryInfo e;
  try {
    e = img::largest_ico_entry(file);
  } catch (const img::ImagingError&) {
    fail("a written ICO does not read back");
  }
  if (e.index != best) fail("ICO reader does not name the largest written entry");
  if (int(e.width) != entries[best].width || int(e.height) != entries[best].height)
    fail("ICO reader reports another size than was written");
}

// Pixels from the input: the first bytes choose the size, the sample count
// and the compression level, the rest (repeated) are the samples.
void check_png_writer(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const int width = 1 + data[0] % 48;
  const int height = 1 + data[1] % 48;
  const int channels = data[2] % 2 ? 4 : 3;
  const int level = 1 + data[3] % 12;
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
  const std::uint8_t* samples = data + 4;
  const std::size_t count = size - 4;
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = count ? std::uint8_t(samples[i % count] + i / count) : std::uint8_t(i);
  const std::vector<std::uint8_t> png =
      img::encode_png(pixels.data(), width, height, channels, level);
  if (img::sniff_format(png.data(), png.size()) != img::InputFormat::Png)
    fail("a written PNG is not identified as PNG");
  VipsImage* out = nullptr;
  if (vips_pngload_buffer(const_cast<std::uint8_t*>(png.data()), png.size(), &out, "fail_on",
                          VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    std::fprintf(stderr, "%s\n", vips_error_buffer());
    fail("a written PNG does not decode");
  }
  vips::VImage decoded(out);
  if (decoded.width() != width || decoded.height() != height || decoded.bands() != channels ||
      decoded.format() != VIPS_FORMAT_UCHAR)
    fail("a written PNG decodes to another size or layout");
  std::size_t length = 0;
  void* mem = vips_image_write_to_memory(decoded.get_image(), &length);
  const bool same = mem && length == pixels.size() && std::memcmp(mem, pixels.data(), length) == 0;
  g_free(mem);
  if (!same) fail("a written PNG decodes to other pixels");
}

// A palette from the input's first bytes (its length from the first), then
// colours from the rest, each searched for and checked against every entry;
// then the rest as pixels dithered onto the palette.
void check_gif_palette(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::size_t entries = std::min<std::size_t>(1 + data[0], (size - 1) / 3);
  if (entries == 0) return;
  std::vector<img::PaletteColour> palette;
  for (std::size_t i = 0; i < entries; ++i)
    palette.push_back({data[1 + i * 3], data[2 + i * 3], data[3 + i * 3]});
  img::NearestColour nearest(palette);
  const std::uint8_t* rest = data + 1 + entries * 3;
  const std::size_t left = size - 1 - entries * 3;
  int guess = 0;
  for (std::size_t k = 0; k + 3 <= left; k += 3) {
    // Channels of -32..287, as the dithering carries them beyond 0..255.
    const int r = rest[k] + (rest[k + 1] & 64) - 32, g = rest[k + 1] + (rest[k + 2] & 64) - 32,
              b = rest[k + 2] + (rest[k] & 64) - 32;
    int want = 0, want_distance = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < want_distance) want_distance = d, want = static_cast<int>(i);
    }
    const int got = nearest.find(r, g, b, guess);
    if (got != want) fail("the palette search names another entry than the first nearest");
    guess = rest[k] % 2 ? got : rest[k + 2] % static_cast<int>(palette.size());
  }
  const int width = 1 + static_cast<int>(left % 37);
  const int height = static_cast<int>(left / 3 / static_cast<std::size_t>(width));
  if (height == 0) return;
  for (std::uint8_t index : img::dither_to_palette(rest, width, height, 3, palette))
    if (index >= palette.size()) fail("the dithering gives a pixel an entry outside the palette");
}

void check_decoding(const std::uint8_t* data, std::size_t size) {
  const fs::path file = scratch() / "input";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const img::ImageSize s = img::read_image_size(file);
    if (s.width <= 0 || s.height <= 0) fail("header size not positive");
    // Decoding large images is slow and proves nothing more.
    if (std::uint64_t(s.width) * s.height > 512 * 512) return;
    img::Image image = img::open_image(file);
    const img::Pixels px = img::read_pixels(image);
    if (px.data.size() != std::size_t(px.width) * px.height * px.bands) fail("pixel buffer size");
  } catch (const img::ImagingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  img::initialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_sniffing(data, size);
  check_ico_reader(std::vector<std::uint8_t>(data, data + size));
  check_ico_writer(data, size);
  check_png_writer(data, size);
  check_gif_palette(data, size);
  check_decoding(data, size);
  return 0;
}

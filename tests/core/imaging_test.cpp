// Tests of the codec layer: identification, refusal of foreign content and
// oversized images, header sizes, modes and the preview thumbnail.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdlib>
#include <string>

#include "imaging/ico_format.h"
#include "imaging/imaging.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "imaging/recognise.h"
#include "support/image_fixtures.h"

namespace fs = std::filesystem;
using namespace velmora::imaging;
using velmora::testing::fixture_mode_name;
using velmora::testing::FixtureMode;
using velmora::testing::input_format_name;
using velmora::testing::TempDir;
using velmora::testing::write_bytes;
using velmora::testing::write_test_image;

namespace {

// Builds one PNG chunk: the length of the data, the four-letter type, the data and a checksum. The
// length counts the data alone, while the checksum covers type and data together, which is why the
// two are joined in body first. An empty data string is valid and gives a 12-byte chunk, as for
// IEND.
std::string png_chunk(const std::string& type, const std::string& data) {
  // PNG stores its numbers with the highest byte first, the reverse of le32 below.
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = type + data;
  const std::uint32_t crc = libdeflate_crc32(0, body.data(), body.size());
  return be(static_cast<std::uint32_t>(data.size())) + body + be(crc);
}

// A PNG that announces width x height RGB pixels (its image data is cut short).
std::string png_header(std::uint32_t w, std::uint32_t h) {
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The five bytes after the two sizes are 8 bits a sample, colour type 2 (RGB), and zero for
  // compression, filter and interlace, which makes the 13 bytes that IHDR must have.
  std::string ihdr = be(w) + be(h) + std::string{8, 2, 0, 0, 0};
  // The lengths 8 and 5 are given by hand: the image data holds zero bytes, at which a string
  // built from the bare literal would end.
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", std::string("\x78\x9c\x63\x00\x00", 5)) + png_chunk("IEND", "");
}

// BMP numbers have their lowest byte first. The braces build the string from single characters, so
// zero bytes are kept.
std::string le32(std::uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(std::uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// Gives the headers of a 24-bit BMP and no pixels after them. 14 bytes of file header and 40 of
// picture header make the 54 that stands both as file size and as offset of the pixels. A negative
// h means rows stored from the top down.
std::string bmp_header(std::int32_t w, std::int32_t h) {
  std::string s = "BM" + le32(54) + le32(0) + le32(54);
  // The casts keep the bit pattern of a negative size, so -30000 is written as the signed field
  // expects it.
  s += le32(40) + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h)) +
       le16(1) + le16(24) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  return s;
}

// Wraps finished PNGs into an ICO, pairing pngs[i] with sides[i], so sides must be at least as
// long as pngs. The side goes to the entry as given and is not checked against the PNG, so the two
// may disagree.
std::string ico_with_pngs(const std::vector<std::string>& pngs, const std::vector<int>& sides) {
  std::vector<IcoImage> entries;
  for (std::size_t i = 0; i < pngs.size(); ++i)
    entries.push_back(
        {sides[i], sides[i], std::vector<std::uint8_t>(pngs[i].begin(), pngs[i].end())});
  auto bytes = build_ico(entries);
  return std::string(bytes.begin(), bytes.end());
}

// Reads in binary and appends by count, so zero bytes inside a PNG survive.
std::string read_file(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

TEST(Sniff, TellsTheTypesFromTheirFirstBytes) {
  // An ISO media file-type box: its size, "ftyp", the major brand, a minor
  // version and the compatible brands.
  const auto ftyp = [](std::uint32_t size, const std::string& brands) {
    // The size is written as the caller states it, not computed from the brands, so that a case
    // can give a box that lies. For "heicmif1heic" the true size is 4 + 4 + 4 + 4 + 8 = 24; the
    // same builder with 8 or 22 makes the malformed boxes below.
    std::string box = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return box + "ftyp" + brands.substr(0, 4) + std::string(4, '\0') + brands.substr(4);
  };
  struct Case {
    std::string bytes;
    InputFormat expected;
  };
  // Signatures with zero bytes are built with an explicit length, since "MM\0*" would otherwise
  // end after two characters. The refused cases matter as much as the accepted ones: each
  // resembles a known type or is a format that must stay unknown.
  const Case cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), InputFormat::Jpeg},
      {std::string("\x89PNG\r\n\x1a\n", 8), InputFormat::Png},
      {"GIF89a", InputFormat::Gif},
      {"GIF87a", InputFormat::Gif},
      {std::string("II*\0", 4), InputFormat::Tiff},
      {std::string("MM\0*", 4), InputFormat::Tiff},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), InputFormat::Webp},
      {bmp_header(4, 4), InputFormat::Bmp},
      {std::string("\0\0\1\0\1\0", 6), InputFormat::Ico},
      {ftyp(24, "heicmif1heic"), InputFormat::Heif},  // a phone's HEIC photograph
      {ftyp(24, "mif1heicmiaf"), InputFormat::Heif},
      {ftyp(28, "avifavifmif1miaf"), InputFormat::Heif},
      {ftyp(20, "avisavis"), InputFormat::Heif},
      {ftyp(24, "heixmif1heix"), InputFormat::Heif},  // 10 bits
      {ftyp(24, "isomisomavif"), InputFormat::Heif},  // by a compatible brand
      // Look-alikes and foreign content.
      {ftyp(24, "isomisommp41"), InputFormat::Unknown},        // MP4 video
      {ftyp(20, "qt  qt  "), InputFormat::Unknown},            // QuickTime movie
      {ftyp(16, "isom") + "heic", InputFormat::Unknown},       // a brand beyond the box
      {ftyp(8, "heic"), InputFormat::Unknown},                 // a box too short for its brand
      {ftyp(22, "heicheic"), InputFormat::Unknown},            // a size no box of brands has
      {std::string("\0\0\1\0\0\0", 6), InputFormat::Unknown},  // ICO with no entries
      {std::string("\0\0\2\0\1\0", 6), InputFormat::Unknown},  // cursor
      {"BM" + std::string(16, 'x'), InputFormat::Unknown},     // "BM" text
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), InputFormat::Unknown},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", InputFormat::Unknown},
      {"%!PS-Adobe-3.0", InputFormat::Unknown},
      {"push graphic-context\nviewbox 0 0 10 10", InputFormat::Unknown},
      {"GIF8", InputFormat::Unknown},
      {"", InputFormat::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_format(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.expected)
        << "bytes: " << c.bytes;
  }
}

TEST(Refusal, DisguisedFilesNeverReachADecoder) {
  TempDir dir;
  // Each name promises a picture type that the content is not, so a reader that went by the
  // extension would take the wrong path. The empty file covers content with no first bytes at all.
  const std::pair<std::string, std::string> files[] = {
      {"photo.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
      {"photo.jpg", "%!PS-Adobe-3.0\n0 0 moveto showpage\n"},
      {"photo.bmp", "push graphic-context\nviewbox 0 0 10 10\npop graphic-context\n"},
      {"photo.ico", "P6\n2 2\n255\n000000000000"},
      {"photo.gif", "just some text"},
      {"empty.tiff", ""},
  };
  for (const auto& [name, content] : files) {
    write_bytes(dir / name, content);
    EXPECT_THROW(read_image_size(dir / name), ImagingError) << name;
    EXPECT_THROW(load_thumbnail_rgb(dir / name, 40, 30), ImagingError) << name;
    EXPECT_THROW(open_image(dir / name), ImagingError) << name;
  }
  // The message must name the file as well as refuse it. FAIL leaves the test at once if nothing
  // is thrown.
  try {
    read_image_size(dir / "photo.png");
    FAIL();
  } catch (const ImagingError& e) {
    EXPECT_NE(std::string(e.what()).find("photo.png"), std::string::npos) << e.what();
  }
  EXPECT_THROW(read_image_size(dir / "missing.png"), ImagingError);
}

TEST(Refusal, HeadersAnnouncingTooManyPixelsAreRefusedBeforeDecoding) {
  TempDir dir;
  write_bytes(dir / "huge.png", png_header(20000, 20000));
  // The negative height checks that the limit looks at its magnitude: 30000 times -30000 is below
  // zero and would pass a plain comparison.
  write_bytes(dir / "huge.bmp", bmp_header(30000, -30000));
  // The oversized picture is the second entry, behind a harmless 16 pixel one, so checking the
  // first entry alone would not refuse the file.
  write_bytes(dir / "huge.ico",
              ico_with_pngs({png_header(16, 16), png_header(65535, 65535)}, {16, 0}));
  // Just under the limit is not refused for its size (the PNG has no data, so
  // decoding it would fail, but the header is read).
  write_bytes(dir / "big.png", png_header(16384, 16384));
  // These files hold no complete pictures, so a decoder would fail on them anyway. Looking for
  // "too large" in the message tells a refusal by size from such a failure. ADD_FAILURE, unlike
  // FAIL, lets the remaining names run.
  for (const char* name : {"huge.png", "huge.bmp", "huge.ico"}) {
    try {
      read_image_size(dir / name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const ImagingError& e) {
      EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
    EXPECT_THROW(load_thumbnail_rgb(dir / name, 400, 300), ImagingError) << name;
    EXPECT_THROW(open_image(dir / name), ImagingError) << name;
  }
  // 16384 x 16384 is 268,435,456 pixels and must pass, while the 400,000,000 of huge.png must not.
  const ImageSize size = read_image_size(dir / "big.png");
  EXPECT_EQ(size.width, 16384);
  EXPECT_EQ(size.height, 16384);
}

TEST(Header, EveryFixtureReportsItsSizeAndMode) {
  TempDir dir;
  for (const auto& kind : velmora::testing::all_fixture_kinds()) {
    const std::string label = input_format_name(kind.format) + " " + fixture_mode_name(kind.mode);
    const fs::path path = dir / ("f." + velmora::testing::input_extension(kind.format));
    // The sides differ, so a swapped width and height would show.
    write_test_image(path, kind.format, kind.mode, 40, 24);
    const ImageSize size = read_image_size(path);
    EXPECT_EQ(size.width, 40) << label;
    EXPECT_EQ(size.height, 24) << label;

    const Image image = open_image(path);
    // The expected mode starts as the fixture's own name and is then overridden. The order counts:
    // the ICO rule comes after the rules by mode, so it wins for every ICO fixture.
    std::string expected = fixture_mode_name(kind.mode);
    if (kind.mode == FixtureMode::PA) expected = "P";
    if (kind.mode == FixtureMode::I16) expected = "I;16";
    if (kind.mode == FixtureMode::RGB16) expected = "RGB;16";
    if (kind.mode == FixtureMode::RGBA16) expected = "RGBA;16";
    // ImageMagick's ICO and BMP writers and the GIF format have no layouts
    // beyond these.
    if (kind.format == InputFormat::Ico) expected = "RGBA";
    if (kind.format == InputFormat::Bmp && kind.mode == FixtureMode::RGB) expected = "RGB";
    EXPECT_EQ(mode_name(image.mode()), expected) << label;
  }
}

TEST(Header, IcoOpensAtItsLargestEntry) {
  TempDir dir;
  auto png_of = [&](int side) {
    const fs::path p = dir / ("e" + std::to_string(side) + ".png");
    write_test_image(p, InputFormat::Png, FixtureMode::RGBA, side, side);
    return read_file(p);
  };
  // The largest entry stands in the middle, so taking either the first or the last would give 16
  // or 32 instead of 48.
  write_bytes(dir / "multi.ico", ico_with_pngs({png_of(16), png_of(48), png_of(32)}, {16, 48, 32}));
  const ImageSize size = read_image_size(dir / "multi.ico");
  EXPECT_EQ(size.width, 48);
  EXPECT_EQ(size.height, 48);
  // The target has room to spare, so the thumbnail keeps the entry's 48 pixels.
  const RgbImage thumb = load_thumbnail_rgb(dir / "multi.ico", 400, 300);
  EXPECT_EQ(thumb.width, 48);
  EXPECT_EQ(thumb.height, 48);
  EXPECT_EQ(open_image(dir / "multi.ico").width(), 48);
}

TEST(Thumbnail, FitsTheTargetKeepingProportionsAndNeverEnlarges) {
  struct Case {
    int w, h, tw, th, ew, eh;
  };
  // The side that needs the stronger shrink decides. For 1080x1920 into 168x300 the factors are
  // 6.43 and 6.4, so 6.43 applies to both and the height becomes 1920 / 6.43, about 299.
  const Case cases[] = {
      {800, 600, 400, 300, 400, 300},
      {600, 800, 225, 300, 225, 300},
      {1920, 1080, 400, 225, 400, 225},
      {1080, 1920, 168, 300, 168, 299},  // fits the narrower side: 1920/168 shrink
      {200, 100, 400, 200, 200, 100},    // already fits: not enlarged
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir / "t.jpg";
    write_test_image(path, InputFormat::Jpeg, FixtureMode::RGB, c.w, c.h);
    const RgbImage t = load_thumbnail_rgb(path, c.tw, c.th);
    // The target is a hard bound, while the expected size below may be off by one through
    // rounding.
    EXPECT_LE(t.width, c.tw);
    EXPECT_LE(t.height, c.th);
    EXPECT_NEAR(t.width, c.ew, 1) << c.w << "x" << c.h;
    EXPECT_NEAR(t.height, c.eh, 1) << c.w << "x" << c.h;
    ASSERT_EQ(t.rgb.size(), picture_bytes(t.width, t.height, 3));
  }
  // A target without height is an error, not an empty thumbnail. The file itself is valid, left by
  // the last case.
  EXPECT_THROW(load_thumbnail_rgb(dir / "t.jpg", 400, 0), ImagingError);
}

TEST(Thumbnail, GivesRgbWithAlphaDroppedAndPalettesThroughTheirColours) {
  TempDir dir;
  const int w = 64, h = 48;
  for (const auto& kind : velmora::testing::all_fixture_kinds()) {
    const std::string label = input_format_name(kind.format) + " " + fixture_mode_name(kind.mode);
    const fs::path path = dir / ("f." + velmora::testing::input_extension(kind.format));
    write_test_image(path, kind.format, kind.mode, w, h);
    // Exactly half of 64x48, so thumbnail pixel (x, y) matches the source near (2x, 2y); (29, 10)
    // is compared with (58, 20).
    const RgbImage t = load_thumbnail_rgb(path, 32, 24);
    ASSERT_EQ(t.width, 32) << label;
    ASSERT_EQ(t.height, 24) << label;
    ASSERT_EQ(t.rgb.size(), 32u * 24u * 3u);
    // Opaque parts keep their colours (grey spread over three channels,
    // palette indices through their colours); fully transparent pixels have
    // no defined colour after resampling.
    for (auto [x, y] : {std::pair{2, 12}, std::pair{16, 12}, std::pair{29, 10}, std::pair{16, 1}}) {
      const auto expect = velmora::testing::fixture_pixel(kind.mode, x * 2, y * 2, w, h);
      // Rows are packed without padding: pixel (16, 12) starts at byte (12 * 32 + 16) * 3 = 1200.
      const std::uint8_t* got = &t.rgb[(as_size(y) * as_size(t.width) + as_size(x)) * 3];
      // CMYK goes through a colour profile, not a plain inversion.
      const int tolerance = kind.mode == FixtureMode::CMYK     ? 64
                            : kind.format == InputFormat::Jpeg ? 24
                                                               : 16;
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], expect[c], tolerance)
            << label << " at " << x << "," << y << " channel " << c;
    }
  }
}

TEST(PngWriter, AnIndependentDecoderReadsBackEveryPixel) {
  // Noise, smooth ramps and flat runs exercise every row filter; odd widths
  // and single rows and columns the edges of the filters.
  struct Case {
    int w, h, channels;
  };
  const Case cases[] = {{1, 1, 3}, {1, 7, 4}, {9, 1, 3}, {37, 23, 3}, {64, 40, 4}, {301, 17, 4}};
  // A fixed seed repeats the same noise from run to run.
  std::srand(7);
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                 std::to_string(c.channels));
    std::vector<std::uint8_t> pixels;
    pixels.reserve(picture_bytes(c.w, c.h, c.channels));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < c.channels; ++k) {
          // Splits the picture into three bands by two halves and numbers the parts 0 to 2: noise,
          // ramp, flat. In 37x23, pixel (20, 20) gives 2 + 1 = 3, which wraps to 0, noise. The
          // ramp below wraps at 256 by its cast.
          const int region = (y * 3 / std::max(c.h, 1) + x * 2 / std::max(c.w, 1)) % 3;
          std::uint8_t v = region == 0   ? std::uint8_t(std::rand())
                           : region == 1 ? std::uint8_t(x * 7 + y * 3 + k * 50)
                                         : std::uint8_t(200 - k);
          pixels.push_back(v);
        }
    const auto png = encode_png(pixels.data(), c.w, c.h, c.channels);
    const fs::path path = dir / "w.png";
    write_bytes(path, std::string(png.begin(), png.end()));
    const Image decoded = open_image(path);  // libvips' own PNG decoder
    EXPECT_EQ(mode_name(decoded.mode()), std::string(c.channels == 4 ? "RGBA" : "RGB"));
    const Pixels back = read_pixels(decoded);
    // The sizes are asserted first, so that a wrong shape is reported as such and not as differing
    // pixels.
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    ASSERT_EQ(back.bands, c.channels);
    // Compared as one truth value, so a failure does not print whole pixel buffers.
    EXPECT_TRUE(back.data == pixels);
  }
  // Two channels are refused. The null pointer also requires that this happens before any pixel is
  // read.
  EXPECT_THROW(encode_png(nullptr, 4, 4, 2), ImagingError);
}

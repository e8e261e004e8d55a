// Small PNG and JPEG files decoded without libvips: which files take that
// path, and that every file converts to the very same bytes (or fails with
// the same error, and warns of the same damage) whichever path it takes, in
// every output format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/diagnostics.h"
#include "imaging/direct_decode.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/vips_support.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using namespace velmora::imaging;
namespace vt = velmora::testing;

namespace {

fs::path fixture(const std::string& name) { return vt::test_data_dir() / "direct" / name; }

// Switches the direct path for the test's scope and back on after it.
class DirectDecoding {
 public:
  explicit DirectDecoding(bool on) { set_direct_decoding(on); }
  ~DirectDecoding() { set_direct_decoding(true); }
};

struct Conversion {
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::string warnings;
  bool direct = false;
};

// Converts `source` as a conversion does: open, prepare, encode.
Conversion convert(const fs::path& source, OutputFormat format, bool direct, const fs::path& out) {
  const DirectDecoding switched(direct);
  Conversion result;
  DecodeWarnings warnings;
  try {
    Image opened = open_image(source);
    result.direct = plain_picture_of(opened) != nullptr;
    const Image prepared = prepare_for_target(std::move(opened), format);
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + out.string());
    try {
      encode_image(prepared, format, EncodeOptions{85}, fd, out);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    std::ifstream in(out, std::ios::binary);
    result.bytes.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const ImagingError& e) {
    result.error = e.what();
  }
  result.warnings = warnings.text();
  return result;
}

struct Case {
  const char* file;
  bool direct;  // whether this path takes it
};

const Case CASES[] = {
    {"rgb.png", true},
    {"rgba.png", true},
    {"grey.png", true},
    {"grey_alpha.png", true},
    {"palette.png", true},
    {"palette_transparent.png", true},
    {"rgb_transparent_colour.png", true},
    {"grey_transparent_colour.png", true},
    {"rgb_profile.png", true},
    {"rgba_profile.png", true},
    {"rgb_dpi.png", true},
    {"rgb_gamma.png", true},
    {"rgb_interlaced.png", true},
    {"rgb.jpg", true},
    {"rgb_444_progressive.jpg", true},
    {"grey.jpg", true},
    {"rgb_profile.jpg", true},
    {"rgb_dpi.jpg", true},
    {"rgb_dpcm.jpg", true},
    // What libvips reads otherwise, carries along, or turns.
    {"rgb_aspect.png", false},
    {"grey_1bit.png", false},
    {"rgb_16bit.png", false},
    {"rgb_exif.png", false},
    {"rgb_xmp.png", false},
    {"rgb_cmyk.jpg", false},
    {"rgb_exif.jpg", false},
    {"rgb_aspect.jpg", false},
    // Damage is left to libvips, which reports it.
    {"damaged_cut_in_pixels.png", false},
    {"damaged_cut_before_end.png", false},
    {"damaged_checksum.png", false},
    {"damaged_cut.jpg", false},
    {"damaged_data.jpg", false},
};

void expect_same_conversions(const fs::path& source, const vt::TempDir& dir, bool expect_direct) {
  for (const OutputFormatInfo& format : OUTPUT_FORMATS) {
    SCOPED_TRACE(source.filename().string() + " -> " + std::string(format.name));
    const Conversion direct = convert(source, format.format, true, dir / "direct");
    const Conversion through_vips = convert(source, format.format, false, dir / "vips");
    EXPECT_EQ(direct.direct, expect_direct);
    EXPECT_FALSE(through_vips.direct);
    EXPECT_EQ(direct.error, through_vips.error);
    EXPECT_EQ(direct.warnings, through_vips.warnings);
    EXPECT_TRUE(direct.bytes == through_vips.bytes)
        << direct.bytes.size() << " bytes against " << through_vips.bytes.size();
    if (direct.error.empty()) {
      EXPECT_FALSE(direct.bytes.empty());
    }
  }
}

TEST(DirectDecode, EveryFixtureConvertsToTheSameBytesEitherWay) {
  initialize(nullptr);
  const vt::TempDir dir;
  for (const Case& c : CASES) {
    ASSERT_TRUE(vt::test_data_present(fixture(c.file)));
    expect_same_conversions(fixture(c.file), dir, c.direct);
  }
}

// A wide-gamut profile (Display P3) moves every colour on its way to sRGB,
// for the targets that keep no profile; the transforms are made once per
// profile and shared by the files and threads of a run.
TEST(DirectDecode, WideGamutPicturesConvertToTheSameBytesEitherWay) {
  initialize(nullptr);
  const vt::TempDir dir;
  const vips::VImage p3 = vt::in_profile(vt::block_picture(4, 3, 9), "p3");
  // libvips' JPEG saver adds an EXIF block, which leaves that file to libvips.
  for (const auto& [suffix, direct] : {std::pair{".png", true}, std::pair{".jpg[Q=95]", false}}) {
    const fs::path file = dir / (std::string("p3") + (direct ? ".png" : ".jpg"));
    vt::save_with_vips(p3, suffix, file);
    // Twice: the second time with the transform already made.
    for (int round = 0; round < 2; ++round) expect_same_conversions(file, dir, direct);
  }
}

TEST(DirectDecode, DamagedFixturesStillFailOrWarnAsBefore) {
  initialize(nullptr);
  const vt::TempDir dir;
  // The damage is seen: either as an error or as a warning that keeps the
  // source from being deleted.
  for (const char* name : {"damaged_cut_in_pixels.png", "damaged_cut_before_end.png",
                           "damaged_checksum.png", "damaged_cut.jpg", "damaged_data.jpg"}) {
    SCOPED_TRACE(name);
    const Conversion result = convert(fixture(name), OutputFormat::Jpeg, true, dir / "out");
    EXPECT_FALSE(result.error.empty() && result.warnings.empty());
  }
}

void be32_into(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::string chunk_bytes(const std::string& type_and_data) {
  std::string out;
  be32_into(out, static_cast<std::uint32_t>(type_and_data.size() - 4));
  out += type_and_data;
  be32_into(out, static_cast<std::uint32_t>(
                     ::crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                             static_cast<uInt>(type_and_data.size()))));
  return out;
}

// A PNG file built byte by byte: 8-bit samples, `bands` a pixel, in
// rows that carry the given filter types (one a row, repeated); the zlib
// stream cut into IDAT chunks of `chunk` bytes; and the damage asked for.
struct BuiltPng {
  int width = 61, height = 23, bands = 3;
  std::vector<int> filters{0, 1, 2, 3, 4};
  std::size_t chunk = 1 << 20;
  std::string stream_suffix;  // bytes after the zlib stream, inside IDAT
  int rows_short = 0;         // rows left out of the stream
  std::string after_idat;     // chunks (type + data) between IDAT and IEND
  bool bad_idat_crc = false, bad_adler = false, bad_iend_crc = false, empty_idat = false;

  std::string bytes() const {
    std::mt19937 random(7);
    std::string raw;
    const std::size_t row = static_cast<std::size_t>(width * bands);
    for (int y = 0; y < height - rows_short; ++y) {
      raw.push_back(static_cast<char>(filters[static_cast<std::size_t>(y) % filters.size()]));
      // Mostly small steps, so that neighbours are often equal or evenly
      // spaced and the Paeth filter's ties are met; now and then any value.
      for (std::size_t i = 0; i < row; ++i)
        raw.push_back(static_cast<char>(random() % 8 ? random() % 3 : random()));
    }
    uLongf size = compressBound(raw.size());
    std::string stream(size, '\0');
    compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    stream.resize(size);
    if (bad_adler) stream.back() = static_cast<char>(stream.back() ^ 1);
    stream += stream_suffix;

    std::string ihdr = "IHDR";
    be32_into(ihdr, static_cast<std::uint32_t>(width));
    be32_into(ihdr, static_cast<std::uint32_t>(height));
    const char colour = bands == 1 ? 0 : bands == 2 ? 4 : bands == 3 ? 2 : 6;
    ihdr += std::string{8, colour, 0, 0, 0};
    std::string file = "\x89PNG\r\n\x1a\n" + chunk_bytes(ihdr);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      std::string idat = chunk_bytes("IDAT" + stream.substr(at, chunk));
      if (bad_idat_crc && at > 0) idat.back() = static_cast<char>(idat.back() ^ 1);
      file += idat;
      if (empty_idat && at == 0) file += chunk_bytes("IDAT");
    }
    if (!after_idat.empty()) file += chunk_bytes(after_idat);
    std::string iend = chunk_bytes("IEND");
    if (bad_iend_crc) iend.back() = static_cast<char>(iend.back() ^ 1);
    return file + iend;
  }
};

// libdeflate inflates plain PNG files in place of libpng; each reverse
// filter, every sample width, IDAT cut anywhere, and every way the stream or
// chunks can be wrong: a file that this path reads gives libpng's pixels,
// and any other is left to libpng, which reports it as before.
TEST(DirectDecode, PngPixelsInflatedWithLibdeflateMatchLibpng) {
  initialize(nullptr);
  const vt::TempDir dir;
  struct PngCase {
    const char* name;
    BuiltPng png;
    bool inflated;  // whether libdeflate reads it
  };
  auto with = [](auto change) {
    BuiltPng png;
    change(png);
    return png;
  };
  const PngCase cases[] = {
      {"rgb, every filter", BuiltPng{}, true},
      {"grey", with([](BuiltPng& p) { p.bands = 1; }), true},
      {"grey + alpha", with([](BuiltPng& p) { p.bands = 2; }), true},
      {"rgba", with([](BuiltPng& p) { p.bands = 4; }), true},
      {"one pixel wide", with([](BuiltPng& p) { p.width = 1; }), true},
      {"paeth only", with([](BuiltPng& p) { p.filters = {4}; }), true},
      {"IDAT in 7-byte chunks", with([](BuiltPng& p) { p.chunk = 7; }), true},
      {"an empty IDAT among them", with([](BuiltPng& p) {
         p.empty_idat = true;
         p.chunk = 500;
       }),
       true},
      {"text after the pixels",
       with([](BuiltPng& p) { p.after_idat = std::string("tEXt") + "a\0b"; }), false},
      {"unknown filter type", with([](BuiltPng& p) {
         p.filters = {0, 5};
       }),
       false},
      {"rows missing", with([](BuiltPng& p) { p.rows_short = 2; }), false},
      {"bytes after the stream", with([](BuiltPng& p) { p.stream_suffix = "xyz"; }), false},
      {"IDAT checksum wrong", with([](BuiltPng& p) {
         p.bad_idat_crc = true;
         p.chunk = 500;
       }),
       false},
      {"stream checksum wrong", with([](BuiltPng& p) { p.bad_adler = true; }), false},
      {"IEND checksum wrong", with([](BuiltPng& p) { p.bad_iend_crc = true; }), false},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "built.png";
    std::ofstream(file, std::ios::binary) << c.png.bytes();
    const std::uint64_t before = png_files_inflated_directly();
    const Conversion direct = convert(file, OutputFormat::Png, true, dir / "direct");
    EXPECT_EQ(png_files_inflated_directly() - before, c.inflated ? 1u : 0u);
    const Conversion through_vips = convert(file, OutputFormat::Png, false, dir / "vips");
    EXPECT_EQ(direct.error, through_vips.error);
    EXPECT_EQ(direct.warnings, through_vips.warnings);
    EXPECT_TRUE(direct.bytes == through_vips.bytes);
    if (c.inflated) {
      EXPECT_FALSE(direct.bytes.empty());
    }
  }
}

// Converts every `extension` file of `folder` into each of `formats` both
// ways and expects the same results; returns how many of the conversions
// took the direct path.
int expect_same_for_folder(const fs::path& folder, const char* extension,
                           std::initializer_list<OutputFormat> formats, const vt::TempDir& dir) {
  EXPECT_TRUE(vt::test_data_present(folder));
  int taken = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != extension) continue;
    SCOPED_TRACE(entry.path().filename().string());
    for (OutputFormat format : formats) {
      const Conversion direct = convert(entry.path(), format, true, dir / "direct");
      const Conversion through_vips = convert(entry.path(), format, false, dir / "vips");
      EXPECT_EQ(direct.error, through_vips.error);
      EXPECT_EQ(direct.warnings, through_vips.warnings);
      EXPECT_TRUE(direct.bytes == through_vips.bytes);
      taken += direct.direct;
    }
  }
  return taken;
}

// Every picture of the PNG suite that this path takes gives the same file.
// The suite's 8-bit and palette files are taken; its 16-bit and low-depth
// grey ones are not.
TEST(DirectDecode, PngSuiteConvertsToTheSameBytesEitherWay) {
  initialize(nullptr);
  const vt::TempDir dir;
  EXPECT_GT(
      expect_same_for_folder(
          vt::pngsuite_dir(), ".png",
          {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::Webp, OutputFormat::Tiff}, dir),
      0);
}

// The BMP suite's good and questionable pictures, through our BMP decoder
// whole or as libvips pulls their rows.
TEST(DirectDecode, BmpSuiteConvertsToTheSameBytesEitherWay) {
  initialize(nullptr);
  const vt::TempDir dir;
  int taken = 0;
  for (const char* part : {"g", "q"})
    taken +=
        expect_same_for_folder(vt::test_data_dir() / "bmpsuite" / part, ".bmp",
                               {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::Tiff}, dir);
  EXPECT_GT(taken, 0);
}

TEST(DirectDecode, OpensWithTheModeAndSizeOfLibvips) {
  initialize(nullptr);
  for (const Case& c : CASES) {
    if (!c.direct) continue;
    SCOPED_TRACE(c.file);
    const Image direct = [&] {
      const DirectDecoding on(true);
      return open_image(fixture(c.file));
    }();
    const Image through_vips = [&] {
      const DirectDecoding off(false);
      return open_image(fixture(c.file));
    }();
    EXPECT_EQ(mode_name(direct.mode()), std::string(mode_name(through_vips.mode())));
    EXPECT_EQ(direct.width(), through_vips.width());
    EXPECT_EQ(direct.height(), through_vips.height());
  }
}

}  // namespace

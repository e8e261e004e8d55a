// Tests of the BMP decoder and of ICO entries: the BMP suite's good images
// against their reference decodings, its questionable and bad images,
// run-length coded files as other programs write them against Pillow's
// decodings, files beyond the old decoder's resource limits, hand-made files
// for the rules the suite does not cover, and ICO entries of each kind.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <vips/vips8>

#include "conversion/convert_file.h"
#include "imaging/bmp_reader.h"
#include "imaging/byte_order.h"
#include "imaging/ico_format.h"
#include "imaging/imaging.h"
#include "imaging/vips_support.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::imaging;
namespace vt = velmora::testing;
using vt::TempDir;

namespace {

fs::path suite_dir() { return vt::test_data_dir() / "bmpsuite"; }

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<fs::path> suite_files(const std::string& group) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(suite_dir() / group))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The message of the ImagingError that decoding `path` through the imaging
// layer (as a conversion opens it) raises, or "" when it decodes; the decoded
// pixels go to `pixels`.
std::string open_error(const fs::path& path, Pixels* pixels = nullptr) {
  try {
    const Image image = open_image(path);
    const Pixels p = read_pixels(image);
    if (pixels) *pixels = p;
    return "";
  } catch (const ImagingError& e) {
    return e.what();
  }
}

// A BMP file: a 14-byte file header, a DIB header of `header_size` bytes
// (width, height, bits and compression set, the rest as given in `extra`
// from byte 16 of the DIB header on), `table` (colour table or masks) and
// `pixels`.
struct BmpSpec {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint8_t> table;
  std::vector<std::uint8_t> pixels;
  std::vector<std::pair<std::size_t, std::uint32_t>> fields;  // (offset in the DIB header, value)
};

std::vector<std::uint8_t> dib(const BmpSpec& s) {
  std::vector<std::uint8_t> d(s.header_size, 0);
  put_le32(&d[0], s.header_size);
  if (s.header_size == 12) {
    put_le16(&d[4], static_cast<std::uint16_t>(s.width));
    put_le16(&d[6], static_cast<std::uint16_t>(s.height));
    put_le16(&d[8], 1);
    put_le16(&d[10], s.bits);
  } else {
    put_le32(&d[4], static_cast<std::uint32_t>(s.width));
    put_le32(&d[8], static_cast<std::uint32_t>(s.height));
    put_le16(&d[12], 1);
    put_le16(&d[14], s.bits);
    put_le32(&d[16], s.compression);
    put_le32(&d[32], s.colours_used);
  }
  for (const auto& [at, value] : s.fields) put_le32(&d[at], value);
  d.insert(d.end(), s.table.begin(), s.table.end());
  return d;
}

std::vector<std::uint8_t> bmp(const BmpSpec& s) {
  const std::vector<std::uint8_t> header = dib(s);
  std::vector<std::uint8_t> f(14 + header.size() + s.pixels.size(), 0);
  f[0] = 'B';
  f[1] = 'M';
  put_le32(&f[2], static_cast<std::uint32_t>(f.size()));
  put_le32(&f[10], static_cast<std::uint32_t>(14 + header.size()));
  std::copy(header.begin(), header.end(), f.begin() + 14);
  std::copy(s.pixels.begin(), s.pixels.end(),
            f.begin() + 14 + static_cast<std::ptrdiff_t>(header.size()));
  return f;
}

// A colour table of BGRX entries from RGB triples.
std::vector<std::uint8_t> table_of(std::initializer_list<std::array<std::uint8_t, 3>> colours) {
  std::vector<std::uint8_t> t;
  for (const auto& c : colours) t.insert(t.end(), {c[2], c[1], c[0], 0});
  return t;
}

std::vector<std::uint8_t> masks(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> t;
  for (std::uint32_t v : values) append_le32(t, v);
  return t;
}

std::array<std::uint8_t, 4> rgba_at(const Pixels& p, int x, int y) {
  const std::uint8_t* px = vt::pixel_at(p, x, y);
  return {px[0], px[1], px[2], p.bands == 4 ? px[3] : std::uint8_t{255}};
}

}  // namespace

TEST(BmpSuite, GoodImagesMatchTheirReferenceDecodings) {
  ASSERT_TRUE(vt::test_data_present(suite_dir() / "g"));
  const std::vector<fs::path> files = suite_files("g");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    const fs::path ref = suite_dir() / "ref" / (file.stem().string() + ".png");
    ASSERT_TRUE(vt::test_data_present(ref));
    Pixels got, want;
    ASSERT_EQ(open_error(file, &got), "") << name;
    ASSERT_EQ(open_error(ref, &want), "") << name;
    // None of the good images has transparency.
    EXPECT_EQ(got.bands, 3) << name;
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    ASSERT_EQ(got.bands, want.bands) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) differing += got.data[i] != want.data[i];
    EXPECT_EQ(differing, 0u) << name;

    const ImageSize size = read_image_size(file);
    EXPECT_EQ(size.width, want.width) << name;
    EXPECT_EQ(size.height, want.height) << name;
  }
}

TEST(BmpSuite, QuestionableImagesDecodeToTheirSizeOrAreRefusedClearly) {
  ASSERT_TRUE(vt::test_data_present(suite_dir() / "q"));
  // Every image not listed decodes to 127 x 64 pixels without alpha.
  struct Expected {
    std::string refusal;  // a part of the error; "" when it decodes
    int bands = 3;
  };
  const std::map<std::string, Expected> special = {
      // Run-length coded: the pixels the codes skip are transparent.
      {"pal4rlecut.bmp", {"", 4}},
      {"pal4rletrns.bmp", {"", 4}},
      {"pal8rlecut.bmp", {"", 4}},
      {"pal8rletrns.bmp", {"", 4}},
      // Alpha masks.
      {"rgba16-1924.bmp", {"", 4}},
      {"rgba16-4444.bmp", {"", 4}},
      {"rgba16-5551.bmp", {"", 4}},
      {"rgba32-1.bmp", {"", 4}},
      {"rgba32-1010102.bmp", {"", 4}},
      {"rgba32-2.bmp", {"", 4}},
      {"rgba32-61754.bmp", {"", 4}},
      {"rgba32-81284.bmp", {"", 4}},
      {"rgba32abf.bmp", {"", 4}},
      {"rgba32h56.bmp", {"", 4}},
      {"pal8oversizepal.bmp",
       {"damaged BMP file: the header announces 300 colours for 8 bits a pixel"}},
      {"rgba64.bmp", {"unsupported BMP file: 64 bits a pixel"}},
  };
  for (const fs::path& file : suite_files("q")) {
    const std::string name = file.filename().string();
    const auto it = special.find(name);
    const Expected expected = it == special.end() ? Expected{} : it->second;
    Pixels got;
    const std::string error = open_error(file, &got);
    if (!expected.refusal.empty()) {
      EXPECT_NE(error.find(expected.refusal), std::string::npos) << name << ": " << error;
      continue;
    }
    ASSERT_EQ(error, "") << name;
    EXPECT_EQ(got.width, 127) << name;
    EXPECT_EQ(got.height, 64) << name;
    EXPECT_EQ(got.bands, expected.bands) << name;
  }
}

TEST(BmpSuite, QuestionableImagesShowWhatTheirHeadersMean) {
  struct Case {
    const char* file;
    int x, y;
    std::array<std::uint8_t, 4> rgba;
  };
  // Checked against the suite's descriptions: skipped run-length pixels are
  // transparent, the unused fourth byte of a plain 32-bit file is no alpha,
  // and an alpha mask gives alpha.
  // The middle of the suite's picture is where its transparent images are
  // transparent; the top-left corner is opaque red.
  const Case cases[] = {
      {"pal8rletrns.bmp", 64, 32, {0, 0, 0, 0}},
      {"pal8rletrns.bmp", 0, 0, {255, 0, 0, 255}},
      {"pal4rletrns.bmp", 64, 32, {0, 0, 0, 0}},
      {"rgb32fakealpha.bmp", 64, 32, {255, 255, 255, 255}},
      {"rgba32-1.bmp", 64, 32, {255, 0, 0, 0}},
      {"rgba32abf.bmp", 64, 32, {255, 0, 0, 0}},
      {"rgba16-4444.bmp", 64, 32, {255, 0, 0, 0}},
      {"rgba32-1.bmp", 0, 0, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Pixels got;
    ASSERT_EQ(open_error(suite_dir() / "q" / c.file, &got), "") << c.file;
    EXPECT_EQ(rgba_at(got, c.x, c.y), c.rgba) << c.file;
  }
}

TEST(BmpSuite, BadImagesAreRefusedOrDecodedSensibly) {
  ASSERT_TRUE(vt::test_data_present(suite_dir() / "b"));
  // Files whose only fault lies in a field no decoder needs (the file size,
  // the image size, the density) or whose masks leave a colour out decode to
  // 127 x 64; every other one is refused with these words. The runs of
  // badrle.bmp and badrle4.bmp that go past the end of their rows are cut
  // there, but then a jump leaves the picture.
  const std::set<std::string> decoded = {"badbitssize.bmp", "baddens1.bmp", "baddens2.bmp",
                                         "badfilesize.bmp", "rgb16-880.bmp"};
  const std::map<std::string, std::string> refusals = {
      {"badbitcount.bmp", "damaged BMP file: 30000 bits a pixel"},
      {"badheadersize.bmp", "not a JPEG, PNG, BMP"},
      {"badpalettesize.bmp", "damaged BMP file: the header announces 305402420 colours"},
      {"badplanes.bmp", "damaged BMP file: the header gives 30000 colour planes"},
      {"badrle.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badrle4.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badrle4bis.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badrle4ter.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badrlebis.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badrleter.bmp", "damaged BMP file: a jump leaves the picture"},
      {"badwidth.bmp", "The BMP header gives no valid size"},
      {"pal8badindex.bmp", "damaged BMP file: a pixel uses colour 10"},  // 102 or 103, of 101
      {"reallybig.bmp", "The image is too large: 3000000 x 2000000 pixels"},
      {"rletopdown.bmp", "damaged BMP file: run-length coded rows cannot run top-down"},
      {"shortfile.bmp", "truncated BMP file: the pixel data ends after 13 of 64 rows"},
  };
  for (const fs::path& file : suite_files("b")) {
    const std::string name = file.filename().string();
    Pixels got;
    const std::string error = open_error(file, &got);
    if (decoded.count(name)) {
      ASSERT_EQ(error, "") << name;
      EXPECT_EQ(got.width, 127) << name;
      EXPECT_EQ(got.height, 64) << name;
      continue;
    }
    const auto it = refusals.find(name);
    ASSERT_NE(it, refusals.end()) << name << " is not in the table: " << error;
    EXPECT_NE(error.find(it->second), std::string::npos) << name << ": " << error;
    // The preview and the scan refuse it too, never with a crash.
    EXPECT_THROW(load_thumbnail_rgb(file, 64, 64), ImagingError) << name;
  }
}

// Pictures beyond ImageMagick's resource limits, which refused them: a wide
// one decodes; a 12000 x 12000 one is within the program's pixel limit, and
// one of 20000 x 20000 is over it.
TEST(BmpLimits, LargePicturesAreReadUpToThePixelLimit) {
  TempDir dir;
  {
    BmpSpec wide;
    wide.width = 17000;
    wide.height = 50;
    wide.bits = 24;
    wide.pixels.assign(17000u * 3 * 50, 0);
    // The last pixel of the top row (the last row in the file) is red.
    const std::size_t at = 17000u * 3 * 49 + 16999u * 3;
    wide.pixels[at + 2] = 255;
    write_file(dir / "wide.bmp", bmp(wide));
    Pixels got;
    ASSERT_EQ(open_error(dir / "wide.bmp", &got), "");
    EXPECT_EQ(got.width, 17000);
    EXPECT_EQ(got.height, 50);
    EXPECT_EQ(rgba_at(got, 16999, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(rgba_at(got, 16998, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  }
  {
    // 1 bit a pixel keeps the file small: 1500 bytes a row.
    BmpSpec big;
    big.width = 12000;
    big.height = 12000;
    big.bits = 1;
    big.table = table_of({{0, 0, 0}, {255, 255, 255}});
    big.pixels.assign(1500u * 12000, 0);
    write_file(dir / "big.bmp", bmp(big));
    const ImageSize size = read_image_size(dir / "big.bmp");
    EXPECT_EQ(size.width, 12000);
    EXPECT_EQ(size.height, 12000);
    const std::vector<std::uint8_t> bytes = file_bytes(dir / "big.bmp");
    const BmpInfo info = read_bmp_info(bytes.data(), bytes.size());
    EXPECT_TRUE(info.palette);
    EXPECT_FALSE(info.alpha);

    big.width = big.height = 20000;
    big.pixels.clear();
    write_file(dir / "huge.bmp", bmp(big));
    EXPECT_NE(open_error(dir / "huge.bmp").find("The image is too large: 20000 x 20000 pixels"),
              std::string::npos);
  }
}

// Rules the suite's files do not show, on hand-made files.
TEST(BmpRules, HandMadeFilesDecodeAsTheirHeadersSay) {
  using RGBA = std::array<std::uint8_t, 4>;
  struct Case {
    const char* what;
    BmpSpec spec;
    std::string refusal;        // "" when it decodes
    std::vector<RGBA> top_row;  // expected pixels of the top row
  };
  const auto rle8 = [](std::vector<std::uint8_t> codes, int w, int h) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = 8;
    s.compression = 1;
    s.table = table_of({{10, 20, 30}, {200, 100, 50}});
    s.pixels = std::move(codes);
    return s;
  };
  const auto rgb32 = [](std::uint32_t compression, std::vector<std::uint8_t> table,
                        std::uint32_t header = 40) {
    BmpSpec s;
    s.header_size = header;
    s.width = 2;
    s.bits = 32;
    s.compression = compression;
    s.table = std::move(table);
    s.pixels = {0x10, 0x20, 0x30, 0x80, 0xFF, 0xFF, 0xFF, 0x00};  // B G R X, two pixels
    return s;
  };
  BmpSpec os2;
  os2.header_size = 12;
  os2.width = 3;
  os2.bits = 4;
  os2.table = {0, 0, 255, 0, 255, 0};  // 3-byte entries: red, green
  os2.pixels = {0x01, 0x00, 0, 0};     // red, green, red
  BmpSpec top_down;
  top_down.width = 1;
  top_down.height = -2;
  top_down.pixels = {0, 0, 255, 0, 255, 0, 0, 0};  // red row first, then blue
  BmpSpec short_table;
  short_table.width = 2;
  short_table.bits = 8;
  short_table.colours_used = 2;
  short_table.table = table_of({{1, 2, 3}, {4, 5, 6}});
  short_table.pixels = {1, 2, 0, 0};
  BmpSpec masks16;
  masks16.width = 1;
  masks16.bits = 16;
  masks16.compression = 3;
  masks16.table = masks({0xF800, 0x07E0, 0x001F});
  masks16.pixels = {0x00, 0xF8, 0, 0};  // pure red in 5-6-5
  BmpSpec broken_mask = masks16;
  broken_mask.table = masks({0xA000, 0x07E0, 0x001F});
  BmpSpec cut_rows;
  cut_rows.width = 4;
  cut_rows.height = 3;
  cut_rows.pixels.assign(12 + 12 + 5, 0);

  const Case cases[] = {
      {"RLE8 runs, written pixels and a jump that leaves a pixel out",
       rle8({2, 1, 0, 2, 1, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1}, 3, 2),
       "",
       {{10, 20, 30, 255}, {200, 100, 50, 255}, {10, 20, 30, 255}}},
      {"RLE8 with every pixel written is opaque",
       rle8({3, 0, 0, 0, 3, 1, 0, 1}, 3, 2),
       "",
       {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}}},
      {"RLE8 cut off before its end",
       rle8({3, 0, 0, 0}, 3, 2),
       "truncated BMP file: the run-length coded pixels end",
       {}},
      {"RLE8 index beyond the table",
       rle8({1, 7, 0, 1}, 1, 1),
       "a pixel uses colour 7 of a table of 2",
       {}},
      {"plain 32 bits: the fourth byte is no alpha",
       rgb32(0, {}),
       "",
       {{0x30, 0x20, 0x10, 255}, {255, 255, 255, 255}}},
      {"bit fields with an alpha mask after a 40-byte header",
       rgb32(6, masks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})),
       "",
       {{0x30, 0x20, 0x10, 0x80}, {255, 255, 255, 0}}},
      {"alpha mask of a version 3 header",
       [&] {
         BmpSpec s = rgb32(3, {}, 56);
         s.fields = {{40, 0x00FF0000}, {44, 0x0000FF00}, {48, 0x000000FF}, {52, 0xFF000000}};
         return s;
       }(),
       "",
       {{0x30, 0x20, 0x10, 0x80}, {255, 255, 255, 0}}},
      {"OS/2 1.x header with 3-byte colour entries",
       os2,
       "",
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}}},
      {"top-down rows", top_down, "", {{255, 0, 0, 255}}},
      {"a colour table shorter than the bits allow, with an index beyond it",
       short_table,
       "a pixel uses colour 2 of a table of 2",
       {}},
      {"5-6-5 masks widen to 8 bits", masks16, "", {{255, 0, 0, 255}}},
      {"a mask that is not one run of bits",
       broken_mask,
       "a colour mask is not one run of bits",
       {}},
      {"rows cut off", cut_rows, "truncated BMP file: the pixel data ends after 2 of 3 rows", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "case.bmp", bmp(c.spec));
    Pixels got;
    const std::string error = open_error(dir / "case.bmp", &got);
    if (!c.refusal.empty()) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_EQ(error, "") << c.what;
    ASSERT_EQ(got.width, static_cast<int>(c.top_row.size())) << c.what;
    for (int x = 0; x < got.width; ++x)
      EXPECT_EQ(rgba_at(got, x, 0), c.top_row[std::size_t(x)]) << c.what << " x=" << x;
  }
}

TEST(BmpRules, AnEmbeddedColourProfileComesWithThePixels) {
  // A version 5 header naming an embedded profile placed after the pixels
  // (its offset counts from the start of that header).
  std::vector<std::uint8_t> profile(132, 0);
  std::memcpy(&profile[16], "RGB ", 4);
  std::memcpy(&profile[36], "acsp", 4);
  const auto with_profile = [&](std::uint32_t offset_shift, std::uint32_t size) {
    BmpSpec s;
    s.header_size = 124;
    s.width = 1;
    s.pixels = {1, 2, 3, 0};
    s.pixels.insert(s.pixels.end(), profile.begin(), profile.end());
    s.fields = {{56, 0x4D424544}, {112, 124 + 4 + offset_shift}, {116, size}};
    return s;
  };
  struct Case {
    const char* what;
    BmpSpec spec;
    bool attached;
  };
  const Case cases[] = {
      {"a whole profile", with_profile(0, 132), true},
      {"a profile running past the end of the file", with_profile(8, 132), false},
      {"an empty profile", with_profile(0, 0), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "p.bmp", bmp(c.spec));
    const Image image = open_image(dir / "p.bmp");
    const VipsImage* im = vips_image_of(image).get_image();
    ASSERT_EQ(vips_image_get_typeof(im, VIPS_META_ICC_NAME) != 0, c.attached) << c.what;
    if (!c.attached) continue;
    const void* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(const_cast<VipsImage*>(im), VIPS_META_ICC_NAME, &data, &length),
              0);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + length),
              profile);
  }
  // The suite's files that name a profile carry none (rgb24prof.bmp gives it
  // no bytes) or only a file name (rgb24lprof.bmp), which is not looked for.
  for (const char* name : {"rgb24prof.bmp", "rgb24lprof.bmp"}) {
    const Image image = open_image(suite_dir() / "q" / name);
    EXPECT_EQ(vips_image_get_typeof(vips_image_of(image).get_image(), VIPS_META_ICC_NAME), 0u)
        << name;
  }
}

TEST(BmpRules, SkippedRunLengthPixelsAreTransparentBelowTheWrittenOnes) {
  // 2 x 2: the bottom row written, then the end of the picture.
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bits = 8;
  s.compression = 1;
  s.table = table_of({{9, 9, 9}});
  s.pixels = {2, 0, 0, 0, 0, 1};
  TempDir dir;
  write_file(dir / "rle.bmp", bmp(s));
  Pixels got;
  ASSERT_EQ(open_error(dir / "rle.bmp", &got), "");
  ASSERT_EQ(got.bands, 4);
  EXPECT_EQ(rgba_at(got, 0, 1), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));
  EXPECT_EQ(rgba_at(got, 1, 0)[3], 0);
  EXPECT_EQ(open_image(dir / "rle.bmp").mode(), PixelMode::RGBA);
}

namespace {

// The picture as letters, top row first, rows split by '/': 'a' for the first
// colour of `table`, 'b' for the second and so on, '_' for a transparent
// pixel and '?' for any other colour.
std::string as_letters(const Pixels& p, const std::vector<std::array<std::uint8_t, 3>>& table) {
  std::string out;
  for (int y = 0; y < p.height; ++y) {
    if (y) out += '/';
    for (int x = 0; x < p.width; ++x) {
      const std::array<std::uint8_t, 4> px = rgba_at(p, x, y);
      char letter = '?';
      for (std::size_t i = 0; i < table.size(); ++i)
        if (px[0] == table[i][0] && px[1] == table[i][1] && px[2] == table[i][2])
          letter = static_cast<char>('a' + i);
      out += px[3] == 0 ? '_' : letter;
    }
  }
  return out;
}

}  // namespace

// A run that crosses the end of its row is cut there, as gdk-pixbuf reads it
// (ImageMagick and GraphicsMagick give the same pixels when an end of line
// follows, as it does in the files they write); codes after the last row are
// refused.
TEST(BmpRules, RunsAreCutAtTheEndOfTheirRow) {
  const std::vector<std::array<std::uint8_t, 3>> colours = {
      {0, 0, 0}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
  struct Case {
    const char* what;
    int bits;  // 8: RLE8, 4: RLE4
    int width, height;
    std::vector<std::uint8_t> codes;
    std::string picture;  // as_letters of the decoding, or "" when refused
    std::string refusal;
  };
  const Case cases[] = {
      {"runs past the end of their rows, each followed by an end of line (the last row's by the "
       "end of the "
       "picture), as ImageMagick writes the rows' padding",
       8,
       4,
       3,
       {6, 1, 0, 0, 4, 2, 0, 0, 7, 3, 0, 1},
       "dddd/cccc/bbbb",
       ""},
      {"a run of 10 on a row of 4", 8, 4, 1, {10, 3, 0, 0, 0, 1}, "dddd", ""},
      {"pixels written out past the row's end: their bytes and padding are passed over",
       8,
       4,
       2,
       {0, 5, 1, 1, 2, 2, 3, 0, 0, 0, 4, 3, 0, 1},
       "dddd/bbcc",
       ""},
      {"codes after a run past the row's end write nothing until the end of the line",
       8,
       4,
       3,
       {6, 1, 2, 2, 0, 0, 4, 3, 0, 1},
       "____/dddd/bbbb",
       ""},
      {"RLE4: a run and written-out pixels (an odd count, padded) past the row's end",
       4,
       3,
       2,
       {4, 0x12, 0, 0, 0, 5, 0x12, 0x31, 0x20, 0, 0, 1},
       "bcd/bcb",
       ""},
      {"RLE4: a run of 2 that ends one pixel past a row of odd width, as GIMP writes them",
       4,
       3,
       1,
       {2, 0x12, 2, 0x30, 0, 1},
       "bcd",
       ""},
      {"a run after the last row",
       8,
       4,
       2,
       {4, 1, 0, 0, 4, 2, 0, 0, 1, 3, 0, 1},
       "",
       "damaged BMP file: run-length codes go on past the last row"},
      {"pixels written out after the last row",
       8,
       2,
       1,
       {2, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1},
       "",
       "damaged BMP file: run-length codes go on past the last row"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    BmpSpec s;
    s.width = c.width;
    s.height = c.height;
    s.bits = static_cast<std::uint16_t>(c.bits);
    s.compression = c.bits == 8 ? 1 : 2;
    s.table = table_of({colours[0], colours[1], colours[2], colours[3]});
    s.colours_used = 4;
    s.pixels = c.codes;
    write_file(dir / "rle.bmp", bmp(s));
    Pixels got;
    const std::string error = open_error(dir / "rle.bmp", &got);
    if (!c.refusal.empty()) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_EQ(error, "") << c.what;
    EXPECT_EQ(as_letters(got, colours), c.picture) << c.what;
    EXPECT_EQ(got.bands, c.picture.find('_') == std::string::npos ? 3 : 4) << c.what;
  }
}

// Run-length coded files as ImageMagick, GraphicsMagick and GIMP write them at
// odd widths (ImageMagick's and GraphicsMagick's rows end in a run over their
// padding, GIMP's RLE4 rows in a run of 2 over the last pixel), each beside
// the PNG of Pillow's decoding: see tests/data/bmp-rle/make_fixtures.py.
TEST(BmpWriters, RunLengthFilesOfOtherProgramsDecodeAsPillowDecodesThem) {
  const fs::path folder = vt::test_data_dir() / "bmp-rle";
  ASSERT_TRUE(vt::test_data_present(folder / "imagemagick-rle8-97x61.bmp"));
  std::set<std::string> kinds;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& file = entry.path();
    if (file.extension() != ".bmp") continue;
    const std::string name = file.filename().string();
    kinds.insert(name.find("-rle4-") != std::string::npos ? "RLE4" : "RLE8");
    Pixels got, want;
    ASSERT_EQ(open_error(file, &got), "") << name;
    ASSERT_EQ(open_error(fs::path(file).replace_extension(".png"), &want), "") << name;
    EXPECT_EQ(got.width, want.width) << name;
    EXPECT_EQ(got.height, want.height) << name;
    EXPECT_EQ(got.bands, 3) << name;
    EXPECT_EQ(got.bands, want.bands) << name;
    EXPECT_TRUE(got.data == want.data) << name << " differs from Pillow's decoding";
    EXPECT_NO_THROW(load_thumbnail_rgb(file, 32, 32)) << name;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"RLE4", "RLE8"}));
}

namespace {

// An ICO file holding the given entries (each a PNG file or a BMP without its
// file header), with directory sizes taken from `sides`.
std::vector<std::uint8_t> ico_of(const std::vector<std::vector<std::uint8_t>>& entries,
                                 const std::vector<int>& sides) {
  std::vector<std::uint8_t> f = {0, 0, 1, 0};
  append_le16(f, static_cast<std::uint16_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint8_t side = static_cast<std::uint8_t>(sides[i] >= 256 ? 0 : sides[i]);
    f.insert(f.end(), {side, side, 0, 0});
    append_le16(f, 1);
    append_le16(f, 32);
    append_le32(f, static_cast<std::uint32_t>(entries[i].size()));
    append_le32(f, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& e : entries) f.insert(f.end(), e.begin(), e.end());
  return f;
}

// A 2 x 2 icon entry of 8 bits a pixel: colours red, green / blue, white
// (top row first), with the AND mask making the top-left pixel transparent.
std::vector<std::uint8_t> ico_bmp_entry8() {
  BmpSpec s;
  s.width = 2;
  s.height = 4;  // colour rows and mask rows
  s.bits = 8;
  s.colours_used = 4;
  s.table = table_of({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
  std::vector<std::uint8_t> d = dib(s);
  d.insert(d.end(), {2, 3, 0, 0, 0, 1, 0, 0});        // colour rows, bottom first
  d.insert(d.end(), {0x00, 0, 0, 0, 0x80, 0, 0, 0});  // mask rows, bottom first
  return d;
}

// A 2 x 1 entry of 32 bits whose fourth bytes carry alpha.
std::vector<std::uint8_t> ico_bmp_entry32() {
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bits = 32;
  std::vector<std::uint8_t> d = dib(s);
  d.insert(d.end(), {0, 0, 255, 0x40, 255, 0, 0, 0xFF});  // red at 0x40, blue opaque
  d.insert(d.end(), {0xC0, 0, 0, 0});                     // mask (ignored: alpha is used)
  return d;
}

}  // namespace

TEST(IcoEntries, BmpAndPngEntriesDecodeAndDamagedOnesAreRefused) {
  TempDir dir;
  vt::write_test_image(dir / "e.png", InputFormat::Png, vt::FixtureMode::RGBA, 8, 8);
  const std::vector<std::uint8_t> png = file_bytes(dir / "e.png");
  std::vector<std::uint8_t> cut = ico_bmp_entry8();
  cut.resize(cut.size() - 12);  // into the colour rows

  using RGBA = std::array<std::uint8_t, 4>;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::string refusal;
    int width, height;
    std::vector<std::pair<std::pair<int, int>, RGBA>> pixels;
  };
  const Case cases[] = {
      {"8-bit BMP entry with an AND mask",
       ico_of({ico_bmp_entry8()}, {2}),
       "",
       2,
       2,
       {{{0, 0}, {255, 0, 0, 0}},
        {{1, 0}, {0, 255, 0, 255}},
        {{0, 1}, {0, 0, 255, 255}},
        {{1, 1}, {255, 255, 255, 255}}}},
      {"32-bit BMP entry with its own alpha",
       ico_of({ico_bmp_entry32()}, {2}),
       "",
       2,
       1,
       {{{0, 0}, {255, 0, 0, 0x40}}, {{1, 0}, {0, 0, 255, 255}}}},
      {"PNG entry chosen as the largest", ico_of({ico_bmp_entry8(), png}, {2, 8}), "", 8, 8, {}},
      {"BMP entry chosen over a smaller PNG",
       ico_of({png, ico_bmp_entry8()}, {1, 2}),
       "",
       8,
       8,
       {}},
      {"BMP entry cut off in its rows", ico_of({cut}, {2}), "truncated BMP file", 0, 0, {}},
      {"BMP entry with a broken header",
       ico_of({std::vector<std::uint8_t>(40, 0xEE)}, {2}),
       "damaged BMP file",
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    write_file(dir / "case.ico", c.file);
    Pixels got;
    const std::string error = open_error(dir / "case.ico", &got);
    if (!c.refusal.empty()) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_EQ(error, "") << c.what;
    EXPECT_EQ(got.width, c.width) << c.what;
    EXPECT_EQ(got.height, c.height) << c.what;
    EXPECT_EQ(got.bands, 4) << c.what;
    for (const auto& [at, rgba] : c.pixels)
      EXPECT_EQ(rgba_at(got, at.first, at.second), rgba) << c.what;
  }
}

TEST(BmpEmbedded, PngAndJpegPicturesInsideABmpGoToTheirOwnDecoders) {
  TempDir dir;
  vt::write_test_image(dir / "e.png", InputFormat::Png, vt::FixtureMode::RGB, 12, 8);
  vt::write_test_image(dir / "e.jpg", InputFormat::Jpeg, vt::FixtureMode::RGB, 12, 8);
  struct Case {
    const char* what;
    std::uint32_t compression;
    std::vector<std::uint8_t> picture;
    std::string refusal;
  };
  std::vector<std::uint8_t> cut_png = file_bytes(dir / "e.png");
  cut_png.resize(cut_png.size() / 2);
  const Case cases[] = {
      {"PNG", 5, file_bytes(dir / "e.png"), ""},
      {"JPEG", 4, file_bytes(dir / "e.jpg"), ""},
      {"a PNG cut in half", 5, cut_png, "png"},
      {"a JPEG marked as PNG", 5, file_bytes(dir / "e.jpg"),
       "damaged BMP file: the embedded picture is not a PNG file"},
      {"a PNG marked as JPEG", 4, file_bytes(dir / "e.png"),
       "damaged BMP file: the embedded picture is not a JPEG file"},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.width = 12;
    s.height = 8;
    s.bits = 0;
    s.compression = c.compression;
    s.pixels = c.picture;
    write_file(dir / "embedded.bmp", bmp(s));
    Pixels got;
    const std::string error = open_error(dir / "embedded.bmp", &got);
    if (!c.refusal.empty()) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
      continue;
    }
    ASSERT_EQ(error, "") << c.what;
    EXPECT_EQ(got.width, 12) << c.what;
    EXPECT_EQ(got.height, 8) << c.what;
  }
}

TEST(BmpConversion, BmpBecomesAPngWithTheSamePixels) {
  TempDir dir;
  const fs::path source = suite_dir() / "g" / "pal8.bmp";
  ASSERT_TRUE(vt::test_data_present(source));
  fs::copy_file(source, dir / "pal8.bmp");
  fs::create_directories(dir / "out");
  ConvertOptions options;
  options.output_folder = dir / "out";
  options.recipe.format = velmora::imaging::OutputFormat::Png;
  options.input_base = dir.path();
  options.recipe.mirror_folders = false;
  std::vector<std::string> log;
  ASSERT_EQ(convert_file(dir / "pal8.bmp", options, log), Outcome::Converted)
      << (log.empty() ? "" : log.back());
  Pixels written, reference;
  ASSERT_EQ(open_error(dir / "out" / "pal8.png", &written), "");
  ASSERT_EQ(open_error(suite_dir() / "ref" / "pal8.png", &reference), "");
  EXPECT_EQ(written.bands, 3);
  EXPECT_EQ(written.data, reference.data);
}

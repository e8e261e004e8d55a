// Damaged and truncated sources: what each decoder does with them, the
// warnings noted for the file being converted, the sources kept when deletion
// was asked, and error lines that stay with their own file while several
// workers convert at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"
#include "imaging/diagnostics.h"
#include "imaging/imaging.h"
#include "imaging/recognise.h"
#include "imaging/vips_support.h"
#include "support/image_fixtures.h"
#include "support/named_options.h"
#include "support/run_support.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;
using imaging::InputFormat;
using vt::FixtureMode;
using vt::TempDir;

namespace {

std::string fixture(const TempDir& dir, InputFormat format, FixtureMode mode, int w = 160,
                    int h = 120) {
  const fs::path p = dir / ("fixture." + vt::input_extension(format));
  vt::write_test_image(p, format, mode, w, h);
  std::string bytes = velmora::testing::read_bytes(p);
  fs::remove(p);
  return bytes;
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

// ---------------------------------------------------------------------------
// Ways to damage a file.

std::string drop_tail(const std::string& b, std::size_t n) { return b.substr(0, b.size() - n); }
std::string keep_fraction(const std::string& b, double f) {
  return b.substr(0, static_cast<std::size_t>(static_cast<double>(b.size()) * f));
}

// A JPEG whose entropy-coded data stops a third of the way in and is closed
// with EOI at once: the decoder warns and fills the rest with grey.
std::string jpeg_scan_cut_short(const std::string& b) {
  const std::size_t sos = b.find("\xFF\xDA");
  if (sos == std::string::npos) return b;
  const std::size_t scan = sos + 2 + ((std::uint8_t(b[sos + 2]) << 8) | std::uint8_t(b[sos + 3]));
  return b.substr(0, scan + (b.size() - scan) / 3) + "\xFF\xD9";
}

// A PNG with one byte of its first IDAT chunk's data changed (its CRC no
// longer matches).
std::string png_flip_in_idat(const std::string& b) {
  std::string d = b;
  const std::size_t idat = d.find("IDAT");
  if (idat != std::string::npos && idat >= 4) d[idat + 4 + be32(d, idat - 4) / 2] ^= 0x55;
  return d;
}

// A little-endian TIFF with the count of tag `tag` in its first directory
// set to `count`.
std::string tiff_tag_count(const std::string& b, std::uint16_t tag, std::uint32_t count) {
  std::string d = b;
  auto le16 = [&](std::size_t at) {
    return std::uint16_t(std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8);
  };
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(le16(at)) | std::uint32_t(le16(at + 2)) << 16;
  };
  const std::size_t ifd = le32(4);
  for (std::size_t i = 0, n = le16(ifd); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (le16(entry) != tag) continue;
    for (std::size_t k = 0; k < 4; ++k)
      d[entry + 4 + k] = static_cast<char>((count >> (8 * k)) & 0xFF);
  }
  return d;
}

ConvertOptions options_into(const fs::path& out, const fs::path& base, bool delete_sources) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::imaging::OutputFormat::Png;
  o.input_base = base;
  o.recipe.mirror_folders = false;
  o.recipe.delete_sources = delete_sources;
  return o;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// ---------------------------------------------------------------------------
// What each format's decoder does with damaged data, through the conversion
// of one file with deletion asked: an error fails the file; a decoder
// warning, or a PNG or GIF cut off just before its end marker, converts the
// file and keeps the source with a line naming the damage.

enum class Expect { Fails, KeptWithWarning };

struct DamageCase {
  const char* name;
  InputFormat format;
  FixtureMode mode;
  std::function<std::string(const std::string&)> damage;
  Expect expect;
  const char* text;  // part of the error or of the warning
};

const std::vector<DamageCase>& damage_cases() {
  using F = InputFormat;
  using M = FixtureMode;
  static const std::vector<DamageCase> cases = {
      {"jpeg scan cut short and closed", F::Jpeg, M::RGB, jpeg_scan_cut_short,
       Expect::KeptWithWarning, "Corrupt JPEG data"},
      {"jpeg without its EOI marker", F::Jpeg, M::RGB, [](auto& b) { return drop_tail(b, 2); },
       Expect::Fails, "Premature end of input file"},
      {"jpeg cut in half", F::Jpeg, M::L, [](auto& b) { return keep_fraction(b, 0.5); },
       Expect::Fails, "Premature end of input file"},
      {"png without its IEND chunk", F::Png, M::RGBA, [](auto& b) { return drop_tail(b, 12); },
       Expect::KeptWithWarning, "truncated PNG file: no IEND chunk"},
      {"png whose IEND chunk lacks its CRC", F::Png, M::P, [](auto& b) { return drop_tail(b, 4); },
       Expect::KeptWithWarning, "truncated PNG file: no IEND chunk"},
      {"png cut inside its image data", F::Png, M::RGB,
       [](auto& b) { return keep_fraction(b, 0.6); }, Expect::Fails, "libpng read error"},
      {"png with a changed byte of image data", F::Png, M::RGB, png_flip_in_idat, Expect::Fails,
       "libpng read error"},
      {"gif without its trailer", F::Gif, M::PA, [](auto& b) { return drop_tail(b, 1); },
       Expect::KeptWithWarning, "truncated GIF file: no trailer"},
      {"gif cut inside its image data", F::Gif, M::P, [](auto& b) { return keep_fraction(b, 0.6); },
       Expect::Fails, "Unexpected end of GIF source data"},
      {"tiff with a damaged tag", F::Tiff, M::RGB,
       [](auto& b) { return tiff_tag_count(b, 296, 2); }, Expect::KeptWithWarning,
       "ResolutionUnit"},
      {"tiff cut short", F::Tiff, M::RGB, [](auto& b) { return keep_fraction(b, 0.6); },
       Expect::Fails,
       "damaged TIFF file: the first image directory lies beyond the end of the file"},
      {"webp cut short", F::Webp, M::RGBA, [](auto& b) { return keep_fraction(b, 0.6); },
       Expect::Fails, "unable to parse image"},
      {"webp without its last byte", F::Webp, M::RGB, [](auto& b) { return drop_tail(b, 1); },
       Expect::Fails, "unable to parse image"},
      {"heic cut short", F::Heif, M::RGB, [](auto& b) { return keep_fraction(b, 0.8); },
       Expect::Fails, "heif: "},
      {"heic without its last byte", F::Heif, M::RGBA, [](auto& b) { return drop_tail(b, 1); },
       Expect::Fails, "heif: "},
  };
  return cases;
}

TEST(DamagedData, EachFormatFailsOrKeepsItsSource) {
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string name = "damaged." + vt::input_extension(c.format);
    const fs::path source = in / name;
    const std::string bytes = c.damage(fixture(dir, c.format, c.mode));
    velmora::testing::write_bytes(source, bytes);

    std::vector<std::string> lines;
    const Outcome outcome = convert_file(source, options_into(dir / "out", in, true), lines);
    ASSERT_TRUE(fs::exists(source)) << joined(lines);
    EXPECT_EQ(velmora::testing::read_bytes(source), bytes);
    if (c.expect == Expect::Fails) {
      EXPECT_EQ(outcome, Outcome::Failed);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(starts_with(lines[0], "Error: " + name + " - ")) << lines[0];
      EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
      // Small files are decoded from memory; the loader is named as for a file.
      EXPECT_EQ(lines[0].find("load_buffer"), std::string::npos) << lines[0];
      EXPECT_FALSE(fs::exists(dir / "out" / "damaged.png"));
    } else {
      EXPECT_EQ(outcome, Outcome::Converted);
      ASSERT_EQ(lines.size(), 2u) << joined(lines);
      const std::string kept = "Kept original " + name + ": damaged image data (";
      EXPECT_TRUE(starts_with(lines[0], kept)) << lines[0];
      EXPECT_EQ(lines[0].back(), ')');
      EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].find('\n'), std::string::npos);
      EXPECT_EQ(lines[1], "Converted: " + name + " \u2192 damaged.png");
      EXPECT_TRUE(fs::exists(dir / "out" / "damaged.png"));
    }
  }
}

// Sources above the size that is read whole in one go are read by their
// loaders from the file, and their end is checked on the file: the same
// damage gives the same outcome there. The files are made that large with a
// private PNG chunk or a GIF comment, which decoders pass over.

std::string png_chunk(const std::string& type, const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : type + data) {
    crc ^= std::uint8_t(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  std::string chunk;
  for (const std::uint32_t v : {std::uint32_t(data.size())})
    for (int k = 3; k >= 0; --k) chunk += char((v >> (8 * k)) & 0xFF);
  chunk += type + data;
  for (int k = 3; k >= 0; --k) chunk += char((crc >> (8 * k)) & 0xFF);
  return chunk;
}

std::string png_padded_to(const std::string& b, std::size_t size) {
  const std::size_t after_ihdr = 8 + 12 + 13;
  return b.substr(0, after_ihdr) + png_chunk("vlPd", std::string(size, 'v')) + b.substr(after_ihdr);
}

std::string gif_padded_to(const std::string& b, std::size_t size) {
  const std::uint8_t flags = std::uint8_t(b[10]);
  const std::size_t after_table = 13 + ((flags & 0x80) ? 3u * (2u << (flags & 7)) : 0u);
  std::string comment = "\x21\xFE";
  for (std::size_t done = 0; done < size; done += 255) comment += '\xFF' + std::string(255, 'v');
  comment += '\0';
  return b.substr(0, after_table) + comment + b.substr(after_table);
}

TEST(DamagedData, LargeSourcesAreCheckedAsSmallOnes) {
  const std::size_t beyond = imaging::WHOLE_READ_LIMIT + 1;
  const auto large_png = [beyond](const std::string& b) { return png_padded_to(b, beyond); };
  const auto large_gif = [beyond](const std::string& b) { return gif_padded_to(b, beyond); };
  struct Case {
    const char* name;
    InputFormat format;
    std::function<std::string(const std::string&)> make;
    Outcome outcome;
    const char* text;  // part of the single line before "Converted", or of the error
  };
  const std::vector<Case> cases = {
      {"whole png", InputFormat::Png, large_png, Outcome::Converted, nullptr},
      {"png without its IEND chunk", InputFormat::Png,
       [&](auto& b) { return drop_tail(large_png(b), 12); }, Outcome::Converted,
       "truncated PNG file: no IEND chunk"},
      {"png with a changed byte of image data", InputFormat::Png,
       [&](auto& b) { return png_flip_in_idat(large_png(b)); }, Outcome::Failed,
       "libpng read error"},
      {"whole gif", InputFormat::Gif, large_gif, Outcome::Converted, nullptr},
      {"gif without its trailer", InputFormat::Gif,
       [&](auto& b) { return drop_tail(large_gif(b), 1); }, Outcome::Converted,
       "truncated GIF file: no trailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string name = "large." + vt::input_extension(c.format);
    const FixtureMode mode = c.format == InputFormat::Gif ? FixtureMode::P : FixtureMode::RGB;
    const std::string bytes = c.make(fixture(dir, c.format, mode, 40, 30));
    ASSERT_GT(bytes.size(), imaging::WHOLE_READ_LIMIT);
    velmora::testing::write_bytes(in / name, bytes);
    std::vector<std::string> lines;
    const Outcome outcome = convert_file(in / name, options_into(dir / "out", in, true), lines);
    EXPECT_EQ(outcome, c.outcome) << joined(lines);
    if (c.outcome == Outcome::Converted && !c.text) {
      EXPECT_FALSE(fs::exists(in / name)) << joined(lines);
      continue;
    }
    EXPECT_TRUE(fs::exists(in / name));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
  }
}

// A large JPEG that is reduced is decoded on a thread of its own while the
// converting thread reduces and encodes (imaging/reduced_image.h): its
// damage fails the file, or converts it and keeps the source, with the same
// words as when it keeps its size.
TEST(DamagedData, ReducedLargeJpegsFailOrWarnAsWholeOnes) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    Outcome outcome;
    const char* text;  // part of the first line
  };
  const Case cases[] = {
      {"scan cut short and closed", jpeg_scan_cut_short, Outcome::Converted, "Corrupt JPEG data"},
      {"cut in half", [](auto& b) { return keep_fraction(b, 0.5); }, Outcome::Failed,
       "Premature end of input file"},
  };
  TempDir dir;
  // 1600 x 1200: large enough for the decoding thread.
  const std::string whole = fixture(dir, InputFormat::Jpeg, FixtureMode::RGB, 1600, 1200);
  for (const Case& c : cases) {
    for (const bool reduced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reduced ? ", reduced" : ", whole"));
      const fs::path in = dir / "in";
      fs::create_directories(in);
      const fs::path source = in / "damaged.jpg";
      velmora::testing::write_bytes(source, c.damage(whole));
      ConvertOptions options = options_into(dir / (reduced ? "reduced" : "whole"), in, true);
      options.recipe.format = imaging::OutputFormat::Jpeg;
      if (reduced) {
        options.recipe.resize.mode = imaging::ResizeMode::LongEdge;
        options.recipe.resize.edge = 800;
      }
      std::vector<std::string> lines;
      EXPECT_EQ(convert_file(source, options, lines), c.outcome) << joined(lines);
      EXPECT_TRUE(fs::exists(source));
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
    }
  }
}

// Without deletion the same files convert as before: no extra line.
TEST(DamagedData, WithoutDeletionNothingChanges) {
  for (const DamageCase& c : damage_cases()) {
    if (c.expect != Expect::KeptWithWarning) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string name = "damaged." + vt::input_extension(c.format);
    velmora::testing::write_bytes(in / name, c.damage(fixture(dir, c.format, c.mode)));
    std::vector<std::string> lines;
    EXPECT_EQ(convert_file(in / name, options_into(dir / "out", in, false), lines),
              Outcome::Converted);
    EXPECT_EQ(lines, std::vector<std::string>{"Converted: " + name + " \u2192 damaged.png"});
  }
}

// Every undamaged test image of every type and layout gives no warning: its
// source is deleted as asked.
TEST(DamagedData, WholeFilesAreDeletedAsAsked) {
  for (const vt::FixtureKind& kind : vt::all_fixture_kinds()) {
    SCOPED_TRACE(vt::input_format_name(kind.format) + " " + vt::fixture_mode_name(kind.mode));
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string name = "whole." + vt::input_extension(kind.format);
    vt::write_test_image(in / name, kind.format, kind.mode, 61, 43);
    for (const char* target : {"PNG", "TIFF"}) {
      SCOPED_TRACE(target);
      ConvertOptions o = options_into(dir / target, in, true);
      o.recipe.format = velmora::testing::format_named(target);
      // Deleted by the second conversion only.
      if (std::string(target) == "PNG") o.recipe.delete_sources = false;
      std::vector<std::string> lines;
      EXPECT_EQ(convert_file(in / name, o, lines), Outcome::Converted) << joined(lines);
      if (o.recipe.delete_sources) {
        EXPECT_EQ(lines.size(), 2u) << joined(lines);
        EXPECT_EQ(lines.at(0), "Deleted original: " + name);
      } else {
        EXPECT_EQ(lines.size(), 1u) << joined(lines);
      }
    }
    EXPECT_FALSE(fs::exists(in / name));
  }
}

// A file's warnings are its own: a whole file converted after a damaged one
// on the same thread is deleted.
TEST(DamagedData, WarningsDoNotCarryOverToTheNextFile) {
  TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  velmora::testing::write_bytes(
      in / "a.jpg", jpeg_scan_cut_short(fixture(dir, InputFormat::Jpeg, FixtureMode::RGB)));
  vt::write_test_image(in / "b.jpg", InputFormat::Jpeg, FixtureMode::RGB, 160, 120);
  std::vector<std::string> lines;
  EXPECT_EQ(convert_file(in / "a.jpg", options_into(dir / "out", in, true), lines),
            Outcome::Converted);
  EXPECT_EQ(convert_file(in / "b.jpg", options_into(dir / "out", in, true), lines),
            Outcome::Converted);
  ASSERT_EQ(lines.size(), 4u) << joined(lines);
  EXPECT_TRUE(starts_with(lines[0], "Kept original a.jpg: damaged image data (")) << lines[0];
  EXPECT_EQ(lines[2], "Deleted original: b.jpg");
  EXPECT_TRUE(fs::exists(in / "a.jpg"));
  EXPECT_FALSE(fs::exists(in / "b.jpg"));
}

// ---------------------------------------------------------------------------
// The end-marker check itself, on files that libvips decodes either way.

TEST(DamagedData, IncompleteFileReason) {
  TempDir dir;
  const std::string png = fixture(dir, InputFormat::Png, FixtureMode::RGB, 40, 30);
  const std::string gif =
      fixture(dir, InputFormat::Gif, FixtureMode::PA, 40, 30);  // with an extension block
  struct Case {
    const char* name;
    InputFormat format;
    std::string bytes;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"png", InputFormat::Png, png, true},
      {"png followed by other bytes", InputFormat::Png, png + "trailing bytes", true},
      {"png without IEND", InputFormat::Png, drop_tail(png, 12), false},
      {"png cut inside IEND", InputFormat::Png, drop_tail(png, 1), false},
      {"png signature alone", InputFormat::Png, png.substr(0, 8), false},
      {"gif", InputFormat::Gif, gif, true},
      {"gif followed by other bytes", InputFormat::Gif, gif + "\x00\x00", true},
      {"gif without trailer", InputFormat::Gif, drop_tail(gif, 1), false},
      {"gif cut inside its data", InputFormat::Gif, drop_tail(gif, 5), false},
      {"gif with a stray byte before the trailer", InputFormat::Gif, drop_tail(gif, 1) + "\x7F\x3B",
       false},
      {"jpeg is not checked", InputFormat::Jpeg, "\xFF\xD8\xFF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "file";
    velmora::testing::write_bytes(p, c.bytes);
    const std::string reason = imaging::incomplete_file_reason(p, c.format);
    EXPECT_EQ(reason.empty(), c.whole) << reason;
    // Small sources are checked on the bytes read when they were opened.
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(imaging::incomplete_bytes_reason(data, c.bytes.size(), c.format), reason);
  }
}

// ---------------------------------------------------------------------------
// Error text per thread.

// Errors raised on one thread never show in another thread's error text,
// however the two interleave.
TEST(DamagedData, ErrorTextIsPerThread) {
  imaging::initialize(nullptr);
  std::atomic<int> mixed{0};
  auto raise_and_take = [&](const std::string& domain) {
    for (int i = 0; i < 2000; ++i) {
      vips_error(domain.c_str(), "failure %d", i);
      const std::string text = imaging::take_vips_error();
      if (text != domain + ": failure " + std::to_string(i)) ++mixed;
    }
  };
  std::thread a(raise_and_take, "first");
  std::thread b(raise_and_take, "second");
  a.join();
  b.join();
  EXPECT_EQ(mixed.load(), 0);
}

// Several hundred damaged files of several types, each damaged its own way,
// converted by one worker and then by two: every file gets the same lines,
// and no line names another file. TIFF and GIF outputs are written by
// libvips' own worker threads, PNG output on the converting thread.
// The lines of each file, with the run's own folder (which libtiff's
// messages name) written as "<in>".
class LineRecorder : public vt::RecordingSink {
 public:
  explicit LineRecorder(std::string folder) : folder_(std::move(folder)) {}
  std::map<std::size_t, std::pair<Outcome, std::vector<std::string>>> files;
  void file_finished(std::size_t index, const fs::path&, Outcome outcome,
                     const std::vector<std::string>& lines) override {
    std::vector<std::string> shown;
    for (std::string line : lines) {
      for (std::size_t at; (at = line.find(folder_)) != std::string::npos;)
        line.replace(at, folder_.size(), "<in>");
      shown.push_back(std::move(line));
    }
    files[index] = {outcome, std::move(shown)};
  }

 private:
  std::string folder_;
};

std::vector<std::pair<std::string, std::string>> damaged_corpus(const TempDir& dir) {
  using F = InputFormat;
  using M = FixtureMode;
  const std::vector<std::pair<F, M>> kinds = {{F::Jpeg, M::RGB}, {F::Png, M::RGBA}, {F::Png, M::P},
                                              {F::Gif, M::P},    {F::Tiff, M::RGB}, {F::Tiff, M::L},
                                              {F::Webp, M::RGB}, {F::Bmp, M::RGB}};
  std::vector<std::string> originals;
  for (const auto& [format, mode] : kinds) originals.push_back(fixture(dir, format, mode, 48, 40));
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(random);
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % kinds.size();
    std::string b = originals[k];
    switch (pick(0, 4)) {
      case 0:  // cut anywhere
        b.resize(pick(16, b.size() - 1));
        break;
      case 1:  // a few changed bytes
        for (std::size_t n = pick(1, 4); n > 0; --n)
          b[pick(16, b.size() - 1)] ^= static_cast<char>(pick(1, 255));
        break;
      case 2:  // every k-th byte changed
        for (std::size_t at = pick(16, 200), step = pick(7, 300); at < b.size(); at += step)
          b[at] ^= 0x5A;
        break;
      case 3: {  // a run of zeros
        const std::size_t at = pick(16, b.size() - 1);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + pick(4, 400))),
                  '\0');
        break;
      }
      default:  // cut and followed by other bytes
        b.resize(pick(16, b.size() - 1));
        b += std::string(pick(1, 64), '\x5A');
        break;
    }
    char name[32];
    std::snprintf(name, sizeof name, "d%05d.%s", i, vt::input_extension(kinds[k].first).c_str());
    files.emplace_back(name, std::move(b));
  }
  return files;
}

TEST(DamagedData, ErrorLinesStayWithTheirFileUnderSeveralWorkers) {
  TempDir dir;
  const auto corpus = damaged_corpus(dir);
  const std::regex case_stem(R"(d\d{5})");
  using Lines = std::map<std::size_t, std::pair<Outcome, std::vector<std::string>>>;
  std::map<std::string, Lines> one_worker;
  for (const char* target : {"PNG", "TIFF", "GIF"}) {
    SCOPED_TRACE(target);
    Lines by_workers[2];
    for (int workers : {1, 2}) {
      // Every run converts a fresh copy, deleting sources where it may.
      const fs::path in = dir / (std::string(target) + std::to_string(workers));
      fs::create_directories(in);
      JobSnapshot job;
      for (const auto& [name, bytes] : corpus) {
        velmora::testing::write_bytes(in / name, bytes);
        job.files.push_back(in / name);
      }
      job.input_base = in;
      job.output_folder = (dir / (std::string(target) + std::to_string(workers) + "-out")).string();
      job.recipe.format = velmora::testing::format_named(target);
      job.recipe.delete_sources = true;
      job.thread_count = workers;
      LineRecorder sink(in.string());
      ConversionLog log;
      std::atomic<bool> cancelled{false};
      conversion_worker(job, sink, cancelled, log);
      ASSERT_EQ(sink.files.size(), corpus.size());
      by_workers[workers - 1] = sink.files;
    }
    one_worker[target] = by_workers[0];
    int failed = 0, kept = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      const std::string& name = corpus[i].first;
      const std::string stem = fs::path(name).stem().string();
      const auto& one = by_workers[0].at(i);
      const auto& two = by_workers[1].at(i);
      EXPECT_EQ(two.first, one.first) << name;
      EXPECT_EQ(two.second, one.second) << name;
      if (one.first == Outcome::Failed) ++failed;
      for (const auto* run : {&one, &two}) {
        for (const std::string& line : run->second) {
          if (starts_with(line, "Kept original ")) ++kept;
          for (std::sregex_iterator m(line.begin(), line.end(), case_stem), end; m != end; ++m)
            EXPECT_EQ(m->str(), stem) << line;
        }
      }
      // A source fails to decode the same way whatever the target: the
      // errors raised on libvips' worker threads (TIFF and GIF outputs) reach
      // the file's line as fully as those raised on the converting thread.
      const auto& png = one_worker["PNG"].at(i);
      if (png.first == Outcome::Failed) {
        EXPECT_EQ(one.second, png.second) << name;
      }
    }
    // The corpus must exercise both kinds of report.
    EXPECT_GT(failed, 100);
    EXPECT_GT(kept, 5);
  }
}

}  // namespace

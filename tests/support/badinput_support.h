// Bad inputs for the reliability tests: damaged, truncated, lying and
// oversized images, generated into a folder, and the checks that every test
// of them makes (source untouched, no partial output, outputs decode).
#pragma once

#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "discovery/folder_scan.h"
#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "imaging/pixel_sizes.h"
#include "support/image_fixtures.h"
#include "support/test_data.h"

namespace velmora::testing::badinput {

namespace fs = std::filesystem;
using imaging::InputFormat;

inline const std::vector<InputFormat>& input_formats() {
  static const std::vector<InputFormat> all = {
      InputFormat::Jpeg, InputFormat::Png,  InputFormat::Bmp, InputFormat::Gif,
      InputFormat::Tiff, InputFormat::Webp, InputFormat::Ico};
  return all;
}

// Every output format's name.
inline const std::vector<std::string>& target_formats() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> names;
    for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS)
      names.emplace_back(row.name);
    return names;
  }();
  return all;
}

using velmora::testing::read_bytes;

// A mode every input type can hold, with alpha where the type has it.
inline FixtureMode natural_mode(InputFormat f) {
  if (fixture_supported(f, FixtureMode::RGBA)) return FixtureMode::RGBA;
  if (fixture_supported(f, FixtureMode::PA)) return FixtureMode::PA;
  return FixtureMode::RGB;
}

// A valid image of the type, as bytes.
inline std::string valid_image_bytes(const fs::path& scratch, InputFormat f, int w = 40,
                                     int h = 30) {
  const fs::path p = scratch / ("valid." + input_extension(f));
  write_test_image(p, f, natural_mode(f), w, h);
  return read_bytes(p);
}

inline void put_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void put_le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, v & 0xFFFF);
  put_le16(s, v >> 16);
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, libdeflate_crc32(0, body.data(), body.size()));
}

// A well-formed PNG header announcing width x height RGB pixels, followed by
// a few bytes of compressed data and the end chunk.
inline std::string png_announcing(std::uint32_t w, std::uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10));
  png_chunk(out, "IEND", "");
  return out;
}

// A BMP header announcing width x height 24-bit pixels, with a few bytes of
// pixel data.
inline std::string bmp_announcing(std::uint32_t w, std::uint32_t h) {
  std::string out = "BM";
  put_le32(out, 54 + 64);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, w);
  put_le32(out, h);
  put_le16(out, 1);
  put_le16(out, 24);
  put_le32(out, 0);
  put_le32(out, 0);
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, 0);
  put_le32(out, 0);
  out += std::string(64, '\x7f');
  return out;
}

// A GIF whose screen and only frame are 65535 x 65535 pixels.
inline std::string gif_announcing_max() {
  std::string out = "GIF89a";
  put_le16(out, 65535);
  put_le16(out, 65535);
  out += std::string("\x00\x00\x00", 3);
  out += ',';
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, 65535);
  put_le16(out, 65535);
  out += std::string("\x00\x02\x02\x44\x01\x00;", 7);
  return out;
}

// A valid JPEG with its frame header rewritten to 65535 x 65535 pixels.
inline std::string jpeg_announcing_max(const std::string& valid_jpeg) {
  std::string j = valid_jpeg;
  for (std::size_t i = 2; i + 9 < j.size(); ++i) {
    const auto m = static_cast<unsigned char>(j[i + 1]);
    if (static_cast<unsigned char>(j[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
      j[i + 5] = j[i + 6] = j[i + 7] = j[i + 8] = '\xFF';
      return j;
    }
  }
  return j;
}

// An ICO whose directory claims a 256 x 256 entry that holds a PNG header
// announcing width x height pixels.
inline std::string ico_announcing(std::uint32_t w, std::uint32_t h) {
  const std::string png = png_announcing(w, h);
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, 1);
  out += std::string("\x00\x00\x00\x00", 4);
  put_le16(out, 1);
  put_le16(out, 32);
  put_le32(out, static_cast<std::uint32_t>(png.size()));
  put_le32(out, 22);
  return out + png;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

struct BadFile {
  std::string name;     // file name inside the folder
  std::string kind;     // what is wrong with it, for messages
  std::string content;  // its bytes
};

// Every generated bad file: damaged PNGs of the PNG suite, each input type
// truncated at several points and with bytes flipped, empty files, headers
// announcing enormous images, and text documents under image extensions.
inline std::vector<BadFile> generated_bad_files(const fs::path& scratch) {
  std::vector<BadFile> files;
  const fs::path suite = pngsuite_dir();
  std::vector<fs::path> damaged;
  const ::testing::AssertionResult suite_present = test_data_present(suite);
  EXPECT_TRUE(suite_present);  // the other bad files are still made without it
  if (suite_present) {
    for (const auto& e : fs::directory_iterator(suite)) {
      const std::string n = e.path().filename().string();
      if (n.size() > 1 && n[0] == 'x' && e.path().extension() == ".png")
        damaged.push_back(e.path());
    }
  }
  std::sort(damaged.begin(), damaged.end());
  for (const auto& p : damaged)
    files.push_back({"suite_" + p.filename().string(), "damaged PNG (PNG suite)", read_bytes(p)});

  std::mt19937 rng(20240611);
  for (InputFormat f : input_formats()) {
    const std::string ext = input_extension(f);
    const std::string good = valid_image_bytes(scratch, f);
    const std::size_t n = good.size();
    std::set<std::size_t> cuts = {1, 8, 16, 33, n / 4, n / 2, 3 * n / 4, n - 1};
    for (std::size_t cut : cuts) {
      if (cut == 0 || cut >= n) continue;
      files.push_back(
          {"cut" + std::to_string(cut) + "." + ext, "truncated " + ext, good.substr(0, cut)});
    }
    // Byte flips: one in the header, one anywhere, sixteen anywhere, and a
    // whole block in the middle inverted.
    auto flipped = [&](int count, std::size_t lo, std::size_t hi) {
      std::string s = good;
      std::uniform_int_distribution<std::size_t> pos(lo, std::min(hi, n) - 1);
      std::uniform_int_distribution<int> bit(0, 7);
      for (int i = 0; i < count; ++i) s[pos(rng)] ^= static_cast<char>(1 << bit(rng));
      return s;
    };
    files.push_back({"flip_head." + ext, "header byte flipped " + ext, flipped(1, 0, 64)});
    files.push_back({"flip_one." + ext, "one byte flipped " + ext, flipped(1, 0, n)});
    files.push_back({"flip_many." + ext, "sixteen bytes flipped " + ext, flipped(16, 0, n)});
    std::string block = good;
    for (std::size_t i = n / 2; i < std::min(n, n / 2 + 64); ++i)
      block[i] = static_cast<char>(~block[i]);
    files.push_back({"flip_block." + ext, "block inverted " + ext, block});
  }

  for (std::string_view ext : imaging::scanned_extensions())
    files.push_back({"empty" + std::string(ext), "zero-byte file", ""});

  files.push_back({"huge.png", "PNG announcing 100000x100000", png_announcing(100000, 100000)});
  files.push_back({"huge.bmp", "BMP announcing 100000x100000", bmp_announcing(100000, 100000)});
  files.push_back({"huge_negative.bmp", "BMP announcing -100000 rows",
                   bmp_announcing(100000, static_cast<std::uint32_t>(-100000))});
  files.push_back({"huge.gif", "GIF announcing 65535x65535", gif_announcing_max()});
  files.push_back({"huge.jpg", "JPEG announcing 65535x65535",
                   jpeg_announcing_max(valid_image_bytes(scratch, InputFormat::Jpeg))});
  files.push_back(
      {"huge.ico", "ICO holding a PNG announcing 100000x100000", ico_announcing(100000, 100000)});
  files.push_back({"zero_width.png", "PNG announcing 0x10", png_announcing(0, 10)});

  const std::string svg =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" "
      "height=\"100000\"><image href=\"file:///etc/passwd\"/><rect width=\"10\" "
      "height=\"10\"/></svg>\n";
  const std::string ps =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 0 0 moveto 100 100 "
      "lineto stroke showpage\n(/etc/passwd) (r) file\n";
  const std::string mvg =
      "push graphic-context\nviewbox 0 0 640 480\nimage over 0,0 0,0 "
      "'label:@/etc/passwd'\npop graphic-context\n";
  const std::string html =
      "<!DOCTYPE html>\n<html><body><img src=\"x.png\">not an "
      "image</body></html>\n";
  files.push_back({"svg.png", "SVG text named .png", svg});
  files.push_back({"svg.jpg", "SVG text named .jpg", svg});
  files.push_back({"postscript.jpg", "PostScript named .jpg", ps});
  files.push_back({"postscript.tiff", "PostScript named .tiff", ps});
  files.push_back({"mvg.bmp", "MVG named .bmp", mvg});
  files.push_back({"mvg.gif", "MVG named .gif", mvg});
  files.push_back({"html.webp", "HTML named .webp", html});
  files.push_back({"html.ico", "HTML named .ico", html});
  return files;
}

// Whether the file holds no complete image, so that every reader must
// refuse it. (Flipped bytes may leave a decodable picture, and a codec may
// accept a file cut inside its trailer.)
inline bool must_fail(const BadFile& f) {
  for (const char* prefix :
       {"suite_", "empty", "huge", "svg", "postscript", "mvg", "html", "zero_width"})
    if (starts_with(f.name, prefix)) return true;
  return false;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// All regular files below `root` (links not followed), as paths.
inline std::set<fs::path> regular_files_below(const fs::path& root) {
  std::set<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.insert(it->path());
  }
  return out;
}

// Decodes the whole file; empty when it does not decode.
struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::string error;
};
inline Decoded decode_fully(const fs::path& p) {
  Decoded d;
  try {
    imaging::Image image = imaging::open_image(p);
    imaging::Pixels px = imaging::read_pixels(image);
    d.width = px.width;
    d.height = px.height;
    d.ok = px.width > 0 && px.height > 0 &&
           px.data.size() == imaging::picture_bytes(px.width, px.height, px.bands);
  } catch (const std::exception& e) {
    d.error = e.what();
  }
  return d;
}

// Whether `lines` holds exactly one failure line, and it names `name`.
inline bool has_own_failure_line(const std::vector<std::string>& lines, const std::string& name) {
  int failures = 0;
  bool named = false;
  for (const auto& l : lines) {
    if (starts_with(l, "Error: ") || starts_with(l, "Error processing ")) {
      ++failures;
      named = starts_with(l, "Error: " + name + " - ") ||
              starts_with(l, "Error processing " + name + ": ") ||
              l == "Error: Too many duplicates for " + name;
    }
  }
  return failures == 1 && named;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace velmora::testing::badinput

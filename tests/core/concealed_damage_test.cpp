// Damage that the decoders pass over in silence, and sources that change
// while they convert: converted as before, never deleted.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion/convert_file.h"
#include "conversion/memory_budget.h"
#include "conversion/source_guard.h"
#include "imaging/direct_decode.h"
#include "imaging/imaging.h"
#include "imaging/source_check.h"
#include "support/cli_runner.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;
using imaging::InputFormat;
using vips::VImage;
using vt::TempDir;

namespace {

ConvertOptions deleting_into(const fs::path& out, const fs::path& base) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::imaging::OutputFormat::Png;
  o.input_base = base;
  o.recipe.mirror_folders = false;
  o.recipe.delete_sources = true;
  return o;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// A picture with detail everywhere, as a photograph has: its coded data is
// dense, so that changed bytes put the decoder out of step without a word.
// HEVC codes a slightly smoothed one in a single unit of data, as it does a
// photograph (sharp noise comes out in several).
VImage textured(int width, int height, bool smoothed = false) {
  std::vector<VImage> bands;
  for (int seed : {7, 8, 9}) {
    VImage noise = VImage::gaussnoise(
        width, height, VImage::option()->set("sigma", 60.0)->set("mean", 128.0)->set("seed", seed));
    bands.push_back((smoothed ? noise.gaussblur(1.2) : noise).cast(VIPS_FORMAT_UCHAR));
  }
  return VImage::bandjoin(bands).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string saved(const TempDir& dir, const VImage& image, const std::string& suffix) {
  const fs::path p = dir / "fixture";
  vt::save_with_vips(image, suffix, p);
  std::string bytes = vt::read_bytes(p);
  fs::remove(p);
  return bytes;
}

// Every 4th byte of 64, from 60 % into the coded data of the JPEG's last
// scan (its only one, unless progressive), xor 0x5A.
std::string jpeg_out_of_step(std::string b) {
  const std::size_t sos = b.rfind("\xFF\xDA");
  const std::size_t scan = sos + 2 + ((std::uint8_t(b[sos + 2]) << 8) | std::uint8_t(b[sos + 3]));
  const std::size_t at = scan + (b.size() - 2 - scan) * 6 / 10;
  for (std::size_t i = 0; i < 64; i += 4) b[at + i] ^= 0x5A;
  return b;
}

// The same in the middle of a HEIF file's media data.
std::string heif_changed_bytes(std::string b) {
  const std::size_t mdat = b.find("mdat");
  const std::size_t at = mdat + 4 + (b.size() - mdat - 4) * 6 / 10;
  for (std::size_t i = 0; i < 64; i += 4) b[at + i] ^= 0x5A;
  return b;
}

// A download preallocated at its full size and filled in half way.
std::string second_half_zeros(std::string b) {
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end(), '\0');
  return b;
}

// A WebP file of the simple form (RIFF, then the picture's one chunk) that
// holds `bytes`' picture chunk, whatever else libvips wrote around it.
std::string simple_webp(const std::string& bytes) {
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((le32(at + 4) + 1) & ~1u)) {
    const std::string type = bytes.substr(at, 4);
    if (type != "VP8 " && type != "VP8L") continue;
    const std::string chunk = bytes.substr(at, 8 + ((le32(at + 4) + 1) & ~1u));
    std::string riff = "RIFF0000WEBP" + chunk;
    const std::uint32_t size = static_cast<std::uint32_t>(riff.size() - 8);
    for (int k = 0; k < 4; ++k)
      riff[4 + static_cast<std::size_t>(k)] = char((size >> (8 * k)) & 0xFF);
    return riff;
  }
  return bytes;
}

// An icon of two entries: a 48 x 48 one, which is converted, and a 16 x 16
// one whose bytes are zeros, placed before the other's.
std::string ico_with_empty_entry(const TempDir& d) {
  vt::write_test_image(d / "icon", InputFormat::Ico, vt::FixtureMode::RGBA, 48, 48);
  const std::string one = vt::read_bytes(d / "icon");
  fs::remove(d / "icon");
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(one[at])) | std::uint32_t(std::uint8_t(one[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(one[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(one[at + 3])) << 24;
  };
  const std::string data = one.substr(le32(6 + 12), le32(6 + 8));
  const std::uint32_t empty_size = 200, header = 6 + 2 * 16;
  auto entry = [](int side, std::uint32_t size, std::uint32_t offset) {
    std::string e = {char(side), char(side), 0, 0, 1, 0, 32, 0};
    for (std::uint32_t v : {size, offset})
      for (int k = 0; k < 4; ++k) e += char((v >> (8 * k)) & 0xFF);
    return e;
  };
  return std::string("\0\0\1\0\2\0", 6) +
         entry(48, std::uint32_t(data.size()), header + empty_size) +
         entry(16, empty_size, header) + std::string(empty_size, '\0') + data;
}

// The fixture icon with its entry's last `cut` bytes (of its AND mask, or of
// a PNG entry's end) gone from the file and from the directory's size.
std::string ico_entry_cut(const TempDir& d, vt::FixtureMode mode, int side, std::size_t cut) {
  vt::write_test_image(d / "icon", InputFormat::Ico, mode, side, side);
  std::string b = vt::read_bytes(d / "icon");
  fs::remove(d / "icon");
  b.resize(b.size() - cut);
  std::uint32_t size =
      std::uint32_t(std::uint8_t(b[14])) | std::uint32_t(std::uint8_t(b[15])) << 8 |
      std::uint32_t(std::uint8_t(b[16])) << 16 | std::uint32_t(std::uint8_t(b[17])) << 24;
  size -= static_cast<std::uint32_t>(cut);
  for (int k = 0; k < 4; ++k) b[14 + static_cast<std::size_t>(k)] = char((size >> (8 * k)) & 0xFF);
  return b;
}

// ---------------------------------------------------------------------------

struct ConcealedCase {
  const char* name;
  const char* extension;
  std::function<std::string(const TempDir&)> make;
  const char* kept;  // the start of what follows "Kept original {name}: "
};

const char* const DAMAGED = "damaged image data (Corrupt JPEG data: ";
const char* const ZEROS = "the file ends in zeros and may be incomplete";

std::vector<ConcealedCase> concealed_cases() {
  const int side = static_cast<int>(std::sqrt(double(imaging::DIRECT_DECODE_PIXEL_LIMIT)));
  return {
      // Decoded by libvips, which never reads the bytes before the end
      // marker, where the damage shows.
      {"jpeg out of step, decoded by libvips", "jpg",
       [side](const TempDir& d) {
         return jpeg_out_of_step(saved(d, textured(side + 200, side), ".jpg[Q=90]"));
       },
       DAMAGED},
      // Small enough for the direct decoder.
      {"jpeg out of step, decoded directly", "jpg",
       [](const TempDir& d) {
         return jpeg_out_of_step(saved(d, textured(320, 240), ".jpg[Q=90]"));
       },
       DAMAGED},
      // Read to its end marker by libvips itself, whose warnings say so.
      {"progressive jpeg out of step", "jpg",
       [](const TempDir& d) {
         return jpeg_out_of_step(saved(d, textured(640, 480), ".jpg[Q=90,interlace]"));
       },
       "damaged image data ("},
      {"ico with an entry that holds no picture", "ico", ico_with_empty_entry,
       "damaged image data (damaged ICO file: entry 2 of 2 holds no picture)"},
      // A 32-bit entry decodes without its AND mask; the file is incomplete.
      {"ico whose entry's AND mask is cut short", "ico",
       [](const TempDir& d) { return ico_entry_cut(d, vt::FixtureMode::RGBA, 48, 100); },
       "damaged image data (damaged ICO file: entry 1 of 1 is cut short)"},
      {"heic with changed bytes", "heic",
       [](const TempDir& d) {
         return heif_changed_bytes(
             saved(d, textured(320, 240, true), ".heic[Q=80,compression=hevc]"));
       },
       "damaged image data (HEVC: "},
      {"heic with its second half zeros", "heic",
       [](const TempDir& d) {
         return second_half_zeros(
             saved(d, textured(320, 240, true), ".heic[Q=80,compression=hevc]"));
       },
       ZEROS},
      {"avif with its second half zeros", "avif",
       [](const TempDir& d) {
         return second_half_zeros(
             saved(d, textured(320, 240, true), ".avif[Q=80,compression=av1]"));
       },
       ZEROS},
      {"lossy webp with its second half zeros", "webp",
       [](const TempDir& d) {
         return second_half_zeros(simple_webp(saved(d, textured(800, 500), ".webp[Q=80]")));
       },
       ZEROS},
      {"lossless webp with its second half zeros", "webp",
       [](const TempDir& d) {
         return second_half_zeros(simple_webp(saved(d, textured(800, 500), ".webp[lossless]")));
       },
       ZEROS},
      {"ico with its second half zeros", "ico",
       [](const TempDir& d) {
         vt::write_test_image(d / "icon", InputFormat::Ico, vt::FixtureMode::RGBA, 48, 48);
         std::string b = vt::read_bytes(d / "icon");
         fs::remove(d / "icon");
         return second_half_zeros(b);
       },
       ZEROS},
  };
}

TEST(ConcealedDamage, SourcesAreConvertedAndKept) {
  for (const ConcealedCase& c : concealed_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string name = std::string("damaged.") + c.extension;
    const std::string bytes = c.make(dir);
    vt::write_bytes(in / name, bytes);

    std::vector<std::string> lines;
    EXPECT_EQ(convert_file(in / name, deleting_into(dir / "out", in), lines), Outcome::Converted)
        << joined(lines);
    EXPECT_TRUE(fs::exists(dir / "out" / "damaged.png"));
    EXPECT_EQ(vt::read_bytes(in / name), bytes) << joined(lines);
    if (lines.size() != 2u) {
      ADD_FAILURE() << joined(lines);
      continue;
    }
    EXPECT_EQ(lines[0].rfind("Kept original " + name + ": " + c.kept, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Converted: " + name + " \u2192 damaged.png");
  }
}

// The same pictures whole are deleted: the checks find nothing in them.
TEST(ConcealedDamage, WholeSourcesAreDeleted) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"photo.jpg", ".jpg[Q=90]"},
      {"progressive.jpg", ".jpg[Q=90,interlace]"},
      {"small.jpg", ".jpg[Q=90]"},
      {"photo.heic", ".heic[Q=80,compression=hevc]"},
      {"deep.heic", ".heic[Q=80,compression=hevc,bitdepth=10]"},
      {"alpha.heic", ".heic[Q=80,compression=hevc]"},
      {"photo.avif", ".avif[Q=80,compression=av1]"},
      {"photo.webp", ".webp[Q=80]"},
  };
  for (const auto& [name, suffix] : files) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    // Above the direct decoder's size for the first two, as a camera's.
    const int width = name == "small.jpg" ? 64 : name.ends_with(".jpg") ? 1300 : 320;
    VImage picture = textured(width, width * 3 / 4, true);
    // An alpha band goes into a picture of its own, decoded apart.
    if (name.starts_with("alpha")) picture = picture.bandjoin_const({200.0});
    vt::save_with_vips(picture, suffix, in / name);
    EXPECT_EQ(imaging::concealed_damage(in / name), "");
    std::vector<std::string> lines;
    EXPECT_EQ(convert_file(in / name, deleting_into(dir / "out", in), lines), Outcome::Converted);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Deleted original: " + name);
  }
}

// Icons as ImageMagick writes them (BMP entries, 24 and 32 bits) and as this
// program writes them (PNG entries at seven sizes) pass the icon check.
TEST(ConcealedDamage, WholeIconsPassTheCheck) {
  TempDir dir;
  for (const vt::FixtureMode mode : {vt::FixtureMode::RGB, vt::FixtureMode::RGBA})
    for (const int side : {16, 33, 48, 256}) {
      SCOPED_TRACE(vt::fixture_mode_name(mode) + " " + std::to_string(side));
      vt::write_test_image(dir / "a.ico", InputFormat::Ico, mode, side, side);
      EXPECT_EQ(imaging::concealed_damage(dir / "a.ico"), "");
    }
  vt::write_test_image(dir / "b.png", InputFormat::Png, vt::FixtureMode::RGBA, 300, 200);
  ConvertOptions o = deleting_into(dir / "out", dir.path());
  o.recipe.format = velmora::imaging::OutputFormat::Ico;
  o.recipe.delete_sources = false;
  std::vector<std::string> lines;
  ASSERT_EQ(convert_file(dir / "b.png", o, lines), Outcome::Converted) << joined(lines);
  EXPECT_EQ(imaging::concealed_damage(dir / "out" / "b.ico"), "");
}

// ---------------------------------------------------------------------------
// A source that changes while it converts. The conversion of a WebP source
// waits for its memory in the run's budget, after the source was first
// looked at; the test holds the whole budget and changes the file then.

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path&)> change;
};

TEST(ConcealedDamage, SourcesChangedWhileConvertingAreKept) {
  const std::vector<ChangeCase> cases = {
      {"bytes added at the end",
       [](const fs::path& p) { vt::write_bytes(p, vt::read_bytes(p) + std::string(100, 'x')); }},
      {"the same bytes written again later",
       [](const fs::path& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
       }},
      {"another file put in its place",
       [](const fs::path& p) {
         const fs::path other = p.parent_path() / "other.tmp";
         vt::write_bytes(other, vt::read_bytes(p));
         fs::rename(other, p);
       }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    vt::write_test_image(in / "a.webp", InputFormat::Webp, vt::FixtureMode::RGB, 64, 48);

    MemoryBudget budget(1 << 20);
    MemoryBudget::Reservation all = budget.reserve(budget.total());
    ConvertOptions options = deleting_into(dir / "out", in);
    options.memory_budget = &budget;
    std::vector<std::string> lines;
    Outcome outcome = Outcome::Failed;
    std::thread worker([&] { outcome = convert_file(in / "a.webp", options, lines); });
    budget.wait_until_waiting(1);
    c.change(in / "a.webp");
    all.release();
    worker.join();

    EXPECT_EQ(outcome, Outcome::Converted) << joined(lines);
    EXPECT_TRUE(fs::exists(in / "a.webp"));
    ASSERT_EQ(lines.size(), 2u) << joined(lines);
    EXPECT_EQ(lines[0], "Kept original a.webp: the file changed while it was converted");
  }
}

// The HEVC check holds a HEIC's decoded planes (twice: the decoder's and
// libheif's copy), which it takes from the run's budget first.
TEST(ConcealedDamage, TheHeicCheckTakesItsMemoryFromTheBudget) {
  TempDir dir;
  vt::save_with_vips(textured(320, 240, true), ".heic[Q=80,compression=hevc]", dir / "a.heic");
  vt::save_with_vips(textured(320, 240, true).bandjoin_const({200.0}),
                     ".heic[Q=80,compression=hevc]", dir / "b.heic");
  vt::save_with_vips(textured(320, 240, true), ".jpg[Q=90]", dir / "a.jpg");
  EXPECT_EQ(imaging::concealed_damage_memory(dir / "a.heic"), 320u * 240 * 3 * 2);
  EXPECT_EQ(imaging::concealed_damage_memory(dir / "b.heic"), 320u * 240 * 4 * 2);
  EXPECT_EQ(imaging::concealed_damage_memory(dir / "a.jpg"), 0u);

  const std::optional<SourceSnapshot> before = snapshot_source(dir / "a.heic");
  MemoryBudget budget(1 << 20);
  MemoryBudget::Reservation all = budget.reserve(budget.total());
  std::string reason = "not checked";
  std::thread checker([&] { reason = reason_to_keep(dir / "a.heic", before, &budget); });
  budget.wait_until_waiting(1);
  EXPECT_EQ(reason, "not checked");
  all.release();
  checker.join();
  EXPECT_EQ(reason, "");
}

// velmora-convert reports these sources as it does other damaged ones: each
// converted, with its "Kept original" line on standard error and in its
// --json object, and the run succeeds.
TEST(ConcealedDamage, TheConverterReportsKeptSources) {
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "in");
  vt::write_bytes(dir / "in" / "zeros.webp",
                  second_half_zeros(simple_webp(saved(dir, textured(800, 500), ".webp[Q=80]"))));
  vt::write_bytes(
      dir / "in" / "changed.heic",
      heif_changed_bytes(saved(dir, textured(320, 240, true), ".heic[Q=80,compression=hevc]")));
  vt::write_test_image(dir / "in" / "whole.png", InputFormat::Png, vt::FixtureMode::RGB, 40, 30);
  const vt::CliRun r = vt::run_cli(
      {"in", "-o", "out", "-f", "png", "--no-settings", "--delete-originals", "-j", "2", "--json"},
      dir / "home", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  std::map<std::string, nlohmann::json> files;
  nlohmann::json summary;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    if (object["type"] == "file")
      files[fs::path(object["source"].get<std::string>()).filename().string()] = object;
    else
      summary = object;
  }
  EXPECT_EQ(summary["converted"], 3);
  EXPECT_EQ(summary["failed"], 0);
  const std::map<std::string, std::string> kept = {
      {"zeros.webp", "Kept original zeros.webp: the file ends in zeros and may be incomplete"},
      {"changed.heic", "Kept original changed.heic: damaged image data (HEVC: "},
  };
  for (const auto& [name, line] : kept) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(dir / "in" / name));
    ASSERT_TRUE(files.count(name)) << r.out;
    EXPECT_EQ(files[name]["outcome"], "converted");
    const std::string first = files[name]["log"][0].get<std::string>();
    EXPECT_EQ(first.rfind(line, 0), 0u) << first;
    EXPECT_NE(r.err.find("velmora-convert: in/" + name + ": " + first + "\n"), std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "in" / "whole.png"));
}

// ---------------------------------------------------------------------------

TEST(ConcealedDamage, EndsInZeros) {
  struct Case {
    const char* name;
    std::string bytes;
    bool zeros;
  };
  const std::string large(300000, 'v');
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"too short for a quarter", std::string(3, '\0'), false},
      {"last quarter zero", std::string(75, 'v') + std::string(25, '\0'), true},
      {"one byte of the last quarter set", std::string(76, 'v') + std::string(24, '\0'), false},
      {"all zero", std::string(100, '\0'), true},
      {"large, last quarter zero", large.substr(0, 225000) + std::string(75000, '\0'), true},
      {"large, last byte set", large.substr(0, 225000) + std::string(74999, '\0') + "v", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::write_bytes(dir / "f", c.bytes);
    EXPECT_EQ(ends_in_zeros(dir / "f"), c.zeros);
  }
  EXPECT_FALSE(ends_in_zeros(dir / "missing"));

  // Sparse files: 1 MiB of data, then a hole to 4 MiB, and for the second
  // one more byte of data at the very end.
  for (const bool data_at_end : {false, true}) {
    SCOPED_TRACE(data_at_end ? "sparse, data at the end" : "sparse, hole at the end");
    const fs::path p = dir / (data_at_end ? "sparse2" : "sparse1");
    vt::write_bytes(p, std::string(1 << 20, 'v'));
    fs::resize_file(p, 4 << 20);
    if (data_at_end) {
      std::FILE* f = std::fopen(p.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fseek(f, -1, SEEK_END);
      std::fputc('v', f);
      std::fclose(f);
    }
    EXPECT_EQ(ends_in_zeros(p), !data_at_end);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A TIFF file whose first image directory is missing fails as damaged.
// libvips writes the directory after the pixels, as most writers do, so a
// file cut short or not yet filled in has none.

std::string tiff_with_directory_count(std::string b, std::uint64_t count) {
  const bool big = std::uint8_t(b[2]) == 43;
  std::uint64_t at = 0;
  for (int k = (big ? 7 : 3); k >= 0; --k)
    at = at << 8 | std::uint8_t(b[(big ? 8 : 4) + static_cast<std::size_t>(k)]);
  for (int k = 0; k < (big ? 8 : 2); ++k)
    b[at + static_cast<std::size_t>(k)] = char((count >> (8 * k)) & 0xFF);
  return b;
}

TEST(DamagedTiff, TheFirstDirectoryIsChecked) {
  struct Case {
    const char* name;
    const char* suffix;
    std::function<std::string(const std::string&)> damage;
    const char* error;  // empty: converts
  };
  const auto last_quarter_zeros = [](std::string b) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() - b.size() / 4), b.end(), '\0');
    return b;
  };
  const std::vector<Case> cases = {
      {"whole", ".tif", [](const std::string& b) { return b; }, ""},
      {"whole BigTIFF", ".tif[bigtiff]", [](const std::string& b) { return b; }, ""},
      {"last quarter zeros", ".tif", last_quarter_zeros, "the first image directory is empty"},
      {"BigTIFF, last quarter zeros", ".tif[bigtiff]", last_quarter_zeros,
       "the first image directory is empty"},
      {"cut before its directory", ".tif[compression=lzw]",
       [](const std::string& b) { return b.substr(0, b.size() / 2); },
       "the first image directory lies beyond the end of the file"},
      {"directory count beyond the end", ".tif",
       [](const std::string& b) { return tiff_with_directory_count(b, 5000); },
       "the first image directory runs past the end of the file"},
      {"header cut short", ".tif", [](const std::string& b) { return b.substr(0, 6); },
       "the header is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const std::string bytes = c.damage(saved(dir, textured(64, 48), c.suffix));
    vt::write_bytes(in / "t.tif", bytes);
    std::vector<std::string> lines;
    const Outcome outcome = convert_file(in / "t.tif", deleting_into(dir / "out", in), lines);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(outcome, Outcome::Converted) << joined(lines);
      continue;
    }
    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_EQ(lines, std::vector<std::string>{"Error: t.tif - damaged TIFF file: " +
                                              std::string(c.error)});
    EXPECT_EQ(vt::read_bytes(in / "t.tif"), bytes);
  }
}

}  // namespace

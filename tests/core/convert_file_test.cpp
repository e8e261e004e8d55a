// Tests of the conversion of one file: pixel forms per source layout and
// target format, output folders and names, collisions, deletion of sources
// and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include "conversion/convert_file.h"
#include "discovery/folder_scan.h"
#include "imaging/imaging.h"
#include "imaging/png_writer.h"
#include "support/image_fixtures.h"
#include "support/named_options.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;
using imaging::InputFormat;
using vt::FixtureMode;
using vt::pixel_at;
using vt::TempDir;
using vt::write_test_image;

namespace {

// 2025-01-15 14:30:22 local time.
std::chrono::system_clock::time_point fixed_time() {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 15;
  tm.tm_hour = 14;
  tm.tm_min = 30;
  tm.tm_sec = 22;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

ConvertOptions options_for(const fs::path& out, const std::string& format, const fs::path& base) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::testing::format_named(format);
  o.recipe.quality = 90;
  o.input_base = base;
  o.recipe.mirror_folders = false;
  o.now = fixed_time;
  return o;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// Source layouts x target formats

struct FormCase {
  vt::FixtureKind kind;
  std::string target;
};

class PixelForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PixelForms, OutputDecodesWithTheRightSizeModeAndTransparency) {
  const auto& kind = GetParam().kind;
  const std::string& target = GetParam().target;
  TempDir dir;
  const int w = 40, h = 24;
  const fs::path source = dir / ("src." + vt::input_extension(kind.format));
  write_test_image(source, kind.format, kind.mode, w, h);
  const fs::path out = dir / "out";
  std::vector<std::string> log;
  ASSERT_EQ(convert_file(source, options_for(out, target, dir.path()), log), Outcome::Converted)
      << (log.empty() ? "" : log.back());

  std::string ext = target;
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  const fs::path output = out / ("src." + ext);
  ASSERT_TRUE(fs::exists(output));
  EXPECT_EQ(names_in(out), std::set<std::string>{output.filename().string()});  // no temporary left
  EXPECT_EQ(log.back(),
            "Converted: " + source.filename().string() + " \u2192 " + output.filename().string());

  const imaging::Image decoded = imaging::open_image(output);
  const bool source_alpha = kind.mode == FixtureMode::RGBA || kind.mode == FixtureMode::RGBA16 ||
                            kind.mode == FixtureMode::LA ||
                            (kind.mode == FixtureMode::RGB && kind.format == InputFormat::Ico);
  const bool keeps_alpha = source_alpha && kind.mode != FixtureMode::LA && target != "JPEG";

  // ICO files open at their largest entry: the biggest standard size that fits.
  const int ew = target == "ICO" ? 32 : w;
  const int eh = target == "ICO" ? 19 : h;
  EXPECT_EQ(decoded.width(), ew);
  EXPECT_NEAR(decoded.height(), eh, target == "ICO" ? 1 : 0);

  std::string expected_mode = keeps_alpha ? "RGBA" : "RGB";
  if (target == "GIF") expected_mode = "P";
  if (target == "ICO") expected_mode = "RGBA";  // entries are always stored with alpha
  // ImageMagick writes every ICO with alpha; WebP leaves out an alpha channel
  // that is opaque throughout.
  if (target == "WEBP" && kind.format == InputFormat::Ico && kind.mode == FixtureMode::RGB)
    expected_mode = "RGB";
  EXPECT_EQ(imaging::mode_name(decoded.mode()), expected_mode);

  const imaging::Pixels px = imaging::read_pixels(decoded);
  const bool lossy = target == "JPEG" || target == "WEBP" || target == "GIF" || target == "AVIF";
  const int tolerance = (kind.mode == FixtureMode::CMYK ? 64 : 0) + (lossy ? 24 : 0) +
                        (target == "ICO" ? 48 : 0) +
                        (kind.format == InputFormat::Jpeg || kind.format == InputFormat::Webp ||
                                 kind.format == InputFormat::Heif
                             ? 16
                             : 0) +
                        (kind.mode == FixtureMode::P || kind.mode == FixtureMode::PA ||
                                 kind.format == InputFormat::Gif
                             ? 4
                             : 0);

  // An opaque pixel in the middle keeps its colour (ICO entries are reduced,
  // so the colour there is only near that of the same place in the source).
  {
    const int x = ew / 2, y = eh / 2;
    const auto want = vt::fixture_pixel(kind.mode, x * w / ew, y * h / eh, w, h);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(pixel_at(px, x, y)[c], want[c], tolerance) << "channel " << c;
  }
  // A transparent corner: white in JPEG, transparent where alpha is kept; the
  // grey of an LA source stays when its alpha is dropped for other formats.
  if (source_alpha && kind.format != InputFormat::Ico) {
    const std::uint8_t* corner = pixel_at(px, 1, 1);
    if (target == "JPEG") {
      for (int c = 0; c < 3; ++c) EXPECT_GE(corner[c], 235) << "channel " << c;
    } else if (keeps_alpha) {
      EXPECT_EQ(corner[px.bands - 1], 0);
    } else if (kind.mode == FixtureMode::LA && target != "ICO") {
      const auto want = vt::fixture_pixel(kind.mode, 1, 1, w, h);
      EXPECT_NEAR(corner[0], want[0], tolerance);
      if (target != "GIF") {
        EXPECT_EQ(px.bands, 3);
      }
    }
  }
  // Palette transparency is dropped: the output has no alpha at all.
  if (kind.mode == FixtureMode::PA && target != "ICO" && target != "GIF") {
    EXPECT_EQ(px.bands, 3);
  }
}

namespace {

std::vector<FormCase> form_cases() {
  std::vector<FormCase> cases;
  for (const auto& kind : vt::all_fixture_kinds())
    for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS)
      cases.push_back({kind, std::string(row.name)});
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(AllLayouts, PixelForms, ::testing::ValuesIn(form_cases()),
                         [](const auto& param_info) {
                           return vt::input_format_name(param_info.param.kind.format) + "_" +
                                  vt::fixture_mode_name(param_info.param.kind.mode) + "_to_" +
                                  param_info.param.target;
                         });

// ---------------------------------------------------------------------------
// Names and collisions

TEST(Collisions, EachPolicyAndTheRenameSequence) {
  struct Case {
    std::string policy;
    std::vector<std::string> present;  // names already in the output folder
    Outcome outcome;
    std::string written;  // expected output name; "" when none
    std::string line;     // the expected log line ({out} = full output path)
  };
  std::vector<std::string> copies;
  for (int n = 1; n <= 9; ++n) copies.push_back("photo (Copy " + std::to_string(n) + ").png");
  std::vector<std::string> copies_and_numbers = copies;
  for (int n = 10; n <= 99; ++n)
    copies_and_numbers.push_back("photo (" + std::to_string(n) + ").png");
  auto plus = [](std::vector<std::string> v, std::string extra) {
    v.push_back(std::move(extra));
    return v;
  };
  const std::string arrow = " \u2192 ";
  const Case cases[] = {
      {"Auto-rename",
       {},
       Outcome::Converted,
       "photo.png",
       "Converted: photo.jpg" + arrow + "photo.png"},
      {"Auto-rename",
       {"photo.png"},
       Outcome::Converted,
       "photo (Copy 1).png",
       "Renamed: photo.jpg" + arrow + "photo (Copy 1).png"},
      {"Ask each time",
       {"photo.png"},
       Outcome::Converted,
       "photo (Copy 1).png",
       "Auto-renamed: photo.jpg" + arrow + "photo (Copy 1).png"},
      {"Auto-rename", plus(copies, "photo.png"), Outcome::Converted, "photo (10).png",
       "Renamed: photo.jpg" + arrow + "photo (10).png"},
      {"Auto-rename", plus(copies_and_numbers, "photo.png"), Outcome::Converted,
       "photo_20250115_143022.png", "Renamed: photo.jpg" + arrow + "photo_20250115_143022.png"},
      {"Auto-rename", plus(plus(copies_and_numbers, "photo.png"), "photo_20250115_143022.png"),
       Outcome::Failed, "", "Error: Too many duplicates for photo.jpg"},
      {"Skip existing",
       {"photo.png"},
       Outcome::Skipped,
       "",
       "Skipped: photo.jpg (File already exists)"},
      {"Overwrite existing", {"photo.png"}, Outcome::Converted, "photo.png", "Overwriting: {out}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy + " with " + std::to_string(c.present.size()) + " present");
    TempDir dir;
    const fs::path source = dir / "photo.jpg";
    write_test_image(source, InputFormat::Jpeg, FixtureMode::RGB, 16, 8);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    for (const auto& name : c.present) vt::write_bytes(out / name, "placeholder");
    auto options = options_for(out, "PNG", dir.path());
    options.recipe.collision_policy = velmora::testing::policy_named(c.policy);
    options.recipe.delete_sources = true;
    std::vector<std::string> log;
    EXPECT_EQ(convert_file(source, options, log), c.outcome);
    ASSERT_FALSE(log.empty());
    std::string line = c.line;
    if (auto at = line.find("{out}"); at != std::string::npos)
      line.replace(at, 5, (out / "photo.png").string());
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << log.front();

    std::set<std::string> expected_names(c.present.begin(), c.present.end());
    if (!c.written.empty()) {
      expected_names.insert(c.written);
      EXPECT_NE(slurp(out / c.written), "placeholder");
      EXPECT_EQ(imaging::open_image(out / c.written).width(), 16);
      EXPECT_FALSE(fs::exists(source));
    } else {
      // Nothing decoded or written, and the source is never deleted.
      EXPECT_TRUE(fs::exists(source));
      EXPECT_EQ(log.size(), 1u);
    }
    EXPECT_EQ(names_in(out), expected_names);
  }
}

TEST(Collisions, ConcurrentWorkersNeverPickTheSameName) {
  TempDir dir;
  constexpr std::size_t workers = 6;
  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < workers; ++i) {
    const fs::path folder = dir / ("in" + std::to_string(i));
    fs::create_directories(folder);
    sources.push_back(folder / "p.png");
    write_test_image(sources.back(), InputFormat::Png, FixtureMode::RGB, 64, 64);
  }
  const fs::path out = dir / "out";
  OutputClaims claims;
  std::vector<Outcome> outcomes(workers);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      auto options = options_for(out, "PNG", dir.path());
      options.claims = &claims;
      std::vector<std::string> log;
      outcomes[i] = convert_file(sources[i], options, log);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected{"p.png"};
  for (std::size_t n = 1; n < workers; ++n)
    expected.insert("p (Copy " + std::to_string(n) + ").png");
  EXPECT_EQ(names_in(out), expected);
  for (auto o : outcomes) EXPECT_EQ(o, Outcome::Converted);
}

// ---------------------------------------------------------------------------
// Folders

TEST(Folders, MirroredFlatSingleFileAndDated) {
  struct Case {
    bool single_file, mirror, dated, stamped;
    std::string expected_relative;  // output path relative to the output folder
    std::string line;
  };
  const std::string arrow = " \u2192 ";
  const std::string sep(1, fs::path::preferred_separator);
  const Case cases[] = {
      {false, true, false, false, "holiday/beach/a.png",
       "Converted: holiday" + sep + "beach" + sep + "a.jpg" + arrow + "a.png"},
      {false, false, false, false, "a.png", "Converted: a.jpg" + arrow + "a.png"},
      {true, true, false, false, "a.png", "Converted: a.jpg" + arrow + "a.png"},
      {false, true, true, true, "holiday/beach/2025-01-15/a_20250115_143022.png",
       "Converted: holiday" + sep + "beach" + sep + "a.jpg" + arrow + "a_20250115_143022.png"},
      {false, false, true, false, "2025-01-15/a.png", "Converted: a.jpg" + arrow + "a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_relative);
    TempDir dir;
    const fs::path base = dir / "photos";
    const fs::path source = base / "holiday" / "beach" / "a.jpg";
    fs::create_directories(source.parent_path());
    write_test_image(source, InputFormat::Jpeg, FixtureMode::RGB, 8, 8);
    auto options = options_for(dir / "out", "PNG", c.single_file ? source : base);
    options.recipe.mirror_folders = c.mirror;
    options.recipe.dated_folders = c.dated;
    options.recipe.timestamped_names = c.stamped;
    std::vector<std::string> log;
    ASSERT_EQ(convert_file(source, options, log), Outcome::Converted);
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / c.expected_relative));
    EXPECT_EQ(log, std::vector<std::string>{c.line});
  }
}

// A name that is not UTF-8 (these are Latin-1) is a name like any other: the
// scan lists the file under its own bytes, the preview's reader reads it, and
// the output keeps those bytes, in a mirrored folder of the same bytes.
TEST(Folders, NamesThatAreNotUtf8KeepTheirBytesFromScanToOutput) {
  TempDir dir;
  const fs::path base = dir / "in";
  const std::string folder = "d\xFCr";
  const std::string name = "caf\xE9";
  const fs::path source = base / folder / (name + ".png");
  fs::create_directories(source.parent_path());
  write_test_image(source, InputFormat::Png, FixtureMode::RGB, 40, 30);

  const std::vector<FoundFile> found = collect_image_files(base, ScanOptions{});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, source);
  EXPECT_EQ(found[0].relative_folder, folder);

  const imaging::ImageSize size = imaging::read_image_size(source);
  EXPECT_EQ(size.width, 40);
  EXPECT_EQ(size.height, 30);
  const imaging::RgbImage preview = imaging::load_thumbnail_rgb(source, 400, 300);
  EXPECT_EQ(preview.width, 40);
  EXPECT_EQ(preview.height, 30);

  auto options = options_for(dir / "out", "JPEG", base);
  options.recipe.mirror_folders = true;
  std::vector<std::string> log;
  ASSERT_EQ(convert_file(found[0].path, options, log), Outcome::Converted);
  EXPECT_EQ(names_in(dir / "out" / folder), std::set<std::string>{name + ".jpeg"});
  EXPECT_EQ(log, std::vector<std::string>{"Converted: " + folder + "/" + name + ".png \u2192 " +
                                          name + ".jpeg"});
}

TEST(Folders, AnOutputFolderThatCannotBeMadeIsAPlanningError) {
  TempDir dir;
  write_test_image(dir / "a.png", InputFormat::Png, FixtureMode::RGB, 4, 4);
  vt::write_bytes(dir / "blocker", "a file where a folder should be");
  std::vector<std::string> log;
  EXPECT_EQ(
      convert_file(dir / "a.png", options_for(dir / "blocker" / "out", "PNG", dir.path()), log),
      Outcome::Failed);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Error processing a.png: ", 0), 0u) << log[0];
}

// ---------------------------------------------------------------------------
// Deleting sources and failures

TEST(Deletion, OnlyAfterTheOutputIsInPlaceAndNeverTheOutputItself) {
  TempDir dir;
  // Converted elsewhere: the source goes, after its output exists.
  write_test_image(dir / "a.png", InputFormat::Png, FixtureMode::RGBA, 8, 8);
  auto options = options_for(dir / "out", "WEBP", dir.path());
  options.recipe.delete_sources = true;
  std::vector<std::string> log;
  ASSERT_EQ(convert_file(dir / "a.png", options, log), Outcome::Converted);
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_TRUE(fs::exists(dir / "out" / "a.webp"));
  EXPECT_EQ(
      log, (std::vector<std::string>{"Deleted original: a.png", "Converted: a.png \u2192 a.webp"}));

  // In place, same format, overwriting: rewritten, never deleted.
  write_test_image(dir / "x.png", InputFormat::Png, FixtureMode::P, 8, 8);
  const std::string before = slurp(dir / "x.png");
  options = options_for(dir.path(), "PNG", dir.path());
  options.recipe.delete_sources = true;
  options.recipe.collision_policy = velmora::CollisionPolicy::Overwrite;
  log.clear();
  ASSERT_EQ(convert_file(dir / "x.png", options, log), Outcome::Converted);
  ASSERT_TRUE(fs::exists(dir / "x.png"));
  EXPECT_NE(slurp(dir / "x.png"), before);
  EXPECT_EQ(imaging::mode_name(imaging::open_image(dir / "x.png").mode()), std::string("RGB"));
  EXPECT_EQ(log, (std::vector<std::string>{"Overwriting: " + (dir / "x.png").string(),
                                           "Converted: x.png \u2192 x.png"}));
}

TEST(Failures, DamagedDisguisedAndOversizedSourcesLoseNothing) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // A truncated PNG, an SVG named .png, a header announcing 2^30 pixels.
  write_test_image(dir / "whole.png", InputFormat::Png, FixtureMode::RGB, 64, 64);
  const std::string whole = slurp(dir / "whole.png");
  vt::write_bytes(dir / "cut.png", whole.substr(0, whole.size() / 2));
  vt::write_bytes(dir / "svg.png",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
  std::string bmp = "BM" + std::string(12, '\0');
  const auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  bmp += le32(40) + le32(32768) + le32(32768) + std::string(28, '\0');
  vt::write_bytes(dir / "huge.bmp", bmp);

  for (const char* name : {"cut.png", "svg.png", "huge.bmp"}) {
    SCOPED_TRACE(name);
    // An existing output of the same name must survive the failure.
    const std::string stem = fs::path(name).stem().string();
    vt::write_bytes(out / (stem + ".jpeg"), "keep me");
    auto options = options_for(out, "JPEG", dir.path());
    options.recipe.collision_policy = velmora::CollisionPolicy::Overwrite;
    options.recipe.delete_sources = true;
    std::vector<std::string> log;
    EXPECT_EQ(convert_file(dir / name, options, log), Outcome::Failed);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("Error: " + std::string(name) + " - ", 0), 0u) << log[1];
    EXPECT_EQ(slurp(out / (stem + ".jpeg")), "keep me");
    EXPECT_TRUE(fs::exists(dir / name));
  }
  EXPECT_EQ(names_in(out), (std::set<std::string>{"cut.jpeg", "svg.jpeg", "huge.jpeg"}));
}

TEST(Failures, AFailedDeletionIsLoggedAndTheFileStillCounts) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  write_test_image(locked / "a.png", InputFormat::Png, FixtureMode::RGB, 4, 4);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  auto options = options_for(dir / "out", "JPEG", dir.path());
  options.recipe.delete_sources = true;
  std::vector<std::string> log;
  EXPECT_EQ(convert_file(locked / "a.png", options, log), Outcome::Converted);
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("Failed to delete original a.png: ", 0), 0u) << log[0];
  EXPECT_TRUE(fs::exists(locked / "a.png"));
}

// ---------------------------------------------------------------------------
// The PNG test suite

namespace {

// ImageMagick's convert, an independent decoder; empty when not installed.
std::string imagemagick() {
  for (const char* candidate :
       {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace

TEST(PngSuite, ValidImagesConvertToTheirRgbOrRgbaFormAndDamagedOnesFail) {
  const fs::path suite = vt::pngsuite_dir();
  ASSERT_TRUE(vt::test_data_present(suite));
  const std::string convert = imagemagick();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const fs::path source = entry.path();
    const std::string name = source.filename().string();
    if (source.extension() != ".png") continue;
    SCOPED_TRACE(name);
    const fs::path out = dir / source.stem();
    std::vector<std::string> log;
    const Outcome outcome = convert_file(source, options_for(out, "PNG", suite), log);
    if (name[0] == 'x') {
      EXPECT_EQ(outcome, Outcome::Failed);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].rfind("Error: " + name + " - ", 0), 0u) << log[0];
      EXPECT_TRUE(names_in(out).empty());
      continue;
    }
    ASSERT_EQ(outcome, Outcome::Converted) << log.back();
    // Colour type 6 (RGBA) keeps its alpha; grey, palette and tRNS colour keys
    // are dropped to RGB. Samples are compared as stored: ImageMagick would
    // otherwise apply the files' gamma.
    const bool rgba = name.size() > 4 && name[4] == '6';
    const std::string layout = rgba ? "rgba" : "rgb";
    const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    // The source is decoded at 16 bits and scaled here, full range onto full
    // range with rounding, so 16-bit files check the scaling too.
    const std::string wide = run_capture(convert + " " + q(source) + " -set colorspace sRGB" +
                                         (rgba ? "" : " -alpha off") + " -depth 16 -endian LSB " +
                                         layout + ":- 2>/dev/null");
    std::string expected(wide.size() / 2, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const unsigned v = static_cast<unsigned char>(wide[2 * i]) |
                         (static_cast<unsigned char>(wide[2 * i + 1]) << 8);
      expected[i] = static_cast<char>((v * 255u + 32767u) / 65535u);
    }
    const std::string got = run_capture(convert + " " + q(out / (source.stem().string() + ".png")) +
                                        " -depth 8 " + layout + ":- 2>/dev/null");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected) << "pixels differ";
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// A GIF holds 256 colours, of which libvips' saver keeps one for
// transparency. A picture of up to 255 colours must come back exactly, one of
// 256 with two colours at most sharing an entry (a palette of fewer entries
// would move some colours by 26 or more here); one of more colours (a
// photograph) gets fewer, with dithering, and comes back close.
TEST(GifPalette, UpTo255ColoursComeBackExactlyAndMoreComeBackClose) {
  struct Case {
    int colours;
    int tolerance;  // per channel, for every pixel
  };
  const Case cases[] = {{2, 0}, {255, 0}, {256, 16}, {257, 96}, {1024, 96}};
  constexpr int SIDE = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE("colours " + std::to_string(c.colours));
    TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in);
    // Colour k, spread over the whole cube so that no two lie close (merging
    // any two shows): red is a permutation of its low byte, blue's top bits
    // are its high bits, so every k below 1024 is a colour of its own. Pixel
    // p shows colour p mod n.
    std::vector<std::uint8_t> rgb;
    for (int p = 0; p < SIDE * SIDE; ++p) {
      const int k = p % c.colours;
      rgb.push_back(static_cast<std::uint8_t>((k * 167) & 0xFF));
      rgb.push_back(static_cast<std::uint8_t>((k * 59 + 31) & 0xFF));
      rgb.push_back(static_cast<std::uint8_t>((k >> 8) * 64 + ((k * 13) & 63)));
    }
    const std::vector<std::uint8_t> png = imaging::encode_png(rgb.data(), SIDE, SIDE, 3);
    vt::write_bytes(in / "colours.png", std::string(png.begin(), png.end()));

    std::vector<std::string> log;
    ASSERT_EQ(convert_file(in / "colours.png", options_for(out, "GIF", in), log),
              Outcome::Converted)
        << (log.empty() ? "" : log.back());
    const imaging::Pixels px = imaging::read_pixels(imaging::open_image(out / "colours.gif"));
    ASSERT_EQ(px.width, SIDE);
    ASSERT_EQ(px.height, SIDE);
    int worst = 0;
    for (int p = 0; p < SIDE * SIDE; ++p) {
      const std::uint8_t* got = pixel_at(px, p % SIDE, p / SIDE);
      for (int b = 0; b < 3; ++b)
        worst =
            std::max(worst, std::abs(int{got[b]} - int{rgb[static_cast<std::size_t>(p * 3 + b)]}));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

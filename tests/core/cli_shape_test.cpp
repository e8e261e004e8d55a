// velmora-convert shaping its outputs: --resize and --enlarge, --name,
// --max-size with its log line and --json mark, --keep-dates, and presets
// (--preset, the options that change one, --list-presets, the user's own
// and spoilt ones in the settings file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vips/vips8>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::CliRun;
using velmora::testing::picture_size;
using velmora::testing::run_cli;
using velmora::testing::TempDir;

namespace {

class CliShape : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(in());
    // 400 x 300 and 120 x 90 pictures, the larger a noisy one (no quality
    // makes it 1 KB) with camera data.
    const vips::VImage noise =
        vips::VImage::gaussnoise(400, 300, vips::VImage::option()->set("sigma", 50));
    vips::VImage large =
        vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_VERTICAL)})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    large.set("exif-ifd0-Make", "PhoneMaker");
    velmora::testing::save_with_vips(large, ".jpg[Q=92]", in() / "large.jpg");
    velmora::testing::save_with_vips(velmora::testing::block_picture(4, 3, 30), ".png",
                                     in() / "small.png");
  }
  fs::path home() const { return dir / "home"; }
  fs::path in() const { return dir / "in"; }
  fs::path out() const { return dir / "out"; }
  void write_settings(const std::string& text) const {
    fs::create_directories(home() / ".velmora-image-converter");
    std::ofstream(home() / ".velmora-image-converter" / "settings.json") << text;
  }
  CliRun convert(std::vector<std::string> more) const {
    std::vector<std::string> args = {in().string(), "-o", out().string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_cli(args, home(), dir.path());
  }
  TempDir dir;
};

}  // namespace

TEST_F(CliShape, ResizeAndName) {
  CliRun r =
      convert({"-f", "png", "--resize", "fit:200x200", "--name", "{n:2}-{name}-{width}x{height}"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The pictures by name: large.jpg before small.png.
  EXPECT_EQ(picture_size(out() / "01-large-200x150.png"), (velmora::imaging::ImageSize{200, 150}));
  EXPECT_EQ(picture_size(out() / "02-small-120x90.png"), (velmora::imaging::ImageSize{120, 90}));
  fs::remove_all(out());
  r = convert({"-f", "png", "--resize", "fit:200x200", "--enlarge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture_size(out() / "small.png"), (velmora::imaging::ImageSize{200, 150}));
}

TEST_F(CliShape, MaxSizeMarksWhatCannotFit) {
  const CliRun r =
      convert({"-f", "webp", "--max-size", "1K", "--json", "--log", (dir / "run.log").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The large picture cannot be made 1 KB: written at quality 1 and marked.
  EXPECT_NE(r.out.find("\"output\":\"" + (out() / "large.webp").string() + "\""), std::string::npos)
      << r.out;
  const std::size_t large = r.out.find("large.webp");
  const std::size_t line_end = r.out.find('\n', large);
  EXPECT_NE(r.out.substr(large, line_end - large).find("\"over_max_size\":true"), std::string::npos)
      << r.out;
  const std::string log = velmora::testing::read_bytes(dir / "run.log");
  EXPECT_NE(log.find("Could not reach 1 KB: large.webp is "), std::string::npos) << log;
  EXPECT_NE(log.find(" KB at the lowest quality"), std::string::npos) << log;
  EXPECT_EQ(log.find("Could not reach 1 KB: small.webp"), std::string::npos) << log;
  // The terminal is told too.
  EXPECT_NE(r.err.find("large.jpg: Could not reach 1 KB: large.webp is "), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("small.png:"), std::string::npos) << r.err;
}

TEST_F(CliShape, KeepDates) {
  const timespec times[2] = {{1100000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in() / "small.png").c_str(), times, 0), 0);
  const CliRun r = convert({"-f", "jpeg", "--keep-dates"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((out() / "small.jpeg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// The built-in "Web" preset, and options given beside it, which win.
TEST_F(CliShape, PresetsAndTheOptionsThatChangeThem) {
  CliRun r = convert({"--preset", "Web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture_size(out() / "large.webp"),
            (velmora::imaging::ImageSize{400, 300}));  // within the long edge of 1920
  EXPECT_EQ(velmora::testing::read_bytes(out() / "large.webp").find("PhoneMaker"),
            std::string::npos);
  fs::remove_all(out());
  r = convert({"--preset", "Web", "-f", "png", "--resize", "long:100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture_size(out() / "large.png"), (velmora::imaging::ImageSize{100, 75}));
}

// The user's presets come from the settings file after the program's own;
// a spoilt one is named on standard error and not offered.
TEST_F(CliShape, TheUsersPresetsAndSpoiltOnes) {
  write_settings(R"({"presets": [
      {"name": "Small squares", "format": "GIF", "resize": "fill:50x50", "name_pattern": "sq_{name}"},
      {"name": "Broken", "format": "QOI"}]})");
  CliRun r = run_cli({"--list-presets"}, home(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Web: WEBP, quality 80, long edge 1920, without location and camera data\n"
            "E-mail: JPEG, quality 85, fit within 1600 x 1600, at most 500 KB\n"
            "Lossless archive: PNG, original size, dates kept\n"
            "Small squares: GIF, fill 50 x 50, named sq_{name}\n");
  EXPECT_EQ(r.err, "Preset \"Broken\" is not offered: unknown format \"QOI\"\n");

  r = convert({"--preset", "Small squares"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(picture_size(out() / "sq_large.gif"), (velmora::imaging::ImageSize{50, 50}));
  EXPECT_EQ(picture_size(out() / "sq_small.gif"), (velmora::imaging::ImageSize{50, 50}));
  r = convert({"--preset", "Broken"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown preset 'Broken'"), std::string::npos) << r.err;
}

// Numbered names in shards: every shard numbers its files by their place in
// the whole batch, so that the shards together name each file once.
TEST_F(CliShape, ShardsNumberTheirFilesAsOneRunWould) {
  for (int i = 0; i < 9; ++i)
    velmora::testing::save_with_vips(velmora::testing::block_picture(2, 2, 4 + i), ".png",
                                     in() / ("p" + std::to_string(i) + ".png"));
  for (int k = 1; k <= 3; ++k) {
    const CliRun r = convert({"-f", "png", "--name", "{n:2}", "--shard", std::to_string(k) + "/3"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= 11; ++n)
    expected.push_back((n < 10 ? "0" : "") + std::to_string(n) + ".png");
  EXPECT_EQ(names, expected);
}

// {n} counts the files as the file list shows them, by folder and then by
// name, not in the order a scan meets them (extension by extension, in the
// file system's order): IMG_0002.jpg is second although JPEGs are scanned
// before PNGs, and a sub-folder's files come after the folder's own.
TEST_F(CliShape, NumbersFollowTheListedOrder) {
  fs::remove(in() / "large.jpg");
  fs::remove(in() / "small.png");
  const char* files[] = {"IMG_0010.png", "sub/A.png", "IMG_0002.jpg", "IMG_0001.png", "B.png"};
  fs::create_directories(in() / "sub");
  for (const char* f : files)
    velmora::testing::save_with_vips(velmora::testing::block_picture(2, 2, 9),
                                     fs::path(f).extension() == ".jpg" ? ".jpg" : ".png", in() / f);
  const CliRun r = convert({"-f", "png", "--flat", "--name", "{n}_{name}"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"1_B.png", "2_IMG_0001.png", "3_IMG_0002.png",
                                          "4_IMG_0010.png", "5_A.png"}));
}

// {parent} of a file named without its folder is the current folder's name.
TEST_F(CliShape, TheParentOfABareNameIsTheCurrentFolder) {
  const CliRun r =
      run_cli({"small.png", "-o", out().string(), "--name", "{parent}_{name}"}, home(), in());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out() / "in_small.png"));
}

// A source whose output could not be made small enough stays, however the
// run was told to delete its sources.
TEST_F(CliShape, ASourceIsKeptWhenItsOutputMissesTheLargestSize) {
  const CliRun r = convert({"-f", "jpeg", "--max-size", "1K", "--delete-originals", "--log",
                            (dir / "run.log").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(in() / "large.jpg"));
  EXPECT_FALSE(fs::exists(in() / "small.png"));
  EXPECT_NE(
      velmora::testing::read_bytes(dir / "run.log")
          .find(
              "Kept original large.jpg: its output is larger than 1 KB even at the lowest quality"),
      std::string::npos);
}

// velmora-convert with damaged sources and --delete-originals: the sources
// that decoded only with warnings stay, each with one line on standard error
// and in the log, and the codec library's raw warnings never reach the
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace vt = velmora::testing;
using velmora::imaging::InputFormat;
using vt::CliRun;
using vt::FixtureMode;
using vt::TempDir;

namespace {

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class CliDamagedData : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "in");
    // A JPEG whose scan data stops early and is closed with EOI (the
    // decoder warns and fills the rest with grey), a PNG without its IEND
    // chunk, a TIFF with a damaged tag, and a whole PNG.
    vt::write_test_image(dir / "a.jpg", InputFormat::Jpeg, FixtureMode::RGB, 160, 120);
    const std::string jpeg = velmora::testing::read_bytes(dir / "a.jpg");
    const std::size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    velmora::testing::write_bytes(dir / "in" / "a.jpg",
                                  jpeg.substr(0, sos + (jpeg.size() - sos) / 3) + "\xFF\xD9");

    vt::write_test_image(dir / "cut.png", InputFormat::Png, FixtureMode::RGB, 40, 30);
    const std::string png = velmora::testing::read_bytes(dir / "cut.png");
    velmora::testing::write_bytes(dir / "in" / "cut.png", png.substr(0, png.size() - 12));

    vt::write_test_image(dir / "tag.tiff", InputFormat::Tiff, FixtureMode::RGB, 40, 30);
    velmora::testing::write_bytes(
        dir / "in" / "tag.tiff",
        resolution_unit_count_two(velmora::testing::read_bytes(dir / "tag.tiff")));

    vt::write_test_image(dir / "in" / "whole.png", InputFormat::Png, FixtureMode::RGB, 40, 30);
  }

  // The TIFF with the count of its ResolutionUnit tag set to 2 (libtiff
  // ignores the tag with a warning).
  static std::string resolution_unit_count_two(std::string d) {
    auto le16 = [&](std::size_t at) {
      return unsigned(std::uint8_t(d[at])) | unsigned(std::uint8_t(d[at + 1])) << 8;
    };
    const std::size_t ifd = le16(4) | std::size_t(le16(6)) << 16;
    for (std::size_t i = 0, n = le16(ifd); i < n; ++i) {
      const std::size_t entry = ifd + 2 + 12 * i;
      if (le16(entry) == 296) d[entry + 4] = 2;
    }
    return d;
  }

  CliRun run(std::vector<std::string> args) { return vt::run_cli(args, dir / "home", dir.path()); }

  TempDir dir;
};

TEST_F(CliDamagedData, DamagedSourcesAreKeptWithOneLineEach) {
  const CliRun r = run({"in", "-o", "out", "-f", "png", "--no-settings", "--delete-originals", "-j",
                        "2", "--log", "run.log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Converted: 4, Skipped: 0, Failed: 0\n");

  const std::set<std::string> err = lines_of(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  const std::regex kept[] = {
      std::regex(
          R"(velmora-convert: in/a\.jpg: Kept original a\.jpg: damaged image data \(.*Corrupt JPEG data.*\))"),
      std::regex(
          R"(velmora-convert: in/cut\.png: Kept original cut\.png: damaged image data \(truncated PNG file: no IEND chunk\))"),
      std::regex(
          R"(velmora-convert: in/tag\.tiff: Kept original tag\.tiff: damaged image data \(.*ResolutionUnit.*\))"),
  };
  for (const std::regex& line : kept) {
    EXPECT_EQ(std::count_if(err.begin(), err.end(),
                            [&](const std::string& l) { return std::regex_match(l, line); }),
              1)
        << r.err;
  }
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;

  EXPECT_TRUE(fs::exists(dir / "in" / "a.jpg"));
  EXPECT_TRUE(fs::exists(dir / "in" / "cut.png"));
  EXPECT_TRUE(fs::exists(dir / "in" / "tag.tiff"));
  EXPECT_FALSE(fs::exists(dir / "in" / "whole.png"));
  for (const char* out : {"a.png", "cut.png", "tag.png", "whole.png"})
    EXPECT_TRUE(fs::exists(dir / "out" / out)) << out;

  const std::string log = velmora::testing::read_bytes(dir / "run.log");
  EXPECT_NE(log.find("Kept original a.jpg: damaged image data ("), std::string::npos) << log;
  EXPECT_NE(
      log.find("Kept original cut.png: damaged image data (truncated PNG file: no IEND chunk)"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Deleted original: whole.png"), std::string::npos) << log;
}

// Without deletion the run is as before: the same counts, nothing on
// standard error.
TEST_F(CliDamagedData, WithoutDeletionNothingIsSaid) {
  const CliRun r = run({"in", "-o", "out", "-f", "png", "--no-settings", "-j", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Converted: 4, Skipped: 0, Failed: 0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace

// Removing location and camera data: with the option, no output keeps the
// source's EXIF or XMP (and so no GPS position, camera or date), while its
// colour profile stays; without it, the formats that keep EXIF keep it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/formats.h"
#include "imaging/imaging.h"
#include "support/cli_runner.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::file_metadata;
using velmora::testing::TempDir;

const std::string XMP =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:exif="http://ns.adobe.com/exif/1.0/" exif:GPSLatitude="59,20.5N"/></rdf:RDF></x:xmpmeta>)";

// A phone's photograph: a P3 colour profile, EXIF with the camera and a GPS
// position, and XMP with the position as well.
fs::path phone_photo(const fs::path& path) {
  vips::VImage image =
      velmora::testing::in_profile(velmora::testing::block_picture(3, 2, 16), "p3").copy();
  image.set("exif-ifd0-Make", "PhoneMaker");
  image.set("exif-ifd3-GPSLatitudeRef", "N");
  image.set("exif-ifd3-GPSLongitudeRef", "E");
  vips_image_set_blob_copy(image.get_image(), VIPS_META_XMP_NAME, XMP.data(), XMP.size());
  velmora::testing::save_with_vips(image, ".jpg[Q=95]", path);
  return path;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool mentions_place_or_camera(const fs::path& file) {
  const std::string bytes = file_text(file);
  return bytes.find("GPS") != std::string::npos || bytes.find("PhoneMaker") != std::string::npos;
}

void strip(velmora::ConvertOptions& o) { o.recipe.strip_metadata = true; }

}  // namespace

TEST(StripMetadata, NoOutputKeepsExifOrXmpButEachKeepsItsProfile) {
  TempDir dir;
  const fs::path source = phone_photo(dir / "IMG_0001.JPG");
  ASSERT_TRUE(mentions_place_or_camera(source));
  ASSERT_FALSE(file_metadata(source, VIPS_META_EXIF_NAME).empty());
  const std::vector<std::uint8_t> profile = file_metadata(source, VIPS_META_ICC_NAME);
  ASSERT_FALSE(profile.empty());

  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS)
    for (const bool stripped : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (stripped ? " stripped" : " kept"));
      std::vector<std::string> log;
      const fs::path out = velmora::testing::convert_one(
          source, dir / (std::string(row.name) + (stripped ? "s" : "k")), std::string(row.name),
          log, stripped ? strip : nullptr);
      ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
      const bool keeps_exif = (row.keeps & imaging::KEEPS_EXIF) && !stripped;
      const bool keeps_xmp = (row.keeps & imaging::KEEPS_XMP) && !stripped;
      EXPECT_EQ(mentions_place_or_camera(out), keeps_exif || keeps_xmp);
      if (row.format == imaging::OutputFormat::Bmp || row.format == imaging::OutputFormat::Ico)
        continue;
      // libvips' HEIF saver gives every AVIF file an EXIF block of its own
      // (size, resolution, orientation); what the source's said, the camera
      // and the place, is not in it (checked above).
      if (keeps_exif || row.format != imaging::OutputFormat::Avif) {
        EXPECT_EQ(!file_metadata(out, VIPS_META_EXIF_NAME).empty(), keeps_exif);
      }
      EXPECT_EQ(!file_metadata(out, VIPS_META_XMP_NAME).empty(), keeps_xmp);
      if (row.keeps & imaging::KEEPS_PROFILE) {
        EXPECT_EQ(file_metadata(out, VIPS_META_ICC_NAME), profile);
      }
    }
}

// velmora-convert: --strip-metadata, or the setting in the settings file.
TEST(StripMetadata, CommandLineOptionAndSetting) {
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "in");
  phone_photo(dir / "in" / "IMG_0001.JPG");
  const fs::path settings_folder = dir / "home" / ".velmora-image-converter";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* settings;  // the settings file, or none
    bool stripped;
  };
  const Case cases[] = {
      {"option", {"--strip-metadata", "--no-settings"}, nullptr, true},
      {"default", {"--no-settings"}, nullptr, false},
      {"setting", {}, R"({"strip_metadata": true})", true},
      {"setting off", {}, R"({"strip_metadata": false})", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(settings_folder);
    if (c.settings) {
      fs::create_directories(settings_folder);
      std::ofstream(settings_folder / "settings.json") << c.settings;
    }
    const std::string out = "out" + std::to_string(n++);
    std::vector<std::string> args = {"in", "-o", out, "-f", "jpeg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = velmora::testing::run_cli(args, dir / "home", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path output = dir / out / "IMG_0001.jpeg";
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(mentions_place_or_camera(output), !c.stripped);
    EXPECT_FALSE(file_metadata(output, VIPS_META_ICC_NAME).empty());
  }
}

// A largest output size: the search over quality for JPEG, WEBP and AVIF
// (fits at the quality asked for, fits lower, cannot fit), the formats that
// pass it over, and outputs that keep their sources' dates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips8>

#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"
#include "imaging/imaging.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using velmora::testing::TempDir;

namespace {

// A noisy photograph-like picture, which compresses badly at every quality.
fs::path write_noisy(const fs::path& path) {
  // One noise band serves for all three channels: turned and mirrored copies make them differ from
  // each other, so the picture has noise in its colour as well as its brightness.
  const vips::VImage noise =
      vips::VImage::gaussnoise(320, 240, vips::VImage::option()->set("sigma", 40));
  // The light blur ties neighbouring pixels together, and the cast brings the values back to 8
  // bits. PNG is lossless, so the encoders under test get exactly these pixels.
  velmora::testing::save_with_vips(
      vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
          .gaussblur(0.7)
          .cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      ".png", path);
  return path;
}

// The size of `source` encoded as `format` at `quality`, with no limit.
std::uint64_t size_at(const fs::path& source, imaging::OutputFormat format, int quality,
                      const fs::path& folder) {
  // Measures through a whole conversion, so the sizes compare directly with those of the limited
  // conversions in the tests.
  velmora::ConvertOptions options;
  options.output_folder = folder;
  options.input_base = source.parent_path();
  options.recipe.format = format;
  options.recipe.quality = quality;
  // Callers may pass the same folder again, as the check one quality higher does with "above", so
  // an earlier output has to be replaced.
  options.recipe.collision_policy = velmora::CollisionPolicy::Overwrite;
  velmora::FileReport report;
  options.report = &report;
  std::vector<std::string> log;
  EXPECT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted);
  return report.bytes;
}

}  // namespace

// Measures the file at quality 90 and at quality 1, then sets limits around those two sizes. Each
// limited conversion is checked by its report and log, and then by running the search directly to
// learn which quality it chose.
TEST(MaxSize, TheHighestQualityThatFitsIsWritten) {
  TempDir dir;
  const fs::path source = write_noisy(dir / "noisy.png");
  for (const imaging::OutputFormat format :
       {imaging::OutputFormat::Jpeg, imaging::OutputFormat::Webp, imaging::OutputFormat::Avif}) {
    const std::string name(imaging::format_info(format).name);
    SCOPED_TRACE(name);
    const std::uint64_t at_top = size_at(source, format, 90, dir / ("top-" + name));
    const std::uint64_t at_one = size_at(source, format, 1, dir / ("one-" + name));
    // The two sizes must lie well apart, or the half-way limit would not force a real search. With
    // 10000 bytes at quality 1 and 30000 at quality 90, that limit is 20000.
    ASSERT_LT(at_one * 2, at_top);
    struct Case {
      const char* what;
      std::uint64_t max_bytes;
      bool fits;
    };
    // The limit is inclusive: a file of exactly max_bytes fits, so the third row succeeds at
    // quality 1, while one byte less in the fourth leaves no quality that fits.
    const Case cases[] = {
        {"roomy: the quality asked for", at_top + 1, true},
        {"half way", (at_top + at_one) / 2, true},
        {"just above quality 1", at_one, true},
        {"below quality 1", at_one - 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      velmora::ConvertOptions options;
      // The counter gives each case a folder of its own, so no output meets the file of an earlier
      // case.
      options.output_folder = dir / (name + std::to_string(n++));
      options.input_base = dir.path();
      options.recipe.format = format;
      options.recipe.quality = 90;
      options.recipe.max_bytes = c.max_bytes;
      velmora::FileReport report;
      options.report = &report;
      std::vector<std::string> log;
      // A limit that cannot be reached is not a failure: the file is still written and counts as
      // converted.
      ASSERT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted);
      EXPECT_EQ(report.over_max_bytes, !c.fits);
      // The limit is rounded down to whole KB and the size is rounded up, so the message cannot
      // show the same figure for both. For a limit of 10299 bytes and a file of 10300, it says 10
      // KB and 11 KB.
      const std::string missed = "Could not reach " + std::to_string(c.max_bytes / 1024) +
                                 " KB: " + report.output.filename().string() + " is " +
                                 std::to_string((report.bytes + 1023) / 1024) +
                                 " KB at the lowest quality";
      // The whole line has to match, and it must be absent when the file fits.
      EXPECT_EQ(std::find(log.begin(), log.end(), missed) != log.end(), !c.fits);
      if (!c.fits) {
        // What is written on a miss is the quality 1 file, the smallest the search can offer.
        // There is no fitting quality to examine, so the rest is skipped.
        EXPECT_EQ(report.bytes, at_one);
        continue;
      }
      EXPECT_LE(report.bytes, c.max_bytes);
      // With room to spare, the limit must not change the result: the size equals that of the
      // unlimited conversion at 90.
      if (c.max_bytes > at_top) {
        EXPECT_EQ(report.bytes, at_top);
      }
      // One quality more would not have fitted: the search found the top.
      const imaging::Image picture =
          imaging::prepare_for_target(imaging::open_image(source), format);
      // The repeated encoding is wanted only for its figures, so its descriptor leads to
      // /dev/null.
      const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      const imaging::SizedEncoding sized =
          imaging::encode_within(picture, format, 90, c.max_bytes, null_fd, dir / "x");
      ::close(null_fd);
      EXPECT_LE(sized.attempts, imaging::MAX_SIZE_ATTEMPTS);
      // Equal byte counts tie the quality found here to the file that the conversion wrote.
      EXPECT_EQ(sized.bytes, report.bytes);
      // At 90 there is nothing higher to try, since the search does not go above the quality asked
      // for.
      if (sized.quality < 90) {
        EXPECT_GT(size_at(source, format, sized.quality + 1, dir / "above"), c.max_bytes);
      }
    }
  }
}

// PNG, BMP, GIF, TIFF and ICO have no quality to lower: their outputs are
// written as without a limit.
TEST(MaxSize, FormatsWithoutQualityPassItOver) {
  // The unlimited size is taken at quality 85 while the limited conversion leaves the quality at
  // its default. The two can still be compared, because quality has no effect on these formats.
  TempDir dir;
  const fs::path source = write_noisy(dir / "noisy.png");
  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
    if (row.lossy) continue;
    SCOPED_TRACE(std::string(row.name));
    const std::uint64_t unlimited =
        size_at(source, row.format, 85, dir / (std::string(row.name) + "-free"));
    velmora::ConvertOptions options;
    options.output_folder = dir / std::string(row.name);
    options.input_base = dir.path();
    options.recipe.format = row.format;
    options.recipe.max_bytes = 1024;
    velmora::FileReport report;
    options.report = &report;
    std::vector<std::string> log;
    ASSERT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted);
    EXPECT_EQ(report.bytes, unlimited);
    // The miss is not reported either, since the limit does not apply to these formats.
    EXPECT_FALSE(report.over_max_bytes);
  }
}

// A run counts the files it could not make small enough, for the window's
// closing box.
TEST(MaxSize, ARunCountsTheFilesThatMissIt) {
  // Puts one picture that cannot meet the limit beside one that can, so the count must tell them
  // apart.
  TempDir dir;
  fs::create_directories(dir / "in");
  // Noise of 800 x 600 takes several KB even at quality 1.
  const vips::VImage noise =
      vips::VImage::gaussnoise(800, 600, vips::VImage::option()->set("sigma", 60));
  velmora::testing::save_with_vips(
      vips::VImage::bandjoin({noise, noise.rot180(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
          .cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      ".png", dir / "in" / "noisy.png");
  velmora::testing::save_with_vips(velmora::testing::block_picture(4, 3, 30), ".png",
                                   dir / "in" / "small.png");
  velmora::JobSnapshot job;
  job.files = {dir / "in" / "noisy.png", dir / "in" / "small.png"};
  job.output_folder = dir / "out";
  job.input_base = dir / "in";
  job.recipe.format = imaging::OutputFormat::Jpeg;
  job.recipe.max_bytes = 1024;
  velmora::testing::RecordingSink sink;
  std::atomic<bool> cancelled{false};
  velmora::ConversionLog log;
  const velmora::RunResult r = velmora::conversion_worker(job, sink, cancelled, log);
  // The two counts overlap: the noisy picture is converted and also counted as over the limit,
  // while the small one is only converted.
  EXPECT_EQ(r.converted, 2);
  EXPECT_EQ(r.over_max_size, 1) << ::testing::PrintToString(log.lines());
}

// The source gets two different old times, so an output that mixed up reading and changing, or
// took the present time, would be noticed.
TEST(KeepDates, OutputsTakeTheirSourcesTimes) {
  TempDir dir;
  const fs::path source = dir / "old.jpg";
  velmora::testing::save_with_vips(velmora::testing::block_picture(2, 2, 8), ".jpg", source);
  const timespec times[2] = {{1000000000, 0}, {946684800, 123456789}};  // 2001 read, 2000 changed
  // The times are set after the picture is saved, because writing the file would renew them.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // The keeping case runs first, while the source still has the access time set above; reading a
  // file can move that time forward on some file systems.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    velmora::ConvertOptions options;
    options.output_folder = dir / (keep ? "kept" : "new");
    options.input_base = dir.path();
    options.recipe.keep_dates = keep;
    velmora::FileReport report;
    options.report = &report;
    std::vector<std::string> log;
    ASSERT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted);
    struct stat st {};
    ASSERT_EQ(::stat(report.output.c_str(), &st), 0);
    if (keep) {
      EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
      // The nanoseconds are not zero in the source, so a copy that kept whole seconds only would
      // fail here.
      EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
      EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    } else {
      // The later of the two old times is the bound, so an output dated by either of them fails
      // and one dated when it was written passes.
      EXPECT_GT(st.st_mtim.tv_sec, times[0].tv_sec);
    }
  }
}

// Resizing: the size each mode gives a picture (rounding, "Do not enlarge",
// Fill's centre), velmora-convert's --resize values, and resized outputs as
// a conversion writes them: upright, decoded smaller where the format
// allows, with clean alpha edges, and untouched when nothing changes.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/convert_file.h"
#include "imaging/imaging.h"
#include "imaging/memory_use.h"
#include "imaging/resize.h"
#include "support/image_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace imaging = velmora::imaging;
using imaging::ImageSize;
using imaging::Resize;
using imaging::ResizeMode;
using velmora::testing::TempDir;

namespace {

// Builds a resize from bare numbers, so that the tables below stay short. `a` goes to whichever
// field the mode reads and `b` is used by the modes with a box: LongEdge with 2048 sets `edge`,
// Fit with 1920 and 1080 sets `width` and `height`.
Resize resize_of(ResizeMode mode, int a = 0, int b = 0, bool enlarge = false) {
  Resize r;
  r.mode = mode;
  r.enlarge = enlarge;
  // The mode's own description decides the field, so a mode that shares a kind of number with
  // another needs no case of its own. There is no default label, which lets compiler warnings
  // point out a kind added later.
  switch (imaging::resize_mode_info(mode).numbers) {
    case imaging::ResizeNumbers::WidthAndHeight:
      r.width = a, r.height = b;
      break;
    case imaging::ResizeNumbers::Width:
      r.width = a;
      break;
    case imaging::ResizeNumbers::Height:
      r.height = a;
      break;
    case imaging::ResizeNumbers::Edge:
      r.edge = a;
      break;
    case imaging::ResizeNumbers::Percent:
      r.percent = a;
      break;
    // A mode without numbers, such as Keep, ignores `a` and `b`.
    case imaging::ResizeNumbers::None:
      break;
  }
  return r;
}

// Converts `source` into `folder` as `format` with `resize`; the output's
// path, or empty with the log in `log`.
fs::path convert_resized(const fs::path& source, const fs::path& folder,
                         imaging::OutputFormat format, const Resize& resize,
                         std::vector<std::string>& log) {
  velmora::ConvertOptions options;
  options.output_folder = folder;
  options.input_base = source.parent_path();
  options.recipe.format = format;
  // Applies to the lossy outputs; the tests that compare pixels write PNG, so the output format
  // adds no loss of its own.
  options.recipe.quality = 95;
  options.recipe.mirror_folders = false;
  options.recipe.resize = resize;
  velmora::FileReport report;
  // The report lives on this function's stack and is handed over by pointer, so it must outlast
  // the call to convert_file, which fills in the output path read at the end.
  options.report = &report;
  // Callers reuse one log for several conversions; clearing it leaves the messages of the latest
  // run.
  log.clear();
  // Any other outcome gives an empty path, which the callers assert against before decoding.
  if (velmora::convert_file(source, options, log) != velmora::Outcome::Converted) return {};
  return report.output;
}

// The mean absolute difference between samples, in steps of 0 to 255. The sizes are checked with
// EXPECT because ASSERT cannot be used in a function that returns a value; the loop therefore
// stops at the shorter of the two.
double mean_difference(const imaging::Pixels& a, const imaging::Pixels& b) {
  EXPECT_EQ(a.data.size(), b.data.size());
  double sum = 0;
  for (std::size_t i = 0; i < a.data.size() && i < b.data.size(); ++i)
    sum += std::abs(int(a.data[i]) - int(b.data[i]));
  // Empty data would divide by zero, so it counts as no difference.
  return a.data.empty() ? 0 : sum / double(a.data.size());
}

}  // namespace

// resized_size answers with two sizes: what the whole picture is scaled to and what is left after
// Fill's cut. The table covers both, along with the cases where it answers with nothing because
// the picture stays as it is.
TEST(ResizedSize, EveryModeAtSeveralSizes) {
  struct Case {
    const char* what;
    ImageSize in;
    Resize resize;
    std::optional<ImageSize> scaled;  // nullopt: the picture keeps its size
    std::optional<ImageSize> output;  // when it differs from `scaled` (Fill)
  };
  // Fit takes the smaller factor: 4000 x 3000 into 1920 x 1080 gives 0.48 and 0.36, hence 1440 x
  // 1080. Fill takes the larger: 4000 x 2000 into 800 x 600 gives 0.2 and 0.3, hence 1200 x 600,
  // then cut to 800 wide. Without enlarging, a factor above 1 counts as 1: 2000 x 500 filling 800
  // x 600 would need 1.2, so it is only cut, to 800 x 500. Halves round up (166.5 to 167) and a
  // side stays at least 1.
  const Case cases[] = {
      {"keep", {4000, 3000}, resize_of(ResizeMode::Keep), std::nullopt, std::nullopt},
      {"fit, landscape into a wide box",
       {4000, 3000},
       resize_of(ResizeMode::Fit, 1920, 1080),
       ImageSize{1440, 1080},
       {}},
      {"fit, panorama",
       {3000, 1000},
       resize_of(ResizeMode::Fit, 1920, 1080),
       ImageSize{1920, 640},
       {}},
      {"fit, portrait",
       {3000, 4000},
       resize_of(ResizeMode::Fit, 1920, 1080),
       ImageSize{810, 1080},
       {}},
      {"fit, already within",
       {1000, 500},
       resize_of(ResizeMode::Fit, 1920, 1080),
       std::nullopt,
       {}},
      {"fit, enlarged",
       {1000, 500},
       resize_of(ResizeMode::Fit, 1920, 1080, true),
       ImageSize{1920, 960},
       {}},
      {"fit, exactly the box",
       {1920, 1080},
       resize_of(ResizeMode::Fit, 1920, 1080, true),
       std::nullopt,
       {}},
      {"width", {2560, 1600}, resize_of(ResizeMode::Width, 1200), ImageSize{1200, 750}, {}},
      {"width, narrower already",
       {1000, 800},
       resize_of(ResizeMode::Width, 1200),
       std::nullopt,
       {}},
      {"width, enlarged",
       {1000, 800},
       resize_of(ResizeMode::Width, 1200, 0, true),
       ImageSize{1200, 960},
       {}},
      {"height", {2560, 1600}, resize_of(ResizeMode::Height, 800), ImageSize{1280, 800}, {}},
      {"long edge of a portrait",
       {3000, 4000},
       resize_of(ResizeMode::LongEdge, 2048),
       ImageSize{1536, 2048},
       {}},
      {"long edge of a landscape",
       {4000, 3000},
       resize_of(ResizeMode::LongEdge, 2048),
       ImageSize{2048, 1536},
       {}},
      {"long edge, smaller already",
       {2000, 1000},
       resize_of(ResizeMode::LongEdge, 2048),
       std::nullopt,
       {}},
      {"short edge of a landscape",
       {4000, 3000},
       resize_of(ResizeMode::ShortEdge, 1080),
       ImageSize{1440, 1080},
       {}},
      {"short edge of a portrait",
       {3000, 4000},
       resize_of(ResizeMode::ShortEdge, 1080),
       ImageSize{1080, 1440},
       {}},
      {"percent rounds halves up",
       {333, 201},
       resize_of(ResizeMode::Percent, 50),
       ImageSize{167, 101},
       {}},
      {"percent never reaches 0", {10, 10}, resize_of(ResizeMode::Percent, 1), ImageSize{1, 1}, {}},
      {"percent over 100 without enlarging",
       {10, 10},
       resize_of(ResizeMode::Percent, 150),
       std::nullopt,
       {}},
      {"percent over 100 enlarged",
       {10, 10},
       resize_of(ResizeMode::Percent, 150, 0, true),
       ImageSize{15, 15},
       {}},
      {"width keeps a side of at least 1",
       {1000, 10},
       resize_of(ResizeMode::Width, 1),
       ImageSize{1, 1},
       {}},
      {"rounds to the nearest pixel",
       {1001, 667},
       resize_of(ResizeMode::Width, 500),
       ImageSize{500, 333},
       {}},
      {"fill, wide source",
       {4000, 2000},
       resize_of(ResizeMode::Fill, 800, 600),
       ImageSize{1200, 600},
       ImageSize{800, 600}},
      {"fill, tall source",
       {1000, 3000},
       resize_of(ResizeMode::Fill, 800, 600),
       ImageSize{800, 2400},
       ImageSize{800, 600}},
      {"fill, smaller both ways",
       {400, 300},
       resize_of(ResizeMode::Fill, 800, 600),
       std::nullopt,
       std::nullopt},
      {"fill, smaller one way: only cut",
       {2000, 500},
       resize_of(ResizeMode::Fill, 800, 600),
       ImageSize{2000, 500},
       ImageSize{800, 500}},
      {"fill, smaller one way, enlarged",
       {2000, 500},
       resize_of(ResizeMode::Fill, 800, 600, true),
       ImageSize{2400, 600},
       ImageSize{800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<imaging::ResizedSize> got = imaging::resized_size(c.in, c.resize);
    // Stops the test on a mismatch, since both optionals are dereferenced below.
    ASSERT_EQ(got.has_value(), c.scaled.has_value());
    if (!got) {
      // With nothing to resize, output_size_of must still give a usable answer: the size that went
      // in.
      EXPECT_EQ(imaging::output_size_of(c.in, c.resize), c.in);
      continue;
    }
    EXPECT_EQ(got->scaled, *c.scaled);
    // Outside Fill nothing is cut, so a case without an `output` expects the scaled size again.
    EXPECT_EQ(got->output, c.output.value_or(*c.scaled));
  }
}

// Checks both halves of parse_resize: a good text gives the mode and its numbers, a bad one gives
// no resize but an error that names the value or the limit it broke.
TEST(ParseResize, ValuesAndTheMessagesThatNameThem) {
  struct Case {
    const char* text;
    std::optional<ImageSize> box;  // width, height of the parsed resize (edge/percent in width)
    ResizeMode mode = ResizeMode::Keep;
    const char* error_part = "";  // part of the error when refused
  };
  // Refused cases have no box, and their mode is a filler that is not compared. In
  // "fit:65535x65535" each side is within its own limit, but the product, 4294836225, is above the
  // limit on pixels, so the two checks are separate. "1920x1080" has numbers but no mode.
  const Case cases[] = {
      {"fit:1920x1080", ImageSize{1920, 1080}, ResizeMode::Fit},
      {"fill:800x600", ImageSize{800, 600}, ResizeMode::Fill},
      {"width:1200", ImageSize{1200, 0}, ResizeMode::Width},
      {"height:800", ImageSize{800, 0}, ResizeMode::Height},
      {"long:2048", ImageSize{2048, 0}, ResizeMode::LongEdge},
      {"short:1080", ImageSize{1080, 0}, ResizeMode::ShortEdge},
      {"percent:50", ImageSize{50, 0}, ResizeMode::Percent},
      {"fit:0x100", std::nullopt, {}, "the width must be from 1 to 65535, not 0"},
      {"width:-5", std::nullopt, {}, "'width:-5'"},
      {"width:", std::nullopt, {}, "takes one number such as width:1200, not 'width:'"},
      {"fit:1920",
       std::nullopt,
       {},
       "takes a width and a height such as fit:800x600, not 'fit:1920'"},
      {"long:12a", std::nullopt, {}, "'long:12a'"},
      {"zoom:2",
       std::nullopt,
       {},
       "unknown --resize mode in 'zoom:2' (choose fit, width, height, long, short, percent or "
       "fill)"},
      {"1920x1080", std::nullopt, {}, "not '1920x1080'"},
      {"fit:65535x65535", std::nullopt, {}, "more than the 268435456 pixels"},
      {"long:70000", std::nullopt, {}, "the edge must be from 1 to 65535, not 70000"},
      {"percent:0", std::nullopt, {}, "the percentage must be from 1 to 10000, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const imaging::ParsedResize parsed = imaging::parse_resize(c.text);
    ASSERT_EQ(parsed.resize.has_value(), c.box.has_value()) << parsed.error;
    if (!parsed.resize) {
      // Looks for a part of the message, so the wording around it may change without breaking the
      // case.
      EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
      continue;
    }
    const Resize& r = *parsed.resize;
    EXPECT_EQ(r.mode, c.mode);
    // None of these texts asks for enlarging, so the flag must stay off.
    EXPECT_FALSE(r.enlarge);
    // The counterpart of resize_of: it reads the one field that the mode uses and compares it with
    // the number that the table keeps in the box's width.
    switch (imaging::resize_mode_info(r.mode).numbers) {
      case imaging::ResizeNumbers::WidthAndHeight:
        // The extra parentheses keep the preprocessor from taking the comma between the braces as
        // a separator of macro arguments.
        EXPECT_EQ((ImageSize{r.width, r.height}), *c.box);
        break;
      case imaging::ResizeNumbers::Width:
        EXPECT_EQ(r.width, c.box->width);
        break;
      case imaging::ResizeNumbers::Height:
        EXPECT_EQ(r.height, c.box->width);
        break;
      case imaging::ResizeNumbers::Edge:
        EXPECT_EQ(r.edge, c.box->width);
        break;
      case imaging::ResizeNumbers::Percent:
        EXPECT_EQ(r.percent, c.box->width);
        break;
      case imaging::ResizeNumbers::None:
        // A parsed text must bring a number, so a mode without one here is a failure.
        ADD_FAILURE();
        break;
    }
  }
}

// Sizes refer to the upright picture: a camera's portrait stored on its side
// comes out upright at the size the mode gives the upright picture.
TEST(ResizedOutput, SizesReferToTheUprightPicture) {
  TempDir dir;
  constexpr int kBlock = 40;  // 3 x 2 blocks: stored 120 x 80, upright 80 x 120 under orientation 6
  struct Case {
    int orientation;
    Resize resize;
    ImageSize output;
  };
  // Under orientation 6 the upright picture is 80 x 120, so Fit in 60 x 60 has the factors 0.75
  // and 0.5 and gives 40 x 60; measured on the stored 120 x 80 it would give 60 x 40. LongEdge 90
  // under orientation 8 scales by 90 / 120 to 60 x 90. Fill scales to 40 x 60 and then cuts to 40
  // x 40.
  const Case cases[] = {
      {1, resize_of(ResizeMode::Fit, 60, 60), {60, 40}},
      {6, resize_of(ResizeMode::Fit, 60, 60), {40, 60}},
      {6, resize_of(ResizeMode::Width, 40), {40, 60}},
      {8, resize_of(ResizeMode::LongEdge, 90), {60, 90}},
      {3, resize_of(ResizeMode::Percent, 50), {60, 40}},
      {6, resize_of(ResizeMode::Fill, 40, 40), {40, 40}},
  };
  // Numbers the source files so that no case overwrites the source or the output of an earlier
  // one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", case " << n);
    // libvips images can be shared, so metadata is set on a copy.
    vips::VImage stored = velmora::testing::block_picture(3, 2, kBlock).copy();
    stored.set(VIPS_META_ORIENTATION, c.orientation);
    const fs::path source = dir / ("o" + std::to_string(n++) + ".jpg");
    // The high quality keeps the JPEG's colours near the blocks' own, within the tolerance of 12
    // used below.
    velmora::testing::save_with_vips(stored, ".jpg[Q=98]", source);
    std::vector<std::string> log;
    const fs::path out =
        convert_resized(source, dir / "out", imaging::OutputFormat::Png, c.resize, log);
    ASSERT_FALSE(out.empty()) << (log.empty() ? "" : log.back());
    const imaging::Pixels pixels = velmora::testing::decode_output(out);
    EXPECT_EQ((ImageSize{pixels.width, pixels.height}), c.output);
    // The pixels are already turned, so an orientation left in the file would make viewers turn
    // them again; 0 is outside the values 1 to 8 that EXIF defines.
    EXPECT_EQ(velmora::testing::file_orientation(out), 0);
    // The upright picture's top-left block is the stored block that the
    // orientation shows there.
    const auto [sx, sy] =
        velmora::testing::stored_point(c.orientation, 0, 0, 3 * kBlock, 2 * kBlock);
    // Fill's output does not begin at the scaled picture's corner: 40 x 60 cut to 40 x 40 starts
    // 10 rows down.
    if (c.resize.mode != ResizeMode::Fill) {
      // Dividing by the block's side turns the stored point into a block's column and row. The
      // first three samples of the output are its top-left pixel.
      const auto expected = velmora::testing::block_colour(sx / kBlock, sy / kBlock);
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(pixels.data[std::size_t(ch)], expected[std::size_t(ch)], 12)
            << "channel " << ch;
    }
  }
}

// Fill cuts the centre out of the scaled picture: of three blocks side by
// side, a square box holds the middle one alone.
TEST(ResizedOutput, FillKeepsTheCentre) {
  TempDir dir;
  const fs::path source = dir / "row.png";
  // The picture is 180 x 60. Filling 50 x 50 takes the larger of 50 / 180 and 50 / 60, which
  // scales it to 150 x 50 with blocks 50 wide; the central cut from 50 to 100 is then exactly the
  // middle block.
  velmora::testing::save_with_vips(velmora::testing::block_picture(3, 1, 60), ".png", source);
  // The picture shrinks here, so permission to enlarge must make no difference.
  for (const bool enlarge : {false, true}) {
    SCOPED_TRACE(enlarge ? "enlarged" : "not enlarged");
    std::vector<std::string> log;
    const fs::path out =
        convert_resized(source, dir / (enlarge ? "big" : "small"), imaging::OutputFormat::Png,
                        resize_of(ResizeMode::Fill, 50, 50, enlarge), log);
    ASSERT_FALSE(out.empty());
    const imaging::Pixels pixels = velmora::testing::decode_output(out);
    ASSERT_EQ((ImageSize{pixels.width, pixels.height}), (ImageSize{50, 50}));
    // The samples are taken from row 25, halfway down, at three channels a pixel.
    const auto middle = velmora::testing::block_colour(1, 0);
    // Away from the cut edges (where Lanczos reaches the next block).
    for (int x : {6, 25, 43})
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(pixels.data[std::size_t((25 * 50 + x) * 3 + ch)], middle[std::size_t(ch)], 3)
            << x;
  }
}

// Pixels with alpha are reduced premultiplied: where an opaque red square
// meets transparent black, the half-transparent edge pixels stay red
// instead of darkening.
TEST(ResizedOutput, AlphaEdgesDoNotDarken) {
  TempDir dir;
  const fs::path source = dir / "square.png";
  // Four bands of zeros: black that is wholly transparent. Adding one constant per band then makes
  // the square opaque red.
  vips::VImage clear = vips::VImage::black(90, 90, vips::VImage::option()->set("bands", 4));
  vips::VImage red = vips::VImage::black(45, 45, vips::VImage::option()->set("bands", 4)) +
                     std::vector<double>{255, 0, 0, 255};
  // The addition turns the samples into floats, so they are cast back to 8 bits, and the sRGB
  // interpretation makes the fourth band count as alpha. At 29 / 90 the square's edge at 23 lands
  // near 7.4, between output pixels, which produces the partly transparent ones this test needs.
  velmora::testing::save_with_vips(
      clear.insert(red, 23, 23)
          .cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      ".png", source);
  std::vector<std::string> log;
  const fs::path out = convert_resized(source, dir / "out", imaging::OutputFormat::Png,
                                       resize_of(ResizeMode::Width, 29), log);
  ASSERT_FALSE(out.empty());
  const imaging::Pixels pixels = velmora::testing::decode_output(out);
  // The loop steps four samples at a time, so a lost alpha band would make it read the wrong
  // channels.
  ASSERT_EQ(pixels.bands, 4);
  int partial = 0;
  for (std::size_t i = 0; i < pixels.data.size(); i += 4) {
    const int alpha = pixels.data[i + 3];
    // Nearly clear pixels are skipped because dividing by a small alpha magnifies rounding errors,
    // and nearly opaque ones because they would hardly show darkening. Averaged without
    // premultiplying, a pixel of alpha 128 would have a red of about 128, far below the 240
    // required.
    if (alpha < 32 || alpha > 224) continue;
    ++partial;
    EXPECT_GE(pixels.data[i], 240) << "pixel " << i / 4 << " alpha " << alpha;
  }
  // Without this the test would pass even if no pixel had met the condition.
  EXPECT_GT(partial, 0);
}

// A large JPEG that shrinks a lot is decoded at a fraction of its size, and
// the result stays close to a full-precision Lanczos-3 reduction of the
// whole picture.
TEST(ResizedOutput, LargeJpegsAreDecodedSmallerAndStayClose) {
  TempDir dir;
  const fs::path source = dir / "large.jpg";
  // Smooth colours with some detail: blurred noise.
  const vips::VImage noise =
      vips::VImage::gaussnoise(3200, 2400, vips::VImage::option()->set("sigma", 60)).gaussblur(6);
  // Flipping the same noise two ways gives three bands that differ, so the picture has colour and
  // mixed-up channels would show.
  velmora::testing::save_with_vips(
      vips::VImage::bandjoin(
          {noise, noise.flip(VIPS_DIRECTION_HORIZONTAL), noise.flip(VIPS_DIRECTION_VERTICAL)})
          .cast(VIPS_FORMAT_UCHAR)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      ".jpg[Q=95]", source);
  const Resize resize = resize_of(ResizeMode::LongEdge, 400);
  // 3200 / 400 = 8: decoded at a quarter, 800 x 600.
  const imaging::Image opened = imaging::open_image(source, resize);
  // The opened image already has the decoder's reduced size, which leaves a factor of 2 to the
  // resampling; output_size must take account of that and not scale by 8 again.
  EXPECT_EQ(opened.width(), 800);
  EXPECT_EQ(imaging::output_size(opened), (ImageSize{400, 300}));
  // The run's memory budget is asked for the smaller picture.
  EXPECT_LT(
      imaging::memory_needed(opened, imaging::OutputFormat::Png, 85),
      imaging::memory_needed(imaging::open_image(source), imaging::OutputFormat::Png, 85) / 4);

  std::vector<std::string> log;
  const fs::path out =
      convert_resized(source, dir / "out", imaging::OutputFormat::Png, resize, log);
  ASSERT_FALSE(out.empty());
  const imaging::Pixels ours = velmora::testing::decode_output(out);
  const vips::VImage full = vips::VImage::new_from_file(source.c_str());
  // The reference reduces the fully decoded picture by 8 in a single step, independently of the
  // code under test, and is cast to 8 bits to be compared sample by sample.
  const vips::VImage reference =
      full.reduce(8.0, 8.0, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))
          .cast(VIPS_FORMAT_UCHAR);
  // Starts with the reference's size and no data; the samples are copied in below.
  imaging::Pixels expected{reference.width(), reference.height(), reference.bands(), {}};
  std::size_t length = 0;
  void* memory = reference.write_to_memory(&length);
  expected.data.assign(static_cast<std::uint8_t*>(memory),
                       static_cast<std::uint8_t*>(memory) + length);
  // write_to_memory hands its buffer to the caller, so it is freed here with GLib's function, once
  // assign has copied it.
  g_free(memory);
  // Equal byte counts could hide different shapes, so the sizes are compared before the samples.
  ASSERT_EQ((ImageSize{ours.width, ours.height}), (ImageSize{expected.width, expected.height}));
  EXPECT_LT(mean_difference(ours, expected), 1.5);
}

// A picture that keeps its size under the resize is written exactly as it
// is without one, and an icon is made of the resized picture.
TEST(ResizedOutput, UnchangedPicturesAndIcons) {
  TempDir dir;
  const fs::path source = dir / "p.jpg";
  velmora::testing::save_with_vips(velmora::testing::block_picture(3, 2, 50), ".jpg[Q=90]", source);
  std::vector<std::string> log;
  // A default resize serves as the plain conversion; the separate folders keep the two outputs of
  // one source apart.
  const fs::path plain =
      convert_resized(source, dir / "plain", imaging::OutputFormat::Webp, Resize{}, log);
  const fs::path within = convert_resized(source, dir / "within", imaging::OutputFormat::Webp,
                                          resize_of(ResizeMode::Fit, 1920, 1080), log);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(within.empty());
  // The picture is 150 x 100, well within the box. Comparing whole files, and not just pixels,
  // shows that asking for a resize that changes nothing leaves no trace in the output.
  EXPECT_EQ(velmora::testing::read_bytes(plain), velmora::testing::read_bytes(within));

  const fs::path icon = convert_resized(source, dir / "icon", imaging::OutputFormat::Ico,
                                        resize_of(ResizeMode::LongEdge, 48), log);
  ASSERT_FALSE(icon.empty());
  // The resize gives 48 x 32. The checks are upper bounds, so they do not fix which sizes the icon
  // holds below that.
  const imaging::Pixels largest = velmora::testing::decode_output(icon);
  EXPECT_LE(largest.width, 48);
  EXPECT_LE(largest.height, 48);
}

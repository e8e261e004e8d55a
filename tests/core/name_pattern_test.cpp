// Output names made from a pattern: what is refused before a run, what each
// token gives, and names in real runs (positions, dates from EXIF and from
// the file, sizes after resizing, two sources that give one name, the time
// stamp and dated folders around the pattern).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vips/vips8>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/name_pattern.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::NameFacts;
using velmora::NamePattern;
using velmora::testing::TempDir;

namespace {

std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
  std::mktime(&tm);
  return tm;
}

NamePattern parsed(const std::string& text) {
  NamePattern::Parsed p = NamePattern::parse(text);
  EXPECT_TRUE(p.pattern.has_value()) << p.error;
  return p.pattern.value_or(NamePattern());
}

// Every regular file under `root`, relative, sorted.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct NullSink : velmora::ConversionSink {};

// Runs a job of `files` into `out` with `recipe`; the run's log.
std::vector<std::string> run(const std::vector<fs::path>& files, const fs::path& base,
                             const fs::path& out, const velmora::Recipe& recipe) {
  velmora::JobSnapshot job;
  job.files = files;
  job.input_base = base;
  job.output_folder = out;
  job.recipe = recipe;
  NullSink sink;
  std::atomic<bool> cancelled{false};
  velmora::ConversionLog log;
  velmora::conversion_worker(job, sink, cancelled, log);
  return log.lines();
}

}  // namespace

TEST(NamePattern, RefusedPatternsSayWhy) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "it gives an empty name"},
      {"a/{name}", "a name cannot hold a \"/\""},
      {"..{name}", "a name cannot hold \"..\""},
      {"{name}..", "a name cannot hold \"..\""},
      {"{nme}",
       "unknown token {nme} (the tokens are {name}, {n}, {parent}, {width}, {height}, {taken}, "
       "{format})"},
      {"{name", "a \"{\" is not closed"},
      {"{na{me}", "a \"{\" is not closed"},
      {"name}", "a \"}\" closes no \"{\""},
      {"{n:0}", "{n:0} pads to 1 to 9 digits, as {n:4}"},
      {"{n:12}", "{n:12} pads to 1 to 9 digits"},
      {"{name:4}", "{name} takes nothing after a \":\""},
      {"{taken:%Y/%m}", "a name cannot hold a \"/\""},
      {"{taken:%D}", "{taken:%D} gives \"12/24/23\": a name cannot hold a \"/\""},
      {"{taken:}", "{taken:} gives nothing"},
  };
  // Text that no file name can hold.
  EXPECT_NE(NamePattern::parse(std::string(251, 'x') + "{n}")
                .error.find("longer than a file name may be"),
            std::string::npos);
  EXPECT_TRUE(NamePattern::parse(std::string(250, 'x')).pattern.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NamePattern::Parsed p = NamePattern::parse(c.text);
    EXPECT_FALSE(p.pattern.has_value());
    EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
    EXPECT_NE(p.error.find(std::string("\"") + c.text + "\""), std::string::npos) << p.error;
  }
  // A NUL inside the text is refused too.
  EXPECT_FALSE(NamePattern::parse(std::string("a\0b", 3)).pattern.has_value());
}

TEST(NamePattern, EachTokenGivesItsFact) {
  NameFacts facts;
  facts.stem = "IMG_0042";
  facts.position = 7;
  facts.parent = "Holiday";
  facts.size = {1920, 1280};
  facts.taken = local_time(2023, 5, 14, 10, 22, 33);
  facts.format = "webp";
  struct Case {
    const char* pattern;
    const char* name;
  };
  const Case cases[] = {
      {"{name}", "IMG_0042"},
      {"{n}", "7"},
      {"{n:4}", "0007"},
      {"{n:1}", "7"},
      {"{parent}-{name}", "Holiday-IMG_0042"},
      {"{width}x{height}", "1920x1280"},
      {"{taken}", "20230514_102233"},
      {"{taken:%Y-%m-%d} {name}", "2023-05-14 IMG_0042"},
      {"{format}_{name}", "webp_IMG_0042"},
      {"photo", "photo"},
      {"a.b {n:3}", "a.b 007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(parsed(c.pattern).expand(facts), c.name);
  }
  // Wider positions than the padding keep every digit.
  facts.position = 123456;
  EXPECT_EQ(parsed("{n:4}").expand(facts), "123456");
  EXPECT_TRUE(NamePattern().keeps_source_name());
  EXPECT_FALSE(parsed("{name}_").keeps_source_name());
  EXPECT_TRUE(parsed("{taken:%Y}").reads_picture());
  EXPECT_FALSE(parsed("{parent}{n}").reads_picture());
}

// In a run: positions follow the run's order, {taken} comes from EXIF or
// else from the file's time, {width} and {height} are the resized output's,
// and sources that give one name are numbered as same-named sources are.
TEST(NamePattern, NamesOfARun) {
  TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in / "trip");
  vips::VImage taken = velmora::testing::block_picture(4, 2, 25).copy();
  taken.set("exif-ifd2-DateTimeOriginal", "2021:07:04 18:30:00");
  velmora::testing::save_with_vips(taken, ".jpg[Q=90]", in / "trip" / "a.jpg");
  velmora::testing::save_with_vips(velmora::testing::block_picture(2, 2, 25), ".png",
                                   in / "trip" / "b.png");
  // b.png has no EXIF: its modification time stands in.
  const std::tm changed = local_time(2019, 1, 2, 3, 4, 5);
  std::tm copy = changed;
  const timespec times[2] = {{std::mktime(&copy), 0}, {std::mktime(&copy), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in / "trip" / "b.png").c_str(), times, 0), 0);

  velmora::Recipe recipe;
  recipe.mirror_folders = false;
  recipe.resize.mode = velmora::imaging::ResizeMode::Width;
  recipe.resize.width = 50;
  recipe.name_pattern = parsed("{parent}_{n:2}_{taken:%Y-%m-%d}_{width}x{height}");
  run({in / "trip" / "a.jpg", in / "trip" / "b.png"}, in, dir / "out", recipe);
  EXPECT_EQ(files_under(dir / "out"), (std::vector<std::string>{"trip_01_2021-07-04_50x25.png",
                                                                "trip_02_2019-01-02_50x50.png"}));

  // One name for every source: the first keeps it, the others are numbered.
  recipe.resize = {};
  recipe.name_pattern = parsed("{parent}");
  const std::vector<std::string> log =
      run({in / "trip" / "a.jpg", in / "trip" / "b.png"}, in, dir / "same", recipe);
  EXPECT_EQ(files_under(dir / "same"), (std::vector<std::string>{"trip (Copy 1).png", "trip.png"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "Renamed: b.png \u2192 trip (Copy 1).png"),
            log.end());
}

// The time stamp and the dated folder go around the pattern's name.
TEST(NamePattern, TimeStampAndDatedFolderGoAroundThePattern) {
  TempDir dir;
  const fs::path source = dir / "p.png";
  velmora::testing::save_with_vips(velmora::testing::block_picture(2, 2, 8), ".png", source);
  velmora::ConvertOptions options;
  options.output_folder = dir / "out";
  options.input_base = dir.path();
  options.recipe.mirror_folders = false;
  options.recipe.timestamped_names = true;
  options.recipe.dated_folders = true;
  options.recipe.name_pattern = parsed("x{n:3}");
  options.now = [] {
    std::tm at = local_time(2024, 2, 29, 12, 0, 1);
    return std::chrono::system_clock::from_time_t(std::mktime(&at));
  };
  std::vector<std::string> log;
  ASSERT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted);
  EXPECT_EQ(files_under(dir / "out"),
            (std::vector<std::string>{"2024-02-29/x001_20240229_120001.png"}));
}

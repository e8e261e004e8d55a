// velmora-convert converting real files: counts, exit status, options and
// their defaults from the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "support/cli_runner.h"
#include "support/file_tree.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using velmora::testing::CliRun;
using velmora::testing::files_under;
using velmora::testing::run_cli;
using velmora::testing::TempDir;
using velmora::testing::test_data_present;

namespace {

const fs::path kPngSuite = velmora::testing::pngsuite_dir();

// Binary mode returns the bytes unchanged, so the same function serves for logs and for comparing
// images. A file that can't be opened gives an empty string, which then fails the caller's search
// or comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns void because ASSERT_TRUE needs that in the function using it. A failed assertion leaves
// only this helper, not the calling test.
void copy_sample(const fs::path& to, const char* sample = "basn2c08.png") {
  ASSERT_TRUE(test_data_present(kPngSuite / sample));
  // copy_file doesn't create folders, so the parents have to exist first.
  fs::create_directories(to.parent_path());
  fs::copy_file(kPngSuite / sample, to, fs::copy_options::overwrite_existing);
}

// The exact summary text with its newline. Tests compare it with the whole of standard output, so
// any additional output there fails them too.
std::string counts(int converted, int skipped, int failed) {
  return "Converted: " + std::to_string(converted) + ", Skipped: " + std::to_string(skipped) +
         ", Failed: " + std::to_string(failed) + "\n";
}

// Googletest builds a new fixture object for each test, so each has its own directory tree. The
// program runs with that tree as its base: an argument such as "in" and the path p("in") name the
// same folder.
class CliConvert : public ::testing::Test {
 protected:
  // Lies beside the input and output folders, so a settings file written here never shows up in a
  // listing of the results.
  fs::path home() const { return dir.path() / "home"; }
  fs::path p(const std::string& rel) const { return dir.path() / rel; }
  CliRun run(std::vector<std::string> args) { return run_cli(args, home(), dir.path()); }
  void SetUp() override { fs::create_directories(home()); }
  // Must be called before run(). The stream is a temporary that is destroyed at the end of its
  // statement, so the file is flushed and closed by the time the program starts.
  void write_settings(const std::string& json) {
    fs::create_directories(home() / ".velmora-image-converter");
    std::ofstream(home() / ".velmora-image-converter" / "settings.json") << json;
  }
  TempDir dir;
};

}  // namespace

// The whole PngSuite to every format: the damaged files (their names begin
// with "x") fail, one line each, and every other file converts.
TEST_F(CliConvert, PngSuiteToEveryFormat) {
  ASSERT_TRUE(test_data_present(kPngSuite));
  std::set<std::string> damaged;
  std::size_t all = 0;
  for (const auto& e : fs::directory_iterator(kPngSuite)) {
    if (e.path().extension() != ".png") continue;
    ++all;
    if (e.path().filename().string()[0] == 'x') damaged.insert(e.path().filename().string());
  }
  // Guards against a nearly empty folder, where the comparisons below would hold while testing
  // next to nothing.
  ASSERT_GT(all, 150u);
  const int good = static_cast<int>(all - damaged.size());
  // Each name serves as the -f value, as part of the output folder's name and as the expected file
  // extension, so "jpeg" has to yield ".jpeg" files.
  for (const std::string format : {"png", "jpeg", "bmp", "gif", "tiff", "webp", "ico"}) {
    SCOPED_TRACE(format);
    const CliRun r =
        run({kPngSuite.string(), "-o", "out-" + format, "-f", format, "--no-settings"});
    // Failed files make the status 1 even though the others in the same run convert.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, counts(good, 0, static_cast<int>(damaged.size())));
    std::set<std::string> failed_names;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
      std::smatch m;
      // Every line on standard error has to be a failure of a file starting with "x". The class
      // [^/:]* keeps the capture inside the last path component, so only the bare file name is
      // compared with the damaged set.
      ASSERT_TRUE(
          std::regex_search(line, m, std::regex("^velmora-convert: .*/(x[^/:]*\\.png): Error")))
          << line;
      failed_names.insert(m[1]);
    }
    EXPECT_EQ(failed_names, damaged);
    const auto outputs = files_under(p("out-" + format));
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(good));
    for (const auto& name : outputs) EXPECT_TRUE(name.ends_with("." + format)) << name;
  }
}

TEST_F(CliConvert, SeveralWorkersWriteAndLogAsOne) {
  // Drops the header lines, whose time stamps differ from run to run. rfind with position 0
  // matches only at the start of a line, so the phrase elsewhere in a line would be kept.
  auto block_lines = [](const fs::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(log));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("Conversion Log - ", 0) != 0) lines.push_back(l);
    return lines;
  };
  ASSERT_TRUE(test_data_present(kPngSuite));
  const CliRun one = run({kPngSuite.string(), "-o", "one", "-f", "webp", "-j", "1", "--no-settings",
                          "--log", "one.txt"});
  const CliRun four = run({kPngSuite.string(), "-o", "four", "-f", "webp", "-j", "4",
                           "--no-settings", "--log", "four.txt"});
  EXPECT_EQ(one.status, four.status);
  EXPECT_EQ(one.out, four.out);
  EXPECT_EQ(files_under(p("one")), files_under(p("four")));
  const auto lines = block_lines(p("one.txt"));
  // Two empty logs would also compare equal, so a minimum length is required first.
  EXPECT_GT(lines.size(), 150u);
  // Vectors compare in order: four workers must log the same lines in the same sequence as one,
  // whichever file finishes first.
  EXPECT_EQ(lines, block_lines(p("four.txt")));
}

TEST_F(CliConvert, ExitStatusAndFailureLines) {
  copy_sample(p("in/good.png"));
  const CliRun ok = run({"in", "-o", "out", "--no-settings"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, counts(1, 0, 0));
  EXPECT_EQ(ok.err, "");  // no progress bar when standard error is no terminal

  // The extension gets the file picked up by the folder scan; its content then makes the
  // conversion fail.
  std::ofstream(p("in/broken.png")) << "this is no image";
  // Uses a new output folder, so good.png meets no earlier result and counts as converted again.
  const CliRun failed = run({"in", "-o", "out2", "--no-settings"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, counts(1, 0, 1));
  // regex_match has to cover all of standard error and "." doesn't match a newline, so exactly one
  // line is accepted.
  EXPECT_TRUE(std::regex_match(
      failed.err, std::regex("velmora-convert: in/broken\\.png: Error: broken\\.png - .+\n")))
      << failed.err;

  // --quiet drops the summary but leaves the failure line and the exit status.
  const CliRun quiet = run({"in", "-o", "out3", "--no-settings", "--quiet"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("broken.png"), std::string::npos);
}

TEST_F(CliConvert, OptionsShapeTheRun) {
  // in/a.png, in/sub/b.png, in/sub/deep/c.png, in/.hidden.png, in/empty/
  copy_sample(p("in/a.png"));
  copy_sample(p("in/sub/b.png"));
  copy_sample(p("in/sub/deep/c.png"), "basn6a16.png");  // the larger file
  copy_sample(p("in/.hidden.png"));
  const auto small = fs::file_size(p("in/a.png"));
  const auto large = fs::file_size(p("in/sub/deep/c.png"));
  // The two sizes must lie on either side of 1024 bytes, or the --min-kb 1 case below couldn't
  // tell the files apart.
  ASSERT_LT(small, 1024u);
  ASSERT_GT(large, 1024u);

  struct Case {
    std::vector<std::string> args;
    std::set<std::string> outputs;
  };
  // The options are added to a plain run that keeps folders and writes PNG. a.png and sub/b.png
  // are copies of one sample: size-name keeps both because their names differ, while md5 keeps
  // only the first. --max-files 2 takes the first two in order, leaving out sub/deep/c.png. "JPEG"
  // in capitals is accepted, and the extension is still lower case.
  const std::vector<Case> cases = {
      {{}, {"a.png", "sub/b.png", "sub/deep/c.png"}},
      {{"--keep-structure"}, {"a.png", "sub/b.png", "sub/deep/c.png"}},
      {{"--flat"}, {"a.png", "b.png", "c.png"}},
      {{"-f", "JPEG"}, {"a.jpeg", "sub/b.jpeg", "sub/deep/c.jpeg"}},
      {{"--format=gif", "--flat"}, {"a.gif", "b.gif", "c.gif"}},
      {{"--include-hidden"}, {".hidden.png", "a.png", "sub/b.png", "sub/deep/c.png"}},
      {{"--no-recursive"}, {"a.png"}},
      {{"--min-kb", "1"}, {"sub/deep/c.png"}},
      {{"--max-files", "2"}, {"a.png", "sub/b.png"}},
      {{"--dedupe", "size-name", "--flat"}, {"a.png", "b.png", "c.png"}},
      {{"--dedupe", "md5"}, {"a.png", "sub/deep/c.png"}},  // b.png has a.png's content
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder per case keeps one case's results from clashing with or being listed among
    // another's.
    const std::string out = "out" + std::to_string(n++);
    std::vector<std::string> args = {"in", "-o", out, "--no-settings"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_under(p(out)), c.outputs);
    // Files left out by a filter aren't counted as skipped: --no-recursive gives "Converted: 1,
    // Skipped: 0, Failed: 0".
    EXPECT_EQ(r.out, counts(static_cast<int>(c.outputs.size()), 0, 0));
  }
}

// Cameras and phones name their files in capitals: a folder of them is
// scanned, and one of them named alone is an input, like any ".tif" file.
TEST_F(CliConvert, CameraNamesInAnyLetterCase) {
  using velmora::imaging::InputFormat;
  using velmora::testing::FixtureMode;
  // The stems all differ, so no two sources want the same output name once the extension is
  // replaced.
  const std::vector<std::pair<std::string, InputFormat>> sources = {
      {"IMG_0001.JPG", InputFormat::Jpeg}, {"DSC_0002.Jpeg", InputFormat::Jpeg},
      {"SCAN.TIF", InputFormat::Tiff},     {"scan2.tif", InputFormat::Tiff},
      {"Icon.ICO", InputFormat::Ico},      {"Shot.PnG", InputFormat::Png},
  };
  fs::create_directories(p("camera"));
  for (const auto& [name, format] : sources)
    velmora::testing::write_test_image(p("camera/" + name), format, FixtureMode::RGB, 8, 6);
  // Must be passed over by the scan without being counted as skipped or failed.
  std::ofstream(p("camera/notes.TXT")) << "no image";

  // The stem keeps its letter case and only the extension changes: "IMG_0001.JPG" becomes
  // "IMG_0001.png".
  std::set<std::string> expected;
  for (const auto& [name, format] : sources)
    expected.insert(fs::path(name).stem().string() + ".png");
  const CliRun folder = run({"camera", "-o", "out", "--no-settings"});
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(files_under(p("out")), expected);
  EXPECT_EQ(folder.out, counts(static_cast<int>(sources.size()), 0, 0));

  for (const auto& [name, format] : sources) {
    SCOPED_TRACE(name);
    const CliRun single = run({"camera/" + name, "-o", "single", "--no-settings", "-f", "bmp"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(fs::exists(p("single/" + fs::path(name).stem().string() + ".bmp")));
  }
}

TEST_F(CliConvert, TimeStampsDatedFoldersAndDeletion) {
  copy_sample(p("in/sub/a.png"));
  const CliRun r = run({"in", "-o", "out", "--no-settings", "--dated-folders", "--timestamp",
                        "--delete-originals", "-f", "bmp"});
  EXPECT_EQ(r.status, 0);
  const auto outputs = files_under(p("out"));
  // Fatal, because the next check dereferences begin(), which is undefined for an empty set.
  ASSERT_EQ(outputs.size(), 1u);
  // The source's own folder comes first, then the dated one, and the stem gets eight digits and
  // six digits appended before the new extension.
  EXPECT_TRUE(
      std::regex_match(*outputs.begin(), std::regex(R"(sub/\d{4}-\d\d-\d\d/a_\d{8}_\d{6}\.bmp)")))
      << *outputs.begin();
  EXPECT_FALSE(fs::exists(p("in/sub/a.png")));
}

TEST_F(CliConvert, OnExistsPolicies) {
  copy_sample(p("in/a.png"));
  // Creates the out/a.png that each later run clashes with. The runs share this folder, so their
  // order matters.
  ASSERT_EQ(run({"in", "-o", "out", "--no-settings"}).status, 0);
  const CliRun skip = run({"in", "-o", "out", "--no-settings", "--on-exists", "skip"});
  EXPECT_EQ(skip.status, 0);
  EXPECT_EQ(skip.out, counts(0, 1, 0));
  const CliRun rename = run({"in", "-o", "out", "--no-settings", "--on-exists", "rename"});
  EXPECT_EQ(rename.out, counts(1, 0, 0));
  EXPECT_EQ(files_under(p("out")), (std::set<std::string>{"a.png", "a (Copy 1).png"}));
  const CliRun overwrite =
      run({"in", "-o", "out", "--no-settings", "--on-exists", "overwrite", "--log", "log.txt"});
  EXPECT_EQ(overwrite.out, counts(1, 0, 0));
  // Still two files: overwriting replaces a.png and leaves the renamed copy from the run before.
  EXPECT_EQ(files_under(p("out")).size(), 2u);
  EXPECT_NE(read_all(p("log.txt")).find("Overwriting: out/a.png\n"), std::string::npos);
}

TEST_F(CliConvert, SeveralInputsEachWithItsOwnBase) {
  copy_sample(p("one/sub/x.png"));
  copy_sample(p("two/y.png"));
  copy_sample(p("three/z.png"));
  copy_sample(p("two/x.png"));
  const CliRun r = run({"one", "two/", "three/z.png", "-o", "out", "--no-settings"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A folder's files are placed relative to that folder, and a file named alone lands at the top.
  // So one/sub/x.png becomes sub/x.png and doesn't clash with two/x.png, which becomes x.png.
  EXPECT_EQ(files_under(p("out")), (std::set<std::string>{"sub/x.png", "x.png", "y.png", "z.png"}));
  // Duplicates are found across the inputs; the first in order stays.
  const CliRun d = run({"one", "two", "-o", "dedup", "--no-settings", "--dedupe", "name"});
  // two/x.png is dropped as a duplicate of one/sub/x.png by name, and isn't counted as skipped.
  EXPECT_EQ(d.out, counts(2, 0, 0));
  EXPECT_EQ(files_under(p("dedup")), (std::set<std::string>{"sub/x.png", "y.png"}));
}

TEST_F(CliConvert, LogFileAndCleanUp) {
  copy_sample(p("in/a.png"));
  // Two nested folders: old holds nothing but empty, so it can go only after empty has been
  // removed.
  fs::create_directories(p("out/old/empty"));
  ASSERT_EQ(run({"in", "-o", "out", "--no-settings", "--cleanup-empty", "--log", "run.log"}).status,
            0);
  EXPECT_FALSE(fs::exists(p("out/old")));
  ASSERT_EQ(
      run({"in", "-o", "out", "--no-settings", "--on-exists", "skip", "--log", "run.log"}).status,
      0);
  const std::string rule(60, '=');
  const std::string text = read_all(p("run.log"));
  // Matches the whole file, so the second run must append to the log rather than replace it. Each
  // block begins with a newline, which makes the blank line between them. The 19 characters fit a
  // date and time with seconds, and the inner folder is logged before its parent.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\n" + rule + "\nConversion Log - [-0-9: ]{19}\n" + rule +
                       "\nConverted: a.png \u2192 a.png\nRemoved empty folder: out/old/empty\n"
                       "Removed empty folder: out/old\n"
                       "\n" +
                       rule + "\nConversion Log - [-0-9: ]{19}\n" + rule +
                       "\nSkipped: a.png \\(File already exists\\)\n")))
      << text;
}

TEST_F(CliConvert, SettingsFileGivesTheDefaults) {
  copy_sample(p("in/sub/a.png"));
  // Here format 1 selects JPEG, duplicate 0 selects skipping, and the structure setting flattens
  // sub/a.png to a.jpeg. The string is closed by hand after the log path is inserted.
  write_settings(R"({"default_format": 1, "maintain_structure": false, "default_duplicate": 0,
                     "save_log_file": true, "log_path": ")" +
                 p("settings.log").string() + "\"}");
  EXPECT_EQ(run({"in", "-o", "out"}).status, 0);
  EXPECT_EQ(files_under(p("out")), std::set<std::string>{"a.jpeg"});
  EXPECT_TRUE(fs::exists(p("settings.log")));
  // Skip existing, from the settings.
  EXPECT_EQ(run({"in", "-o", "out"}).out, counts(0, 1, 0));
  // The command line wins over the settings; --no-settings ignores them.
  EXPECT_EQ(run({"in", "-o", "out2", "-f", "tiff", "--keep-structure"}).status, 0);
  EXPECT_EQ(files_under(p("out2")), std::set<std::string>{"sub/a.tiff"});
  EXPECT_EQ(run({"in", "-o", "out3", "--no-settings"}).status, 0);
  // Without the settings, the built-in defaults apply again: PNG output with the folders kept.
  EXPECT_EQ(files_under(p("out3")), std::set<std::string>{"sub/a.png"});
}

// Nobody is there to answer the settings' "Ask each time": a clash is
// renamed, under that policy's own log word, and the run does not wait.
TEST_F(CliConvert, AskEachTimeFromTheSettingsRenames) {
  copy_sample(p("in/a.png"));
  // A different sample from the input, so that the comparison with the earlier bytes would reveal
  // an overwrite.
  copy_sample(p("out/a.png"), "basn0g08.png");
  const std::string before = read_all(p("out/a.png"));
  write_settings(R"({"default_duplicate": 3})");
  const CliRun r = run({"in", "-o", "out", "--log", "run.log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_under(p("out")), (std::set<std::string>{"a (Copy 1).png", "a.png"}));
  EXPECT_EQ(read_all(p("out/a.png")), before);
  EXPECT_NE(read_all(p("run.log")).find("Auto-renamed: a.png \u2192 a (Copy 1).png"),
            std::string::npos);
}

TEST_F(CliConvert, BrokenSettingsFileWarnsOnStandardErrorOnly) {
  copy_sample(p("in/a.png"));
  write_settings("{ not json");
  // --quiet empties standard output, yet the warning still has to appear on standard error. The
  // run goes on with the default PNG format and succeeds.
  const CliRun r = run({"in", "-o", "out", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error loading settings: "), std::string::npos);
  EXPECT_EQ(files_under(p("out")), std::set<std::string>{"a.png"});
}

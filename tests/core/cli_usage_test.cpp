// velmora-convert's command line: help, version and the usage errors, none
// of which may touch a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "discovery/folder_scan.h"
#include "imaging/formats.h"
#include "settings/collision_policy.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::run_cli;
using velmora::testing::TempDir;  // NOLINT

namespace {

// Takes a snapshot of everything under `root` for comparing before and after a run. Each entry is
// the relative path plus a mark for its kind: with the files of the fixture below it holds "in/",
// "in/a.png 16" and "pipe.jpg special". Contents are not read, so what shows is a path added or
// removed, a change of kind or a change of size.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string entry = e.path().lexically_relative(root).string();
    if (e.is_directory()) {
      entry += '/';
    } else if (!e.is_regular_file()) {
      // Only regular files are asked for their size: for a pipe, what file_size() does is left to
      // the implementation, and it may throw.
      entry += " special";
    } else {
      entry += ' ';
      entry += std::to_string(e.file_size());
    }
    entries.insert(std::move(entry));
  }
  return entries;
}

// Lays out one small folder with an input of each kind the usage cases need: a folder, a file
// without an image ending, a plain file to name as output, and a pipe. googletest builds a new
// fixture for each test, so no test sees another's files.
class CliUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before any snapshot is taken, so whatever a run writes into its home folder also counts
    // as a change.
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "in" / "sub");
    std::ofstream(dir.path() / "in" / "a.png") << "not really a png";
    std::ofstream(dir.path() / "notes.txt") << "text";
    std::ofstream(dir.path() / "file") << "x";
    // The image ending gets the pipe past the check on names, so that its refusal is about the
    // kind of file. Opening a pipe that has no writer for reading would block. A fatal failure
    // here makes googletest skip the test body.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jpg").c_str(), 0644), 0);
  }
  TempDir dir;
};

}  // namespace

TEST_F(CliUsage, HelpAndVersion) {
  const auto before = tree(dir.path());
  const auto help = run_cli({"--help"}, dir.path() / "home", dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: velmora-convert [options] INPUT... --output DIR"),
            std::string::npos);
  for (const char* option :
       {"--format",         "--quality",       "--on-exists",       "--flat",
        "--keep-structure", "--dated-folders", "--timestamp",       "--delete-originals",
        "--cleanup-empty",  "--dedupe",        "--include-hidden",  "--min-kb",
        "--max-mb",         "--no-recursive",  "--follow-symlinks", "--max-files",
        "--jobs",           "--log",           "--no-settings",     "--quiet",
        "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // The value lists come from the format and policy tables.
  EXPECT_NE(
      help.out.find("\n  -f, --format FORMAT     png, jpeg, bmp, gif, tiff, webp, ico or avif\n"),
      std::string::npos);
  // The leading newline and the spaces pin the option to the start of its line and its text to the
  // column, not just the words.
  EXPECT_NE(help.out.find(
                "\n      --on-exists MODE    when the output exists: skip, overwrite or rename;"),
            std::string::npos);
  EXPECT_NE(
      help.out.find(
          "\"Ask each time\" renames, as\n                          there is nobody to ask\n"),
      std::string::npos);
  const auto version = run_cli({"--version"}, dir.path() / "home", dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmora-convert (Velmora Image Converter) 1.0\n");
  // One comparison covers both runs, as the snapshot was taken before the first.
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(CliUsage, UsageErrorsExitTwoAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    // Looked for as a part of standard error, right after the program's name, so a case may give
    // just the beginning: "--quality takes a whole number" leaves out the range.
    std::string message;
  };
  // Relative paths are resolved in the test's folder, which is the current folder of each run.
  // "out" does not exist there, so a run that created it before finding its error would change the
  // tree.
  const std::vector<Case> cases = {
      {{}, "no input given"},
      {{"in"}, "no output folder given"},
      {{"--output", "out"}, "no input given"},
      {{"in", "-o", "out", "--bogus"}, "unknown option --bogus"},
      {{"in", "-o", "out", "-z"}, "unknown option -z"},
      {{"in", "-o"}, "--output needs a value"},
      {{"in", "-o", "out", "-f", "jpg2"},
       "unknown format 'jpg2' (choose png, jpeg, bmp, gif, tiff, webp, ico or avif)"},
      {{"in", "-o", "out", "-q", "0"}, "--quality takes a whole number from 1 to 100"},
      {{"in", "-o", "out", "--quality=101"}, "--quality takes a whole number from 1 to 100"},
      {{"in", "-o", "out", "-q", "8x"}, "--quality takes a whole number"},
      {{"in", "-o", "out", "--on-exists", "ask"},
       "unknown --on-exists value 'ask' (choose skip, overwrite or rename)"},
      {{"in", "-o", "out", "--dedupe", "sha1"}, "unknown --dedupe value 'sha1'"},
      {{"in", "-o", "out", "--min-kb", "-1"}, "--min-kb takes a whole number"},
      {{"in", "-o", "out", "--max-mb", "10001"}, "--max-mb takes a whole number"},
      {{"in", "-o", "out", "--max-files", "0"}, "--max-files takes a whole number"},
      {{"in", "-o", "out", "-j", "0"}, "--jobs takes a whole number"},
      {{"missing", "-o", "out"}, "input not found: missing"},
      {{"notes.txt", "-o", "out"},
       "not an image file or folder: notes.txt (image files end in .jpg, .jpeg, .png, .bmp, .gif, "
       ".tiff, "
       ".tif, .webp, .ico, .heic, .heif or .avif)"},
      {{"in", "missing.png", "-o", "out"}, "input not found: missing.png"},
      {{"pipe.jpg", "-o", "out"}, "not a regular file: pipe.jpg"},
      {{"in", "-o", "file"}, "output is not a folder: file"},
      {{"in", "-o", "out", "--log", "nowhere/log.txt"}, "folder of the log file not found"},
      {{"in", "-o", "out", "--log", "in"}, "log file is a folder"},
      {{"in", "-o", "out", "--resize", "fit:0x600"},
       "--resize 'fit:0x600': the width must be from 1 to 65535, not 0"},
      {{"in", "-o", "out", "--resize", "width:-3"},
       "--resize 'width:-3': the width must be from 1 to 65535, not -3"},
      {{"in", "-o", "out", "--resize", "long"}, "--resize takes a mode and a size"},
      {{"in", "-o", "out", "--resize", "zoom:2"}, "unknown --resize mode in 'zoom:2'"},
      {{"in", "-o", "out", "--resize", "fill:20000x20000"},
       "--resize 'fill:20000x20000': 20000 x 20000 is more than the 268435456 pixels a picture may "
       "have"},
      {{"in", "-o", "out", "--name", "{n}/{name}"},
       "the name pattern \"{n}/{name}\" cannot be used"},
      {{"in", "-o", "out", "--name", "{size}"},
       "the name pattern \"{size}\" cannot be used: unknown token {size}"},
      {{"in", "-o", "out", "--name", ""},
       "the name pattern \"\" cannot be used: it gives an empty name"},
      {{"in", "-o", "out", "--max-size", "500"},
       "--max-size takes a size such as 500K or 2M, not '500'"},
      {{"in", "-o", "out", "--max-size", "0K"},
       "--max-size takes a size such as 500K or 2M, not '0K'"},
      {{"in", "-o", "out", "--max-size", "1.5M"},
       "--max-size takes a size such as 500K or 2M, not '1.5M'"},
      {{"in", "-o", "out", "--preset", "Nope"},
       "unknown preset 'Nope' (velmora-convert --list-presets lists them)"},
  };
  // Taken once for all cases: something left behind by one case fails that case and those after
  // it.
  const auto before = tree(dir.path());
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // The checks below do not stop the loop, so a failure has to say which arguments it belongs
    // to.
    SCOPED_TRACE(joined);
    const auto run = run_cli(c.args, dir.path() / "home", dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("velmora-convert: " + c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(tree(dir.path()), before);
  }
}

namespace {

// The words of the first `$'a\nb\nc'` after `label`.
std::vector<std::string> completion_words(const std::string& script, const std::string& label) {
  // Each search starts from where the one before it matched, which ties the list to its label. A
  // missing label or quote gives no words, and the comparison with the table then fails.
  const std::size_t at = script.find(label);
  if (at == std::string::npos) return {};
  const std::size_t open = script.find("$'", at);
  if (open == std::string::npos) return {};
  // Starts two characters on, past `$'`, or it would find the opening quote again.
  const std::size_t close = script.find('\'', open + 2);
  if (close == std::string::npos) return {};
  std::vector<std::string> words;
  const std::string list = script.substr(open + 2, close - open - 2);
  for (std::size_t start = 0;;) {
    // The script spells its separator as a backslash and an n, two characters and not a line
    // break, hence the step of 2 below.
    const std::size_t end = list.find("\\n", start);
    // For the last word `end` is npos; the length is then huge and substr stops at the end of the
    // list.
    words.push_back(list.substr(start, end - start));
    if (end == std::string::npos) return words;
    start = end + 2;
  }
}

}  // namespace

// The completion script is written by hand: its value lists must be those of
// the format and policy tables, and its input pattern the scan's extensions.
TEST(CliCompletion, OffersTheValuesOfTheTables) {
  std::ifstream in(fs::path(VELMORA_SOURCE_DIR) / "packaging" / "velmora-convert.bash-completion");
  ASSERT_TRUE(in) << "completion script not found";
  // The braces matter: with parentheses this would declare a function.
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  std::vector<std::string> formats;
  for (const velmora::imaging::OutputFormatInfo& row : velmora::imaging::OUTPUT_FORMATS) {
    std::string word(row.name);
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
    // so it goes through unsigned char.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    formats.push_back(word);
  }
  // Vectors are compared in order, so the script must list the formats as the table does, not
  // merely the same ones.
  EXPECT_EQ(completion_words(script, "-f | --format)"), formats);

  std::vector<std::string> policies;
  // A policy without a word has nothing to type on the command line and is not expected in the
  // script.
  for (const velmora::CollisionPolicyInfo& row : velmora::COLLISION_POLICIES)
    if (!row.word.empty()) policies.emplace_back(row.word);
  EXPECT_EQ(completion_words(script, "--on-exists)"), policies);

  // Image files: the scanned extensions, matched in any letter case.
  std::string pattern;
  // Drops the dot and joins with bars: ".jpg" and ".jpeg" become "jpg|jpeg".
  for (std::string_view ext : velmora::imaging::scanned_extensions())
    pattern += (pattern.empty() ? "" : "|") + std::string(ext.substr(1));
  // The search includes the closing bracket and quote, so an extension that only the script has
  // fails as well.
  EXPECT_NE(script.find("'!*.@(" + pattern + ")'"), std::string::npos) << pattern;
}

// What the completion offers for an input in a folder of camera files, run by
// bash itself: image files in any letter case and folders, nothing else; the
// shell's own matching options are left as they were.
TEST(CliCompletion, OffersImageFilesInAnyLetterCase) {
  TempDir dir;
  // "a.jpg.bak" has an image ending in the middle only, and must not be offered.
  for (const char* name : {"IMG_0001.JPG", "img_0002.jpg", "Scan.Tif", "b.PNG", "notes.TXT",
                           "a.jpg.bak", "IMG_0003.HEIC", "c.avif", "d.mov"})
    std::ofstream(dir.path() / name) << "x";
  fs::create_directories(dir.path() / "Album");
  const fs::path script =
      fs::path(VELMORA_SOURCE_DIR) / "packaging" / "velmora-convert.bash-completion";
  const fs::path out = dir.path() / "offered.txt";
  // Sets the variables bash would set for a cursor on an empty first argument, then calls the
  // completion function directly. Sorting in the C locale puts capitals before small letters on
  // every machine. shopt returns failure when an option it prints is off, so the final `true`
  // keeps the exit status at 0.
  const std::string command =
      "cd '" + dir.path().string() + "' && bash -c '. \"" + script.string() +
      "\"; COMP_WORDS=(velmora-convert \"\"); COMP_CWORD=1; _velmora_convert; "
      "printf \"%s\\n\" \"${COMPREPLY[@]}\" | LC_ALL=C sort; shopt extglob nocasematch; true' > '" +
      out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  const std::string offered{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // offered.txt lies in the same folder and exists before bash starts, as the shell opens the
  // redirection first; its ending keeps it out of the list. The last two lines are shopt's own
  // output, with both options still off.
  EXPECT_EQ(offered,
            "Album\nIMG_0001.JPG\nIMG_0003.HEIC\nScan.Tif\nb.PNG\nc.avif\nimg_0002.jpg\n"
            "extglob        \toff\nnocasematch    \toff\n");
}

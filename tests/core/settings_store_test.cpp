/*
 * Checks how settings travel between settings.json and the program: saving a record as text,
 * loading it back, and reading typed values out of it. Loading returns a usable record even on
 * failure, falling back to the defaults and writing an error line to the stream it was given. It
 * leaves single values alone; read_settings is what replaces missing or unfit ones. The defaults
 * depend on the data folder, because the log path is built from it, so expected records are made
 * with the same folder as the load.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::SettingsRecord;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content and adds no line end. The stream closes on return, so the text is
// on disk before the code under test opens the file.
void write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
  velmora::testing::TempDir dir;
  const SettingsRecord rec = velmora::default_settings("/home/u/.velmora-image-converter");
  std::string error;
  ASSERT_TRUE(velmora::save_settings_file(dir.path(), rec, &error)) << error;
  // Fixes the key order, the two-space indent and the absence of a final line end. The log path
  // comes from the folder given to default_settings, not from the one the file is saved in.
  const std::string expected =
      "{\n"
      "  \"remove_duplicates\": false,\n"
      "  \"dup_method\": 0,\n"
      "  \"scan_subfolders\": true,\n"
      "  \"include_hidden\": false,\n"
      "  \"follow_symlinks\": false,\n"
      "  \"min_file_size\": 0,\n"
      "  \"max_file_size\": 0,\n"
      "  \"default_duplicate\": 2,\n"
      "  \"maintain_structure\": true,\n"
      "  \"create_date_folders\": false,\n"
      "  \"add_timestamp\": false,\n"
      "  \"default_quality\": 85,\n"
      "  \"default_format\": 0,\n"
      "  \"max_batch_files\": 1000,\n"
      "  \"enable_multithreading\": false,\n"
      "  \"thread_count\": 2,\n"
      "  \"save_log_file\": false,\n"
      "  \"log_path\": \"/home/u/.velmora-image-converter/conversion_log.txt\",\n"
      "  \"delete_originals\": false,\n"
      "  \"cleanup_empty_folders\": false,\n"
      "  \"strip_metadata\": false\n"
      "}";
  EXPECT_EQ(read_all(dir.path() / "settings.json"), expected);
}

TEST(SettingsFile, NonAsciiPathIsEscapedAndSurvivesReload) {
  velmora::testing::TempDir dir;
  SettingsRecord rec = velmora::default_settings(dir.path());
  // UTF-8 characters of two, three and four bytes. The last is U+1F4F7, beyond 16 bits, so JSON
  // needs two escapes: 0xF4F7 above 0x10000 splits into d83d and dcf7.
  const std::string path =
      "/home/j\xC3\xBCrgen/Fotos \xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\xB7 log.txt";
  rec["log_path"] = path;
  ASSERT_TRUE(velmora::save_settings_file(dir.path(), rec, nullptr));
  const std::string text = read_all(dir.path() / "settings.json");
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // the comparison unnoticed.
  for (const char c : text)
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "file must be pure ASCII";
  EXPECT_NE(text.find("j\\u00fcrgen"), std::string::npos);
  EXPECT_NE(text.find("\\u65e5\\u672c"), std::string::npos);
  EXPECT_NE(text.find("\\ud83d\\udcf7"), std::string::npos);  // surrogate pair
  std::ostringstream out;
  SettingsRecord back = velmora::load_settings_file(dir.path(), out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(back["log_path"].get<std::string>(), path);
  EXPECT_EQ(back, rec);
}

TEST(SettingsFile, ExtraKeysAndOrderAreKept) {
  velmora::testing::TempDir dir;
  // An unknown key with a nested value, placed before a known one. A record that sorted its keys
  // would put "default_quality" first and fail the check on begin().
  write_all(dir.path() / "settings.json", R"({"zeta": [1, {"a": null}], "default_quality": 92})");
  std::ostringstream out;
  SettingsRecord rec = velmora::load_settings_file(dir.path(), out);
  ASSERT_TRUE(rec.is_object());
  EXPECT_EQ(rec.begin().key(), "zeta");
  // Still two keys: loading does not fill in the missing settings. The defaults for those come
  // from read_settings.
  EXPECT_EQ(rec.size(), 2u);
  EXPECT_EQ(velmora::read_settings(rec, dir.path()).default_quality, 92);
}

// Both missing levels are created. The absent file counts as a normal first start, so the defaults
// come back without an error line and without being saved.
TEST(SettingsFile, MissingFolderIsCreatedAndNoFileWritten) {
  velmora::testing::TempDir dir;
  const fs::path data = dir.path() / "a" / "b";
  std::ostringstream out;
  SettingsRecord rec = velmora::load_settings_file(data, out);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_EQ(rec, velmora::default_settings(data));
  EXPECT_EQ(out.str(), "");
}

struct BadFileCase {
  const char* name;
  // A std::string rather than a C string because one case contains a NUL byte.
  std::string content;
};

class BadSettingsFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadSettingsFile, FallsBackToDefaultsWithOneErrorLine) {
  velmora::testing::TempDir dir;
  write_all(dir.path() / "settings.json", GetParam().content);
  std::ostringstream out;
  SettingsRecord rec = velmora::load_settings_file(dir.path(), out);
  // Valid JSON that is not an object, such as 42 or an array, must end the same way as text that
  // does not parse.
  EXPECT_EQ(rec, velmora::default_settings(dir.path()));
  const std::string line = out.str();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(line.rfind("Error loading settings: ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // The bad file stays on disk until the next successful save.
  EXPECT_EQ(read_all(dir.path() / "settings.json"), GetParam().content);
}

// The binary case passes its length, 5, since otherwise the string would end at its leading NUL.
// The deep case is well-formed JSON, but its 100000 levels can exhaust the stack of a parser that
// recurses per level. The names use only letters and underscores, as test names require.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingsFile,
    ::testing::Values(BadFileCase{"not_json", "this is not json"},
                      BadFileCase{"array", "[1, 2, 3]"}, BadFileCase{"number", "42"},
                      BadFileCase{"string", "\"x\""},
                      BadFileCase{"truncated", "{\n  \"remove_duplicates\": fal"},
                      BadFileCase{"empty", ""},
                      BadFileCase{"binary", std::string("\x00\xff\xfe{\x01", 5)},
                      BadFileCase{"deep", std::string(100000, '[') + std::string(100000, ']')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SettingsFile, HugeFileIsRefused) {
  velmora::testing::TempDir dir;
  // A well-formed object of just over 20 MiB, so the refusal must come from its size and not from
  // its syntax.
  std::string big = "{\"log_path\": \"" + std::string(20 * 1024 * 1024, 'a') + "\"}";
  write_all(dir.path() / "settings.json", big);
  std::ostringstream out;
  SettingsRecord rec = velmora::load_settings_file(dir.path(), out);
  EXPECT_EQ(rec, velmora::default_settings(dir.path()));
  EXPECT_NE(out.str().find("Error loading settings: "), std::string::npos);
}

TEST(SettingsFile, DataFolderThatCannotBeMadeGivesDefaults) {
  velmora::testing::TempDir dir;
  // A regular file in the way makes creating a folder below it fail whatever the user's
  // permissions.
  write_all(dir.path() / "blocker", "a file where a folder should be");
  std::ostringstream out;
  SettingsRecord rec = velmora::load_settings_file(dir.path() / "blocker" / "data", out);
  EXPECT_EQ(rec, velmora::default_settings(dir.path() / "blocker" / "data"));
  EXPECT_EQ(out.str().rfind("Error loading settings: ", 0), 0u);

  std::ostringstream out2;
  velmora::load_settings_file(fs::path(), out2);  // no home folder at all
  EXPECT_EQ(out2.str().rfind("Error loading settings: ", 0), 0u);
}

TEST(SettingsFile, FailedSaveKeepsTheOldFileWhole) {
  velmora::testing::TempDir dir;
  SettingsRecord old_rec = velmora::default_settings(dir.path());
  ASSERT_TRUE(velmora::save_settings_file(dir.path(), old_rec, nullptr));
  const std::string before = read_all(dir.path() / "settings.json");

  // A child process whose file-size limit is smaller than the new text: the
  // write fails part-way, as on a full disk.
  SettingsRecord big = old_rec;
  big["log_path"] = std::string(64 * 1024, 'x');
  // The limit is set in a child because it applies to the whole process, and a lowered hard limit
  // cannot be raised again without privilege.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills the process when the limit is passed. Ignored, it lets the
    // write return an error, which is what the save has to handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string error;
    bool ok = velmora::save_settings_file(dir.path(), big, &error);
    // The exit code carries the verdict: 3 if the save succeeded, 4 if it failed without a text, 0
    // for the expected failure. _exit skips destructors and exit handlers, so the child does not
    // clean up the parent's state or run on into further tests.
    _exit(ok ? 3 : (error.empty() ? 4 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "save must fail with an error text";
  EXPECT_EQ(read_all(dir.path() / "settings.json"), before);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "settings.json") << "temporary file left behind";
}

TEST(SettingsFile, SaveIntoFolderThatIsAFileFails) {
  velmora::testing::TempDir dir;
  write_all(dir.path() / "f", "x");
  std::string error;
  EXPECT_FALSE(
      velmora::save_settings_file(dir.path() / "f", velmora::default_settings(dir.path()), &error));
  EXPECT_FALSE(error.empty());
}

struct ReaderCase {
  const char* json;
  // The rows below fill these by position, so reordering them would shift the expected values.
  int quality, format, batch, duplicate, threads, min_kb, max_mb, dup_method;
  bool remove_dups;
  // nullopt means the key was absent, which the reader keeps distinct from a stored false instead
  // of putting a default in its place.
  std::optional<bool> maintain;
  std::string log_path;
};

TEST(SettingsReaders, WrongTypesAndRangesReadAsDefaults) {
  const fs::path data = "/d";
  const std::string def_log = "/d/conversion_log.txt";
  // Unfit values are replaced, not clamped: quality 250 gives 85, and format 1.5 gives 0 while
  // quality 92.0 is accepted as 92. The exception is dup_method, where 7 reads as 2. Bool and
  // number do not convert into each other, so remove_duplicates 1 stays false. The last row has
  // numbers too large for an int, which must not wrap or be cast.
  const ReaderCase cases[] = {
      {R"({})", 85, 0, 1000, 2, 2, 0, 0, 0, false, std::nullopt, def_log},
      {R"({"default_format": "x", "max_batch_files": -5, "default_quality": 250})", 85, 0, 1000, 2,
       2, 0, 0, 0, false, std::nullopt, def_log},
      {R"({"default_format": 99, "default_duplicate": 4, "thread_count": 0})", 85, 0, 1000, 2, 2, 0,
       0, 0, false, std::nullopt, def_log},
      {R"({"default_format": 6, "default_duplicate": 3, "thread_count": 8, "max_batch_files": 10000})",
       85, 6, 10000, 3, 8, 0, 0, 0, false, std::nullopt, def_log},
      {R"({"default_quality": 92.0, "default_format": 1.5, "remove_duplicates": 1})", 92, 0, 1000,
       2, 2, 0, 0, 0, false, std::nullopt, def_log},
      {R"({"default_quality": true, "maintain_structure": false, "log_path": 7})", 85, 0, 1000, 2,
       2, 0, 0, 0, false, false, def_log},
      {R"({"min_file_size": 100001, "max_file_size": -1, "dup_method": 7, "remove_duplicates": true})",
       85, 0, 1000, 2, 2, 0, 0, 2, true, std::nullopt, def_log},
      {R"({"min_file_size": 10, "max_file_size": 5, "dup_method": "1", "log_path": "/x/y.txt"})",
       85, 0, 1000, 2, 2, 10, 5, 0, false, std::nullopt, "/x/y.txt"},
      {R"({"default_quality": 1e300, "max_batch_files": 18446744073709551615})", 85, 0, 1000, 2, 2,
       0, 0, 0, false, std::nullopt, def_log},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.json);
    const velmora::Settings s = velmora::read_settings(SettingsRecord::parse(c.json), data);
    EXPECT_EQ(s.default_quality, c.quality);
    EXPECT_EQ(static_cast<int>(s.default_format), c.format);
    EXPECT_EQ(s.max_batch_files, c.batch);
    EXPECT_EQ(static_cast<int>(s.default_duplicate), c.duplicate);
    EXPECT_EQ(s.thread_count, c.threads);
    EXPECT_EQ(s.min_file_size, c.min_kb);
    EXPECT_EQ(s.max_file_size, c.max_mb);
    EXPECT_EQ(static_cast<int>(s.dup_method), c.dup_method);
    EXPECT_EQ(s.remove_duplicates, c.remove_dups);
    EXPECT_EQ(s.maintain_structure, c.maintain);
    EXPECT_EQ(s.log_path, c.log_path);
  }
}

TEST(SettingsReaders, NonObjectRecordReadsAsDefaults) {
  for (const char* json : {"[1,2]", "3", "null", "\"s\""}) {
    const velmora::Settings s = velmora::read_settings(SettingsRecord::parse(json), "/d");
    EXPECT_EQ(s.default_quality, 85) << json;
    // A default that is true, so a result merely zeroed out would not pass.
    EXPECT_TRUE(s.scan_subfolders) << json;
    EXPECT_FALSE(velmora::setting_present(SettingsRecord::parse(json), "default_quality"));
  }
}

TEST(SettingsDataDir, FollowsHome) {
  const char* old = getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once the variable is changed.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(velmora::compute_app_data_dir(), fs::path("/home/someone/.velmora-image-converter"));
  unsetenv("HOME");
  // Without HOME the password database still names a home folder (or none).
  fs::path fallback = velmora::compute_app_data_dir();
  EXPECT_TRUE(fallback.empty() || fallback.filename() == ".velmora-image-converter");
  // If HOME was not set at the start, the unsetenv above has already left it that way.
  if (old) setenv("HOME", saved.c_str(), 1);
}

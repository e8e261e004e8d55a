// Hand-edited settings files that the plain reader tests leave out: entries
// that are not regular files (a pipe would block a plain open for ever, a
// link loop), deep nesting inside an object, a file only another user may
// read. Each gives the defaults and one "Error loading settings: " line, and
// the program goes on.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::SettingsRecord;

namespace {

// Loads the settings of `dir` in a child process that is killed after 10
// seconds, optionally as user "nobody". Exit status 0: defaults and exactly
// one error line; 1: anything else; 128 + signal when it was killed.
int load_in_child(const fs::path& dir, bool as_nobody) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    if (as_nobody && geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    }
    std::ostringstream out;
    const SettingsRecord rec = velmora::load_settings_file(dir, out);
    const std::string said = out.str();
    const bool ok = rec == velmora::default_settings(dir) &&
                    said.rfind("Error loading settings: ", 0) == 0 &&
                    std::count(said.begin(), said.end(), '\n') == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(BadInputSettings, EntriesThatAreNotRegularFiles) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }},
      {"link loop", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }},
      {"folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::testing::TempDir dir;
    c.make(dir.path() / "settings.json");
    EXPECT_EQ(load_in_child(dir.path(), false), 0) << "(128 + 14: hung until the alarm)";
  }
}

// An object holding arrays nested 100000 deep parses, but copying or saving
// such a record recurses once per level and overflows the stack.
TEST(BadInputSettings, DeepNestingInsideAnObject) {
  velmora::testing::TempDir dir;
  for (const std::string& inner : {std::string(100000, '[') + std::string(100000, ']'), [] {
                                     std::string s;
                                     for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                                     return s + "1" + std::string(100000, '}');
                                   }()}) {
    std::ofstream(dir.path() / "settings.json")
        << "{\"default_quality\": 50, \"x\": " << inner << "}";
    EXPECT_EQ(load_in_child(dir.path(), false), 0);
  }
  // Moderate nesting is still an ordinary record.
  std::ofstream(dir.path() / "settings.json")
      << "{\"default_quality\": 50, \"x\": " << std::string(20, '[') << std::string(20, ']') << "}";
  std::ostringstream out;
  const SettingsRecord rec = velmora::load_settings_file(dir.path(), out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(velmora::read_settings(rec, dir.path()).default_quality, 50);
  EXPECT_FALSE(velmora::dump_settings(SettingsRecord(rec)).empty());
}

TEST(BadInputSettings, FileOnlyAnotherUserMayRead) {
  velmora::testing::TempDir dir;
  if (geteuid() == 0 && !getpwnam("nobody"))
    GTEST_SKIP() << "root, and no user \"nobody\" to become";
  std::ofstream(dir.path() / "settings.json") << "{\"default_quality\": 50}";
  chmod((dir.path() / "settings.json").c_str(), 0);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(load_in_child(dir.path(), true), 0);
}

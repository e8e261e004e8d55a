// Tests that outputs never replace what they must not: the exclusive
// placement of finished files (also against another run writing into the same
// folder at the same time), a run's own outputs under "Overwrite existing",
// names at the file system's length limit, and the temporary files of killed
// runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips8>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "conversion/cleanup.h"
#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"
#include "imaging/imaging.h"
#include "io/output_file.h"
#include "io/source_record.h"
#include "support/cli_runner.h"
#include "support/file_tree.h"
#include "support/image_fixtures.h"
#include "support/named_options.h"
#include "support/run_support.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;
using vt::TempDir;

namespace {

// Hidden entries and dangling links are listed too, since the iterator does not follow links. An
// exact comparison with this set therefore also reveals a temporary file left behind. Subfolders
// appear by name but are not entered.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A PNG whose top left 24x24 block has one grey level, which tells the
// pictures apart after a lossless conversion. `noise` adds a noisy area that
// takes a while to encode, so that two runs overlap.
void write_picture(const fs::path& path, int level, int noise = 0) {
  imaging::initialize(nullptr);
  vips::VImage block = vips::VImage::black(24, 24, vips::VImage::option()->set("bands", 3))
                           .linear(1.0, static_cast<double>(level));
  if (noise > 0) {
    const vips::VImage area = vips::VImage::gaussnoise(noise, noise);
    block = vips::VImage::bandjoin({area, area, area}).insert(block, 0, 0);
  }
  block.cast(VIPS_FORMAT_UCHAR).pngsave(path.c_str());
}

// Samples the first channel at (12, 12), the middle of the 24x24 block. The block is grey, so one
// channel is enough, and the value is exact only after lossless coding.
int picture_level(const fs::path& path) {
  const imaging::Pixels p = imaging::read_pixels(imaging::open_image(path));
  return *vt::pixel_at(p, 12, 12);
}

// The picture levels found among the regular files of `folder`.
std::multiset<int> levels_in(const fs::path& folder) {
  // A multiset keeps duplicates, so a picture written twice shows up as well as one that was lost.
  std::multiset<int> levels;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) levels.insert(picture_level(e.path()));
  return levels;
}

ConvertOptions options_for(const fs::path& out, const fs::path& base) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::imaging::OutputFormat::Png;
  o.input_base = base;
  o.recipe.mirror_folders = false;
  return o;
}

// Moves the modification time one hour back and leaves the access time alone. The clean-up spares
// recent temporary files, so a leftover must look old before it can be removed. A failed assertion
// here returns only from this helper, and the calling test goes on.
void set_old_mtime(const fs::path& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Placing a finished file

TEST(PendingOutput, NeverReplacesAnEntryItWasNotToldToReplaceAndLeavesNothingWhenDropped) {
  // Both ways of holding the unfinished file must keep the same promises, so each one goes through
  // the full sequence in a new folder.
  for (const auto kind : {PendingOutput::Kind::Unnamed, PendingOutput::Kind::Named}) {
    SCOPED_TRACE(kind == PendingOutput::Kind::Unnamed ? "unnamed" : "named");
    TempDir dir;
    vt::write_bytes(dir / "taken", "theirs");
    // The link's target does not exist, so a check that follows links would call this name free
    // although the entry is there.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    {
      PendingOutput pending(dir.path(), kind);
      ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
      // A refused placement returns false and keeps the pending data: the same object is refused
      // twice here and then placed as "free" with its content intact.
      EXPECT_FALSE(pending.place_new(dir / "taken"));
      EXPECT_FALSE(pending.place_new(dir / "dangling"));
      EXPECT_EQ(velmora::testing::read_bytes(dir / "taken"), "theirs");
      // Writing through the link would have created its target.
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
      ASSERT_TRUE(pending.place_new(dir / "free"));
    }
    EXPECT_EQ(velmora::testing::read_bytes(dir / "free"), "ours");
    {
      PendingOutput pending(dir.path(), kind);
      ASSERT_EQ(::write(pending.fd(), "new", 3), 3);
      pending.place_replacing(dir / "taken");
    }
    EXPECT_EQ(velmora::testing::read_bytes(dir / "taken"), "new");
    {
      // Never placed, so the end of this scope must discard the data without leaving an entry.
      PendingOutput dropped(dir.path(), kind);
      ASSERT_EQ(::write(dropped.fd(), "lost", 4), 4);
    }
    // The exact set proves two things: the dangling link survived as an entry, and none of the
    // three pending files left a temporary name behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"taken", "dangling", "free"}));
  }
}

namespace {

// Stands for a file system that reports a late write error when the
// written descriptor is closed (NFS writing back, a quota reached).
int close_failing_late(int fd) {
  ::close(fd);
  errno = EDQUOT;
  return -1;
}

class CloseFails {
 public:
  CloseFails() : saved_(set_output_close_call(close_failing_late)) {}
  ~CloseFails() { set_output_close_call(saved_); }
  CloseFails(const CloseFails&) = delete;
  CloseFails& operator=(const CloseFails&) = delete;

 private:
  CloseCall saved_;
};

}  // namespace

TEST(PendingOutput, AWriteErrorShownAtCloseNamesNothingAndReplacesNothing) {
  for (const auto kind : {PendingOutput::Kind::Unnamed, PendingOutput::Kind::Named}) {
    SCOPED_TRACE(kind == PendingOutput::Kind::Unnamed ? "unnamed" : "named");
    TempDir dir;
    vt::write_bytes(dir / "taken", "theirs");
    {
      const CloseFails close_fails;
      PendingOutput fresh(dir.path(), kind);
      ASSERT_EQ(::write(fresh.fd(), "ours", 4), 4);
      EXPECT_THROW(fresh.place_new(dir / "free"), fs::filesystem_error);
      PendingOutput replacing(dir.path(), kind);
      ASSERT_EQ(::write(replacing.fd(), "ours", 4), 4);
      try {
        replacing.place_replacing(dir / "taken");
        ADD_FAILURE() << "placed although its close failed";
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EDQUOT, std::generic_category()));
        EXPECT_EQ(e.path1(), dir / "taken");
      }
    }
    EXPECT_EQ(vt::read_bytes(dir / "taken"), "theirs");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"taken"}));
  }
}

TEST(OneRun, AWriteErrorShownAtCloseFailsTheFileAndKeepsItsSource) {
  TempDir dir;
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  fs::create_directories(in);
  write_picture(in / "a.png", 40);
  ConvertOptions options = options_for(out, in);
  options.recipe.delete_sources = true;
  std::vector<std::string> log;
  {
    const CloseFails close_fails;
    EXPECT_EQ(convert_file(in / "a.png", options, log), Outcome::Failed);
  }
  EXPECT_TRUE(fs::exists(in / "a.png"));
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Error: a.png - ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(std::generic_category().message(EDQUOT)), std::string::npos) << log[0];

  log.clear();
  EXPECT_EQ(convert_file(in / "a.png", options, log), Outcome::Converted);
  EXPECT_FALSE(fs::exists(in / "a.png"));
  EXPECT_EQ(levels_in(out), (std::multiset<int>{40}));
}

// The file is named in the folder it was opened in, through that folder's
// descriptor: a link put in the folder's place meanwhile leads nowhere.
TEST(PendingOutput, ALinkPutInTheFoldersPlaceIsNotFollowed) {
  for (const auto kind : {PendingOutput::Kind::Unnamed, PendingOutput::Kind::Named}) {
    SCOPED_TRACE(kind == PendingOutput::Kind::Unnamed ? "unnamed" : "named");
    TempDir dir;
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / "victim");
    vt::write_bytes(dir / "victim" / "x", "theirs");
    {
      PendingOutput pending(dir / "folder", kind);
      ASSERT_EQ(::write(pending.fd(), "ours", 4), 4);
      fs::rename(dir / "folder", dir / "moved");
      fs::create_directory_symlink(dir / "victim", dir / "folder");
      pending.place_replacing(dir / "folder" / "x");
    }
    EXPECT_EQ(vt::read_bytes(dir / "victim" / "x"), "theirs");
    EXPECT_EQ(names_in(dir / "victim"), (std::set<std::string>{"x"}));
    EXPECT_EQ(vt::read_bytes(dir / "moved" / "x"), "ours");
  }
}

TEST(PendingOutput, TemporaryNamesAreShortAndRecognised) {
  struct Case {
    std::string name;
    bool temporary;
  };
  // The accepted names start with a dot, have something before the twelve hexadecimal digits, and
  // end in ".part". Each rejected name breaks one part of that: a further suffix, no leading dot,
  // "xy" among the digits, nothing before the digits, or no digits at all.
  const Case cases[] = {
      {".velmora-0123456789ab.part", true},
      {".photo.png.0123456789ab.part", true},  // earlier versions' names
      {".velmora-0123456789ab.part.png", false},
      {"velmora-0123456789ab.part", false},
      {".photo.png.0123456789xy.part", false},
      {".0123456789ab.part", false},
      {"photo.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;

  TempDir dir;
  PendingOutput pending(dir.path(), PendingOutput::Kind::Named);
  // While a named pending file exists it is the folder's single entry, which is how its generated
  // name can be read here.
  ASSERT_EQ(names_in(dir.path()).size(), 1u);
  const std::string name = *names_in(dir.path()).begin();
  EXPECT_TRUE(is_temporary_name(name)) << name;
  // A name of the form ".velmora-0123456789ab.part" has 9 + 12 + 5 = 26 characters. The bound
  // keeps the temporary name independent of the length of the output's name.
  EXPECT_LE(name.size(), 32u);
}

TEST(PendingOutput, OnlyLeftoversWhoseWriterIsGoneAreRemoved) {
  TempDir dir;
  const fs::path dead = dir / ".velmora-00000000aaaa.part";
  const fs::path old_style = dir / ".x.png.00000000bbbb.part";
  const fs::path live = dir / ".velmora-00000000cccc.part";
  const fs::path fresh = dir / ".velmora-00000000dddd.part";
  const fs::path user = dir / "notes.part";
  for (const auto& p : {dead, old_style, live, fresh, user}) vt::write_bytes(p, "x");
  // `fresh` is left out and keeps its current time, so its age alone has to protect it.
  for (const auto& p : {dead, old_style, live, user}) set_old_mtime(p);
  // A writer that is still alive holds its file locked.
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, not to the process. The clean-up opens the
  // file separately and meets the lock even though it runs in this same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // Two of the five go: `dead` and `old_style`. `live` is old but locked, `fresh` is unlocked but
  // recent, and `user` is old but does not have a temporary name.
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 2);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{live.filename(), fresh.filename(), user.filename()}));
  ::close(held);
}

TEST(PendingOutput, TheCleanUpRemovesFoldersThatHoldOnlyLeftovers) {
  TempDir dir;
  fs::create_directories(dir / "out" / "dead");
  fs::create_directories(dir / "out" / "live");
  const fs::path dead = dir / "out" / "dead" / ".velmora-00000000aaaa.part";
  const fs::path live = dir / "out" / "live" / ".velmora-00000000bbbb.part";
  for (const auto& p : {dead, live}) {
    vt::write_bytes(p, "x");
    set_old_mtime(p);
  }
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ConversionLog log;
  // A folder holding nothing but an abandoned temporary file counts as empty and goes with it. The
  // locked file in "live" must keep both itself and its folder.
  cleanup_empty_folders(dir / "out", log);
  EXPECT_FALSE(fs::exists(dir / "out" / "dead"));
  EXPECT_TRUE(fs::exists(live));
  ::close(held);
}

TEST(FolderLock, HoldersInOneProcessShareItAndOtherHoldersWaitForTheLast) {
  TempDir dir;
  // A probe with its own open file description stands for another process:
  // flock conflicts between descriptions, whichever process holds them.
  const auto free_for_others = [&] {
    const int probe = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(probe, 0);
    const bool taken = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    ::close(probe);
    return taken;
  };
  // Declared first, so that a holder still waiting is let go by the first
  // one's end before the future waits for it.
  std::future<std::unique_ptr<FolderLock>> second;
  auto first = std::make_unique<FolderLock>(dir.path());
  ASSERT_TRUE(first->held());
  // A second holder of this process (another worker) gets it at once; one
  // that waited for the first would not be ready.
  second = std::async(std::launch::async, [&] { return std::make_unique<FolderLock>(dir.path()); });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto second_lock = second.get();
  EXPECT_TRUE(second_lock->held());
  EXPECT_FALSE(free_for_others());
  first.reset();
  EXPECT_FALSE(free_for_others());
  second_lock.reset();
  EXPECT_TRUE(free_for_others());
  // Taken again after the last holder let it go.
  const FolderLock again(dir.path());
  EXPECT_TRUE(again.held());
  EXPECT_FALSE(free_for_others());
}

TEST(FolderLock, HoldersTakingAndEndingItAtOnceNeverStall) {
  // Two workers lock and unlock one folder as fast as they can: one ending
  // its hold while the other takes the lock anew must not wait on the other.
  TempDir dir;
  constexpr int ROUNDS = 20000;
  std::vector<std::future<int>> done;
  for (int w = 0; w < 2; ++w) {
    auto finished = std::make_shared<std::promise<int>>();
    done.push_back(finished->get_future());
    // Detached with what it uses, so that a stalled worker cannot hold up
    // the test's end.
    std::thread([folder = dir.path(), finished] {
      int held = 0;
      for (int i = 0; i < ROUNDS; ++i) held += FolderLock(folder).held() ? 1 : 0;
      finished->set_value(held);
    }).detach();
  }
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(f.get(), ROUNDS);
  }
}

// ---------------------------------------------------------------------------
// One run

TEST(OneRun, OverwriteNeverReplacesAnOutputOfTheSameRun) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    write_picture(in / "a.png", 40);
    write_picture(in / "a.jpg", 80);  // PNG content: files are known by content
    write_picture(in / "b.png", 60);
    write_picture(out / "b.png", 200);  // from before the run: replaced

    JobSnapshot job;
    job.files = {in / "a.png", in / "a.jpg", in / "b.png"};
    job.output_folder = out.string();
    job.recipe.format = velmora::imaging::OutputFormat::Png;
    job.input_base = in;
    job.recipe.mirror_folders = false;
    job.recipe.collision_policy = velmora::CollisionPolicy::Overwrite;
    job.recipe.delete_sources = true;
    job.thread_count = threads;
    vt::RecordingSink sink;
    std::atomic<bool> cancelled{false};
    ConversionLog log;
    const RunResult result = conversion_worker(job, sink, cancelled, log);
    EXPECT_EQ(result.converted, 3);
    EXPECT_EQ(levels_in(out), (std::multiset<int>{40, 60, 80}));
    EXPECT_EQ(names_in(out), (std::set<std::string>{"a.png", "a (Copy 1).png", "b.png"}));
    EXPECT_TRUE(fs::is_empty(in));
    const auto& lines = log.lines();
    // Of the two sources that share a name, the one a scan lists first (by
    // the extension's place in the scan's order) keeps it, whatever the list.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Renamed: a.png \u2192 a (Copy 1).png"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Overwriting: " + (out / "b.png").string()),
              lines.end());
  }
}

// Outputs are made beneath the output folder only: a folder below it that
// is a link (to "victim", holding a file of the output's name) fails the
// file with a line naming the link, whatever the policy, and nothing is
// written through it. The output folder itself may be a link: that is the
// user's choice.
TEST(OneRun, OutputsAreWrittenOnlyBeneathTheOutputFolder) {
  struct Case {
    const char* name;
    const char* source;  // below in
    const char* link;    // below the test folder, leading to victim
    bool mirror;
    bool dated;
    const char* victim_file;  // below victim: the file of the output's name
    const char* error_link;   // the link the error names, below the test folder; none: converted
  };
  const Case cases[] = {
      {"mirrored folder", "sub/x.png", "out/sub", true, false, "x.png", "out/sub"},
      {"a level above", "a/b/x.png", "out/a", true, false, "b/x.png", "out/a"},
      {"dated folder", "x.png", "out/2031-05-06", false, true, "x.png", "out/2031-05-06"},
      {"the output folder itself", "x.png", "out", false, false, "x.png", nullptr},
  };
  const auto may_6 = [] {
    std::tm tm{};
    tm.tm_year = 131;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories((in / c.source).parent_path());
    write_picture(in / c.source, 90);
    fs::create_directories((dir / "victim" / c.victim_file).parent_path());
    write_picture(dir / "victim" / c.victim_file, 30);
    fs::create_directories((dir / c.link).parent_path());
    fs::create_directory_symlink(dir / "victim", dir / c.link);

    for (const char* policy : {"Overwrite existing", "Auto-rename", "Skip existing"}) {
      SCOPED_TRACE(policy);
      ConvertOptions o = options_for(dir / "out", in);
      o.recipe.mirror_folders = c.mirror;
      o.recipe.dated_folders = c.dated;
      o.now = may_6;
      o.recipe.collision_policy = velmora::testing::policy_named(policy);
      std::vector<std::string> log;
      const Outcome outcome = convert_file(in / c.source, o, log);
      if (c.error_link) {
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_EQ(log, (std::vector<std::string>{"Error processing x.png: '" +
                                                 (dir / c.error_link).string() +
                                                 "' is a symbolic link: outputs are written only "
                                                 "beneath the output folder"}));
        EXPECT_EQ(picture_level(dir / "victim" / c.victim_file), 30);
        EXPECT_EQ(vt::files_under(dir / "victim"), (std::set<std::string>{c.victim_file}));
      } else if (std::string(policy) == "Overwrite existing") {
        EXPECT_EQ(outcome, Outcome::Converted) << (log.empty() ? "" : log.back());
        EXPECT_EQ(picture_level(dir / "victim" / c.victim_file), 90);
      }
    }
  }
}

TEST(OneRun, NamesUpToTheFileSystemLimitConvert) {
  TempDir dir;
  // With ".png" the longest name has 251 + 4 = 255 bytes, the usual limit for one name. A
  // temporary name built around the output's name, as in ".photo.png.0123456789ab.part", adds 19
  // bytes: a stem of 232 would just fit at 255, and 240 would need 263.
  for (std::size_t stem_length : {200u, 232u, 240u, 251u}) {
    SCOPED_TRACE(stem_length);
    const std::string stem(stem_length, 'q');
    const fs::path source = dir / (stem + ".png");
    write_picture(source, 90);
    std::vector<std::string> log;
    ASSERT_EQ(convert_file(source, options_for(dir / "out", dir.path()), log), Outcome::Converted)
        << (log.empty() ? "" : log.back());
    EXPECT_EQ(picture_level(dir / "out" / (stem + ".png")), 90);
    fs::remove(source);
  }
}

// A run makes each output folder once. One removed while the run goes on is
// made again for its next file; one that cannot be made fails each of its
// files with the same error, not only the first.
TEST(OneRun, OutputFoldersAreMadeOnceAndAgainWhenRemoved) {
  TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in / "sub");
  fs::create_directories(in / "blocked");
  for (const char* name : {"sub/a.png", "sub/b.png", "blocked/c.png", "blocked/d.png"})
    write_picture(in / name, 70);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // A file where the mirrored folder "blocked" would go.
  std::ofstream(out / "blocked") << "not a folder";

  OutputClaims claims;
  ConvertOptions o = options_for(out, in);
  o.recipe.mirror_folders = true;
  o.claims = &claims;
  auto convert = [&](const char* name, std::string& last_line) {
    std::vector<std::string> log;
    const Outcome outcome = convert_file(in / name, o, log);
    last_line = log.empty() ? "" : log.back();
    return outcome;
  };
  std::string line;
  ASSERT_EQ(convert("sub/a.png", line), Outcome::Converted) << line;
  fs::remove_all(out / "sub");
  ASSERT_EQ(convert("sub/b.png", line), Outcome::Converted) << line;
  EXPECT_EQ(names_in(out / "sub"), (std::set<std::string>{"b.png"}));

  std::string first_error, second_error;
  EXPECT_EQ(convert("blocked/c.png", first_error), Outcome::Failed);
  EXPECT_EQ(convert("blocked/d.png", second_error), Outcome::Failed);
  const std::string prefix = "Error processing c.png: ";
  ASSERT_EQ(first_error.rfind(prefix, 0), 0u) << first_error;
  EXPECT_EQ(second_error, "Error processing d.png: " + first_error.substr(prefix.size()));
  EXPECT_EQ(fs::file_size(out / "blocked"), 12u);
}

// In a folder the run made itself, names are not looked up on disk before
// converting; a file another program puts there meanwhile is still met by
// the chosen policy when the output is put in place.
TEST(OneRun, AFileThatAppearsInAFolderTheRunMadeMeetsThePolicy) {
  struct Case {
    const char* policy;
    Outcome outcome;
    const char* line;  // the log line that says what happened
    std::set<std::string> names;
    int level_of_b;  // the picture under "b.png" afterwards
  };
  const Case cases[] = {
      {"Skip existing",
       Outcome::Skipped,
       "Skipped: b.png (File already exists)",
       {"a.png", "b.png"},
       200},
      {"Auto-rename",
       Outcome::Converted,
       "Renamed: b.png \u2192 b (Copy 1).png",
       {"a.png", "b.png", "b (Copy 1).png"},
       200},
      {"Overwrite existing", Outcome::Converted, "Overwriting: ", {"a.png", "b.png"}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in / "sub");
    write_picture(in / "sub/a.png", 40);
    write_picture(in / "sub/b.png", 60);
    const fs::path out = dir / "out";
    OutputClaims claims;
    ConvertOptions o = options_for(out, in);
    o.recipe.mirror_folders = true;
    o.claims = &claims;
    o.recipe.collision_policy = velmora::testing::policy_named(c.policy);
    std::vector<std::string> log;
    ASSERT_EQ(convert_file(in / "sub/a.png", o, log), Outcome::Converted);
    // Another program writes b.png into the folder the run has made.
    write_picture(out / "sub/b.png", 200);
    log.clear();
    EXPECT_EQ(convert_file(in / "sub/b.png", o, log), c.outcome);
    const std::string all = [&] {
      std::string text;
      for (const auto& l : log) text += l + "\n";
      return text;
    }();
    EXPECT_NE(all.find(c.line), std::string::npos) << all;
    EXPECT_EQ(names_in(out / "sub"), c.names);
    EXPECT_EQ(picture_level(out / "sub/b.png"), c.level_of_b);
  }
}

// ---------------------------------------------------------------------------
// Two runs into one folder at once (two real processes)

namespace {

struct TwoRuns {
  TempDir dir;
  fs::path out = dir / "out";
  fs::path home = dir / "home";

  TwoRuns() {
    fs::create_directories(home);
    for (int run = 0; run < 2; ++run) {
      const fs::path in = dir / ("in" + std::to_string(run + 1));
      fs::create_directories(in);
      for (int i = 0; i < 8; ++i)
        write_picture(in / ("p" + std::to_string(i) + ".png"), 10 + run * 100 + i * 10, 600);
    }
  }

  // Both converters at once: the first is stopped while it writes an output
  // after `placed_first` of its outputs are in place, the second is started
  // and stopped while it writes one too, and then both go on together. The
  // test fails if either run ends before that moment, so that every result
  // comes from runs that overlapped.
  std::array<vt::CliRun, 2> run(const std::vector<std::string>& extra, int placed_first) {
    auto args = [&](int run) {
      std::vector<std::string> a{(dir / ("in" + std::to_string(run + 1))).string(),
                                 "-o",
                                 out.string(),
                                 "-f",
                                 "png",
                                 "--no-settings"};
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    vt::CliProcess first(args(0), home);
    EXPECT_TRUE(first.stop_when([&] {
      return placed_in(out) >= placed_first && first.pending_outputs_in(out) > 0;
    })) << "the first run ended before it wrote its output "
        << placed_first + 1;
    vt::CliProcess second(args(1), home);
    EXPECT_TRUE(second.stop_when([&] { return second.pending_outputs_in(out) > 0; }))
        << "the second run ended before it wrote an output";
    first.resume();
    second.resume();
    return {first.wait(), second.wait()};
  }

  // The outputs in place: the entries of `out` under their final names.
  static int placed_in(const fs::path& folder) {
    std::error_code ec;
    int placed = 0;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (!is_temporary_name(e.path().filename().string())) ++placed;
    return placed;
  }
};

// Takes the last occurrence, so an earlier line with the same label does not count. A missing
// label gives -1, which cannot be mistaken for a count of zero.
int count_after(const std::string& text, const std::string& label) {
  const auto at = text.rfind(label);
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

}  // namespace

// The moments at which the second run joins: while the first writes its
// first output, and while it writes its fifth.
constexpr int kPlacedBeforeSecondRun[] = {0, 4};

TEST(TwoRuns, AutoRenameWithDeletionKeepsEveryPicture) {
  for (const int placed : kPlacedBeforeSecondRun) {
    SCOPED_TRACE("second run joins after " + std::to_string(placed) + " outputs");
    TwoRuns runs;
    const auto results = runs.run({"--on-exists", "rename", "--delete-originals"}, placed);
    for (const vt::CliRun& result : results) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(count_after(result.out, "Converted: "), 8) << result.out;
    }
    std::multiset<int> expected;
    for (int run = 0; run < 2; ++run)
      for (int i = 0; i < 8; ++i) expected.insert(10 + run * 100 + i * 10);
    EXPECT_EQ(levels_in(runs.out), expected);
    EXPECT_TRUE(fs::is_empty(runs.dir / "in1"));
    EXPECT_TRUE(fs::is_empty(runs.dir / "in2"));
  }
}

TEST(TwoRuns, SkipCountsOnlyWhatWasWritten) {
  for (const int placed : kPlacedBeforeSecondRun) {
    SCOPED_TRACE("second run joins after " + std::to_string(placed) + " outputs");
    TwoRuns runs;
    const auto results = runs.run({"--on-exists", "skip"}, placed);
    const int converted =
        count_after(results[0].out, "Converted: ") + count_after(results[1].out, "Converted: ");
    const int skipped =
        count_after(results[0].out, "Skipped: ") + count_after(results[1].out, "Skipped: ");
    EXPECT_EQ(converted, 8) << results[0].out << results[1].out;
    EXPECT_EQ(skipped, 8);
    EXPECT_EQ(names_in(runs.out).size(), 8u);
    EXPECT_EQ(levels_in(runs.out).size(), 8u);
  }
}

// ---------------------------------------------------------------------------
// A run killed while it writes

TEST(KilledRun, LeavesNoTemporaryFiles) {
  TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  fs::create_directories(dir / "home");
  imaging::initialize(nullptr);
  constexpr int kSources = 6;
  for (int i = 0; i < kSources; ++i)
    vips::VImage::gaussnoise(600, 600)
        .cast(VIPS_FORMAT_UCHAR)
        .pngsave((in / ("n" + std::to_string(i) + ".png")).c_str());

  // Killed while it writes its first output, its third and its fifth.
  for (const int placed : {0, 2, 4}) {
    SCOPED_TRACE("killed after " + std::to_string(placed) + " outputs");
    const fs::path out = dir / ("out" + std::to_string(placed));
    vt::CliProcess run({in.string(), "-o", out.string(), "-f", "png", "-j", "2", "--on-exists",
                        "rename", "--no-settings", "--quiet"},
                       dir / "home");
    ASSERT_TRUE(run.stop_when([&] {
      return TwoRuns::placed_in(out) >= placed && run.pending_outputs_in(out) > 0;
    })) << "the run ended before it was killed";
    run.kill();
    // Every entry is a complete picture under its final name.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      ++entries;
      EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << e.path();
      EXPECT_NO_THROW(imaging::read_pixels(imaging::open_image(e.path()))) << e.path();
    }
    EXPECT_GE(entries, placed);
    EXPECT_LT(entries, kSources);
  }
}

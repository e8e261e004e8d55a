// Files and folders the user owns that a run must neither wait on nor take
// as input nor remove: a log or settings file that is a pipe or a device, an
// output folder inside the input folder, hidden folders (a ".git") under the
// output folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/cleanup.h"
#include "conversion/conversion_run.h"
#include "conversion/convert_file.h"
#include "conversion/log_file.h"
#include "discovery/folder_scan.h"
#include "settings/settings_store.h"
#include "support/image_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::ConversionLog;
using velmora::testing::TempDir;

namespace {

// What a child process hands back. The defaults, not finished and no text, are also what the
// caller gets when no pipe could be made, so a test that checks `finished` fails then too.
struct ChildOutcome {
  bool finished = false;  // exited on its own (not killed by the alarm)
  std::string text;       // what the body returned
};

// Runs `body` in a child process that the alarm kills after `seconds`, so a
// call that blocks for ever fails the test instead of hanging it.
ChildOutcome in_child(const std::function<std::string()>& body, unsigned seconds = 10) {
  // The child writes its text into fds[1] and the parent reads it from fds[0]. Each side closes
  // the end it does not use.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The child works on a copy of the test's memory: variables the body changes and assertions it
  // fails there do not reach the parent. Bodies therefore return all they have to say as text,
  // which the parent compares. Changes to files on disk are seen by both.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    // SIGALRM ends the process by default, so a body that blocks never gets to the `_exit` below
    // and the parent sees a death by signal.
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      // An exception becomes part of the text, so the comparison in the parent shows it and it
      // does not unwind into the child's copy of the test runner.
      text = std::string("exception: ") + e.what();
    }
    const char* p = text.data();
    std::size_t left = text.size();
    // One write may take only part of the text, so the loop goes on from where the last one
    // stopped. After it the child leaves with `_exit`, which runs neither destructors nor exit
    // handlers on its copies of the test's objects.
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  ssize_t n;
  // The read returns 0 only when no write end is left open, which is why the parent closed its own
  // copy first. Reading to the end before waiting matters as well: a child with more text than the
  // pipe holds would block in its write while the parent waited for it to exit.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    outcome.text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by the alarm makes WIFEXITED false, so a blocked body counts as not finished even if the
  // pipe closed normally.
  outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, so callers
// see a failed comparison and not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders too and replaces whatever the file held. The single byte is no picture,
// so tests using this for ".png" files depend on the scan choosing by name.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Ends every line with a newline, the last one too; an empty list gives an empty string. The
// expected texts below count on this.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Places where a log file must not be written, each with the reason the
// append gives.
struct BadLogPlace {
  const char* name;
  // Makes the entry at `path`; may open a descriptor kept in `held`.
  void (*make)(const fs::path& path, int& held);
  // Compared word for word. "Is a directory" and "No such file or directory" are the system's own
  // error texts.
  const char* reason;
};

// The lambdas capture nothing, so they convert to plain function pointers. "missing folder" makes
// nothing: its path already points into a folder that does not exist.
const BadLogPlace kBadLogPlaces[] = {
    {"pipe nobody reads", [](const fs::path& p, int&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     "not a regular file"},
    // With a reader the open succeeds at once; the file must still be refused.
    {"pipe with a reader",
     [](const fs::path& p, int& held) {
       ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       // With O_NONBLOCK a read-only open of a pipe returns at once although nobody writes yet.
       // The descriptor has to stay open while the append runs, so the test closes it, not this
       // function.
       held = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
       ASSERT_GE(held, 0);
     },
     "not a regular file"},
    {"link to a device", [](const fs::path& p, int&) { fs::create_symlink("/dev/null", p); },
     "not a regular file"},
    {"folder", [](const fs::path& p, int&) { fs::create_directory(p); }, "Is a directory"},
    {"missing folder", [](const fs::path&, int&) {}, "No such file or directory"},
};

// Chooses by the text of the name, so renaming the "missing folder" entry in the table means
// changing it here as well.
fs::path bad_log_path(const TempDir& dir, const BadLogPlace& place) {
  return std::string(place.name) == "missing folder" ? dir.path() / "no" / "log.txt"
                                                     : dir.path() / "log.txt";
}

}  // namespace

// ---------------------------------------------------------------------------
// Log file and settings file that are not regular files.

TEST(LogFilePlace, OnlyARegularFileIsWrittenAndEveryFailureHasAReason) {
  for (const BadLogPlace& place : kBadLogPlaces) {
    SCOPED_TRACE(place.name);
    TempDir dir;
    const fs::path path = bad_log_path(dir, place);
    // Stays -1 for places that open nothing, which is how the end of the loop knows whether there
    // is a descriptor to check and close.
    int held = -1;
    place.make(path, held);
    // Opening a pipe for writing blocks while nobody reads it, so the append runs in a child that
    // the alarm can end.
    const ChildOutcome child = in_child([&] {
      std::string reason;
      const bool ok = velmora::append_log_file(path, {"Converted: a.jpg"},
                                               std::chrono::system_clock::now(), &reason);
      return std::string(ok ? "ok" : "failed") + ": " + reason;
    });
    EXPECT_TRUE(child.finished) << "the append blocked";
    EXPECT_EQ(child.text, std::string("failed: ") + place.reason);
    if (held >= 0) {
      char c;
      // The child has exited, so no writer is left and an untouched pipe reads as 0, end of file.
      // A result of 1 would mean a byte got through before the refusal.
      EXPECT_LE(::read(held, &c, 1), 0) << "something reached the pipe's reader";
      ::close(held);
    }
  }
  EXPECT_EQ(velmora::log_file_error_line("/x/log.txt", "not a regular file"),
            "Error writing log file /x/log.txt: not a regular file");
}

TEST(LogFilePlace, ALinkToARegularFileIsAppendedTo) {
  TempDir dir;
  touch(dir.path() / "real.txt");
  fs::create_symlink(dir.path() / "real.txt", dir.path() / "log.txt");
  // The marker shows that a successful append leaves the reason as it was, so callers must go by
  // the returned bool and not by the text.
  std::string reason = "untouched";
  ASSERT_TRUE(velmora::append_log_file(dir.path() / "log.txt", {"line"},
                                       std::chrono::system_clock::now(), &reason));
  EXPECT_EQ(reason, "untouched");
  // Read through the real file and not the link: had the link been replaced by a new file, the
  // line would be missing here. Only the end is compared, because the line follows earlier
  // content.
  EXPECT_TRUE(read_all(dir.path() / "real.txt").ends_with("\nline\n"));
}

// The run itself: a log file that cannot be written ends the run with an
// error line in its log and in its result, and the usual completion reports.
TEST(LogFilePlace, TheRunReportsTheFailureAndStillEnds) {
  for (const BadLogPlace& place : kBadLogPlaces) {
    SCOPED_TRACE(place.name);
    TempDir dir;
    const fs::path path = bad_log_path(dir, place);
    int held = -1;
    place.make(path, held);
    // The place is made once and used for both thread counts. That works because a refused append
    // leaves it as it was.
    for (int threads : {1, 2}) {
      SCOPED_TRACE(threads);
      const ChildOutcome child = in_child([&] {
        velmora::JobSnapshot job;
        // These files do not exist. The converter passed below takes the place of the real one, so
        // only the log file is put to the test.
        job.files = {"/in/a.png", "/in/b.png"};
        job.output_folder = "/out";
        job.input_base = "/in";
        job.save_log_file = true;
        job.log_path = path;
        job.thread_count = threads;
        velmora::testing::RecordingSink sink;
        std::atomic<bool> cancelled{false};
        ConversionLog log;
        const velmora::RunResult r = velmora::conversion_worker(
            job, sink, cancelled, log,
            [](const fs::path& f, const velmora::ConvertOptions&, std::vector<std::string>& lines) {
              lines.push_back("Converted: " + f.filename().string());
              return velmora::Outcome::Converted;
            });
        // Four things in one text: the error in the result, the log's lines in order, each
        // finished event, and the very last event. A second finish, or any event after it, would
        // change the text.
        return "result: " + r.log_file_error + "\n" + joined(log.lines()) +
               joined(sink.matching("finished ")) + "last: " + sink.calls.back() + "\n";
      });
      EXPECT_TRUE(child.finished) << "the run did not end";
      // The same line is expected twice, in the result and as the last line of the log, after the
      // lines of both files.
      const std::string line = "Error writing log file " + path.string() + ": " + place.reason;
      // A log file that cannot be written does not make the run a failed one; it still ends as
      // completed.
      const std::string finished = "finished 2 | 2,0,0 | completed";
      EXPECT_EQ(child.text, "result: " + line + "\nConverted: a.png\nConverted: b.png\n" + line +
                                "\n" + finished + "\nlast: " + finished + "\n");
    }
    if (held >= 0) ::close(held);
  }
}

TEST(LogFilePlace, AWrittenLogFileAddsNoErrorLine) {
  TempDir dir;
  velmora::JobSnapshot job;
  job.files = {"/in/a.png"};
  job.save_log_file = true;
  job.log_path = dir.path() / "log.txt";
  velmora::testing::RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  const velmora::RunResult r = velmora::conversion_worker(
      job, sink, cancelled, log,
      [](const fs::path&, const velmora::ConvertOptions&, std::vector<std::string>& lines) {
        lines.push_back("Converted: a.png");
        return velmora::Outcome::Converted;
      });
  // An empty string is how the result says that the log file was written.
  EXPECT_EQ(r.log_file_error, "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Converted: a.png"});
  EXPECT_TRUE(read_all(job.log_path).ends_with("\nConverted: a.png\n"));
}

TEST(LogFilePlace, TheErrorLineIsKeptInAFullLog) {
  TempDir dir;
  velmora::JobSnapshot job;
  // More files than the log keeps lines, so the log is already full when the error line arrives.
  for (int i = 0; i < 600; ++i) job.files.push_back("/in/" + std::to_string(i) + ".png");
  job.save_log_file = true;
  // The "missing" folder is never made, so the append at the end of the run fails.
  job.log_path = dir.path() / "missing" / "log.txt";
  velmora::testing::RecordingSink sink;
  std::atomic<bool> cancelled{false};
  ConversionLog log;
  const velmora::RunResult r = velmora::conversion_worker(
      job, sink, cancelled, log,
      [](const fs::path& f, const velmora::ConvertOptions&, std::vector<std::string>& lines) {
        lines.push_back("Converted: " + f.filename().string());
        return velmora::Outcome::Converted;
      });
  const std::vector<std::string> lines = log.lines();
  // The error line is let in past the limit. With files numbered from 0 and "499" in the last
  // ordinary place, the 600 lines are cut to the first 500, and the error line is the 501st.
  ASSERT_EQ(lines.size(), velmora::MAX_LOG_SIZE + 1);
  EXPECT_EQ(lines[velmora::MAX_LOG_SIZE - 1], "Converted: 499.png");
  EXPECT_EQ(lines.back(), r.log_file_error);
  // `rfind` with position 0 can only match at the start, so 0 means the line begins with this
  // text.
  EXPECT_EQ(r.log_file_error.rfind("Error writing log file ", 0), 0u) << r.log_file_error;
}

TEST(SettingsFilePlace, SavingOverAPipeOrDeviceFailsAndLeavesItAlone) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
    const char* reason;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       "not a regular file"},
      {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); },
       "not a regular file"},
      {"folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    c.make(file);
    // `symlink_status` looks at the entry itself and does not follow it. A save that replaced the
    // link to the device with a regular file would show up as a changed type.
    const fs::file_type before = fs::symlink_status(file).type();
    const ChildOutcome child = in_child([&] {
      std::string error;
      const bool ok =
          velmora::save_settings_file(dir.path(), velmora::default_settings(dir.path()), &error);
      return std::string(ok ? "saved" : "failed") + ": " + error;
    });
    EXPECT_TRUE(child.finished) << "the save blocked";
    EXPECT_EQ(child.text, "failed: cannot write " + file.string() + ": " + c.reason);
    EXPECT_EQ(fs::symlink_status(file).type(), before);
    // No temporary file is left beside it.
    std::vector<std::string> names;
    // The listing must hold exactly one name, so a temporary file under any name fails the test.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  }
}

// A pipe with a writer at its other end would hand over whatever is written:
// it is still no settings file.
TEST(SettingsFilePlace, APipeWithAWriterIsRefusedWithoutReadingIt) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
  ASSERT_GE(reader, 0);
  // The reader above has to be opened first: a non-blocking write-only open of a pipe without a
  // reader fails. Both ends stay open during the load, so a load that tried to read to the end
  // would wait for more and be ended by the alarm.
  const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // 22 is the length of the text in bytes, and the check makes sure that all of it is waiting in
  // the pipe.
  ASSERT_EQ(::write(writer, "{\"default_quality\": 7}", 22), 22);
  const ChildOutcome child = in_child([&] {
    std::ostringstream out;
    const velmora::SettingsRecord rec = velmora::load_settings_file(dir.path(), out);
    // The loader's message ends with its own newline, so the word for the record comes on the next
    // line. The load reports the pipe and still returns usable settings, the defaults.
    return out.str() + (rec == velmora::default_settings(dir.path()) ? "defaults" : "other");
  });
  ::close(writer);
  ::close(reader);
  EXPECT_TRUE(child.finished) << "the load blocked";
  EXPECT_EQ(child.text,
            "Error loading settings: " + file.string() + " is not a regular file\ndefaults");
}

// ---------------------------------------------------------------------------
// An output folder inside the input folder.

namespace {

// in/a.png, in/sub/b.png, in/out/a.png, in/out/out/a.png, in/out/deep/c.png,
// in/outside/d.png (a name that merely starts like the output folder's).
struct NestedOutput {
  TempDir dir;
  // Members are initialised in the order they are declared: `in` needs `dir`, and `out` needs
  // `in`, so they must not be reordered.
  fs::path in = dir.path() / "in";
  fs::path out = in / "out";
  NestedOutput() {
    for (const char* f :
         {"a.png", "sub/b.png", "out/a.png", "out/out/a.png", "out/deep/c.png", "outside/d.png"})
      touch(in / f);
  }
};

// `lexically_relative` works on the text of the paths and resolves no links, so a file found
// through a link keeps the link's name. Sorting makes the comparison independent of the order in
// which files were found.
std::vector<std::string> relative_names(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(f.lexically_relative(base).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> scanned(const fs::path& in, velmora::ScanOptions options) {
  std::vector<fs::path> paths;
  for (const velmora::FoundFile& f : velmora::collect_image_files(in, options))
    paths.push_back(f.path);
  return relative_names(paths, in);
}

// "outside/d.png" stays in the list: the output folder has to match as a whole path component, not
// as the leading letters "out".
const std::vector<std::string> kWithoutOutput = {"a.png", "outside/d.png", "sub/b.png"};
// Both lists must be written in sorted order, since they are compared with sorted names.
// "out/out/a.png" comes before "outside/d.png" because '/' sorts before 's'.
const std::vector<std::string> kEverything = {"a.png",         "out/a.png",     "out/deep/c.png",
                                              "out/out/a.png", "outside/d.png", "sub/b.png"};

}  // namespace

TEST(OutputInsideInput, TheScanPassesOverTheOutputFolderHoweverItIsSpelled) {
  NestedOutput t;
  // The link lies beside the input folder, not in it, so the scans that follow links do not come
  // across it.
  fs::create_symlink(t.out, t.dir.path() / "link-to-out");
  struct Case {
    const char* name;
    fs::path excluded;
    std::vector<std::string> expected;
  };
  // The excluded folder is matched by the place it leads to, not by its spelling. One that is the
  // input itself or lies above it excludes nothing; otherwise the scan would come back empty.
  const Case cases[] = {
      {"plain", t.out, kWithoutOutput},
      {"with ..", t.in / "sub" / ".." / "out", kWithoutOutput},
      {"through a link", t.dir.path() / "link-to-out", kWithoutOutput},
      {"trailing separator", t.out.string() + "/", kWithoutOutput},
      {"none", "", kEverything},
      {"missing", t.in / "nothing", kEverything},
      {"the input itself", t.in, kEverything},
      {"outside the input", t.dir.path(), kEverything},
      {"a folder below the output",
       t.out / "out",
       {"a.png", "out/a.png", "out/deep/c.png", "outside/d.png", "sub/b.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora::ScanOptions options;
    options.excluded_folder = c.excluded;
    EXPECT_EQ(scanned(t.in, options), c.expected);
    // The tree under the input holds no links, so following them must not change the result.
    options.follow_symlinks = true;
    EXPECT_EQ(scanned(t.in, options), c.expected);
  }
}

// With links followed, a link inside the input that leads to the output
// folder is the output folder.
TEST(OutputInsideInput, ALinkIntoTheOutputFolderIsPassedOverToo) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  touch(in / "a.png");
  touch(out / "a.png");
  fs::create_directory_symlink(out, in / "results");
  velmora::ScanOptions options;
  options.follow_symlinks = true;
  // Without an exclusion the file is listed under the link's path, "results/a.png", and not under
  // the folder it leads to.
  EXPECT_EQ(scanned(in, options), (std::vector<std::string>{"a.png", "results/a.png"}));
  // Given by its real path while the scan meets it as "in/results", so the match has to be made on
  // where the link leads.
  options.excluded_folder = out;
  EXPECT_EQ(scanned(in, options), std::vector<std::string>{"a.png"});
}

namespace {

// Records the folders a scan reports ("counting {folder}", "collecting
// {folder} {n}/{total}") and the files it hands over.
class FolderCountingSink : public velmora::ScanSink {
 public:
  // The root folder is reported with an empty name, which leaves two spaces in a row in its
  // "collecting" text. Other stages are not recorded.
  void scan_progress(const velmora::ScanProgress& p) override {
    if (p.stage == velmora::ScanStage::Counting) folders.push_back("counting " + p.folder);
    if (p.stage == velmora::ScanStage::Collecting)
      folders.push_back("collecting " + p.folder + " " + std::to_string(p.folders_done) + "/" +
                        std::to_string(p.folders_total));
  }
  void files_found(std::span<const velmora::FoundFile> batch) override {
    for (const velmora::FoundFile& f : batch) files.push_back(f.path);
  }
  void scan_finished(const velmora::ScanResult& r) override { found = r.found; }
  std::vector<std::string> folders;
  std::vector<fs::path> files;
  std::size_t found = 0;
};

}  // namespace

// The window's scan neither lists nor counts the folders under the output.
TEST(OutputInsideInput, TheWindowScanNeitherCountsNorListsTheOutputFolder) {
  NestedOutput t;
  velmora::ScanOptions options;
  options.excluded_folder = t.out;
  FolderCountingSink sink;
  std::atomic<bool> cancelled{false};
  velmora::scan_folder_worker(t.in, options, sink, cancelled);
  EXPECT_EQ(relative_names(sink.files, t.in), kWithoutOutput);
  // The root is the first of three folders: the input itself, "sub" and "outside". Had "out",
  // "out/out" and "out/deep" been counted, the total would be 6.
  EXPECT_NE(std::find(sink.folders.begin(), sink.folders.end(), "collecting  1/3"),
            sink.folders.end());
  for (const std::string& d : sink.folders) {
    // The exact match and the space after "collecting out" keep "outside" from being taken for the
    // output folder; the forms with a slash catch the folders below it.
    EXPECT_FALSE(d == "counting out" || d.starts_with("collecting out ") ||
                 d.starts_with("counting out/") || d.starts_with("collecting out/"))
        << d;
  }
  EXPECT_EQ(sink.found, 3u);
}

// A list made before the output folder was chosen: its files under the
// output folder are left out of the run.
TEST(OutputInsideInput, FilesListedUnderTheOutputFolderAreDropped) {
  NestedOutput t;
  fs::create_symlink(t.out, t.dir.path() / "link-to-out");
  std::vector<fs::path> listed;
  // Default options exclude nothing, so the list also holds the files under the output folder, as
  // one made before that folder was chosen would.
  for (const velmora::FoundFile& f : velmora::collect_image_files(t.in, {}))
    listed.push_back(f.path);
  ASSERT_EQ(relative_names(listed, t.in), kEverything);

  struct Case {
    const char* name;
    fs::path base;
    fs::path excluded;
    std::vector<std::string> expected;
  };
  // The same rule as for the scan: an excluded folder that is missing, is the base itself or holds
  // the base drops nothing, so a run is not left without files.
  const Case cases[] = {
      {"plain", t.in, t.out, kWithoutOutput},
      {"with ..", t.in, t.in / "sub" / ".." / "out", kWithoutOutput},
      {"through a link", t.in, t.dir.path() / "link-to-out", kWithoutOutput},
      {"base with a trailing separator", t.in.string() + "/", t.out, kWithoutOutput},
      {"a folder below the output",
       t.in,
       t.out / "deep",
       {"a.png", "out/a.png", "out/out/a.png", "outside/d.png", "sub/b.png"}},
      {"missing", t.in, t.in / "nothing", kEverything},
      {"the input itself", t.in, t.in, kEverything},
      {"a folder holding the input", t.in, t.dir.path(), kEverything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are those of one list throughout; each case gets a new, shortened list back.
    const std::vector<fs::path> kept = velmora::without_files_under(listed, c.base, c.excluded);
    EXPECT_EQ(relative_names(kept, t.in), c.expected);
    // The order of the list is kept.
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [&](const fs::path& a, const fs::path& b) {
      // Orders two paths by their position in the original list. A kept list that had been
      // reordered would have a later path with a smaller position, and `is_sorted` would fail.
      return std::find(listed.begin(), listed.end(), a) <
             std::find(listed.begin(), listed.end(), b);
    }));
  }
}

// ---------------------------------------------------------------------------
// Hidden folders under the output folder.

TEST(CleanupHidden, HiddenFoldersAndEverythingBelowThemStay) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  // The empty folders a fresh repository carries, and other tools' state.
  for (const char* d : {".git/refs/tags", ".git/refs/heads", ".git/objects/info", ".cache",
                        "photos/.thumbnails/empty", "a/b"})
    fs::create_directories(out / d);
  // A file inside the hidden folder, so that ".git" is not made up of empty folders alone.
  touch(out / ".git" / "HEAD");
  ConversionLog log;
  velmora::cleanup_empty_folders(out, log);
  for (const char* d : {".git/refs/tags", ".git/refs/heads", ".git/objects/info", ".cache",
                        "photos/.thumbnails/empty"})
    EXPECT_TRUE(fs::is_directory(out / d)) << d;
  EXPECT_FALSE(fs::exists(out / "a"));
  // The order shows that the deepest folder goes first: "a" becomes empty only once "a/b" is gone.
  // The exact list also proves that nothing else was removed; "photos" stays because it still
  // holds the hidden ".thumbnails".
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Removed empty folder: " + (out / "a" / "b").string(),
                                      "Removed empty folder: " + (out / "a").string()}));
}

// A hidden output folder chosen by the user is still cleaned below it.
TEST(CleanupHidden, AHiddenRootIsStillCleaned) {
  TempDir dir;
  const fs::path out = dir.path() / ".out";
  fs::create_directories(out / "empty");
  ConversionLog log;
  velmora::cleanup_empty_folders(out, log);
  EXPECT_FALSE(fs::exists(out / "empty"));
  // The root itself stays, though it is empty after the cleanup.
  EXPECT_TRUE(fs::exists(out));
}

// ---------------------------------------------------------------------------
// Deleting sources that are reached through links.

TEST(DeletionThroughLinks, OnlySourcesThatReallyLieInTheInputFolderAreDeleted) {
  struct Case {
    const char* name;
    const char* source;  // relative to the test folder
    const char* base;    // the run's input base, relative to the test folder
    // True only if both the entry named by the source and the file it leads to lie inside the
    // base. "in/file-link.png" fails on where it leads, "in/linked/back.png" on where the link
    // itself lies.
    bool deleted;
    // Differs from the source when a link is on the way, so the check looks at the picture itself.
    const char* real;  // the file that must stay or go, relative to the test folder
  };
  // in/plain.png; in/alias -> in/real (inside); in/linked -> elsewhere/dir;
  // in/file-link.png -> elsewhere/file.png; base-link -> in;
  // elsewhere/dir/back.png -> in/sub/plain.png.
  const Case cases[] = {
      {"plain", "in/sub/plain.png", "in", true, "in/sub/plain.png"},
      {"folder link inside", "in/alias/inside.png", "in", true, "in/real/inside.png"},
      {"input base spelled through a link", "base-link/sub/plain.png", "base-link", true,
       "in/sub/plain.png"},
      {"folder link outside", "in/linked/away.png", "in", false, "elsewhere/dir/away.png"},
      {"file link outside", "in/file-link.png", "in", false, "elsewhere/file.png"},
      // Deleting would remove the link, which lies outside, not the picture.
      {"link outside to a file inside", "in/linked/back.png", "in", false, "in/sub/plain.png"},
      {"single file", "in/sub/plain.png", "in/sub/plain.png", true, "in/sub/plain.png"},
      {"single file that links outside", "in/file-link.png", "in/file-link.png", false,
       "elsewhere/file.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, because a case that deletes its source would spoil the tree for
    // the next one.
    TempDir dir;
    for (const char* f : {"in/sub/plain.png", "in/real/inside.png", "elsewhere/dir/away.png",
                          "elsewhere/file.png"}) {
      fs::create_directories((dir.path() / f).parent_path());
      // Real pictures are needed here, since `convert_file` is called directly and has to decode
      // them.
      velmora::testing::write_test_image(dir.path() / f, velmora::imaging::InputFormat::Png,
                                         velmora::testing::FixtureMode::RGB, 6, 4);
    }
    // A relative target is resolved from the folder that holds the link, so "real" means
    // "in/real".
    fs::create_directory_symlink("real", dir.path() / "in" / "alias");
    fs::create_directory_symlink(dir.path() / "elsewhere" / "dir", dir.path() / "in" / "linked");
    fs::create_symlink(dir.path() / "elsewhere" / "file.png", dir.path() / "in" / "file-link.png");
    fs::create_directory_symlink(dir.path() / "in", dir.path() / "base-link");
    fs::create_symlink(dir.path() / "in" / "sub" / "plain.png",
                       dir.path() / "elsewhere" / "dir" / "back.png");

    velmora::ConvertOptions options;
    options.output_folder = (dir.path() / "out").string();
    options.recipe.format = velmora::imaging::OutputFormat::Bmp;
    options.input_base = dir.path() / c.base;
    // Without mirrored folders each output lands directly in "out", where the check below looks
    // for it.
    options.recipe.mirror_folders = false;
    options.recipe.delete_sources = true;
    std::vector<std::string> log;
    const fs::path source = dir.path() / c.source;
    ASSERT_EQ(velmora::convert_file(source, options, log), velmora::Outcome::Converted)
        << joined(log);
    // The names come from the source as it was spelled, not from the link's target:
    // "in/file-link.png" gives "file-link.bmp", not "file.bmp".
    const std::string name = source.filename().string();
    const std::string output = source.stem().string() + ".bmp";
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / output));
    // Keeping the original is no failure: the outcome is still Converted, and the log gives the
    // reason on the line before the conversion.
    const std::string first = c.deleted ? "Deleted original: " + name
                                        : "Kept original " + name + ": outside the input folder";
    EXPECT_EQ(log, (std::vector<std::string>{first, "Converted: " + name + " \u2192 " + output}));
    EXPECT_EQ(fs::exists(dir.path() / c.real), !c.deleted);
    if (!c.deleted) {
      // `symlink_status` does not follow the link, so this checks that the entry itself is still
      // there, whatever became of its target.
      EXPECT_TRUE(fs::exists(fs::symlink_status(source)));  // the link stays too
    }
  }
}

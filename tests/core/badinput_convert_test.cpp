// Bad input through the conversion of single files: damaged, truncated,
// lying and oversized images converted to every format and previewed, odd
// file names, files that are no files, unreadable files, an output folder
// that is a file, and a full file system. Whatever the input: no crash, the
// file's own failure line, no partial output, the source untouched.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "conversion/convert_file.h"
#include "imaging/pixel_sizes.h"
#include "imaging/png_writer.h"
#include "support/badinput_support.h"
#include "support/named_options.h"

namespace fs = std::filesystem;
using namespace velmora::testing::badinput;
using velmora::ConvertOptions;
using velmora::Outcome;
using velmora::testing::TempDir;

namespace {

ConvertOptions options_for(const fs::path& out, const std::string& format, const fs::path& base) {
  ConvertOptions o;
  o.output_folder = out.string();
  o.recipe.format = velmora::testing::format_named(format);
  o.recipe.quality = 80;
  o.input_base = base;
  o.recipe.mirror_folders = false;
  o.recipe.collision_policy = velmora::CollisionPolicy::Rename;
  return o;
}

struct Tally {
  int conversions = 0;
  int failed = 0;
  int converted = 0;
};

// Converts `source` into a fresh folder and checks the promises for one
// conversion: either a converted file that decodes, or a failure line naming
// the source and nothing written; the source byte for byte as before.
void convert_and_check(const fs::path& source, const fs::path& out, const std::string& format,
                       Tally& tally) {
  SCOPED_TRACE(source.filename().string() + " -> " + format);
  std::error_code ec;
  const bool was_regular = fs::is_regular_file(source, ec);
  const std::string before = was_regular ? read_bytes(source) : std::string();
  fs::create_directories(out);
  std::vector<std::string> lines;
  const Outcome outcome =
      velmora::convert_file(source, options_for(out, format, source.parent_path()), lines);
  ++tally.conversions;
  const std::set<fs::path> written = regular_files_below(out);
  if (!fs::exists(fs::symlink_status(source))) {
    // Nothing by that name: passed over as a source that another run took.
    EXPECT_EQ(outcome, Outcome::Skipped) << joined(lines);
    EXPECT_EQ(joined(lines),
              "Skipped: " + source.filename().string() + " (Source no longer exists)\n");
    EXPECT_TRUE(written.empty());
  } else if (outcome == Outcome::Failed) {
    ++tally.failed;
    EXPECT_TRUE(has_own_failure_line(lines, source.filename().string())) << joined(lines);
    EXPECT_TRUE(written.empty()) << "partial output left: " << written.begin()->string();
  } else {
    ASSERT_EQ(outcome, Outcome::Converted) << joined(lines);
    ++tally.converted;
    ASSERT_EQ(written.size(), 1u) << joined(lines);
    const Decoded d = decode_fully(*written.begin());
    EXPECT_TRUE(d.ok) << "output does not decode: " << d.error;
  }
  if (was_regular) {
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(read_bytes(source) == before) << "source changed";
  }
}

// The preview path: a thumbnail or an ImagingError, nothing else.
void preview_and_check(const fs::path& source) {
  SCOPED_TRACE("preview " + source.filename().string());
  try {
    const velmora::imaging::RgbImage img = velmora::imaging::load_thumbnail_rgb(source, 200, 150);
    EXPECT_GT(img.width, 0);
    EXPECT_GT(img.height, 0);
    EXPECT_LE(img.width, 200);
    EXPECT_LE(img.height, 150);
    EXPECT_EQ(img.rgb.size(), velmora::imaging::picture_bytes(img.width, img.height, 3));
  } catch (const velmora::imaging::ImagingError& e) {
    EXPECT_GT(std::strlen(e.what()), 0u);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "preview threw something other than ImagingError: " << e.what();
  }
}

}  // namespace

// Every generated bad file, converted to every target format and previewed.
TEST(BadInputConvert, DamagedFilesToEveryFormat) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  const auto files = generated_bad_files(dir.path());
  for (const auto& f : files) write_file(in / f.name, f.content);

  Tally tally;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path src = in / files[i].name;
    SCOPED_TRACE(files[i].kind);
    preview_and_check(src);
    for (const auto& format : target_formats())
      convert_and_check(src, dir.path() / "out" / (std::to_string(i) + format), format, tally);
  }
  // Files that hold no complete image must fail, whatever the format.
  for (const auto& f : files) {
    if (!must_fail(f)) continue;
    for (const auto& format : target_formats()) {
      std::vector<std::string> lines;
      EXPECT_EQ(velmora::convert_file(in / f.name,
                                      options_for(dir.path() / "must_fail", format, in), lines),
                Outcome::Failed)
          << f.name << " -> " << format;
    }
  }
  EXPECT_TRUE(regular_files_below(dir.path() / "must_fail").empty());
  std::cout << "[badinput] " << files.size() << " bad files, " << tally.conversions
            << " conversions: " << tally.converted << " converted, " << tally.failed
            << " failed cleanly, 0 crashes\n";
}

// Paths that are not regular image files at all.
TEST(BadInputConvert, EntriesThatAreNotImageFiles) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in / "x.jpg");
  write_file(in / "x.jpg" / "inside.png", "");
  fs::create_symlink("loop_b.png", in / "loop_a.png");
  fs::create_symlink("loop_a.png", in / "loop_b.png");
  fs::create_symlink("missing.png", in / "dangling.png");
  ASSERT_EQ(mkfifo((in / "pipe.png").c_str(), 0644), 0);
  Tally tally;
  for (const char* name : {"x.jpg", "loop_a.png", "dangling.png", "pipe.png", "absent.png"}) {
    const fs::path src = in / name;
    preview_and_check(src);
    for (const auto& format : {"PNG", "JPEG", "ICO"}) {
      const fs::path out = dir.path() / "out" / (std::string(name) + format);
      convert_and_check(src, out, format, tally);
    }
  }
  EXPECT_EQ(tally.converted, 0);
  EXPECT_TRUE(fs::is_directory(in / "x.jpg"));
  EXPECT_TRUE(fs::is_symlink(in / "loop_a.png"));
}

// Valid images under names with spaces, line breaks, non-ASCII and invalid
// UTF-8 bytes, leading dashes, and names at the length limit.
TEST(BadInputConvert, OddFileNames) {
  TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  const std::string png = valid_image_bytes(dir.path(), velmora::imaging::InputFormat::Png);
  const std::vector<std::string> names = {
      "with  spaces .png",
      "line\nbreak.png",
      "tab\there.png",
      "\xC3\xBC"
      "ber \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7.png",
      "bad\xFF\xFEutf8.png",
      "-rf.png",
      " leading.png",
      "a.b.c.png",
      "trailing.png ",                 // not an image extension for a scan, but a file all the same
      std::string(251, 'n') + ".png",  // 255 bytes: longest name the file system takes
      std::string(249, 'm') + ".png",  // output "...jpeg" is 254 bytes, "(Copy 1)" too long
  };
  Tally tally;
  for (const auto& n : names) {
    write_file(in / n, png);
    for (const auto& format : target_formats()) {
      const fs::path out = dir.path() / "out" / format;
      // Run twice into the same folder, the second time a name clash.
      for (int round = 0; round < 2; ++round) {
        const std::set<fs::path> before = regular_files_below(out);
        const std::string src_before = read_bytes(in / n);
        fs::create_directories(out);
        std::vector<std::string> lines;
        ConvertOptions o = options_for(out, format, in);
        const Outcome outcome = velmora::convert_file(in / n, o, lines);
        ++tally.conversions;
        SCOPED_TRACE(n + " -> " + format);
        const std::set<fs::path> after = regular_files_below(out);
        std::vector<fs::path> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        if (outcome == Outcome::Converted) {
          ++tally.converted;
          ASSERT_EQ(added.size(), 1u) << joined(lines);
          EXPECT_TRUE(decode_fully(added[0]).ok);
        } else {
          ++tally.failed;
          EXPECT_EQ(outcome, Outcome::Failed);
          EXPECT_TRUE(has_own_failure_line(lines, n)) << joined(lines);
          EXPECT_TRUE(added.empty());
          // Only names at the length limit may fail.
          EXPECT_GE(n.size(), 240u) << joined(lines);
        }
        EXPECT_TRUE(read_bytes(in / n) == src_before);
      }
    }
  }
  EXPECT_GT(tally.converted, 0);
}

// An output folder that is a file, or lies below a file: the failure line,
// the file untouched.
TEST(BadInputConvert, OutputFolderIsAFile) {
  TempDir dir;
  const fs::path src = dir.path() / "a.png";
  write_file(src, valid_image_bytes(dir.path(), velmora::imaging::InputFormat::Png));
  const fs::path blocker = dir.path() / "blocker";
  write_file(blocker, "user data");
  for (const fs::path& out : {blocker, blocker / "below"}) {
    for (const auto& format : target_formats()) {
      std::vector<std::string> lines;
      ConvertOptions o = options_for(out, format, dir.path());
      o.recipe.delete_sources = true;
      EXPECT_EQ(velmora::convert_file(src, o, lines), Outcome::Failed) << out;
      EXPECT_TRUE(has_own_failure_line(lines, "a.png")) << joined(lines);
      EXPECT_EQ(read_bytes(blocker), "user data");
      EXPECT_TRUE(fs::exists(src));
    }
  }
}

namespace {

// Conversions that must run in a process of their own (under a file-size
// limit, or as another user) run in a fresh copy of this test program: a
// forked copy of a process whose codec library has started its worker
// threads could hang. The parent forks, sets the limits, and executes this
// program again with the task in the environment; the global environment
// below carries the task out before any test runs and exits with:
// 0 failed with its own line, 1 converted, 2 any other outcome,
// 3 the set-up failed, 4 the source was still readable.
struct ChildTask {
  fs::path source;
  fs::path out;
  std::string format;
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_nobody = false;
};

class ChildTaskRunner : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* src = std::getenv("VELMORA_CHILD_SOURCE");
    if (!src) return;
    const fs::path source = src;
    if (std::getenv("VELMORA_CHILD_EXPECT_UNREADABLE") && access(source.c_str(), R_OK) == 0)
      _exit(4);
    std::vector<std::string> lines;
    ConvertOptions o = options_for(std::getenv("VELMORA_CHILD_OUT"),
                                   std::getenv("VELMORA_CHILD_FORMAT"), source.parent_path());
    o.recipe.delete_sources = true;
    const Outcome r = velmora::convert_file(source, o, lines);
    if (r == Outcome::Converted) _exit(1);
    std::cerr << joined(lines);
    _exit(r == Outcome::Failed && has_own_failure_line(lines, source.filename().string()) ? 0 : 2);
  }
};
const auto* const kChildTaskRunner = ::testing::AddGlobalTestEnvironment(new ChildTaskRunner);

// Exit status of the child (128 + signal when it was killed).
int run_child(const ChildTask& task) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const passwd* nobody = task.as_nobody ? getpwnam("nobody") : nullptr;
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VELMORA_CHILD_SOURCE", task.source.c_str(), 1);
    setenv("VELMORA_CHILD_OUT", task.out.c_str(), 1);
    setenv("VELMORA_CHILD_FORMAT", task.format.c_str(), 1);
    if (task.file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
      rlimit lim{task.file_size_limit, task.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    }
    if (task.as_nobody) {
      setenv("VELMORA_CHILD_EXPECT_UNREADABLE", "1", 1);
      if (geteuid() == 0 && (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                             setuid(nobody->pw_uid) != 0))
        _exit(3);
    }
    char* argv[] = {const_cast<char*>("badinput_convert"), const_cast<char*>(filter.c_str()),
                    nullptr};
    execv("/proc/self/exe", argv);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Random pixels: large in every format, so no format packs it into a few
// kilobytes.
std::string noisy_png() {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> px(300 * 200 * 4);
  for (auto& v : px) v = static_cast<std::uint8_t>(rng());
  const auto png = velmora::imaging::encode_png(px.data(), 300, 200, 4);
  return std::string(png.begin(), png.end());
}

}  // namespace

// A write that the file system stops part-way (file-size limit, as on a full
// disk): the failure line and no partial file, for every format.
TEST(BadInputConvert, WriteStoppedByFileSizeLimit) {
  TempDir dir;
  const fs::path src = dir.path() / "big.png";
  write_file(src, noisy_png());
  const std::string before = read_bytes(src);
  for (const auto& format : target_formats()) {
    const fs::path out = dir.path() / ("out" + format);
    fs::create_directories(out);
    ChildTask task{src, out, format};
    task.file_size_limit = 2048;
    const int status = run_child(task);
    SCOPED_TRACE(format);
    EXPECT_EQ(status, 0) << "1 = converted despite the limit, 2 = wrong outcome, >128 = crash";
    EXPECT_TRUE(regular_files_below(out).empty()) << "partial output left";
  }
  EXPECT_TRUE(read_bytes(src) == before);
}

// The same on a real full file system: a 64 KB tmpfs. Needs the right to
// mount (root in CI); skipped otherwise.
TEST(BadInputConvert, FullFileSystem) {
  TempDir dir;
  const fs::path mnt = dir.path() / "small";
  fs::create_directories(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the file-size-limit test covers the partial write";
  struct Unmount {
    fs::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // Fill most of it with a file the user owns.
  write_file(mnt / "keep.bin", std::string(40 * 1024, 'k'));
  const fs::path src = dir.path() / "big.png";
  write_file(src, noisy_png());
  Tally tally;
  for (const auto& format : target_formats()) {
    std::vector<std::string> lines;
    ConvertOptions o = options_for(mnt, format, dir.path());
    o.recipe.delete_sources = true;
    const Outcome outcome = velmora::convert_file(src, o, lines);
    ++tally.conversions;
    SCOPED_TRACE(format);
    const std::set<fs::path> files = regular_files_below(mnt);
    if (outcome == Outcome::Failed) {
      EXPECT_TRUE(has_own_failure_line(lines, "big.png")) << joined(lines);
      EXPECT_EQ(files.size(), 1u) << "partial output left";
      EXPECT_TRUE(fs::exists(src));
    } else {
      // Small enough to fit: then it must be whole, and it replaced the source.
      ASSERT_EQ(outcome, Outcome::Converted);
      for (const auto& f : files)
        if (f.filename() != "keep.bin") {
          EXPECT_TRUE(decode_fully(f).ok);
          fs::remove(f);
        }
      write_file(src, noisy_png());
    }
    EXPECT_EQ(read_bytes(mnt / "keep.bin"), std::string(40 * 1024, 'k'));
  }
}

// A file the user running the program cannot read. Root reads everything, so
// the conversion runs in a child that has given up root for "nobody".
TEST(BadInputConvert, UnreadableSource) {
  TempDir dir;
  if (geteuid() == 0 && !getpwnam("nobody"))
    GTEST_SKIP() << "running as root and no user \"nobody\" to become";
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  write_file(in / "secret.png", valid_image_bytes(dir.path(), velmora::imaging::InputFormat::Png));
  fs::create_directories(in / "locked");
  write_file(in / "locked" / "inner.png", read_bytes(in / "secret.png"));
  chmod((in / "secret.png").c_str(), 0);
  chmod((in / "locked").c_str(), 0);
  for (const fs::path& p : {dir.path(), in, out}) chmod(p.c_str(), 0777);
  for (const fs::path& src : {in / "secret.png", in / "locked" / "inner.png"}) {
    for (const auto& format : {"PNG", "JPEG", "ICO"}) {
      ChildTask task{src, out, format};
      task.as_nobody = true;
      EXPECT_EQ(run_child(task), 0)
          << src << " " << format << " (1 converted, 2 wrong outcome, 3 set-up, 4 readable)";
      EXPECT_TRUE(regular_files_below(out).empty());
    }
  }
  chmod((in / "locked").c_str(), 0755);
  EXPECT_TRUE(fs::exists(in / "secret.png"));
  EXPECT_TRUE(fs::exists(in / "locked" / "inner.png"));
}

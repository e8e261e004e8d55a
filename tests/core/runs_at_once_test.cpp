// velmora-convert runs that share a batch or an output folder, as real
// processes: shards one after another and at once, identical runs at once
// with "Overwrite existing" and deletion, runs with different policies at
// once, a folder converted into itself, and one file named several ways.
// Not one picture may be lost, whatever the timing; each case is run with
// several start delays.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips8>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/imaging.h"
#include "support/cli_runner.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;

namespace {

// A small PNG (whatever its name says) of one grey level, which tells the
// pictures apart after a lossless conversion.
void write_picture(const fs::path& path, int level) {
  imaging::initialize(nullptr);
  fs::create_directories(path.parent_path());
  vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3))
      .linear(1.0, static_cast<double>(level))
      .cast(VIPS_FORMAT_UCHAR)
      .pngsave(path.c_str());
}

int picture_level(const fs::path& path) {
  const imaging::Pixels p = imaging::read_pixels(imaging::open_image(path));
  return *vt::pixel_at(p, 4, 4);
}

// Every picture below `folder`, by its path there.
std::map<std::string, int> pictures_under(const fs::path& folder) {
  std::map<std::string, int> pictures;
  if (!fs::exists(folder)) return pictures;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      pictures[e.path().lexically_relative(folder).string()] = picture_level(e.path());
  return pictures;
}

std::set<int> levels_of(const std::map<std::string, int>& pictures) {
  std::set<int> levels;
  for (const auto& [name, level] : pictures) levels.insert(level);
  return levels;
}

int count_after(const std::string& text, const std::string& label) {
  const auto at = text.rfind(label);
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

class RunsAtOnce : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home()); }
  fs::path home() const { return dir.path() / "home"; }
  fs::path p(const std::string& relative) const { return dir.path() / relative; }

  vt::CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-settings");
    return vt::run_cli(args, home(), dir.path());
  }

  // The runs at once, the k-th started k * `stagger` after the first.
  std::vector<vt::CliRun> at_once(const std::vector<std::vector<std::string>>& runs,
                                  std::chrono::microseconds stagger) {
    std::vector<vt::CliRun> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      threads.emplace_back([&, k] {
        std::this_thread::sleep_for(stagger * k);
        results[k] = run(runs[k]);
      });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }

  // `count` pictures p0.png… and six pairs that share a stem (s0.jpg with
  // level 200 and s0.jpeg with 201, …) in folder `in`; returns their levels.
  std::set<int> make_batch(const std::string& in, int count) {
    std::set<int> levels;
    for (int i = 0; i < count; ++i) {
      write_picture(p(in + "/p" + std::to_string(i) + ".png"), i);
      levels.insert(i);
    }
    for (int i = 0; i < 6; ++i) {
      write_picture(p(in + "/s" + std::to_string(i) + ".jpg"), 200 + 2 * i);
      write_picture(p(in + "/s" + std::to_string(i) + ".jpeg"), 201 + 2 * i);
      levels.insert({200 + 2 * i, 201 + 2 * i});
    }
    return levels;
  }

  vt::TempDir dir;
};

const std::vector<std::chrono::microseconds> kStaggers = {
    std::chrono::microseconds(0), std::chrono::microseconds(1500), std::chrono::microseconds(6000)};

}  // namespace

// Sixty pairs of pictures that share a name in two folders, converted flat
// with "Overwrite existing" and deletion in three shards, one after another
// and all at once, from a scan and from a list: every picture is kept, under
// the name one run over the whole batch gives it.
TEST_F(RunsAtOnce, ShardsGiveTheNamesOneRunGives) {
  auto make_pairs = [&](const std::string& in) {
    for (int i = 0; i < 60; ++i) {
      write_picture(p(in + "/a/x" + std::to_string(i) + ".png"), 2 * i);
      write_picture(p(in + "/b/x" + std::to_string(i) + ".png"), 2 * i + 120);
    }
  };
  const std::vector<std::string> options = {"-f",          "png",       "--flat",
                                            "--on-exists", "overwrite", "--delete-originals"};
  make_pairs("one");
  std::vector<std::string> one_run = {"one", "-o", "one-out"};
  one_run.insert(one_run.end(), options.begin(), options.end());
  ASSERT_EQ(run(one_run).status, 0);
  const std::map<std::string, int> expected = pictures_under(p("one-out"));
  ASSERT_EQ(expected.size(), 120u);
  ASSERT_EQ(levels_of(expected).size(), 120u);
  ASSERT_TRUE(expected.count("x7 (Copy 1).png"));

  struct Case {
    std::string name;
    bool listed;
    std::optional<std::chrono::microseconds> stagger;  // none: one after another
  };
  std::vector<Case> cases = {{"scan, one after another", false, std::nullopt},
                             {"list, one after another", true, std::nullopt}};
  for (const auto stagger : kStaggers) {
    cases.push_back(
        {"scan at once, " + std::to_string(stagger.count()) + " us apart", false, stagger});
    cases.push_back(
        {"list at once, " + std::to_string(stagger.count()) + " us apart", true, stagger});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = "in" + std::to_string(n), out = "out" + std::to_string(n);
    ++n;
    make_pairs(in);
    if (c.listed) {
      std::ofstream list(p(in + ".list"));
      for (const auto& e : fs::recursive_directory_iterator(p(in)))
        if (e.is_regular_file()) list << e.path().lexically_relative(dir.path()).string() << "\n";
    }
    std::vector<std::vector<std::string>> shards;
    for (int k = 1; k <= 3; ++k) {
      std::vector<std::string> args =
          c.listed ? std::vector<std::string>{"--files-from", in + ".list", "--base", in}
                   : std::vector<std::string>{in};
      args.insert(args.end(), {"-o", out, "--shard", std::to_string(k) + "/3", "-j", "2"});
      args.insert(args.end(), options.begin(), options.end());
      shards.push_back(args);
    }
    std::vector<vt::CliRun> results;
    if (c.stagger) {
      results = at_once(shards, *c.stagger);
    } else {
      for (const auto& args : shards) results.push_back(run(args));
    }
    for (const vt::CliRun& r : results) EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pictures_under(p(out)), expected);
    EXPECT_TRUE(pictures_under(p(in)).empty());
  }
}

// Two and three identical runs at once with "Overwrite existing" and
// deletion, over many pictures and sources that share a stem: every picture
// is kept, no run fails, and a source another run took is counted as
// skipped.
TEST_F(RunsAtOnce, IdenticalOverwritingRunsLoseNoPicture) {
  int n = 0;
  for (const int runs : {2, 3}) {
    for (const auto stagger : kStaggers) {
      SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(stagger.count()) +
                   " us apart");
      const std::string in = "in" + std::to_string(n), out = "out" + std::to_string(n);
      ++n;
      const std::set<int> levels = make_batch(in, 200);
      std::vector<std::vector<std::string>> args;
      for (int k = 0; k < runs; ++k)
        args.push_back({in, "-o", out, "-f", "png", "--on-exists", "overwrite",
                        "--delete-originals", "-j", "2", "--log",
                        out + ".run" + std::to_string(k) + ".log"});
      const std::vector<vt::CliRun> results = at_once(args, stagger);
      int converted = 0;
      for (const vt::CliRun& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_after(r.out, "Failed: "), 0) << r.out;
        converted += count_after(r.out, "Converted: ");
      }
      EXPECT_GE(converted, 212);
      const std::map<std::string, int> outputs = pictures_under(p(out));
      EXPECT_EQ(levels_of(outputs), levels);
      // Each source under its one name: "s0 (Copy 1).png" is s0.jpeg's.
      std::string renamed;  // what made an extra name, when one is made
      for (int k = 0; k < runs; ++k) {
        std::ifstream lines(p(out + ".run" + std::to_string(k) + ".log"));
        renamed += "run " + std::to_string(k) + ":\n";
        for (std::string line; std::getline(lines, line);)
          if (line.find("Renamed") != std::string::npos ||
              line.find("Skipped") != std::string::npos)
            renamed += line + "\n";
      }
      EXPECT_EQ(outputs.size(), 212u) << renamed;
      EXPECT_EQ(outputs.at("s0.png"), 200);
      EXPECT_EQ(outputs.at("s0 (Copy 1).png"), 201);
      EXPECT_TRUE(pictures_under(p(in)).empty());
    }
  }
}

// Runs with skip, overwrite and rename at once into one folder, all deleting
// their sources: every picture is kept.
TEST_F(RunsAtOnce, RunsWithDifferentPoliciesAtOnceLoseNoPicture) {
  int n = 0;
  for (const auto stagger : kStaggers) {
    SCOPED_TRACE(std::to_string(stagger.count()) + " us apart");
    const std::string in = "in" + std::to_string(n), out = "out" + std::to_string(n);
    ++n;
    const std::set<int> levels = make_batch(in, 120);
    std::vector<std::vector<std::string>> runs;
    for (const char* policy : {"skip", "overwrite", "rename"})
      runs.push_back(
          {in, "-o", out, "-f", "png", "--on-exists", policy, "--delete-originals", "-j", "2"});
    for (const vt::CliRun& r : at_once(runs, stagger)) EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(levels_of(pictures_under(p(out))), levels);
    EXPECT_TRUE(pictures_under(p(in)).empty());
  }
}

// A folder converted into itself with "Overwrite existing": a source is
// never the target of another source's output, which takes the next free
// name; the file that is its own output is converted in place.
TEST_F(RunsAtOnce, ASourceIsNeverOverwrittenByAnotherSource) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "deleting sources" : "keeping sources");
    const std::string in = deleting ? "in-deleting" : "in-keeping";
    write_picture(p(in + "/x.jpg"), 10);
    write_picture(p(in + "/x.png"), 20);
    std::vector<std::string> args = {in, "-o", in, "-f", "png", "--on-exists", "overwrite"};
    if (deleting) args.push_back("--delete-originals");
    const vt::CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> expected = {{"x.png", 20}, {"x (Copy 1).png", 10}};
    if (!deleting) expected["x.jpg"] = 10;
    EXPECT_EQ(pictures_under(p(in)), expected);
  }
}

// With dated folders, an output can land on a source in today's folder that
// shares no name with it in the plan (in/x.jpg gives in/<today>/x.png, whose
// own output goes a folder deeper): that source is not overwritten either.
TEST_F(RunsAtOnce, ASourceInTheDatedFolderIsNeverOverwritten) {
  auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return std::string(text);
  };
  const std::string day = today();
  write_picture(p("in/x.jpg"), 10);
  write_picture(p("in/" + day + "/x.png"), 20);
  const vt::CliRun r =
      run({"in", "-o", "in", "-f", "png", "--dated-folders", "--on-exists", "overwrite"});
  if (today() != day) GTEST_SKIP() << "the date changed during the run";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pictures_under(p("in")),
            (std::map<std::string, int>{{"x.jpg", 10},
                                        {day + "/x.png", 20},
                                        {day + "/x (Copy 1).png", 10},
                                        {day + "/" + day + "/x.png", 20}}));
}

// One file named several ways is one source: in a list (relative, "./",
// absolute) and on the command line (twice, and through a link to its
// folder). With deletion nothing fails for a source already taken.
TEST_F(RunsAtOnce, OneFileNamedSeveralWaysIsConvertedOnce) {
  write_picture(p("d/t.jpg"), 30);
  fs::create_directory_symlink("d", p("link"));
  std::ofstream(p("list")) << "d/t.jpg\n./d/t.jpg\n" << p("d/t.jpg").string() << "\n";
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {"listed three ways", {"--files-from", "list"}},
      {"given twice", {"d/t.jpg", "d/t.jpg"}},
      {"given three ways", {"d/t.jpg", "./d/t.jpg", p("d/t.jpg").string()}},
      {"given through a link to its folder", {"d/t.jpg", "link/t.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.inputs;
    args.insert(args.end(), {"-o", "out", "-f", "png", "--on-exists", "rename"});
    const vt::CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
    EXPECT_EQ(pictures_under(p("out")), (std::map<std::string, int>{{"t.png", 30}}));
    fs::remove_all(p("out"));
  }
  // With deletion, as the report had it: converted once, and nothing fails.
  std::vector<std::string> args = {"d/t.jpg", "./d/t.jpg", p("d/t.jpg").string(), "-o", "out",
                                   "-f",      "png",       "--delete-originals"};
  const vt::CliRun r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
  EXPECT_FALSE(fs::exists(p("d/t.jpg")));
}

// Two attempts of one shard at once, skipping existing outputs and deleting
// sources: each file is converted once between them, and a source the other
// attempt took is skipped with its line, never failed.
TEST_F(RunsAtOnce, TwoAttemptsOfOneShardWithDeletionNeverFail) {
  int n = 0;
  for (const auto stagger : kStaggers) {
    SCOPED_TRACE(std::to_string(stagger.count()) + " us apart");
    const std::string in = "in" + std::to_string(n), out = "out" + std::to_string(n);
    ++n;
    for (int i = 0; i < 80; ++i)
      write_picture(p(in + "/sub" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".png"), i);
    const std::vector<std::string> args = {in,       "-o",
                                           out,      "-f",
                                           "png",    "--shard",
                                           "1/2",    "--on-exists",
                                           "skip",   "--delete-originals",
                                           "--json", "-j",
                                           "2"};
    const std::vector<vt::CliRun> results = at_once({args, args}, stagger);
    std::map<std::string, int> converted;  // source -> conversions
    for (const vt::CliRun& r : results) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.find("\"outcome\":\"failed\""), std::string::npos) << r.out;
      std::size_t at = 0;
      while ((at = r.out.find("\"source\":\"", at)) != std::string::npos) {
        at += 10;
        const std::string source = r.out.substr(at, r.out.find('"', at) - at);
        converted[source] +=
            r.out.compare(r.out.find("\"outcome\":", at) + 10, 11, "\"converted\"") == 0;
      }
    }
    ASSERT_FALSE(converted.empty());
    for (const auto& [source, times] : converted) EXPECT_EQ(times, 1) << source;
    const std::map<std::string, int> outputs = pictures_under(p(out));
    EXPECT_EQ(outputs.size(), converted.size());
    // What the shard left in place is what belongs to the other shard.
    EXPECT_EQ(pictures_under(p(in)).size() + outputs.size(), 80u);
  }
}

// On a file system that keeps no extended attributes (ramfs, mounted in a
// mount namespace of its own where this process may), outputs carry no
// record of their source: a run that deletes sources replaces nothing
// there, so shards one after another with "Overwrite existing" and deletion
// still keep every picture; a run that deletes nothing still overwrites.
TEST_F(RunsAtOnce, WithoutExtendedAttributesADeletingRunReplacesNothing) {
  const fs::path ram = p("ram");
  fs::create_directories(ram);
  for (int i = 0; i < 20; ++i) {
    write_picture(p("in/a/x" + std::to_string(i) + ".png"), 2 * i);
    write_picture(p("in/b/x" + std::to_string(i) + ".png"), 2 * i + 100);
  }
  const std::set<int> levels = levels_of(pictures_under(p("in")));
  write_picture(p("again/x0.png"), 7);
  // The child only runs the converter and copies what the ramfs holds out of
  // it (plain file copies: the picture library is not used after fork).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ramfs", ram.c_str(), "ramfs", 0, nullptr) != 0)
      _exit(2);  // no ramfs here
    std::ofstream report(p("report.txt"));
    // Each shard scans what the shards before it left, so their plans differ.
    for (int k = 1; k <= 3; ++k) {
      const vt::CliRun r =
          run({"in", "-o", ram.string(), "-f", "png", "--flat", "--on-exists", "overwrite",
               "--delete-originals", "--shard", std::to_string(k) + "/3"});
      report << "shard " << k << ": " << r.status << " " << r.err << "\n";
    }
    std::error_code copied;
    fs::copy(ram, p("after-shards"), copied);
    const vt::CliRun r =
        run({"again", "-o", ram.string(), "-f", "png", "--on-exists", "overwrite"});
    report << "overwrite: " << r.status << " " << r.err << "\n";
    std::error_code ec;
    fs::copy_file(ram / "x0.png", p("overwritten.png"), ec);
    report.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot mount a ramfs here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(p("report.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "shard 1: 0 \nshard 2: 0 \nshard 3: 0 \noverwrite: 0 \n");
  EXPECT_EQ(levels_of(pictures_under(p("after-shards"))), levels);
  EXPECT_TRUE(pictures_under(p("in")).empty());
  // Without deletion, "Overwrite existing" replaces as the policy says.
  EXPECT_EQ(picture_level(p("overwritten.png")), 7);
}

// "Overwrite existing" replaces an output of the same source, still there,
// as often as it is run; an output whose source was converted and deleted
// (the only copy of that picture) is kept, and a new source of the same
// name gets the next free name.
TEST_F(RunsAtOnce, AnOutputWhoseOriginalIsGoneIsNeverReplaced) {
  const std::vector<std::string> overwrite = {"-o", "out", "-f", "png", "--on-exists", "overwrite"};
  auto convert = [&](const std::string& input, bool deleting) {
    std::vector<std::string> args = {input};
    args.insert(args.end(), overwrite.begin(), overwrite.end());
    if (deleting) args.push_back("--delete-originals");
    const vt::CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  write_picture(p("in/x.jpg"), 10);
  convert("in", false);
  convert("in", false);  // the same source again: replaced, not copied
  EXPECT_EQ(pictures_under(p("out")), (std::map<std::string, int>{{"x.png", 10}}));
  convert("in", true);
  EXPECT_FALSE(fs::exists(p("in/x.jpg")));
  // A new picture under the old name, and one of that name elsewhere.
  write_picture(p("in/x.jpg"), 20);
  convert("in", true);
  write_picture(p("other/x.png"), 30);
  convert("other", false);
  EXPECT_EQ(
      pictures_under(p("out")),
      (std::map<std::string, int>{{"x.png", 10}, {"x (Copy 1).png", 20}, {"x (Copy 2).png", 30}}));
}

// A source whose planned name holds another source's output, whose original
// is gone, takes the next name; converted again, it replaces its own output
// there instead of adding another copy (as a second run at once, whose list
// lacked the source already taken, would).
TEST_F(RunsAtOnce, ARenamedOutputIsReplacedByItsOwnSourceNotCopied) {
  write_picture(p("in/s0.jpg"), 10);
  write_picture(p("in/s0.jpeg"), 20);
  const std::vector<std::string> args = {"in",  "-o",          "out",      "-f",
                                         "png", "--on-exists", "overwrite"};
  ASSERT_EQ(run(args).status, 0);
  fs::remove(p("in/s0.jpg"));  // as a run that deletes sources would have
  for (int again = 0; again < 2; ++again) {
    const vt::CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pictures_under(p("out")),
              (std::map<std::string, int>{{"s0.png", 10}, {"s0 (Copy 1).png", 20}}));
  }
}

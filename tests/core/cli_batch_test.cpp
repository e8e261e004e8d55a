// velmora-convert for batches split over several processes: --files-from
// lists, --shard K/N, --json reports, and re-runs that convert only what is
// missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/file_tree.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velmora::testing::CliRun;
using velmora::testing::files_under;
using velmora::testing::run_cli;
using velmora::testing::TempDir;
using velmora::testing::write_test_image;

namespace {

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  write_test_image(path, velmora::imaging::InputFormat::Png, velmora::testing::FixtureMode::RGB, 4,
                   4);
}

// Parses one line of --json output. The JSON library refuses the lone
// surrogate escapes \udc80..\udcff that stand for bytes that are not UTF-8,
// so each is first turned into \u0001 and its two hex digits, and those back
// into the byte once parsed.
nlohmann::json parse_json_line(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    if (line.compare(i, 4, "\\udc") == 0 && i + 6 <= line.size()) {
      text += "\\u0001";
      text.append(line, i + 4, 2);
      i += 5;
    } else {
      text.append(line, i, 2);  // any other escape stays whole
      ++i;
    }
  }
  nlohmann::json parsed = nlohmann::json::parse(text);
  auto restore = [](std::string s) {
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x01' && i + 2 < s.size()) {
        bytes += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        bytes += s[i];
      }
    }
    return bytes;
  };
  for (const char* key : {"source", "output", "error"})
    if (parsed.contains(key) && parsed[key].is_string())
      parsed[key] = restore(parsed[key].get<std::string>());
  return parsed;
}

// The objects of a --json run: the files' in order, then the summary.
struct JsonRun {
  std::vector<nlohmann::json> files;
  nlohmann::json summary;
};

JsonRun parse_json_run(const std::string& out) {
  JsonRun run;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json object = parse_json_line(line);
    if (object.at("type") == "file") {
      EXPECT_TRUE(run.summary.is_null()) << "a file after the summary: " << line;
      run.files.push_back(std::move(object));
    } else {
      EXPECT_EQ(object.at("type"), "summary") << line;
      EXPECT_TRUE(run.summary.is_null()) << "a second summary: " << line;
      run.summary = std::move(object);
    }
  }
  EXPECT_FALSE(run.summary.is_null()) << out;
  return run;
}

class CliBatch : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home()); }
  fs::path home() const { return dir.path() / "home"; }
  fs::path p(const std::string& rel) const { return dir.path() / rel; }
  // A source as the report gives it (relative to the test folder, or
  // absolute) as a path below in/.
  std::string below_in(const std::string& source) const {
    const fs::path path = fs::path(source).is_absolute() ? fs::path(source) : dir.path() / source;
    return path.lexically_normal().lexically_relative(dir.path() / "in").string();
  }
  CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-settings");
    return run_cli(args, home(), dir.path());
  }
  // A tree of 24 images in nested folders (names with spaces among them),
  // as paths relative to in/.
  std::vector<std::string> make_tree() {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
      const std::string folder = i % 3 == 0 ? "" : i % 3 == 1 ? "sub/" : "sub/deep folder/";
      names.push_back(folder + (i % 4 == 0 ? "photo " : "img") + std::to_string(i) + ".png");
      write_png(p("in/" + names.back()));
    }
    return names;
  }
  TempDir dir;
};

}  // namespace

// N shards of one tree convert every file exactly once, and each file lands in
// the same shard whether the tree is scanned as a folder or listed in any
// order.
TEST_F(CliBatch, ShardsPartitionTheTreeWhateverTheListingOrder) {
  const std::vector<std::string> names = make_tree();
  const std::set<std::string> all(names.begin(), names.end());

  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(19));
  std::string in_order, shuffled_list;
  for (const std::string& n : names) in_order += "in/" + n + "\n";
  // The same files spelled another way: through "./", from an absolute path.
  for (const std::string& n : shuffled) shuffled_list += (p("in") / "." / n).string() + "\n";
  write_text(p("list.txt"), in_order);
  write_text(p("shuffled.txt"), shuffled_list);

  struct Listing {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Listing> listings = {
      {"folder", {"in"}},
      {"list", {"--files-from", "list.txt", "--base", "in"}},
      {"shuffled", {"--files-from", "shuffled.txt", "--base", p("in").string()}},
  };
  for (const int n : {1, 2, 3, 7}) {
    std::map<std::string, std::string> first_shard_of;  // file -> shard, by the first listing
    for (const Listing& listing : listings) {
      SCOPED_TRACE(std::string(listing.name) + " in " + std::to_string(n));
      const std::string out = std::string("out-") + listing.name + "-" + std::to_string(n);
      std::map<std::string, std::string> shard_of;
      for (int k = 1; k <= n; ++k) {
        const std::string shard = std::to_string(k) + "/" + std::to_string(n);
        std::vector<std::string> args = listing.args;
        args.insert(args.end(), {"-o", out, "--shard", shard, "--json", "-j", "2"});
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const JsonRun report = parse_json_run(r.out);
        for (const nlohmann::json& file : report.files) {
          EXPECT_EQ(file.at("outcome"), "converted") << file.dump();
          const std::string source_in_run = below_in(file.at("source").get<std::string>());
          EXPECT_TRUE(shard_of.emplace(source_in_run, shard).second)
              << source_in_run << " in shard " << shard << " and " << shard_of[source_in_run];
        }
        EXPECT_EQ(report.summary.at("converted"), report.files.size());
      }
      std::set<std::string> covered;
      for (const auto& [file, shard] : shard_of) covered.insert(file);
      EXPECT_EQ(covered, all);
      // Each file was written once, into its mirrored folder: a second
      // conversion of one file would have left a renamed copy.
      EXPECT_EQ(files_under(p(out)), all);
      if (first_shard_of.empty()) {
        first_shard_of = shard_of;
      } else {
        EXPECT_EQ(shard_of, first_shard_of);
      }
    }
    if (n > 1) {
      std::set<std::string> used;
      for (const auto& [file, shard] : first_shard_of) used.insert(shard);
      EXPECT_GT(used.size(), 1u) << "every file in one shard of " << n;
    }
  }
}

// Odd names through a NUL-separated list and the JSON report: spaces, a line
// break, quotes and backslashes, non-ASCII UTF-8 and bytes that are no UTF-8
// at all, which come back byte for byte.
TEST_F(CliBatch, OddNamesThroughNulSeparatedListsAndJson) {
  const std::vector<std::string> names = {
      "with space.png",
      "new\nline.png",
      "quo\"te and back\\slash.png",
      "sub/\xc3\xbcml\xc3\xa4ut.png",
      "sub/latin1 \xff\xe9.png",
      "tab\there.PNG",
  };
  std::string list;
  for (const std::string& n : names) {
    write_png(p("in/" + n));
    list += "in/" + n;
    list += '\0';
  }
  write_text(p("list0"), list);

  const CliRun r = run({"--files-from", "list0", "-0", "--base", "in", "-o", "out", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The invalid bytes are written as lone surrogate escapes; nothing else in
  // the output is anything but ASCII or valid UTF-8.
  EXPECT_NE(r.out.find("latin1 \\udcff\\udce9.png"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("new\\nline.png"), std::string::npos);

  const JsonRun report = parse_json_run(r.out);
  ASSERT_EQ(report.files.size(), names.size());
  std::set<std::string> sources, expected;
  for (const std::string& n : names) expected.insert("in/" + n);
  for (const nlohmann::json& file : report.files) {
    SCOPED_TRACE(file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    sources.insert(file.at("source").get<std::string>());
    EXPECT_EQ(file.at("outcome"), "converted");
    EXPECT_TRUE(file.at("error").is_null());
    const fs::path output = file.at("output").get<std::string>();
    ASSERT_TRUE(fs::is_regular_file(p(output.string())));
    EXPECT_EQ(file.at("bytes"), fs::file_size(p(output.string())));
    EXPECT_GE(file.at("milliseconds").get<double>(), 0.0);
    // The output mirrors the source's place below --base.
    const fs::path source = file.at("source").get<std::string>();
    EXPECT_EQ(output.lexically_relative("out").parent_path(),
              source.lexically_relative("in").parent_path());
  }
  EXPECT_EQ(sources, expected);
  EXPECT_EQ(report.summary.at("converted"), names.size());
  EXPECT_EQ(report.summary.at("failed"), 0);
}

// Names reach the terminal with every control character escaped, so that
// none can clear the screen, retitle the window or split the one line per
// failed file; the log file keeps the exact names, and so does --json, whose
// escapes give the very bytes back.
TEST_F(CliBatch, NamesReachTheTerminalEscaped) {
  struct Name {
    std::string bytes;
    std::string shown;  // on the terminal
  };
  const std::vector<Name> names = {
      {"clear\x1b[2J.png", "clear\\x1b[2J.png"},
      {"title\x1b]0;owned\x07.png", "title\\x1b]0;owned\\x07.png"},
      {"two\nlines.png", "two\\x0alines.png"},
      {"tab\tcr\r.png", "tab\\x09cr\\x0d.png"},
      {"del\x7f.png", "del\\x7f.png"},
      {"csi\xc2\x9b"
       "31m.png",
       "csi\\u009b31m.png"},
      {"latin\xe9\x9b.png", "latin\\xe9\\x9b.png"},
      {"back\\slash \xc3\xbc.png", "back\\\\slash \xc3\xbc.png"},
  };
  std::string list;
  fs::create_directories(p("in"));
  for (const Name& n : names) {
    write_text(p("in/" + n.bytes), "no picture");
    list += "in/" + n.bytes + '\0';
  }
  list += std::string("in/gone\x1b[H.png") + '\0';
  write_text(p("list0"), list);

  // Standard error holds nothing a terminal acts on but line ends.
  auto expect_inert = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "control byte " << int(byte) << " at " << i;
      EXPECT_NE(byte, 0x7f) << "DEL at " << i;
      if (byte == 0xc2 && i + 1 < text.size()) {
        EXPECT_FALSE(static_cast<unsigned char>(text[i + 1]) < 0xa0) << "C1 control at " << i;
      }
    }
  };
  const CliRun r = run({"--files-from", "list0", "-0", "-o", "out", "--log", "run.log"});
  EXPECT_EQ(r.status, 1);
  expect_inert(r.err);
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), names.size() + 1) << r.err;
  EXPECT_EQ(lines[0], "velmora-convert: listed file not found: in/gone\\x1b[H.png");
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(lines[i + 1].rfind("velmora-convert: in/" + names[i].shown + ": ", 0), 0u)
        << lines[i + 1];
  std::ifstream log_file(p("run.log"), std::ios::binary);
  const std::string log{std::istreambuf_iterator<char>(log_file), {}};
  for (const Name& n : names) EXPECT_NE(log.find(n.bytes), std::string::npos) << n.shown;

  const CliRun json = run({"--files-from", "list0", "-0", "-o", "out", "--json"});
  EXPECT_EQ(json.status, 1);
  expect_inert(json.out);
  std::set<std::string> sources, expected;
  for (const nlohmann::json& file : parse_json_run(json.out).files)
    sources.insert(file.at("source").get<std::string>());
  for (const Name& n : names) expected.insert("in/" + n.bytes);
  EXPECT_EQ(sources, expected);

  // A usage error names the path the same way.
  const CliRun usage = run({"in/missing\x1b[2J.png", "-o", "out"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("velmora-convert: input not found: in/missing\\x1b[2J.png\n", 0), 0u)
      << usage.err;
}

// Line lists as people write them: empty lines, "./" spellings, names that
// are no images, hidden names, folders and a file that is not there; with
// LF or CR LF line ends; from a file and from standard input.
TEST_F(CliBatch, LineListsTakeWhatAScanWould) {
  write_png(p("in/a b.png"));
  write_png(p("in/sub/c.JPG.png"));
  write_png(p("in/.hidden.png"));
  write_png(p("in/.cache/d.png"));
  write_text(p("in/notes.txt"), "text");
  const std::string list =
      "in/a b.png\n\n./in/sub/c.JPG.png\n\nin/missing.png\nin/notes.txt\nin/.hidden.png\n"
      "in/.cache/d.png\nin/sub\n";
  write_text(p("list.txt"), list);
  write_text(p("crlf.txt"), std::regex_replace(list, std::regex("\n"), "\r\n"));

  struct Case {
    const char* out;
    std::string options;  // given to the program by the shell in the test folder
    std::set<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {"out-file", "--files-from list.txt --base in", {"a b.png", "sub/c.JPG.png"}},
      {"out-stdin", "--files-from - --base in < list.txt", {"a b.png", "sub/c.JPG.png"}},
      {"out-crlf", "--files-from crlf.txt --base in", {"a b.png", "sub/c.JPG.png"}},
      // Without a base there are no folders to mirror, and only the file's
      // own name can be hidden.
      {"out-flat", "--files-from list.txt", {"a b.png", "c.JPG.png", "d.png"}},
      {"out-hidden",
       "--files-from list.txt --base in --include-hidden",
       {"a b.png", "sub/c.JPG.png", ".hidden.png", ".cache/d.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string command = "cd '" + dir.path().string() + "' && HOME='" + home().string() +
                                "' '" + velmora::testing::cli_program().string() +
                                "' --no-settings -o " + c.out + " " + c.options +
                                " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream out(p("out.txt")), err(p("err.txt"));
    const std::string out_text{std::istreambuf_iterator<char>(out), {}};
    const std::string err_text{std::istreambuf_iterator<char>(err), {}};
    EXPECT_EQ(out_text,
              "Converted: " + std::to_string(c.outputs.size()) + ", Skipped: 0, Failed: 0\n");
    EXPECT_EQ(err_text, "velmora-convert: listed file not found: in/missing.png\n");
    EXPECT_EQ(files_under(p(c.out)), c.outputs);
  }
}

// A CR is a line end only in a list whose lines all end in CR LF, and never
// when a file's name holds it: a list naming "cr.png\r" never reaches
// cr.png, which it did not name, even with deletion on.
TEST_F(CliBatch, ACarriageReturnEndsALineOnlyInCrLfLists) {
  struct Case {
    const char* name;
    std::string list;
    int status;
    std::set<std::string> outputs;
    std::string error;  // a part of standard error; "" for none
  };
  const std::vector<Case> cases = {
      {"one CR LF line, a name with CR", "cr.png\r\n", 0, {}, "no image files found"},
      {"a name with CR, no line end", "cr.png\r", 0, {}, "no image files found"},
      {"a name with CR in an LF list", "a.png\ncr.png\r\n", 0, {"a.png"}, ""},
      {"CR LF throughout", "a.png\r\nb.png\r\n", 0, {"a.png", "b.png"}, ""},
      {"CR LF, last line without end", "a.png\r\nb.png", 0, {"a.png", "b.png"}, ""},
      {"mixed",
       "a.png\r\nb.png\n",
       2,
       {},
       "input list ../list.txt: line 1 ends in CR LF but line 2 does not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p("in"));
    for (const char* name : {"a.png", "b.png", "cr.png", "cr.png\r"}) write_png(p("in") / name);
    write_text(p("list.txt"), c.list);
    // The list's names are relative to the folder the program runs in.
    const CliRun listed = run_cli(
        {"--no-settings", "--files-from", "../list.txt", "-o", "../out", "--delete-originals"},
        home(), p("in"));
    EXPECT_EQ(listed.status, c.status) << listed.err;
    if (c.error.empty())
      EXPECT_EQ(listed.err, "");
    else
      EXPECT_NE(listed.err.find(c.error), std::string::npos) << listed.err;
    EXPECT_EQ(files_under(p("out")), c.outputs);
    EXPECT_TRUE(fs::exists(p("in/cr.png")));
    EXPECT_TRUE(fs::exists(p("in/cr.png\r")));
    fs::remove_all(p("out"));
  }
}

// What cannot be a list of paths is refused before any file is touched,
// rather than read without end (/dev/zero): a long run of empty entries, a
// NUL in a line list, an entry longer than any path. Up to the limit, empty
// entries are passed over.
TEST_F(CliBatch, ListsThatAreNoListsOfPathsAreRefused) {
  write_png(p("in/a.png"));
  constexpr std::size_t kLimit = 10000;  // PathListReader::kMaxEmptyRun
  struct Case {
    const char* name;
    std::string list;
    bool null_separated;
    std::string error;  // "" when the list is read
  };
  const std::vector<Case> cases = {
      {"empty entries up to the limit", std::string(kLimit, '\0') + "in/a.png", true, ""},
      {"empty lines up to the limit", std::string(kLimit, '\n') + "in/a.png\n", false, ""},
      {"too many empty entries", std::string(kLimit + 1, '\0') + "in/a.png", true,
       "input list list: more than 10000 empty entries in a row; is it a list of paths?"},
      {"too many empty lines", std::string(kLimit + 1, '\n') + "in/a.png", false,
       "input list list: more than 10000 empty entries in a row"},
      {"a NUL in a line list", std::string("in/a.png\nin/\0b.png\n", 20), false,
       "input list list: line 2 holds a NUL character (a list of NUL-separated paths needs -0)"},
      {"an entry longer than any path", "in/a.png\n" + std::string(PATH_MAX, 'x') + ".png\n", false,
       "input list list: line 2 is longer than any path (" + std::to_string(PATH_MAX - 1) +
           " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(p("list"), c.list);
    std::vector<std::string> args = {"--files-from", "list", "-o", "out", "--delete-originals"};
    if (c.null_separated) args.push_back("-0");
    const CliRun r = run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(files_under(p("out")), std::set<std::string>{"a.png"});
      write_png(p("in/a.png"));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.rfind("velmora-convert: " + c.error, 0), 0u) << r.err;
      EXPECT_TRUE(fs::exists(p("in/a.png")));
      EXPECT_FALSE(fs::exists(p("out")));
    }
    fs::remove_all(p("out"));
  }
}

// A base given through a link, or files listed through one, are compared by
// what they are, not by how they are spelled: the outputs mirror the
// folders below the base and the shards agree.
TEST_F(CliBatch, TheBaseIsFoundThroughLinks) {
  write_png(p("real/a.png"));
  write_png(p("real/sub/b.png"));
  fs::create_directory_symlink("real", p("link"));
  write_text(p("real.txt"), "real/a.png\n" + p("real/sub/b.png").string() + "\n");
  write_text(p("linked.txt"), "link/a.png\n" + p("link/sub/b.png").string() + "\n");
  const std::set<std::string> expected = {"a.png", "sub/b.png"};
  struct Case {
    const char* list;
    const char* base;
  };
  std::optional<std::map<std::string, std::set<std::string>>> first_shards;
  for (const Case& c : {Case{"real.txt", "link"}, Case{"linked.txt", "real"},
                        Case{"real.txt", "real"}, Case{"linked.txt", "link"}}) {
    SCOPED_TRACE(std::string(c.list) + " below " + c.base);
    const CliRun r =
        run({"--files-from", c.list, "--base", c.base, "-o", "out", "--keep-structure"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_under(p("out")), expected);
    fs::remove_all(p("out"));
    // Each shard's outputs, the same whichever way the list and base are
    // spelled.
    std::map<std::string, std::set<std::string>> shards;
    for (const char* k : {"1/2", "2/2"}) {
      const CliRun s = run({"--files-from", c.list, "--base", c.base, "-o", "out",
                            "--keep-structure", "--shard", k, "--json"});
      EXPECT_EQ(s.status, 0) << s.err;
      for (const nlohmann::json& file : parse_json_run(s.out).files)
        shards[k].insert(
            fs::path(file.at("output").get<std::string>()).lexically_relative("out").string());
    }
    EXPECT_EQ(files_under(p("out")), expected);
    if (!first_shards) first_shards = shards;
    EXPECT_EQ(shards, *first_shards);
    fs::remove_all(p("out"));
  }
  // A file beside the base, reached through no spelling of it, stays outside.
  write_png(p("beside/c.png"));
  write_text(p("beside.txt"), "beside/c.png\n");
  const CliRun r = run({"--files-from", "beside.txt", "--base", "link", "-o", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("listed file outside the base folder link: beside/c.png"), std::string::npos)
      << r.err;
}

// A report that cannot be written and a list that cannot be read fail the
// run with a line saying why; nothing is read from or written into a stream
// the caller left closed.
TEST_F(CliBatch, UnwritableReportsAndUnreadableListsFailTheRun) {
  write_png(p("in/a.png"));
  write_text(p("list.txt"), "in/a.png\n");
  using velmora::testing::CliStreams;
  const fs::path closed;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    CliStreams streams;
    int status;
    std::string error;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      {"--json into a full disk",
       {"in", "--json"},
       {std::nullopt, "/dev/full"},
       1,
       "velmora-convert: cannot write to standard output: No space left on device\n"},
      {"counts into a full disk",
       {"in"},
       {std::nullopt, "/dev/full"},
       1,
       "velmora-convert: cannot write to standard output: No space left on device\n"},
      {"--json, output closed",
       {"in", "--json"},
       {std::nullopt, closed},
       2,
       "velmora-convert: standard output is closed: --json has nowhere to write its report\n"
       "Try 'velmora-convert --help' for more information.\n"},
      {"counts, output closed",
       {"in", "--log", "run.log"},
       {std::nullopt, closed},
       1,
       "velmora-convert: cannot write to standard output: Bad file descriptor\n"},
      {"quiet, output closed", {"in", "--quiet"}, {std::nullopt, closed}, 0, ""},
      {"list from a folder",
       {"--files-from", "-"},
       {p("in"), std::nullopt},
       2,
       "velmora-convert: cannot read the input list (standard input): Is a directory\n"},
      {"list from a closed input",
       {"--files-from", "-", "--log", "run.log"},
       {closed, std::nullopt},
       2,
       "velmora-convert: cannot read the input list (standard input): Bad file descriptor\n"},
      {"/dev/stdin from a closed input",
       {"--files-from", "/dev/stdin"},
       {closed, std::nullopt},
       2,
       "velmora-convert: cannot read the input list /dev/stdin: Bad file descriptor\n"},
      {"list from standard input", {"--files-from", "-"}, {p("list.txt"), std::nullopt}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--no-settings", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = run_cli(args, home(), dir.path(), c.streams);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.error);
    // A closed stream is never taken over by a file the program opens.
    if (fs::exists(p("run.log"))) {
      std::ifstream log(p("run.log"));
      const std::string text{std::istreambuf_iterator<char>(log), {}};
      EXPECT_EQ(text.find("Skipped: "), std::string::npos) << text;
    }
    fs::remove_all(p("out"));
    fs::remove(p("run.log"));
  }
}

namespace {

// Whether process `pid` waits in system call `number` now, in the kernel
// function whose name holds `where` (/proc/PID/syscall says "running" while
// it runs; /proc/PID/wchan gives the function, or 0 where it is hidden);
// nullopt when that cannot be read.
std::optional<bool> waits_in(pid_t pid, long number, const std::string& where) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/syscall");
  std::string first;
  if (!(in >> first)) return std::nullopt;
  if (first == "running") return false;
  if (first.empty() || first.find_first_not_of("-0123456789") != std::string::npos)
    return std::nullopt;
  if (std::stol(first) != number) return false;
  std::ifstream wchan_file(proc + "/wchan");
  std::string wchan;
  wchan_file >> wchan;
  return wchan == "0" || wchan.find(where) != std::string::npos;
}

}  // namespace

// Ctrl+C while the list is awaited (a pipe with no writer yet, or one that
// has written nothing) ends the run as interrupted, not as a list that
// could not be read.
TEST_F(CliBatch, CtrlCWhileTheListIsAwaitedInterrupts) {
  write_png(p("in/a.png"));
  struct Case {
    const char* name;
    bool from_standard_input;
    long system_call;  // what the program waits in
    const char* kernel_function;
  };
  for (const Case& c : {Case{"a named pipe not yet opened", false, SYS_openat, "partner"},
                        Case{"standard input with nothing written", true, SYS_read, "pipe_read"}}) {
    SCOPED_TRACE(c.name);
    const fs::path fifo = p("list.fifo");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string program = velmora::testing::cli_program().string();
    const std::string err_path = p("err.txt").string();
    const std::string home_var = "HOME=" + home().string();
    const std::string list_arg = c.from_standard_input ? "-" : fifo.string();
    const std::string out_arg = p("out").string();
    std::vector<const char*> argv = {
        program.c_str(), "--no-settings", "--files-from", list_arg.c_str(), "-o",
        out_arg.c_str(), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in =
          c.from_standard_input ? ::open(fifo.c_str(), O_RDONLY) : ::open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0) _exit(127);
      ::dup2(err, 2);
      ::dup2(in, 0);
      ::putenv(const_cast<char*>(home_var.c_str()));
      ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    // Standard input: the writer is opened once the program's end is, and
    // then writes nothing.
    int writer = c.from_standard_input ? ::open(fifo.c_str(), O_WRONLY) : -1;
    std::optional<bool> waiting;
    while ((waiting = waits_in(pid, c.system_call, c.kernel_function)) && !*waiting)
      ::sched_yield();
    if (!waiting) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      if (writer >= 0) ::close(writer);
      GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (writer >= 0) ::close(writer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream err(err_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}),
              "velmora-convert: interrupted\n");
    EXPECT_TRUE(fs::exists(p("in/a.png")));
  }
}

// A list made after a run (find over the whole tree) names that run's
// outputs too when the output folder lies inside the listed one: they are
// passed over as a scan passes over the output folder.
TEST_F(CliBatch, ListedFilesInTheOutputFolderAreNotConvertedAgain) {
  write_png(p("in/a.png"));
  write_png(p("in/out/old.png"));
  write_text(p("list.txt"), "in/a.png\nin/out/old.png\n");
  for (const std::vector<std::string>& base : {std::vector<std::string>{"--base", "in"}, {}}) {
    SCOPED_TRACE(base.empty() ? "without --base" : "with --base");
    std::vector<std::string> args = {"--files-from", "list.txt", "-o", "in/out"};
    args.insert(args.end(), base.begin(), base.end());
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted: 1, Skipped: 0, Failed: 0\n");
    EXPECT_EQ(files_under(p("in/out")), (std::set<std::string>{"a.png", "old.png"}));
    fs::remove(p("in/out/a.png"));
  }
}

// Every outcome in the JSON report, with the summary's counts equal to the
// text summary's and the exit status unchanged.
TEST_F(CliBatch, JsonReportsEachOutcome) {
  write_png(p("in/a.png"));
  write_text(p("in/broken.png"), "this is no image");
  struct Case {
    const char* policy;
    const char* outcome;  // of a.png, whose output exists already
    bool output_of_a_is_new_name;
  };
  const std::vector<Case> cases = {
      {"rename", "renamed", true},
      {"overwrite", "overwritten", false},
      {"skip", "skipped", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const std::string out = std::string("out-") + c.policy;
    fs::create_directories(p(out));
    write_text(p(out + "/a.png"), "an older file");
    const CliRun json = run({"in", "-o", out, "--on-exists", c.policy, "--json", "-j", "1"});
    EXPECT_EQ(json.status, 1);
    const JsonRun report = parse_json_run(json.out);
    ASSERT_EQ(report.files.size(), 2u) << json.out;
    std::map<std::string, nlohmann::json> by_name;
    for (const nlohmann::json& f : report.files)
      by_name[fs::path(f.at("source").get<std::string>()).filename().string()] = f;
    const nlohmann::json& a = by_name.at("a.png");
    EXPECT_EQ(a.at("outcome"), c.outcome);
    EXPECT_TRUE(a.at("error").is_null());
    const fs::path a_output = a.at("output").get<std::string>();
    EXPECT_EQ(a_output.filename() != "a.png", c.output_of_a_is_new_name) << a_output;
    EXPECT_EQ(a.at("bytes"),
              std::string(c.outcome) == "skipped" ? 0 : fs::file_size(p(a_output.string())));

    const nlohmann::json& broken = by_name.at("broken.png");
    EXPECT_EQ(broken.at("outcome"), "failed");
    EXPECT_TRUE(broken.at("output").is_null());
    EXPECT_NE(broken.at("error").get<std::string>().find("broken.png"), std::string::npos);
    EXPECT_EQ(broken.at("bytes"), 0);
    // The failure's line still goes to standard error as without --json.
    EXPECT_NE(json.err.find("in/broken.png: Error"), std::string::npos) << json.err;

    // The text summary of the same run, on a fresh copy of the output.
    const std::string text_out = out + "-text";
    fs::create_directories(p(text_out));
    write_text(p(text_out + "/a.png"), "an older file");
    const CliRun text = run({"in", "-o", text_out, "--on-exists", c.policy, "-j", "1"});
    EXPECT_EQ(text.status, json.status);
    const nlohmann::json& s = report.summary;
    EXPECT_EQ(text.out, "Converted: " + s.at("converted").dump() + ", Skipped: " +
                            s.at("skipped").dump() + ", Failed: " + s.at("failed").dump() + "\n");
    EXPECT_EQ(s.at("total"), 2);
    EXPECT_EQ(s.at("cancelled"), false);
  }
}

// A shard run again after some of its outputs were lost converts exactly
// those, skips the rest, and touches no other shard's files.
TEST_F(CliBatch, ReRunningAShardWithSkipConvertsOnlyTheMissing) {
  const std::vector<std::string> names = make_tree();
  std::string list;
  for (const std::string& n : names) list += "in/" + n + "\n";
  write_text(p("list.txt"), list);
  const std::vector<std::string> args = {"--files-from", "list.txt", "--base",  "in",
                                         "-o",           "out",      "--shard", "2/3",
                                         "--on-exists",  "skip",     "--json"};
  const CliRun first = run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::set<std::string> shard = files_under(p("out"));
  ASSERT_GE(shard.size(), 3u);
  ASSERT_LT(shard.size(), names.size());

  // Two outputs lost; another kept with a mark that a rewrite would remove.
  std::vector<std::string> outputs(shard.begin(), shard.end());
  const std::set<std::string> lost = {outputs[0], outputs[2]};
  for (const std::string& o : lost) fs::remove(p("out/" + o));
  write_text(p("out/" + outputs[1]), "kept as it was");

  const CliRun again = run(args);
  ASSERT_EQ(again.status, 0) << again.err;
  const JsonRun report = parse_json_run(again.out);
  std::set<std::string> converted;
  for (const nlohmann::json& f : report.files) {
    const std::string relative = below_in(f.at("source").get<std::string>());
    if (f.at("outcome") == "converted") {
      converted.insert(relative);
    } else {
      EXPECT_EQ(f.at("outcome"), "skipped") << relative;
    }
  }
  EXPECT_EQ(converted, lost);
  EXPECT_EQ(report.summary.at("skipped"), shard.size() - lost.size());
  EXPECT_EQ(files_under(p("out")), shard);
  std::ifstream kept(p("out/" + outputs[1]));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept as it was");
}

// Two attempts of the same shard at once (a job runner that retried a task
// it wrongly thought lost) convert each file once between them and leave no
// copies and no temporary files behind.
TEST_F(CliBatch, TwoAttemptsOfOneShardAtOnceConvertEachFileOnce) {
  const std::vector<std::string> names = make_tree();
  const std::string program = velmora::testing::cli_program().string();
  const std::string attempt =
      "'" + program + "' --no-settings in -o out --shard 1/2 --on-exists skip --json -j 2 > ";
  const std::string command = "cd '" + dir.path().string() + "' && export HOME='" +
                              home().string() + "' && { " + attempt + "a.json & " + attempt +
                              "b.json & wait; }";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::map<std::string, int> converted;  // file -> conversions over both attempts
  std::size_t shard_size = 0;
  for (const char* name : {"a.json", "b.json"}) {
    std::ifstream in(p(name));
    const JsonRun report = parse_json_run(std::string(std::istreambuf_iterator<char>(in), {}));
    shard_size = report.files.size();
    for (const nlohmann::json& f : report.files) {
      const std::string relative = below_in(f.at("source").get<std::string>());
      converted[relative] += f.at("outcome") == "converted" ? 1 : 0;
      if (f.at("outcome") != "converted") {
        EXPECT_EQ(f.at("outcome"), "skipped") << relative;
      }
    }
  }
  ASSERT_GT(shard_size, 0u);
  EXPECT_EQ(converted.size(), shard_size);
  for (const auto& [file, times] : converted) EXPECT_EQ(times, 1) << file;
  std::set<std::string> expected;
  for (const auto& [file, times] : converted) expected.insert(file);
  // Every output under its own name, nothing else: no "(Copy 1)", no
  // leftover temporary file (hidden names are listed too).
  EXPECT_EQ(files_under(p("out")), expected);
}

// Command lines that cannot be run exit with status 2, say why and write
// nothing.
TEST_F(CliBatch, UsageErrors) {
  write_png(p("in/a.png"));
  write_png(p("elsewhere/b.png"));
  write_text(p("list.txt"), "in/a.png\n");
  write_text(p("outside.txt"), "in/a.png\nelsewhere/b.png\n");
  const std::string kShardError = "--shard takes K/N, whole numbers with K from 1 to N, not ";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"in", "-o", "out", "--shard", "0/3"}, kShardError + "'0/3'"},
      {{"in", "-o", "out", "--shard", "4/3"}, kShardError + "'4/3'"},
      {{"in", "-o", "out", "--shard", "x/y"}, kShardError + "'x/y'"},
      {{"in", "-o", "out", "--shard", "3"}, kShardError + "'3'"},
      {{"in", "-o", "out", "--shard", "1/0"}, kShardError + "'1/0'"},
      {{"in", "-o", "out", "--shard", "-1/3"}, kShardError + "'-1/3'"},
      {{"in", "-o", "out", "--shard", "1/3/5"}, kShardError + "'1/3/5'"},
      {{"in", "-o", "out", "--shard", " 1/3"}, kShardError + "' 1/3'"},
      {{"in", "-o", "out", "--shard"}, "--shard needs a value"},
      {{"in", "--files-from", "list.txt", "-o", "out"},
       "--files-from takes the place of input paths"},
      {{"-o", "out", "--files-from", "list.txt", "in/a.png"},
       "--files-from takes the place of input paths"},
      {{"in", "-o", "out", "-0"}, "-0 goes with --files-from"},
      {{"in", "-o", "out", "--base", "in"}, "--base goes with --files-from"},
      {{"--files-from", "missing.txt", "-o", "out"}, "input list not found: missing.txt"},
      {{"--files-from", "in", "-o", "out"}, "input list is a folder: in"},
      {{"--files-from", "list.txt", "--base", "nowhere", "-o", "out"},
       "base folder not found: nowhere"},
      {{"--files-from", "list.txt", "--base", "list.txt", "-o", "out"},
       "base is not a folder: list.txt"},
      {{"--files-from", "outside.txt", "--base", "in", "-o", "out"},
       "listed file outside the base folder in: elsewhere/b.png"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("velmora-convert: " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(p("out")));
  }
}

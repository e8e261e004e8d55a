// Which files a folder scan finds, and in which order, on real folder trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "discovery/folder_scan.h"
#include "support/scan_test_support.h"

namespace {

namespace fs = std::filesystem;
using scan_test::TempTree;
using velmora::FoundFile;
using velmora::ScanOptions;

// The found files as paths relative to the chosen folder, in scan order.
std::vector<std::string> relative_paths(const fs::path& root, const std::vector<FoundFile>& files) {
  // The relative path is worked out from the text of the two paths, without touching the disk, so
  // a file reached through a link keeps the link's name instead of its target's.
  std::vector<std::string> out;
  for (const FoundFile& f : files) out.push_back(f.path.lexically_relative(root).string());
  return out;
}

// Returns the scan's own order. Tests for which the order doesn't matter wrap the result in
// `sorted`.
std::vector<std::string> found(const fs::path& root, const ScanOptions& options = {}) {
  return relative_paths(root, velmora::collect_image_files(root, options));
}

// Takes the list by value, so the caller's scan order is kept. The comparison is by byte: names
// starting with a dot come first, then capitals, then small letters, and expected lists must be
// written that way (".x.jpg", "PHOTO.JPG", "a.jpg").
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Keeps only the folders a scan reports ("counting {folder}", "collecting
// {folder} ({n}/{total} folders)") and the found files.
class DetailSink : public velmora::ScanSink {
 public:
  std::vector<std::string> details;
  std::vector<FoundFile> added;
  // Reports of other stages are dropped, so the last entry of `details` is the last counting or
  // collecting report. Tests read the final folder count from it.
  void scan_progress(const velmora::ScanProgress& p) override {
    if (p.stage == velmora::ScanStage::Counting) details.push_back("counting " + p.folder);
    if (p.stage == velmora::ScanStage::Collecting)
      details.push_back("collecting " + p.folder + " (" + std::to_string(p.folders_done) + "/" +
                        std::to_string(p.folders_total) + " folders)");
  }
  // The span doesn't own its files, so they are copied here to be read after the scan.
  void files_found(std::span<const FoundFile> batch) override {
    added.insert(added.end(), batch.begin(), batch.end());
  }
};

// The worker runs on the calling thread with a flag that stays false, so the sink holds the whole
// scan when it is returned.
DetailSink scan_details(const fs::path& root, const ScanOptions& options = {}) {
  DetailSink sink;
  std::atomic<bool> cancelled{false};
  velmora::scan_folder_worker(root, options, sink, cancelled);
  return sink;
}

// The order is whatever the file system gives, and folders and hidden entries are included. It can
// stand for the scan's listing order only while the folder is left unchanged between the two
// readings.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(ScanOrder, ByExtensionThenListingOrderThenSubfoldersDepthFirst) {
  TempTree tree;
  // Enough names that the file system's listing order is not the sorted one.
  // Cameras write capitals: extensions count in any letter case.
  const std::vector<std::string> exts = {".png", ".jpg",  ".jpeg", ".ico",  ".gif",  ".webp",
                                         ".bmp", ".tiff", ".JPG",  ".Tif",  ".TIFF", ".PnG",
                                         ".tif", ".JPEG", ".HEIC", ".avif", ".heif"};
  // 7 and 24 share no factor, so i * 7 % 24 gives each number from 0 to 23 once, in a scattered
  // order: i = 1 makes n7.jpg, and i = 17, where the 17 extensions start again, makes n23.png.
  for (std::size_t i = 0; i < 24; ++i)
    tree.file("n" + std::to_string(i * 7 % 24) + exts[i % exts.size()]);
  // Each folder here holds one file per extension, so its expected order doesn't depend on the
  // listing. x.png is created before a.jpg but expected after it, which tells extension order from
  // creation order.
  for (const char* sub : {"s1", "s2", "s3", "s4"}) {
    tree.file(std::string(sub) + "/x.png");
    tree.file(std::string(sub) + "/deep/y.jpg");
    tree.file(std::string(sub) + "/a.jpg");
  }

  std::vector<std::string> expected;
  const std::vector<std::string> root_listing = listing(tree.root());
  // Extensions form the outer loop and names the inner one: all files of one extension come
  // together, in listing order, before the next extension starts. The folders s1 to s4 end with no
  // extension and never match.
  for (std::string_view ext : velmora::imaging::scanned_extensions()) {
    for (const std::string& name : root_listing) {
      std::string lower = name;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, which a plain char can hold.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.ends_with(ext)) expected.push_back(name);
    }
  }
  // Subfolders follow all the files of the chosen folder, in listing order, and each gives its own
  // files before those of its deeper folder.
  for (const std::string& sub : root_listing) {
    if (!fs::is_directory(tree.root() / sub)) continue;
    expected.push_back(sub + "/a.jpg");
    expected.push_back(sub + "/x.png");
    expected.push_back(sub + "/deep/y.jpg");
  }
  EXPECT_EQ(found(tree.root()), expected);

  const auto files = velmora::collect_image_files(tree.root(), {});
  const auto deep = std::find_if(files.begin(), files.end(), [&](const FoundFile& f) {
    return f.path == tree.root() / "s3" / "deep" / "y.jpg";
  });
  ASSERT_NE(deep, files.end());
  // The folder is given relative to the chosen one and without the file name. It is empty for a
  // file directly in the chosen folder, which the first result must be.
  EXPECT_EQ(deep->relative_folder, "s3/deep");
  EXPECT_EQ(files.front().relative_folder, "");
}

TEST(ScanFilters, NamesHiddenEntriesAndLetterCase) {
  TempTree tree;
  tree.file("a.jpg");
  tree.file("PHOTO.JPG");      // any letter case
  tree.file("scan.tif");       // TIFF under its short name
  tree.file("notes.jpg.txt");  // the whole name must end with the extension
  tree.file("notes.JPG.TXT");
  tree.file(".x.jpg");
  tree.file("album.png/inner.jpg");  // a folder named like an image is walked
  tree.file(".cache/thumb.png");
  tree.dir("empty.gif");

  struct Case {
    bool include_hidden;
    std::vector<std::string> files;
    std::string last_detail;
  };
  // The three folders are the chosen one, album.png and empty.gif: a folder counts even when it
  // holds no picture. Including hidden entries adds .cache as the fourth.
  const std::vector<Case> cases = {
      {false, {"PHOTO.JPG", "a.jpg", "album.png/inner.jpg", "scan.tif"}, "(3/3 folders)"},
      {true,
       {".cache/thumb.png", ".x.jpg", "PHOTO.JPG", "a.jpg", "album.png/inner.jpg", "scan.tif"},
       "(4/4 folders)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include_hidden ? "hidden included" : "hidden left out");
    ScanOptions options;
    options.include_hidden = c.include_hidden;
    EXPECT_EQ(sorted(found(tree.root(), options)), c.files);
    // Hidden folders are not counted either.
    const DetailSink sink = scan_details(tree.root(), options);
    ASSERT_FALSE(sink.details.empty());
    const auto last_pass_detail = sink.details.back();
    EXPECT_TRUE(last_pass_detail.ends_with(c.last_detail)) << last_pass_detail;
  }
}

TEST(ScanFilters, HiddenChosenFolderIsStillScanned) {
  // The hidden rule applies to entries below the chosen folder, not to that folder's own name,
  // although the name is part of every path found.
  TempTree tree;
  tree.file(".photos/a.png");
  tree.file(".photos/sub/b.png");
  EXPECT_EQ(found(tree.root() / ".photos"), (std::vector<std::string>{"a.png", "sub/b.png"}));
}

TEST(ScanFilters, OnlyTheChosenFolderWhenSubfoldersAreOff) {
  TempTree tree;
  tree.file("a.png");
  tree.file("sub/b.png");
  ScanOptions options;
  options.scan_subfolders = false;
  EXPECT_EQ(found(tree.root(), options), (std::vector<std::string>{"a.png"}));
  const DetailSink sink = scan_details(tree.root(), options);
  // The chosen folder is reported under an empty name, hence the trailing space and the double
  // space. The subfolder is left out of the total too.
  EXPECT_EQ(sink.details, (std::vector<std::string>{"counting ", "collecting  (1/1 folders)"}));
}

// One file of `bytes` bytes against a lower limit in units of 1024 bytes and an upper limit in
// units of 1048576. A limit of 0 means none: {10, 0} keeps a file of 10240 bytes, and {0, 0} even
// an empty one.
struct SizeCase {
  int min_kb;
  int max_mb;
  std::uintmax_t bytes;
  bool kept;
};

class ScanSizeLimits : public ::testing::TestWithParam<SizeCase> {};

// A file exactly at a limit is kept and one byte beyond it is not. Sizes must not be cut to whole
// units first: 5 * MiB + 1 bytes would become 5 and pass a limit of 5.
TEST_P(ScanSizeLimits, StrictComparisonWithFractionalUnits) {
  const SizeCase c = GetParam();
  TempTree tree;
  tree.file_of_size("f.png", c.bytes);
  ScanOptions options;
  options.min_file_size = c.min_kb;
  options.max_file_size = c.max_mb;
  EXPECT_EQ(found(tree.root(), options).size(), c.kept ? 1u : 0u);
}

constexpr std::uintmax_t MiB = 1048576;
INSTANTIATE_TEST_SUITE_P(Limits, ScanSizeLimits,
                         ::testing::Values(SizeCase{10, 0, 10 * 1024, true},
                                           SizeCase{10, 0, 10 * 1024 - 1, false},
                                           SizeCase{0, 5, 5 * MiB, true},
                                           SizeCase{0, 5, 5 * MiB + 1, false},
                                           SizeCase{0, 0, 0, true}, SizeCase{1, 1, 1024 + 1, true},
                                           SizeCase{0, 1, MiB + 1, false}));

TEST(ScanLinks, LinksToFilesCountAsTheirTargets) {
  TempTree outside;
  const fs::path big = outside.file_of_size("big.data", 20 * 1024);
  const fs::path small = outside.file("small.data", "x");
  TempTree tree;
  tree.link("big.jpg", big);
  tree.link("small.jpg", small);
  // The name has a picture's extension but the target doesn't exist, so this link is missing from
  // both results, with and without a size limit.
  tree.link("broken.png", outside.root() / "gone.png");
  ScanOptions options;
  options.min_file_size = 10;  // the link itself is a few bytes: only the target's size passes
  EXPECT_EQ(found(tree.root(), options), (std::vector<std::string>{"big.jpg"}));
  EXPECT_EQ(found(tree.root()), (std::vector<std::string>{"big.jpg", "small.jpg"}));
}

TEST(ScanLinks, LinkedFoldersEnteredOnlyWhenAskedAndEachRealFolderOnce) {
  TempTree outside;
  outside.file("inside.jpg");
  TempTree tree;
  tree.file("a.jpg");
  tree.file("sub/b.jpg");
  tree.link("sub/loop", tree.root());           // a cycle back to the chosen folder
  tree.link("sub/again", tree.root() / "sub");  // a cycle to itself
  tree.link("l1", outside.root());
  tree.link("l2", outside.root());  // the same real folder by a second road

  EXPECT_EQ(sorted(found(tree.root())), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));

  ScanOptions options;
  options.follow_symlinks = true;
  const auto files = velmora::collect_image_files(tree.root(), options);
  const auto paths = sorted(relative_paths(tree.root(), files));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "a.jpg");
  // Which of the two links is entered first depends on the listing order, so either is accepted.
  // Both sort between "a.jpg" and "sub/b.jpg", which keeps the other positions fixed, and the size
  // of 3 rules out a second copy.
  EXPECT_TRUE(paths[1] == "l1/inside.jpg" || paths[1] == "l2/inside.jpg") << paths[1];
  EXPECT_EQ(paths[2], "sub/b.jpg");
  // The folder reached through a link is named by the link.
  for (const FoundFile& f : files) {
    if (f.path.filename() == "inside.jpg") {
      EXPECT_EQ(f.path.parent_path().filename(), f.relative_folder);
    }
  }
  // The counting pass agrees with the collecting pass: 3 folders.
  const DetailSink sink = scan_details(tree.root(), options);
  // The three are the chosen folder, sub and the outside folder, counted once despite its two
  // links. The two cycles add nothing.
  EXPECT_TRUE(sink.details.back().ends_with("(3/3 folders)")) << sink.details.back();
}

// One file reached by several roads (a link to it, a second name, a linked
// folder) is found once, whichever road comes first.
TEST(ScanLinks, AFileReachedTwiceIsFoundOnce) {
  TempTree tree;
  const fs::path a = tree.file("a.jpg", "a");
  const fs::path b = tree.file("sub/b.jpg", "b");
  tree.link("alias.jpg", a);
  fs::create_hard_link(b, tree.root() / "second-name.jpg");
  tree.link("linked", tree.root() / "sub");
  // The file link and the hard link already give second roads without following folder links.
  // Following them adds linked/b.jpg as a third road to the same file.
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "links followed" : "links to folders not followed");
    ScanOptions options;
    options.follow_symlinks = follow;
    const std::vector<FoundFile> files = velmora::collect_image_files(tree.root(), options);
    // Files are told apart by content because the name under which each is found may vary. A
    // multiset keeps duplicates, so a file found twice would show up.
    std::multiset<std::string> contents;
    for (const FoundFile& f : files) {
      std::ifstream in(f.path, std::ios::binary);
      contents.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"a", "b"}))
        << ::testing::PrintToString(relative_paths(tree.root(), files));
  }
}

TEST(ScanFilters, UnreadableFoldersArePassedOverSilently) {
  TempTree tree;
  tree.file("a.jpg");
  tree.file("locked/b.jpg");
  tree.file("locked/inner/c.jpg");
  tree.file("open/d.jpg");
  tree.file("closed/e.jpg");
  // Permissions are taken away only after the files exist, since nothing could be created in these
  // folders afterwards by an ordinary user.
  fs::permissions(tree.root() / "locked", fs::perms::none);
  fs::permissions(tree.root() / "closed", fs::perms::none);

  // Root reads every folder regardless of its permissions, so the scan runs
  // as an ordinary user in a child process.
  const int result = scan_test::run_unprivileged([&] {
    // The outcome leaves the child as a number, which the parent checks below; -1 is kept for a
    // child that could not run the scan.
    const DetailSink sink = scan_details(tree.root());
    std::vector<std::string> files;
    for (const FoundFile& f : sink.added) files.push_back(f.path.lexically_relative(tree.root()));
    if (sorted(files) != std::vector<std::string>{"a.jpg", "open/d.jpg"}) return 1;
    // Only the chosen folder and open are counted. locked and closed are left out of the total as
    // well as of the results, and so is locked/inner, which can't be reached.
    if (sink.details.empty() || !sink.details.back().ends_with("(2/2 folders)")) return 2;
    // A chosen folder that cannot be listed: no folder at all, an empty result.
    const DetailSink locked = scan_details(tree.root() / "locked");
    if (!locked.details.empty()) return 3;
    if (!locked.added.empty()) return 4;
    return 0;
  });
  if (result == -1) GTEST_SKIP() << "cannot run the scan without root's rights here";
  EXPECT_EQ(result, 0) << "1: wrong files, 2: wrong folder count, 3/4: locked chosen folder";
}

TEST(ScanFilters, CollectorStopsWhenCancelled) {
  TempTree tree;
  tree.file("a.png");
  // The flag is set before the scan starts, so the result must be empty although a.png would
  // otherwise be found.
  std::atomic<bool> cancelled{true};
  EXPECT_TRUE(velmora::collect_image_files(tree.root(), {}, &cancelled).empty());
}

}  // namespace

// The duplicate filter on real files, and the MD5 digest it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "discovery/duplicate_filter.h"
#include "support/scan_test_support.h"

namespace {

namespace fs = std::filesystem;
using scan_test::TempTree;
using velmora::FoundFile;

// Builds the found-file list for files given in scan order as
// (path relative to the chosen folder, content).
std::vector<FoundFile> make_files(const TempTree& tree,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<FoundFile> out;
  for (const auto& [relative, content] : files) {
    // The entry's path is whatever the tree hands back for the file it is given; the second field
    // is the relative parent folder, so "backup/a.jpg" yields "backup" and a top-level "a.jpg"
    // yields an empty string.
    const fs::path path = tree.file(relative, content);
    out.push_back({path, fs::path(relative).parent_path().string()});
  }
  return out;
}

// Cuts the tree's root off the paths, so that results can be compared with literal lists wherever
// the tree lies.
std::vector<std::string> names(const TempTree& tree, const std::vector<FoundFile>& files) {
  std::vector<std::string> out;
  for (const FoundFile& f : files) out.push_back(f.path.lexically_relative(tree.root()).string());
  return out;
}

// One set of files with the survivors expected from it under three methods; the expected lists are
// in scan order too, because they are compared as vectors.
struct Scenario {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // in scan order
  // Survivors by method: 0 content, 1 name, 2 name and size.
  std::vector<std::string> by_content, by_name, by_name_and_size;
};

// Three full blocks and 17 bytes more. Replacing the last byte changes just the partial block, so
// a digest that left out the tail would take b3.tiff for a copy of b1.tiff.
const std::string kBig(3 * velmora::MD5_BLOCK_SIZE + 17, 'q');

const std::vector<Scenario> kScenarios = {
    {"copy in a subfolder",
     {{"a.jpg", "same"}, {"backup/a.jpg", "same"}},
     {"a.jpg"},
     {"a.jpg"},
     {"a.jpg"}},
    {"names differing in letter case, equal size, other content",
     {{"A/IMG_1.jpg", "aaaa"}, {"B/img_1.jpg", "bbbb"}},
     {"A/IMG_1.jpg", "B/img_1.jpg"},
     {"A/IMG_1.jpg"},
     {"A/IMG_1.jpg"}},
    {"non-ASCII letters are lower-cased too",
     {{"ÄRGER.png", "1"}, {"sub/ärger.png", "2"}},
     {"ÄRGER.png", "sub/ärger.png"},
     {"ÄRGER.png"},
     {"ÄRGER.png"}},
    {"equal bytes under two names",
     {{"x.jpg", "same"}, {"x.png", "same"}},
     {"x.jpg"},
     {"x.jpg", "x.png"},
     {"x.jpg", "x.png"}},
    {"empty files share one digest",
     {{"e1.png", ""}, {"e2.png", ""}, {"s/e3.gif", ""}},
     {"e1.png"},
     {"e1.png", "e2.png", "s/e3.gif"},
     {"e1.png", "e2.png", "s/e3.gif"}},
    {"same name, different sizes",
     {{"a/p.jpg", "1"}, {"b/p.jpg", "22"}},
     {"a/p.jpg", "b/p.jpg"},
     {"a/p.jpg"},
     {"a/p.jpg", "b/p.jpg"}},
    {"files of several blocks differing in the last byte",
     {{"b1.tiff", kBig}, {"b2.tiff", kBig}, {"b3.tiff", kBig.substr(0, kBig.size() - 1) + "r"}},
     {"b1.tiff", "b3.tiff"},
     {"b1.tiff", "b2.tiff", "b3.tiff"},
     {"b1.tiff", "b2.tiff", "b3.tiff"}},
};

TEST(DuplicateFilter, FirstInScanOrderWinsByEveryMethod) {
  for (const Scenario& s : kScenarios) {
    // A new tree per scenario keeps files of one row away from the next; the methods in the inner
    // loop share it, since they run on the same list.
    TempTree tree;
    const auto files = make_files(tree, s.files);
    // 7 (a hand-edited setting) behaves as 2.
    for (int method : {0, 1, 2, 7, -1}) {
      SCOPED_TRACE(std::string(s.name) + ", method " + std::to_string(method));
      // Whatever is neither 0 nor 1 expects the name and size list, so -1 is held to the same
      // fallback as 7.
      const auto& expected = method == 0   ? s.by_content
                             : method == 1 ? s.by_name
                                           : s.by_name_and_size;
      const auto unique =
          velmora::remove_duplicate_files(files, velmora::duplicate_method_of_setting(method));
      EXPECT_EQ(names(tree, unique), expected);
      // Survivors are the input entries unchanged.
      for (const FoundFile& f : unique)
        EXPECT_NE(std::find(files.begin(), files.end(), f), files.end());
    }
  }
}

TEST(DuplicateFilter, EmptyListStaysEmpty) {
  for (const velmora::DuplicateMethodInfo& row : velmora::DUPLICATE_METHODS)
    EXPECT_TRUE(velmora::remove_duplicate_files({}, row.method).empty());
}

TEST(DuplicateFilter, FilesWithoutKeyStay) {
  TempTree tree;
  // Gone since the scan: no size and no content, so never a duplicate under
  // methods 0 and 2; the name alone is always a key.
  const std::vector<FoundFile> files = {{tree.root() / "gone.jpg", ""},
                                        {tree.root() / "a" / "gone.jpg", "a"}};
  // Neither path was created. Two entries that both lack a key must not count as equal to each
  // other, so the whole list comes back.
  EXPECT_EQ(velmora::remove_duplicate_files(files, velmora::DuplicateMethod::Content), files);
  EXPECT_EQ(velmora::remove_duplicate_files(files, velmora::DuplicateMethod::NameAndSize), files);
  // Both entries are called gone.jpg, and the name can be compared without touching the disk, so
  // one of them goes.
  EXPECT_EQ(velmora::remove_duplicate_files(files, velmora::DuplicateMethod::Name).size(), 1u);
}

// With a.jpg recorded, c.jpg is dropped as its copy, while locked.jpg stays because its content
// can't be read. y.png shows the other half: x.png before it has equal bytes but left no key, so
// y.png has nothing to match.
TEST(DuplicateFilter, UnreadableFileStaysAndRecordsNoKey) {
  TempTree tree;
  const auto files = make_files(tree, {{"a.jpg", "same"},
                                       {"locked.jpg", "same"},
                                       {"c.jpg", "same"},
                                       {"x.png", "other"},
                                       {"y.png", "other"}});
  // The rights are taken away after the files have been written with their contents.
  fs::permissions(tree.root() / "locked.jpg", fs::perms::none);
  fs::permissions(tree.root() / "x.png", fs::perms::none);
  // Root reads files whatever their permission bits say, so the filter has to run without those
  // rights. The outcome travels as a number: 0 for the expected survivors, 1 for others.
  const int result = scan_test::run_unprivileged([&] {
    const auto unique = velmora::remove_duplicate_files(files, velmora::DuplicateMethod::Content);
    return names(tree, unique) == std::vector<std::string>{"a.jpg", "locked.jpg", "x.png", "y.png"}
               ? 0
               : 1;
  });
  // Must come before the comparison with 0, or a machine that can't run the check would report a
  // failure.
  if (result == -1) GTEST_SKIP() << "cannot read files without root's rights here";
  EXPECT_EQ(result, 0);
}

TEST(DuplicateFilter, CancelledFilterHandsBackTheRestUntested) {
  TempTree tree;
  // The two files agree in content, name and size, so any method would drop the second if it ran;
  // getting both back shows that the flag was obeyed.
  const auto files = make_files(tree, {{"a.jpg", "s"}, {"b/a.jpg", "s"}});
  std::atomic<bool> cancelled{true};
  for (const velmora::DuplicateMethodInfo& row : velmora::DUPLICATE_METHODS)
    EXPECT_EQ(velmora::remove_duplicate_files(files, row.method, &cancelled), files);
}

TEST(Md5, KnownDigestsAndBlockwiseFileReading) {
  EXPECT_EQ(velmora::md5_hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(velmora::md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // A million bytes are exactly 15625 of MD5's 64-byte units, so the padding fills a unit of its
  // own.
  const std::string million(1000000, 'a');
  EXPECT_EQ(velmora::md5_hex(million.data(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");

  TempTree tree;
  EXPECT_EQ(velmora::md5_file_hex(tree.file("empty.png", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(velmora::md5_file_hex(tree.file("million.png", million)),
            "7707d6ae4e027c70eea2a935c2296f21");
  // Several blocks and a partial last one, with a buffer that must grow.
  std::string big;
  // The values run 0, 31, 62 and so on, wrapping at 251 (i = 9 gives 279 - 251 = 28), and repeat
  // after 251 bytes. Unlike a run of equal letters, this lets blocks read in the wrong order show
  // up in the digest.
  for (std::size_t i = 0; i < 2 * velmora::MD5_BLOCK_SIZE + 12345; ++i)
    big.push_back(static_cast<char>(i * 31 % 251));
  std::vector<unsigned char> small_buffer(16);
  EXPECT_EQ(velmora::md5_file_hex(tree.file("big.png", big), small_buffer),
            velmora::md5_hex(big.data(), big.size()));

  // big.png was written just above and is readable, so the missing digest can come from the flag
  // alone.
  std::atomic<bool> cancelled{true};
  EXPECT_FALSE(
      velmora::md5_file_hex(tree.root() / "big.png", small_buffer, &cancelled).has_value());
  // A path that can't be read as a file gives no digest, which must stay distinct from the digest
  // of an empty file.
  EXPECT_FALSE(velmora::md5_file_hex(tree.root() / "missing.png").has_value());
  EXPECT_FALSE(velmora::md5_file_hex(tree.dir("folder.png")).has_value());
}

TEST(LowerCaseName, UnicodeMappingAndInvalidBytes) {
  EXPECT_EQ(velmora::lower_case_name("IMG_1.JPG"), "img_1.jpg");
  EXPECT_EQ(velmora::lower_case_name("ÄÖÜ_ΣΟΦΙΑ.Png"), "äöü_σοφια.png");
  // The literal is split because A, B and C are hex digits and would otherwise be read as part of
  // the \xff escape. That byte never occurs in valid UTF-8; it must pass through unchanged while
  // the letters after it are still lower-cased.
  EXPECT_EQ(velmora::lower_case_name("\xff"
                                     "ABC.jpg"),
            "\xff"
            "abc.jpg");
}

}  // namespace

// The batch's plan of output names, and the record of its source that each
// output carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/output_names.h"
#include "io/source_record.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velmora;
using velmora::testing::TempDir;

namespace {

// The names a flat or mirrored PNG run into /out gives `files` below /in,
// by file.
std::map<std::string, std::string> planned_names(const std::vector<std::string>& files,
                                                 bool mirror) {
  JobSnapshot job;
  job.input_base = "/in";
  job.output_folder = "/out";
  job.recipe.mirror_folders = mirror;
  std::vector<fs::path> paths;
  for (const std::string& f : files) paths.push_back("/in/" + f);
  const BatchNames plan = plan_batch_names(job, paths);
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path sub = mirror ? fs::path(files[i]).parent_path() : fs::path();
    names[files[i]] =
        (sub / (numbered_stem(paths[i].stem(), plan.copy_number(i)) + ".png")).string();
  }
  return names;
}

}  // namespace

// Files whose outputs share a name are numbered by their place in a scan's
// order, whatever order they are listed in, and never onto a name another
// file of the batch has.
TEST(BatchNames, NumbersTheFilesThatShareANameWhateverTheListOrder) {
  struct Case {
    const char* what;
    bool mirror;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one folder, a scan lists .jpg before .png",
       true,
       {{"x.png", "x (Copy 1).png"}, {"x.jpg", "x.png"}, {"y.gif", "y.png"}}},
      {"flat: the first folder keeps the name",
       false,
       {{"a/x.jpg", "x.png"}, {"b/x.jpg", "x (Copy 1).png"}, {"c/x.jpg", "x (Copy 2).png"}}},
      {"a source named like a copy keeps its name; the copy takes the next number",
       false,
       {{"a/x.jpg", "x.png"}, {"b/x.jpg", "x (Copy 2).png"}, {"x (Copy 1).jpg", "x (Copy 1).png"}}},
      {"mirrored folders do not share names",
       true,
       {{"a/x.jpg", "a/x.png"}, {"b/x.jpg", "b/x.png"}}},
      {"names differ in letter case", false, {{"a/X.jpg", "X.png"}, {"b/x.jpg", "x.png"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> files;
    for (const auto& [file, name] : c.expected) files.push_back(file);
    std::mt19937 shuffle(5);
    for (int order = 0; order < 4; ++order) {
      EXPECT_EQ(planned_names(files, c.mirror), c.expected);
      std::shuffle(files.begin(), files.end(), shuffle);
    }
  }
}

// Ten and more files of one name count on as "(10)", "(11)"... without a
// time stamp, so that every process plans the same.
TEST(BatchNames, ManyFilesOfOneNameAreNumberedWithoutTimeStamps) {
  std::vector<std::string> files;
  for (int i = 0; i < 120; ++i) files.push_back("f" + std::to_string(1000 + i) + "/IMG.jpg");
  const auto names = planned_names(files, false);
  EXPECT_EQ(names.at("f1000/IMG.jpg"), "IMG.png");
  EXPECT_EQ(names.at("f1009/IMG.jpg"), "IMG (Copy 9).png");
  EXPECT_EQ(names.at("f1010/IMG.jpg"), "IMG (10).png");
  EXPECT_EQ(names.at("f1119/IMG.jpg"), "IMG (119).png");
}

// A file whose output would be the file itself comes first, so that
// converting a folder into itself never gives another file its name.
TEST(BatchNames, AFileThatIsItsOwnOutputKeepsItsName) {
  TempDir dir;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  for (const char* name : {"x.jpg", "x.png"}) velmora::testing::write_bytes(in / name, "x");
  JobSnapshot job;
  job.input_base = in;
  job.output_folder = dir / "." / "in";  // another spelling of the same folder
  job.recipe.mirror_folders = true;
  const BatchNames plan = plan_batch_names(job, {in / "x.jpg", in / "x.png"});
  EXPECT_EQ(plan.copy_number(0), 1u);
  EXPECT_EQ(plan.copy_number(1), 0u);
  EXPECT_TRUE(plan.is_source(dir / "in" / ".." / "in" / "x.png"));
  fs::create_directory_symlink(in, dir / "link");
  EXPECT_TRUE(plan.is_source(dir / "link" / "x.jpg"));
  EXPECT_FALSE(plan.is_source(in / "x.gif"));
  EXPECT_TRUE(plan.planned("", "x (Copy 1)"));
  EXPECT_FALSE(plan.planned("", "x (Copy 2)"));
}

// An output's record names its source until that source is gone: deleted,
// or another file in its place (even one that reuses its inode number).
TEST(SourceRecord, FindsItsOriginalOnlyWhileItIsThere) {
  TempDir dir;
  const fs::path source = dir / "s.jpg";
  velmora::testing::write_bytes(source, "picture");
  const fs::path output = dir / "s.png";
  velmora::testing::write_bytes(output, "output");
  {
    const UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_source_record(fd.get(), SourceRecord{*identity_of(source), source}, output));
  }
  const RecordLookup found = read_source_record(output);
  ASSERT_EQ(found.kind, RecordLookup::Kind::Recorded);
  EXPECT_EQ(found.source.path, source);
  EXPECT_EQ(found.source.identity, *identity_of(source));
  EXPECT_TRUE(original_still_there(found.source));

  fs::remove(source);
  EXPECT_FALSE(original_still_there(found.source));
  velmora::testing::write_bytes(source, "another picture");
  EXPECT_FALSE(original_still_there(found.source));

  // A file this program did not write carries no record.
  EXPECT_EQ(read_source_record(source).kind, RecordLookup::Kind::None);
  SourceRecord pathless = found.source;
  pathless.path.clear();
  EXPECT_FALSE(original_still_there(pathless));
}

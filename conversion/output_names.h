// The output names of a batch, planned over all of its files before any is
// converted, so that a batch split over several processes (shards) names
// every output as one run over the whole batch would, whichever process
// converts it.
//
// Files whose outputs would share a name in one folder (a/x.jpg and b/x.jpg
// without mirrored folders, x.jpg and x.png) are ordered by their path below
// their input; the first keeps the name, the others get "(Copy 1)",
// "(Copy 2)", ... "(10)", "(11)"..., each the first number that no file of
// the batch was planned to have. A file whose output would be the file itself
// comes first. Only names are looked at, never the disk, so every process
// given the same batch plans the same names whatever order it lists the files
// in. The plan also knows the batch's files by their real folder and name, so
// that a run never overwrites one of its sources.
//
// Built once per batch on one thread; read-only afterwards and then safe to
// share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// "stem" for 0, "stem (Copy n)" for n from 1 to 9, "stem (n)" from 10 on.
std::string numbered_stem(const std::string& stem, std::uint32_t n);

class BatchNames {
 public:
  // One file of the batch as the plan sees it.
  struct File {
    std::filesystem::path path;  // the source, as the run names it
    std::string folder;          // its output's folder below the output folder ("" when flat)
    std::string stem;            // the output's name without its extension
    std::string order;           // its path below its input
    // Where its output goes under its own name; empty when that is never
    // the source's own place (dated folders, time-stamped names).
    std::filesystem::path output;
  };

  BatchNames() = default;
  // Plans the names of files 0..count-1; `file(i)` describes file i and may
  // be asked more than once.
  BatchNames(std::size_t count, const std::function<File(std::size_t)>& file);

  // The number file i's output name carries (numbered_stem).
  std::uint32_t copy_number(std::size_t i) const { return i < copies_.size() ? copies_[i] : 0; }
  // The stem file i's output name is made of, when the plan was given its
  // files' stems (a name pattern other than the source's own name); null
  // when each output takes its source's stem.
  const std::string* stem(std::size_t i) const { return i < stems_.size() ? &stems_[i] : nullptr; }
  // Keeps the stems the plan was made with, one per file, for stem().
  void keep_stems(std::vector<std::string> stems) { stems_ = std::move(stems); }
  // Whether some file of the batch was planned to take `stem` in `folder`.
  bool planned(std::string_view folder, std::string_view stem) const;
  // Whether `path` names one of the batch's files (by its folder's real path
  // and its name, so that other spellings and links to folders count).
  bool is_source(const std::filesystem::path& path) const;

 private:
  std::vector<std::uint32_t> copies_;
  std::vector<std::string> stems_;
  std::vector<std::uint64_t> planned_;  // sorted hashes of every planned (folder, stem)
  std::vector<std::uint64_t> sources_;  // sorted hashes of every file's real folder and name
};

}  // namespace velmora

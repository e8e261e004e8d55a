// The regular files below a folder, as a test compares them with what a run
// should have written.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace velmora::testing {

// Files under `root` as relative paths ("sub/a.png"), folders left out; empty
// when `root` does not exist.
inline std::set<std::string> files_under(const std::filesystem::path& root) {
  std::set<std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).string());
  return out;
}

}  // namespace velmora::testing

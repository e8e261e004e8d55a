/*
 * Plans the output names of a whole batch up front and keeps the results as sorted hashes, so that
 * later questions are binary searches. The constructor first hashes each file's planned name and
 * real source path, then takes the groups with equal name hashes and numbers all but the first
 * file of each name. All unnumbered names must be in planned_ before a number is tried. planned()
 * and is_source() must hash exactly as the constructor did, so both sides use the same helpers.
 */
#include "conversion/output_names.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The NUL between the parts keeps folder "a" with stem "bc" apart from folder "ab" with stem "c",
// which would otherwise give the same key.
std::uint64_t name_hash(std::string_view folder, std::string_view stem) {
  std::string key;
  key.reserve(folder.size() + 1 + stem.size());
  key.append(folder).append(1, '\0').append(stem);
  return std::hash<std::string>{}(key);
}

// The real path of `folder` ("" for the current one), or its absolute
// spelling when it cannot be resolved.
std::string real_folder(const fs::path& folder) {
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(f, ec);
  if (ec) real = fs::absolute(f, ec).lexically_normal();
  return real.native();
}

std::uint64_t source_hash(const std::string& real_folder, const fs::path& name) {
  return std::hash<std::string>{}(real_folder + '/' + name.native());
}

bool contains(const std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

}  // namespace

std::string numbered_stem(const std::string& stem, std::uint32_t n) {
  if (n == 0) return stem;
  if (n < 10) return stem + " (Copy " + std::to_string(n) + ")";
  return stem + " (" + std::to_string(n) + ")";
}

BatchNames::BatchNames(std::size_t count, const std::function<File(std::size_t)>& file) {
  copies_.assign(count, 0);
  std::vector<std::pair<std::uint64_t, std::size_t>> keys(count);
  std::unordered_map<std::string, std::string> real_folders;  // folder as named -> real path
  sources_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const File f = file(i);
    keys[i] = {name_hash(f.folder, f.stem), i};
    const fs::path parent = f.path.parent_path();
    // Resolving a folder asks the file system, so each spelling of a folder is resolved once here,
    // however many files it holds.
    auto [it, added] = real_folders.try_emplace(parent.native());
    if (added) it->second = real_folder(parent);
    sources_.push_back(source_hash(it->second, f.path.filename()));
  }
  real_folders.clear();
  std::sort(sources_.begin(), sources_.end());
  // Files that share a name must stand next to each other, both for the duplicate check below and
  // for the runs.
  std::sort(keys.begin(), keys.end());
  // Every file's own name is planned first; the names of the files that
  // share one are then numbered around all of them.
  for (const auto& [hash, i] : keys)
    if (planned_.empty() || planned_.back() != hash) planned_.push_back(hash);
  std::unordered_set<std::uint64_t> numbered;
  auto taken = [&](std::uint64_t hash) {
    return contains(planned_, hash) || numbered.count(hash) != 0;
  };
  std::vector<File> sharing;
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && keys[end].first == keys[run].first) ++end;
    if (end - run > 1) {
      sharing.clear();
      std::vector<std::size_t> index;
      std::vector<char> own_place;  // the output would be the source itself
      for (std::size_t k = run; k < end; ++k) {
        sharing.push_back(file(keys[k].second));
        index.push_back(keys[k].second);
        const File& f = sharing.back();
        own_place.push_back(!f.output.empty() && f.output.filename() == f.path.filename() &&
                            real_folder(f.output.parent_path()) ==
                                real_folder(f.path.parent_path()));
      }
      std::vector<std::size_t> order(sharing.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      // own_place is compared with its sides swapped, so that true sorts before false and a file
      // that would be written onto itself comes first. The index is the last key, so no two
      // entries tie.
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const File& fa = sharing[a];
        const File& fb = sharing[b];
        return std::tie(fa.folder, fa.stem, own_place[b], fa.order, index[a]) <
               std::tie(fb.folder, fb.stem, own_place[a], fb.order, index[b]);
      });
      // Numbers start at 1 because the first file keeps its zero in copies_. Three files with stem
      // x get 0, 1 and 2; if another file of the batch is itself called "x (Copy 1)" in that
      // folder, they get 0, 2 and 3.
      std::uint32_t n = 1;
      for (std::size_t k = 1; k < order.size(); ++k) {
        const File& f = sharing[order[k]];
        const File& before = sharing[order[k - 1]];
        if (f.folder != before.folder || f.stem != before.stem) {
          n = 1;  // another name that merely hashes alike: its first file keeps it
          continue;
        }
        while (taken(name_hash(f.folder, numbered_stem(f.stem, n)))) ++n;
        numbered.insert(name_hash(f.folder, numbered_stem(f.stem, n)));
        copies_[index[order[k]]] = n++;
      }
    }
    run = end;
  }
  // The numbered names join only now, since planned_ had to stay sorted while taken() searched it;
  // the sort restores that order for planned().
  planned_.insert(planned_.end(), numbered.begin(), numbered.end());
  std::sort(planned_.begin(), planned_.end());
}

bool BatchNames::planned(std::string_view folder, std::string_view stem) const {
  return contains(planned_, name_hash(folder, stem));
}

bool BatchNames::is_source(const fs::path& path) const {
  if (sources_.empty()) return false;
  return contains(sources_, source_hash(real_folder(path.parent_path()), path.filename()));
}

}  // namespace velmora

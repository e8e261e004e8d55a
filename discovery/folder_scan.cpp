#include "discovery/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "discovery/duplicate_filter.h"
#include "io/folder_access.h"

namespace fs = std::filesystem;

namespace velmora {

ScanOptions scan_options_from(const Settings& settings) {
  ScanOptions options;
  options.include_hidden = settings.include_hidden;
  options.min_file_size = settings.min_file_size;
  options.max_file_size = settings.max_file_size;
  options.remove_duplicates = settings.remove_duplicates;
  options.dup_method = settings.dup_method;
  options.scan_subfolders = settings.scan_subfolders;
  options.follow_symlinks = settings.follow_symlinks;
  return options;
}

ScanResult failed_scan(const std::string& error) {
  ScanResult result;
  result.outcome = ScanOutcome::Failed;
  result.error = error;
  return result;
}

namespace {

bool is_hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The identity of the folder at `path` (links followed), if it is one.
std::optional<FileId> folder_id(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (!stat_path(path, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FileId::of(st);
}

bool is_set(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// One entry of a folder's listing: its name and its type as the listing
// gives it (a dirent DT_ value; DT_UNKNOWN where the file system gives none).
struct ListedEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// A folder open for listing; its descriptor reaches its entries.
struct FolderListing {
  explicit FolderListing(UniqueFd fd) : dir(::fdopendir(fd.get())) {
    if (dir) fd.release();
  }
  ~FolderListing() {
    if (dir) ::closedir(dir);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  int fd() const { return ::dirfd(dir); }

  DIR* dir;
};

// The entry's type, asked of the file system where the listing gave none.
unsigned char entry_type(int folder, const ListedEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type;
  struct stat st {};
  if (::fstatat(folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// Walks a folder tree top-down, depth-first, in listing order. Each folder
// that can be listed is handed to the visitor with its open descriptor and
// its listing; a folder that cannot be listed is passed over with everything
// below it. Folders are opened by descriptor a piece at a time, so a tree
// nested deeper than the system's path limit is walked to its bottom. Only
// the listing of the folder in hand and the not-yet-visited subfolders along
// the current branch are held.
class TreeWalker {
 public:
  TreeWalker(const fs::path& root, const ScanOptions& options)
      : root_(root), options_(options), excluded_(folder_id(options.excluded_folder)) {}

  // visit(folder descriptor, folder, relative folder, entries) returns false
  // to stop the walk. Returns false if the visitor stopped it.
  template <class Visit>
  bool run(Visit&& visit) {
    std::vector<Pending> todo;
    todo.push_back({root_, fs::path()});
    std::unordered_set<FileId, FileIdHash> seen;
    std::vector<ListedEntry> entries;
    bool is_root = true;

    while (!todo.empty()) {
      Pending folder = std::move(todo.back());
      todo.pop_back();
      const bool at_root = std::exchange(is_root, false);

      FolderListing listing(open_path(folder.path, O_RDONLY | O_DIRECTORY));
      if (listing.dir == nullptr) continue;
      if (options_.follow_symlinks || excluded_) {
        struct stat st {};
        if (::fstat(listing.fd(), &st) != 0) continue;
        const FileId id = FileId::of(st);
        // The excluded folder (by whatever road it is reached) is passed
        // over with everything below it; the chosen folder itself never is.
        if (!at_root && excluded_ && id == *excluded_) continue;
        // Links may lead back into the tree or to one folder by two roads:
        // each real folder is visited once, the first time it is reached.
        if (options_.follow_symlinks && !seen.insert(id).second) continue;
      }

      if (!list_folder(listing.dir, entries)) continue;
      if (!visit(listing.fd(), folder.path, folder.relative, entries)) return false;
      if (!options_.scan_subfolders) continue;

      const std::size_t first_child = todo.size();
      for (const ListedEntry& entry : entries) {
        if (!options_.include_hidden && is_hidden(entry.name)) continue;
        const unsigned char type = entry_type(listing.fd(), entry);
        if (type == DT_LNK) {
          if (!options_.follow_symlinks) continue;
          struct stat st {};  // where the link leads
          if (::fstatat(listing.fd(), entry.name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        } else if (type != DT_DIR) {
          continue;
        }
        todo.push_back({folder.path / entry.name, folder.relative / entry.name});
      }
      // The stack pops from the back: reverse so the first listed comes first.
      std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first_child), todo.end());
    }
    return true;
  }

 private:
  struct Pending {
    fs::path path;
    fs::path relative;
  };

  static bool list_folder(DIR* dir, std::vector<ListedEntry>& entries) {
    entries.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
      errno = 0;
    }
    return errno == 0;
  }

  fs::path root_;
  ScanOptions options_;
  std::optional<FileId> excluded_;
};

// Appends the image files of one listed folder that pass the filters, by
// extension in INPUT_EXTENSIONS order and within one extension in listing
// order. A file already found (`found` holds the identity of each) is not
// taken again, whether it is reached through a link or under another name.
void collect_folder_files(int folder_fd, const fs::path& folder,
                          const std::vector<ListedEntry>& entries,
                          const std::string& relative_folder, const ScanOptions& options,
                          std::unordered_set<FileId, FileIdHash>& found,
                          std::vector<FoundFile>& out) {
  std::vector<std::pair<int, std::size_t>> matches;  // (extension index, listing position)
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    const int ext = imaging::input_extension_index(name);
    if (ext < 0) continue;
    if (!options.include_hidden && is_hidden(name)) continue;
    matches.emplace_back(ext, i);
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const std::uint64_t min_bytes =
      options.min_file_size > 0 ? static_cast<std::uint64_t>(options.min_file_size) * 1024u : 0;
  const std::uint64_t max_bytes =
      options.max_file_size > 0 ? static_cast<std::uint64_t>(options.max_file_size) * 1048576u : 0;

  for (const auto& [ext, index] : matches) {
    const std::string& name = entries[index].name;
    // Only regular files (links followed) are kept, so folders named like
    // images and broken links drop out here.
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    // The limits are whole kilobytes/megabytes compared with the exact
    // size: a file of exactly the limit stays.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (min_bytes > 0 && size < min_bytes) continue;
    if (max_bytes > 0 && size > max_bytes) continue;
    if (!found.insert(FileId::of(st)).second) continue;
    out.push_back(FoundFile{folder / name, relative_folder});
  }
}

ScanProgress stage_report(ScanStage stage, std::size_t files) {
  ScanProgress progress;
  progress.stage = stage;
  progress.files = files;
  return progress;
}

void cancel_outcome(ScanSink& sink) {
  ScanResult result;
  result.outcome = ScanOutcome::Cancelled;
  sink.scan_finished(result);
}

void run_scan(const fs::path& folder, const ScanOptions& options, ScanSink& sink,
              const std::atomic<bool>& cancelled) {
  TreeWalker walker(folder, options);

  // Counting pass: only the folders, so the collecting pass can show a true
  // percentage.
  long long total_dirs = 0;
  bool finished = walker.run(
      [&](int, const fs::path&, const fs::path& relative, const std::vector<ListedEntry>&) {
        if (cancelled.load()) return false;
        ++total_dirs;
        ScanProgress progress;
        progress.stage = ScanStage::Counting;
        progress.folder = relative.string();
        sink.scan_progress(progress);
        return true;
      });
  if (!finished) return cancel_outcome(sink);

  // Collecting pass.
  std::vector<FoundFile> all_files;
  std::unordered_set<FileId, FileIdHash> identities;
  long long dir_count = 0;
  finished = walker.run([&](int folder_fd, const fs::path& path, const fs::path& relative,
                            const std::vector<ListedEntry>& entries) {
    if (cancelled.load()) return false;
    ++dir_count;
    const std::string relative_folder = relative.string();
    ScanProgress progress;
    progress.stage = ScanStage::Collecting;
    progress.folder = relative_folder;
    progress.folders_done = dir_count;
    progress.folders_total = total_dirs;
    sink.scan_progress(progress);
    collect_folder_files(folder_fd, path, entries, relative_folder, options, identities, all_files);
    return true;
  });
  if (!finished) return cancel_outcome(sink);

  if (options.remove_duplicates) {
    const std::size_t n = all_files.size();
    sink.scan_progress(stage_report(ScanStage::RemovingDuplicates, n));
    all_files = remove_duplicate_files(all_files, options.dup_method, &cancelled);
    if (cancelled.load()) return cancel_outcome(sink);
    const std::size_t r = n - all_files.size();
    if (r > 0) sink.scan_progress(stage_report(ScanStage::DuplicatesRemoved, r));
  }

  // Hand-over, in batches.
  const std::size_t m = all_files.size();
  sink.scan_progress(stage_report(ScanStage::HandingOver, m));
  const std::size_t batch = SCAN_BATCH_SIZE;
  const std::span<const FoundFile> found(all_files);
  for (std::size_t i = 0; i < m; i += batch) {
    if (cancelled.load()) break;
    sink.files_found(found.subspan(i, std::min(batch, m - i)));
  }
  ScanResult result;
  result.found = m;
  result.complete_list = !cancelled.load();
  std::vector<FoundFile>().swap(all_files);
  sink.scan_finished(result);
}

}  // namespace

void scan_folder_worker(const fs::path& folder, ScanOptions options, ScanSink& sink,
                        const std::atomic<bool>& cancelled) {
  try {
    run_scan(folder, options, sink, cancelled);
  } catch (const std::exception& e) {
    try {
      sink.scan_finished(failed_scan(e.what()));
    } catch (...) {
      // The sink failed too (out of memory): there is nobody left to tell.
    }
  } catch (...) {
    try {
      sink.scan_finished(failed_scan("unknown error"));
    } catch (...) {
      // As above.
    }
  }
}

std::vector<FoundFile> collect_image_files(const fs::path& folder, const ScanOptions& options,
                                           const std::atomic<bool>* cancelled) {
  std::vector<FoundFile> files;
  std::unordered_set<FileId, FileIdHash> found;
  TreeWalker walker(folder, options);
  const bool finished =
      walker.run([&](int folder_fd, const fs::path& path, const fs::path& relative,
                     const std::vector<ListedEntry>& entries) {
        if (is_set(cancelled)) return false;
        collect_folder_files(folder_fd, path, entries, relative.string(), options, found, files);
        return true;
      });
  if (finished && options.remove_duplicates) {
    files = remove_duplicate_files(files, options.dup_method, cancelled);
  }
  return files;
}

std::vector<fs::path> without_files_under(const std::vector<fs::path>& files, const fs::path& base,
                                          const fs::path& excluded) {
  const std::optional<FileId> excluded_id = folder_id(excluded);
  if (!excluded_id) return files;
  const std::optional<FileId> base_id = folder_id(base);
  if (base_id && *base_id == *excluded_id) return files;  // the scanned folder itself stays

  // Whether each folder met so far lies in the excluded one; a file's folder
  // and its parents up to `base` are examined once for all files below them.
  std::unordered_map<std::string, bool> inside;
  std::vector<fs::path> chain;
  auto lies_inside = [&](const fs::path& start) {
    chain.clear();
    bool result = false;
    fs::path folder = start;
    while (true) {
      if (auto it = inside.find(folder.native()); it != inside.end()) {
        result = it->second;
        break;
      }
      if (folder.empty() || folder == base) break;
      chain.push_back(folder);
      if (const std::optional<FileId> id = folder_id(folder)) {
        if (base_id && *id == *base_id) break;
        if (*id == *excluded_id) {
          result = true;
          break;
        }
      }
      fs::path parent = folder.parent_path();
      if (parent == folder) break;
      folder = std::move(parent);
    }
    for (const fs::path& f : chain) inside.emplace(f.native(), result);
    return result;
  };

  std::vector<fs::path> kept;
  kept.reserve(files.size());
  for (const fs::path& file : files) {
    if (!lies_inside(file.parent_path())) kept.push_back(file);
  }
  return kept;
}

}  // namespace velmora

#include "conversion/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_io.h"
#include "io/folder_access.h"
#include "io/output_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace velmora {

namespace {

// A folder whose name starts with "." belongs to some other tool (a ".git"
// repository, an editor's state): its empty folders may carry meaning, so
// neither it nor anything below it is touched.
bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Reads the names in the open folder `folder` (without "." and ".."), with
// their types as the listing gives them. False when it cannot be read.
template <class Each>
bool for_each_entry(int folder, Each&& each) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!each(name, entry->d_type)) break;
  }
  ::closedir(dir);
  return true;
}

// Names of the real sub-folders of `folder` (links to folders and hidden
// folders excluded), in listing order. Empty if the folder cannot be listed.
std::vector<std::string> list_subfolders(int folder) {
  std::vector<std::string> names;
  for_each_entry(folder, [&](std::string_view name, unsigned char type) {
    if (is_hidden_name(name)) return true;
    // Not followed: a link to a folder is neither entered nor tested, as
    // removing it would act on the link, not on a folder we own.
    struct stat st {};
    if (type == DT_DIR ||
        (type == DT_UNKNOWN &&
         ::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode)))
      names.emplace_back(name);
    return true;
  });
  return names;
}

bool is_empty_folder(int folder) {
  bool empty = true;
  const bool listed =
      for_each_entry(folder, [&](std::string_view, unsigned char) { return empty = false; });
  return listed && empty;
}

UniqueFd open_subfolder(int folder, const std::string& name) {
  return UniqueFd(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Each folder is reached from its parent's descriptor, so a tree deeper than
// the system's path limit is cleaned to its bottom.
void visit(int folder, const fs::path& path, ConversionLog& log) {
  // The sub-folders as listed when this folder is first read; those below
  // are visited (and possibly emptied) before each is tested here.
  const std::vector<std::string> subfolders = list_subfolders(folder);
  for (const std::string& name : subfolders) {
    if (const UniqueFd sub = open_subfolder(folder, name)) visit(sub.get(), path / name, log);
  }
  for (const std::string& name : subfolders) {
    {
      const UniqueFd sub = open_subfolder(folder, name);
      if (!sub) continue;
      // Temporary files left by a killed run do not keep a folder.
      remove_stale_temporaries(sub.get());
      if (!is_empty_folder(sub.get())) continue;
    }
    // Removes an empty folder only, so a file that appeared in the meantime
    // keeps the folder.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
      log.append("Removed empty folder: " + (path / name).string());
  }
}

}  // namespace

void cleanup_empty_folders(const fs::path& root, ConversionLog& log) {
  try {
    // The output folder may itself be a link to a folder: its contents are
    // still the run's output, so the root alone is followed.
    if (root.empty()) return;
    const UniqueFd folder = open_path(root, O_PATH | O_DIRECTORY);
    if (folder) visit(folder.get(), root, log);
  } catch (...) {
    // The clean-up is a courtesy; nothing of it may disturb the run.
  }
}

}  // namespace velmora

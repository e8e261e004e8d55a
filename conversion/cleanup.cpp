#include "conversion/cleanup.h"

#include "io/output_file.h"

#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace velmora {

namespace {

// A folder whose name starts with "." belongs to some other tool (a ".git"
// repository, an editor's state): its empty folders may carry meaning, so
// neither it nor anything below it is touched.
bool is_hidden_name(const fs::path& name) {
  const std::string text = name.string();
  return !text.empty() && text.front() == '.';
}

// Names of the real sub-folders of `dir` (links to folders and hidden
// folders excluded), in listing order. Empty if the folder cannot be listed.
std::vector<fs::path> list_subfolders(const fs::path& dir) {
  std::vector<fs::path> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // symlink_status, so that a link to a folder is neither entered nor
    // tested: removing it would act on the link, not on a folder we own.
    if (is_hidden_name(it->path().filename())) continue;
    if (fs::is_directory(it->symlink_status(type_ec)) && !type_ec)
      names.push_back(it->path().filename());
  }
  return names;
}

bool is_empty_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it == fs::directory_iterator();
}

void visit(const fs::path& dir, ConversionLog& log) {
  // The sub-folders as listed when this folder is first read; those below
  // are visited (and possibly emptied) before each is tested here.
  const std::vector<fs::path> subfolders = list_subfolders(dir);
  for (const fs::path& name : subfolders) visit(dir / name, log);
  for (const fs::path& name : subfolders) {
    const fs::path sub = dir / name;
    // Temporary files left by a killed run do not keep a folder.
    remove_stale_temporaries(sub);
    if (!is_empty_folder(sub)) continue;
    std::error_code ec;
    // fs::remove removes an empty folder only (rmdir), so a file that
    // appeared in the meantime keeps the folder.
    if (fs::remove(sub, ec) && !ec) log.append("Removed empty folder: " + sub.string());
  }
}

}  // namespace

void cleanup_empty_folders(const fs::path& root, ConversionLog& log) {
  try {
    // The output folder may itself be a link to a folder: its contents are
    // still the run's output, so the root alone is followed.
    std::error_code ec;
    if (root.empty() || !fs::is_directory(fs::status(root, ec)) || ec) return;
    visit(root, log);
  } catch (...) {
    // The clean-up is a courtesy; nothing of it may disturb the run.
  }
}

}  // namespace velmora

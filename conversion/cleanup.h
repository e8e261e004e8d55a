// Removal of empty folders below a run's output folder.
#pragma once

#include <filesystem>

#include "conversion/conversion_log.h"

namespace velmora {

// Walks the tree under `root` bottom-up (every folder after all folders below
// it, links to folders never entered) and removes each sub-folder that is
// empty when its parent is visited, logging "Removed empty folder: {path}".
// A chain of folders that only held empty folders goes in one pass; `root`
// itself always stays, and so do hidden folders (names starting with ".",
// such as ".git") with everything below them. Failures (unlistable or unremovable folders, a root
// that cannot be read) are passed over silently. Never throws.
void cleanup_empty_folders(const std::filesystem::path& root, ConversionLog& log);

}  // namespace velmora

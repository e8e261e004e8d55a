// The file list: the full paths of the image files the next conversion run
// processes, in scan order (or the single chosen file). The main window and
// the file list panel hold the same list; it is replaced, never emptied in
// place, whenever the input changes, so a holder of the previous list keeps
// its entries.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace velmora {

using FileList = std::vector<std::filesystem::path>;
using FileListPtr = std::shared_ptr<FileList>;

}  // namespace velmora

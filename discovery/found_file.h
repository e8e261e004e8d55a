// One image file found by a folder scan, as the scan reports it and the
// duplicate filter takes it. A plain value; nothing here reads the disk.
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// One found image: its full path (chosen folder / relative folder / name) and
// its folder relative to the chosen folder ("" for the chosen folder itself,
// components joined by the platform separator).
struct FoundFile {
  std::filesystem::path path;
  std::string relative_folder;

  bool operator==(const FoundFile&) const = default;
};

}  // namespace velmora

// Opening a folder in the desktop's file manager, through the toolkit's
// launcher (xdg-open on Linux desktops). Every part of the window that
// shows a folder this way goes through here, so that tests see which folder
// would open without a file manager starting.
#pragma once

#include <filesystem>
#include <functional>

namespace velmora {

// Asks the desktop to show `folder`; returns whether the launcher took the
// request (it does not wait for the file manager). GUI thread.
bool open_in_file_manager(const std::filesystem::path& folder);

// Replaces the launcher (tests); an empty hook restores it. Returns the old one.
using FileManagerHook = std::function<bool(const std::filesystem::path&)>;
FileManagerHook set_file_manager_hook(FileManagerHook hook);

}  // namespace velmora

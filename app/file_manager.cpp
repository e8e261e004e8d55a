/*
 * Opens folders through one process-wide hook, or through the toolkit's launcher while that hook
 * is empty.
 */
#include "app/file_manager.h"

#include <utility>

#include <wx/utils.h>

#include "app/path_text.h"

namespace velmora {

namespace {
FileManagerHook& hook() {
  static FileManagerHook h;
  return h;
}
}  // namespace

bool open_in_file_manager(const std::filesystem::path& folder) {
  if (hook()) return hook()(folder);
  return wxLaunchDefaultApplication(toolkit_file_name(folder));
}

FileManagerHook set_file_manager_hook(FileManagerHook h) {
  // Moving from a std::function leaves its state unspecified, so the assignment below is needed
  // even when h is empty.
  FileManagerHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

}  // namespace velmora

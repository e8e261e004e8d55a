#include "support/temp_dir.h"

#include "support/deep_tree.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

namespace velmora::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so path_ is taken from tmpl only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back permissions a test may have taken away, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
  // A tree deeper than the system's path limit is left by remove_all.
  if (ec || std::filesystem::exists(std::filesystem::symlink_status(path_, ec)))
    remove_tree_at(path_);
}

}  // namespace velmora::testing

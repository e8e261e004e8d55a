// Helpers shared by the scan and duplicate filter tests: a throw-away folder
// tree and running a check without root's right to read everything.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>

namespace scan_test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes.
class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("velmora-scan-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
    // Readable by everyone, so a check run as an unprivileged user can walk it.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~TempTree() {
    std::error_code ec;
    // Locked folders must be opened again before they can be removed.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }

  // Writes `content` to root/relative, creating its folders (readable by all).
  fs::path file(const std::string& relative, const std::string& content = "x") const {
    fs::path path = root_ / relative;
    dir(path.parent_path().lexically_relative(root_).string());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A file of `size` bytes (sparse, so large sizes cost nothing).
  fs::path file_of_size(const std::string& relative, std::uintmax_t size) const {
    fs::path path = file(relative, "");
    fs::resize_file(path, size);
    return path;
  }

  fs::path dir(const std::string& relative) const {
    fs::path path = relative.empty() || relative == "." ? root_ : root_ / relative;
    fs::create_directories(path);
    for (fs::path p = path; p != root_ && p.has_relative_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    }
    return path;
  }

  fs::path link(const std::string& relative, const fs::path& target) const {
    fs::path path = root_ / relative;
    fs::create_symlink(target, path);
    return path;
  }

 private:
  fs::path root_;
};

// Runs `check` in a forked child that has given up root's right to read
// every file (it becomes user "nobody" when run as root), and returns the
// value the check returned, or -1 if the child could not drop its rights or
// died. Only plain code belongs in the check: no test assertions.
inline int run_unprivileged(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const uid_t uid = nobody ? nobody->pw_uid : 65534;
      const gid_t gid = nobody ? nobody->pw_gid : 65534;
      if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) ::_exit(200);
    }
    int result = 201;
    try {
      result = check();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 200 ? -1 : code;
}

}  // namespace scan_test

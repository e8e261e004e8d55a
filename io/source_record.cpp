#include "io/source_record.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "io/folder_access.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAttribute = "user.velmora.source";
constexpr std::string_view kVersion = "1";

FileIdentity identity_from(const struct statx& st) {
  FileIdentity id;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.born_seconds = st.stx_btime.tv_sec;
    id.born_nanoseconds = st.stx_btime.tv_nsec;
  }
  return id;
}

// "1\n<device>\n<inode>\n<generation>\n<seconds>\n<nanoseconds>\n<path>":
// the path last, as it may hold any byte.
std::string encode(const SourceRecord& source, bool with_path) {
  const FileIdentity& id = source.identity;
  std::string text(kVersion);
  for (const std::uint64_t n :
       {id.device, id.inode, id.generation, static_cast<std::uint64_t>(id.born_seconds),
        static_cast<std::uint64_t>(id.born_nanoseconds)})
    text.append("\n").append(std::to_string(n));
  text += '\n';
  if (with_path) text += source.path.native();
  return text;
}

std::optional<SourceRecord> decode(std::string_view text) {
  std::uint64_t numbers[5] = {};
  std::size_t at = text.find('\n');
  if (at == std::string_view::npos || text.substr(0, at) != kVersion) return std::nullopt;
  ++at;
  for (std::uint64_t& n : numbers) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, n);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    at = end + 1;
  }
  SourceRecord source;
  source.identity =
      FileIdentity{numbers[0], numbers[1], numbers[2], static_cast<std::int64_t>(numbers[3]),
                   static_cast<std::uint32_t>(numbers[4])};
  source.path = std::string(text.substr(at));
  return source;
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

std::optional<FileIdentity> identity_of(const fs::path& path) {
  // Opened for the generation, which only the open file tells; a file that
  // cannot be opened is known by the rest.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct statx st {};
  const int result = fd ? ::statx(fd.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st)
                        : ::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st);
  if (result != 0) return std::nullopt;
  FileIdentity id = identity_from(st);
  unsigned long generation = 0;  // the ioctl's argument is a long, whatever its name says
  if (fd && ::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) == 0) id.generation = generation;
  return id;
}

bool write_source_record(int fd, const SourceRecord& source, const fs::path& shown_as) {
  // A path too long for the file system's attribute space is left out: the
  // record then never finds its original, so its output is kept as one
  // whose original is gone.
  for (const bool with_path : {true, false}) {
    const std::string value = encode(source, with_path);
    if (::fsetxattr(fd, kAttribute, value.data(), value.size(), 0) == 0) return true;
    const int error = errno;
    if (unsupported(error)) return false;
    if (error != E2BIG && error != ENOSPC && error != ERANGE)
      throw fs::filesystem_error("cannot record the output's source", shown_as,
                                 std::error_code(error, std::generic_category()));
  }
  throw fs::filesystem_error("cannot record the output's source", shown_as,
                             std::make_error_code(std::errc::no_space_on_device));
}

RecordLookup read_source_record(const fs::path& path) {
  RecordLookup lookup;
  std::vector<char> value(512);
  for (;;) {
    const ssize_t n = ::lgetxattr(path.c_str(), kAttribute, value.data(), value.size());
    if (n >= 0) {
      if (auto source = decode(std::string_view(value.data(), static_cast<std::size_t>(n)))) {
        lookup.kind = RecordLookup::Kind::Recorded;
        lookup.source = std::move(*source);
      }
      return lookup;
    }
    if (errno == ERANGE) {
      const ssize_t size = ::lgetxattr(path.c_str(), kAttribute, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size) + 1);
      continue;
    }
    if (unsupported(errno)) lookup.kind = RecordLookup::Kind::Unsupported;
    break;
  }
  return lookup;
}

bool original_still_there(const SourceRecord& source) {
  if (source.path.empty()) return false;
  const std::optional<FileIdentity> now = identity_of(source.path);
  return now && *now == source.identity;
}

// One folder this process locks. Its holders take the lock anew one at a
// time (`taking`), so that the second of two that come at once shares the
// first one's lock instead of waiting for its end.
struct FolderLock::Folder {
  FileId id;
  std::mutex taking;
  std::weak_ptr<Hold> hold;  // guarded by g_folders_mutex
};

namespace {

// The folders this process locks, by identity, and their holds.
std::mutex g_folders_mutex;
std::unordered_map<FileId, std::shared_ptr<FolderLock::Folder>, FileIdHash> g_folders;

}  // namespace

// The process's lock on one folder; closing its descriptor releases it. The
// folder's entry goes with it, unless a newer hold took its place.
struct FolderLock::Hold {
  std::shared_ptr<Folder> folder;
  UniqueFd fd;
  ~Hold() {
    fd.reset();
    const std::lock_guard lock(g_folders_mutex);
    if (!folder->hold.expired()) return;
    if (auto it = g_folders.find(folder->id); it != g_folders.end() && it->second == folder)
      g_folders.erase(it);
  }
};

FolderLock::FolderLock(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return;
  // The process's hold when there is one, else the folder's entry.
  const auto shared_or_entry = [&](std::shared_ptr<Folder>& entry) {
    const std::lock_guard lock(g_folders_mutex);
    std::shared_ptr<Folder>& slot = g_folders[FileId::of(st)];
    if (!slot) {
      slot = std::make_shared<Folder>();
      slot->id = FileId::of(st);
    }
    entry = slot;
    return slot->hold.lock();
  };
  std::shared_ptr<Folder> entry;
  if ((hold_ = shared_or_entry(entry))) return;
  const std::lock_guard taking(entry->taking);
  // Another holder may have taken it while this one waited its turn.
  if ((hold_ = shared_or_entry(entry))) return;
  // Not held here: waits for other processes only.
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return;
  auto hold = std::make_shared<Hold>();
  hold->folder = entry;
  hold->fd = std::move(fd);
  const std::lock_guard lock(g_folders_mutex);
  entry->hold = hold;
  hold_ = std::move(hold);
}

}  // namespace velmora

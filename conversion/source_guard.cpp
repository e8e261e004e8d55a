#include "conversion/source_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "conversion/memory_budget.h"
#include "imaging/source_check.h"
#include "io/file_io.h"

namespace velmora {

namespace fs = std::filesystem;

std::optional<SourceSnapshot> snapshot_source(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceSnapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool ends_in_zeros(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t quarter = size / 4;
  if (quarter == 0) return false;
  std::array<unsigned char, 64 * 1024> buffer;
  for (std::uint64_t at = size - quarter; at < size;) {
    // A hole of a sparse file (a download preallocated that way) reads as
    // zeros: it is passed over without reading it.
    const off_t data = ::lseek(fd.get(), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return true;  // nothing but holes up to the end
    if (data > 0 && static_cast<std::uint64_t>(data) > at) {
      at = static_cast<std::uint64_t>(data);
      continue;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const ssize_t got = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank meanwhile is caught by the snapshot's size.
    if (got <= 0) return false;
    if (std::any_of(buffer.begin(), buffer.begin() + got, [](unsigned char b) { return b != 0; }))
      return false;
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::string reason_to_keep(const fs::path& path, const std::optional<SourceSnapshot>& before,
                           MemoryBudget* budget) {
  const std::optional<SourceSnapshot> now = snapshot_source(path);
  // A source that is gone (another run took it) is left to the deletion,
  // which reports it.
  if (!now) return {};
  if (!before || now->device != before->device || now->inode != before->inode ||
      now->size != before->size || now->modified.tv_sec != before->modified.tv_sec ||
      now->modified.tv_nsec != before->modified.tv_nsec)
    return "the file changed while it was converted";
  if (ends_in_zeros(path)) return "the file ends in zeros and may be incomplete";
  MemoryBudget::Reservation memory;
  if (budget) memory = budget->reserve(imaging::concealed_damage_memory(path));
  if (std::string damage = imaging::concealed_damage(path); !damage.empty())
    return "damaged image data (" + damage + ")";
  return {};
}

}  // namespace velmora

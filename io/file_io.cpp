/*
 * Writes whole buffers through one retry loop and closes owned descriptors, reporting failures as
 * errno values instead of exceptions.
 */
#include "io/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

// The one loop behind write_all and write_all_at: with `offset` null it
// writes at the file position.
int write_loop(int fd, const void* data, std::size_t size, const std::uint64_t* offset) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Both the pointer and the offset move on by `done`: if 4096 of 10000 bytes at offset 100 went
    // out, the next call writes 5904 at 4196.
    const ssize_t n = offset
                          ? ::pwrite(fd, p + done, size - done, static_cast<off_t>(*offset + done))
                          : ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // Released before closing, so that even after a failed close the destructor cannot close a
  // reused number.
  const int result = ::close(release());
  return result == 0 ? 0 : errno;
}

int write_all(int fd, const void* data, std::size_t size) noexcept {
  return write_loop(fd, data, size, nullptr);
}

int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept {
  return write_loop(fd, data, size, &offset);
}

}  // namespace velmora

// Small POSIX file helpers shared by every part of the program: a descriptor
// that closes itself, and writing until every byte is out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// An open file descriptor, closed when it goes out of scope. Move-only; -1
// (the default) holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now: 0, or the errno of a close that failed (on
  // some file systems the last write error shows only here).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all `size` bytes of `data` to `fd` at its file position, going on
// after interrupted and partial writes. Returns 0, or the errno of the write
// that failed (ENOSPC for one that wrote nothing).
int write_all(int fd, const void* data, std::size_t size) noexcept;
// The same at byte `offset` of the file, leaving the file position alone.
int write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept;

}  // namespace velmora

// The memory that the files of one conversion run may hold at the same time.
//
// Before a file is decoded, its worker reserves what converting it takes at
// its peak (imaging::memory_needed: the rows in hand while it streams, GIF,
// WebP and AVIF pictures, ImageMagick's copies, the whole-image paths of the
// PNG and JPEG writers). A worker whose file does not fit beside the others
// waits until enough is given back, so that two workers never overcommit the
// machine together. A file that needs more than the whole budget runs alone: it
// waits until nothing else is held and then holds all of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class MemoryBudget {
 public:
  // Memory held by one file; given back when it is destroyed. Movable.
  class Reservation {
   public:
    Reservation() = default;
    ~Reservation() { release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // The bytes held (at most the budget's total).
    std::uint64_t bytes() const { return bytes_; }
    // Gives the bytes back now.
    void release();

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // A budget of `total_bytes` (at least 1).
  explicit MemoryBudget(std::uint64_t total_bytes);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until `bytes` fit beside what is held, then holds them. Requests
  // are served in the order they arrive, so a large one is never passed over
  // for ever by a stream of small ones. A request for more than the total
  // waits until nothing is held and then holds the total. A request for 0
  // bytes returns at once with an empty reservation.
  Reservation reserve(std::uint64_t bytes);

  std::uint64_t total() const { return total_; }
  // The bytes held now.
  std::uint64_t held() const;
  // The number of callers waiting in reserve() now.
  std::size_t waiting() const;
  // Returns once at least `count` callers wait in reserve(). For tests and
  // tools that must know that a worker is being held back.
  void wait_until_waiting(std::size_t count) const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of reserve()
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
  std::size_t waiting_ = 0;
};

// The budget of a run that names none: half the physical memory, at most
// 4 GiB (and at least 64 MiB).
std::uint64_t default_memory_budget();

// The budget for a limit of `bytes` (0 means the default), never more than
// the address space left under an address-space limit (ulimit -v).
std::uint64_t memory_budget_for(std::uint64_t bytes);

// The largest size parse_memory_size() gives: 1024T (1 PiB).
inline constexpr std::uint64_t MAX_MEMORY_SIZE = std::uint64_t{1} << 50;

// Reads a size as --memory-limit takes it: a whole number of at least 1
// followed by K, M, G or T, in either case (KiB, MiB, GiB, TiB: powers of
// 1024), up to MAX_MEMORY_SIZE; "512M", "2G", "1048576k". nullopt for
// anything else: no spaces, fractions, signs, bare numbers, "0" or "MB".
std::optional<std::uint64_t> parse_memory_size(std::string_view text);

}  // namespace velmora

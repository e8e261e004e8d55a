/*
 * Shares a fixed number of bytes among threads, and works out that number from the machine or from
 * text. A caller of reserve takes a ticket and blocks until its turn has come and its bytes fit;
 * the Reservation it gets hands them back through give_back, which wakes the waiters. One mutex
 * guards the held bytes, the tickets and the waiting count. A Reservation keeps a plain pointer to
 * its budget, so the budget must outlive it.
 */
#include "conversion/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace velmora {

// Emptying the source leaves one owner, so the bytes are given back once.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Reservation::release() {
  // Clearing both fields afterwards makes a second call, or the destructor after an early release,
  // do nothing.
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::MemoryBudget(std::uint64_t total_bytes)
    : total_(std::max<std::uint64_t>(total_bytes, 1)) {}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes) {
  if (bytes == 0) return {};
  // Without this cut, a request above the total could never fit and would block its own ticket and
  // those behind it.
  const std::uint64_t granted = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  ++waiting_;
  changed_.notify_all();  // wait_until_waiting() may be watching
  // With a total of 100 and 70 held, a ticket asking for 50 waits, and a later one asking for 10
  // waits behind it although it would fit.
  changed_.wait(lock, [&] { return serving_ == ticket && held_ + granted <= total_; });
  --waiting_;
  ++serving_;
  held_ += granted;
  // The next ticket may fit as well.
  changed_.notify_all();
  return Reservation(this, granted);
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void MemoryBudget::wait_until_waiting(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_ >= count; });
}

std::uint64_t default_memory_budget() {
  constexpr std::uint64_t kMin = std::uint64_t{64} << 20;
  constexpr std::uint64_t kMax = std::uint64_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot tell.
  if (pages <= 0 || page_size <= 0) return kMax;
  const std::uint64_t physical = std::uint64_t(pages) * std::uint64_t(page_size);
  // 16 GiB of memory gives 4 GiB, 6 GiB gives 3 GiB.
  return std::clamp(physical / 2, kMin, kMax);
}

namespace {

// Under an address-space limit (ulimit -v), the part of it not yet taken;
// the largest count otherwise.
std::uint64_t address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  std::uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0;
    // The first field is the process's whole virtual size in pages. If it cannot be read, pages
    // stays 0 and the full limit counts as left.
    if (std::fscanf(statm, "%llu", &size) == 1) pages = size;
    std::fclose(statm);
  }
  const std::uint64_t taken = pages * std::uint64_t(::sysconf(_SC_PAGE_SIZE));
  return limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
}

}  // namespace

std::uint64_t memory_budget_for(std::uint64_t bytes) {
  // Files cannot hold more than the address space leaves them, whatever the
  // limit says.
  return std::min(bytes ? bytes : default_memory_budget(), address_space_left());
}

std::optional<std::uint64_t> parse_memory_size(std::string_view text) {
  // A whole number of at least 1, then one unit letter, nothing else.
  if (text.size() < 2) return std::nullopt;
  static constexpr std::string_view kUnits = "KMGT";
  const std::size_t unit =
      kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
  if (unit == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::uint64_t value = 0;
  // from_chars stops at the first character that is no digit, so "1.5G" is refused by the end
  // check.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value == 0)
    return std::nullopt;
  const int shift = 10 * static_cast<int>(unit + 1);
  // Compared before shifting so that no bits are lost: "2G" has unit 2 and shift 30, while T has
  // shift 40 and allows values up to 1024.
  if (value > (MAX_MEMORY_SIZE >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace velmora

/*
 * Shares a fixed number of bytes among threads through a ticket queue. reserve() takes a ticket
 * under mutex_, sleeps on changed_ until its turn has come and its bytes fit, and returns a
 * Reservation; release(), also run by the destructor, passes the bytes to give_back(), which wakes
 * the sleepers. One condition variable serves several kinds of waiter, so changes are announced
 * with notify_all. The free functions at the end derive a total from a text, a number or the
 * physical memory.
 */
#include "conversion/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace velmora {

// The source is left with a null budget, so its destructor gives nothing back and the bytes return
// only once.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // What this object held goes back first; simply overwritten, it would stay counted in held_
    // for good.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Reservation::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::MemoryBudget(std::uint64_t total_bytes) : total_(std::max<std::uint64_t>(total_bytes, 1)) {}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes) {
  if (bytes == 0) return {};
  // Uncut, a request above total_ could never fit and would block every later ticket: with a total
  // of 100, 250 becomes 100 and fits once held_ is 0.
  const std::uint64_t granted = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  ++waiting_;
  changed_.notify_all();  // wait_until_waiting() may be watching
  // Both tests matter: with 60 of 100 held and ticket 5 asking for 50, ticket 6 waits even if it
  // wants only 10.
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
  if (pages <= 0 || page_size <= 0) return kMax;
  const std::uint64_t physical = std::uint64_t(pages) * std::uint64_t(page_size);
  return std::clamp(physical / 2, kMin, kMax);
}

std::uint64_t memory_budget_for(std::uint64_t bytes) { return bytes ? bytes : default_memory_budget(); }

std::optional<std::uint64_t> parse_memory_size(std::string_view text) {
  std::string s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  s = s.substr(start);
  std::size_t digits = 0;
  while (digits < s.size() && (std::isdigit(static_cast<unsigned char>(s[digits])) || s[digits] == '.')) ++digits;
  if (digits == 0 || std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(digits), '.') > 1)
    return std::nullopt;
  char* end = nullptr;
  // Only digits and dots reach strtod, so it sees no sign, exponent or hex: "1e3" leaves the unit
  // "E3" and is refused.
  const std::string number = s.substr(0, digits);
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value) || value < 0) return std::nullopt;

  std::string unit = s.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int shift = -1;
  if (unit.empty()) {
    shift = 20;  // megabytes, as in the settings file
  } else if (unit == "B") {
    shift = 0;
  } else {
    static const char kPrefixes[] = "KMGT";
    const char* prefix = unit.size() <= 3 ? std::strchr(kPrefixes, unit[0]) : nullptr;
    const std::string rest = unit.substr(1);
    // strchr also matches the closing NUL, hence the *prefix test. For "GiB" the prefix index is
    // 2, so the shift is 30.
    if (prefix && *prefix && (rest.empty() || rest == "B" || rest == "IB"))
      shift = 10 * static_cast<int>(prefix - kPrefixes + 1);
  }
  if (shift < 0) return std::nullopt;

  const double bytes = std::floor(value * std::ldexp(1.0, shift));
  // Up to 1 PiB: anything larger is a typing error.
  if (bytes > std::ldexp(1.0, 50)) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace velmora

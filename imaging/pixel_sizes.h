// Byte counts of pictures. libvips and the writers give dimensions and band
// counts as int, never negative for a picture that exists; these turn them
// into unsigned sizes in one checked-by-type place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::imaging {

// A dimension, band count or row index as an unsigned size.
constexpr std::size_t as_size(int value) { return static_cast<std::size_t>(value); }
constexpr std::uint64_t as_u64(int value) { return static_cast<std::uint64_t>(value); }

// Bytes of width x height pixels of `bands` one-byte samples.
constexpr std::size_t picture_bytes(int width, int height, int bands) {
  return as_size(width) * as_size(height) * as_size(bands);
}

}  // namespace velmora::imaging

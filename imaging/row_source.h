// How our own encoders receive pixels and hand out bytes when an image is
// streamed rather than held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora::imaging {

// Supplies an image's rows in order: row(0), row(1), ... row(height - 1),
// each the row's bytes without padding. A pointer stays valid until the next
// call. May throw (a decode error); the encoder then stops.
using RowSource = std::function<const std::uint8_t*(int y)>;

// Receives a file's bytes in order. May throw (a write error).
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

}  // namespace velmora::imaging

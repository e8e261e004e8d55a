// How an output's size follows from its source's: one row per resize mode
// (the window's list, velmora-convert's --resize words, the settings'
// resize_mode), and the size a mode gives a picture. Sizes are those of the
// upright picture, after its orientation is applied. Plain arithmetic: no
// pixel is touched here (imaging.h resizes, with libvips).
//
// The settings' resize_mode indexes RESIZE_MODES, so rows are only ever added
// at the end.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image_types.h"

namespace velmora::imaging {

enum class ResizeMode { Keep, Fit, Width, Height, LongEdge, ShortEdge, Percent, Fill };

// Which of a Resize's numbers a mode reads.
enum class ResizeNumbers { None, WidthAndHeight, Width, Height, Edge, Percent };

struct ResizeModeInfo {
  ResizeMode mode;
  std::string_view name;  // shown in the window's list
  std::string_view word;  // velmora-convert's --resize word; empty for Keep
  ResizeNumbers numbers;
};

inline constexpr auto RESIZE_MODES = std::to_array<ResizeModeInfo>({
    {ResizeMode::Keep, "Keep original size", "", ResizeNumbers::None},
    {ResizeMode::Fit, "Fit within W \u00d7 H", "fit", ResizeNumbers::WidthAndHeight},
    {ResizeMode::Width, "Width W (height follows)", "width", ResizeNumbers::Width},
    {ResizeMode::Height, "Height H (width follows)", "height", ResizeNumbers::Height},
    {ResizeMode::LongEdge, "Long edge L", "long", ResizeNumbers::Edge},
    {ResizeMode::ShortEdge, "Short edge S", "short", ResizeNumbers::Edge},
    {ResizeMode::Percent, "Percentage P %", "percent", ResizeNumbers::Percent},
    {ResizeMode::Fill, "Fill W \u00d7 H (crop to centre)", "fill", ResizeNumbers::WidthAndHeight},
});

// Each row stands at the position of its ResizeMode value.
static_assert([] {
  for (std::size_t i = 0; i < RESIZE_MODES.size(); ++i)
    if (static_cast<std::size_t>(RESIZE_MODES[i].mode) != i) return false;
  return true;
}());

constexpr const ResizeModeInfo& resize_mode_info(ResizeMode mode) {
  return RESIZE_MODES[static_cast<std::size_t>(mode)];
}

// The largest width, height or edge a resize may ask for: a picture of that
// side (and one pixel the other way) stays within MAX_IMAGE_PIXELS.
inline constexpr int MAX_RESIZE_SIDE = 65535;
// The largest percentage: a picture grows at most 100 times each way.
inline constexpr int MAX_RESIZE_PERCENT = 10000;

// What a run does to every picture's size. Each mode reads only the numbers
// its row names; the others keep what they hold (the window keeps them for
// when the user comes back to another mode).
struct Resize {
  ResizeMode mode = ResizeMode::Keep;
  int width = 1920;   // W, for Fit, Fill and Width
  int height = 1080;  // H, for Fit, Fill and Height
  int edge = 2048;    // L or S
  int percent = 50;   // P
  // A picture already within the bounds grows to them only when this is
  // set ("Do not enlarge" is its opposite and the default).
  bool enlarge = false;

  bool operator==(const Resize&) const = default;
};

// Why `resize` cannot be used ("the width must be from 1 to 65535, not 0"),
// or "" when every number its mode reads is in range.
std::string resize_problem(const Resize& resize);

// The size a picture of `upright` pixels becomes, and, for Fill, the size it
// is scaled to before its centre is cut out. Every side is rounded to the
// nearest pixel and is at least 1.
struct ResizedSize {
  ImageSize scaled;  // the whole picture, scaled
  ImageSize output;  // what the output holds: `scaled`, or its centre (Fill)
  bool operator==(const ResizedSize&) const = default;
};

// nullopt when the picture keeps its size: Keep, a picture already within
// the bounds under "Do not enlarge", or a scale that rounds back to the
// picture's own size. `resize` must have no resize_problem.
std::optional<ResizedSize> resized_size(ImageSize upright, const Resize& resize);

// The size a picture of `upright` pixels has once resized ("2560 × 1600" →
// the output's size).
ImageSize output_size_of(ImageSize upright, const Resize& resize);

// Parses velmora-convert's --resize value: "fit:1920x1080", "width:1200",
// "height:800", "long:2048", "short:1080", "percent:50", "fill:800x600".
// The error says what is wrong with `text`, naming it.
struct ParsedResize {
  std::optional<Resize> resize;
  std::string error;
};
ParsedResize parse_resize(std::string_view text);

}  // namespace velmora::imaging

/*
 * Turns a resize request into pixel sizes, using integer arithmetic alone. A request typed as text
 * is split into a mode word and its numbers, then goes through the same range check that any other
 * caller can run on a filled-in request. Once it has passed, the size calculation picks the scale
 * by mode and reports either a new size or that the picture stays as it is. The functions share no
 * changing state, only the constant table of modes, but the size calculation does no range check
 * of its own, so that check has to come first.
 */
#include "imaging/resize.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace velmora::imaging {

namespace {

// a * b / c rounded to the nearest whole number (halves up), at least 1.
int scaled(int a, int b, int c) {
  // Adding half the divisor before dividing rounds halves up: 5 * 1 / 2 gives (10 + 2) / 4 = 3.
  // The products are taken in 64 bits because two sides multiplied can exceed an int.
  const std::int64_t value = (2 * std::int64_t{a} * b + c) / (2 * std::int64_t{c});
  // The lower bound keeps a very thin picture from losing a side: 10000 x 1 at width 100 would
  // round to height 0. The upper bound makes the result fit an int.
  return static_cast<int>(std::clamp<std::int64_t>(value, 1, std::int64_t{1} << 30));
}

std::string range_problem(const char* what, int value, int max) {
  if (value >= 1 && value <= max) return "";
  return std::string("the ") + what + " must be from 1 to " + std::to_string(max) + ", not " +
         std::to_string(value);
}

// The size the picture scales to so that it fits (cover false) or covers
// (cover true) a box of w x h.
ImageSize scaled_to_box(ImageSize in, int w, int h, bool cover) {
  // Compares w / in.width with h / in.height by cross-multiplying, so no fraction is lost. Fitting
  // takes the smaller scale and covering the larger, hence the flip by `cover`. For 4000 x 3000
  // and a box of 1920 x 1080, 5760000 <= 4320000 is false: fitting goes by height to 1440 x 1080,
  // covering by width to 1920 x 1440.
  const bool by_width = (std::int64_t{w} * in.height <= std::int64_t{h} * in.width) != cover;
  if (by_width) return {w, scaled(in.height, w, in.width)};
  return {scaled(in.width, h, in.height), h};
}

}  // namespace

std::string resize_problem(const Resize& resize) {
  switch (resize_mode_info(resize.mode).numbers) {
    case ResizeNumbers::None:
      return "";
    case ResizeNumbers::WidthAndHeight: {
      std::string problem = range_problem("width", resize.width, MAX_RESIZE_SIDE);
      if (problem.empty()) problem = range_problem("height", resize.height, MAX_RESIZE_SIDE);
      // Multiplied only once both sides are known to be in range, so neither cast sees a negative
      // number.
      if (problem.empty() &&
          std::uint64_t(resize.width) * std::uint64_t(resize.height) > MAX_IMAGE_PIXELS)
        problem = std::to_string(resize.width) + " x " + std::to_string(resize.height) +
                  " is more than the " + std::to_string(MAX_IMAGE_PIXELS) +
                  " pixels a picture may have";
      return problem;
    }
    case ResizeNumbers::Width:
      return range_problem("width", resize.width, MAX_RESIZE_SIDE);
    case ResizeNumbers::Height:
      return range_problem("height", resize.height, MAX_RESIZE_SIDE);
    case ResizeNumbers::Edge:
      return range_problem("edge", resize.edge, MAX_RESIZE_SIDE);
    case ResizeNumbers::Percent:
      return range_problem("percentage", resize.percent, MAX_RESIZE_PERCENT);
  }
  return "";
}

std::optional<ResizedSize> resized_size(ImageSize in, const Resize& r) {
  // The scaling below divides by these sides.
  if (in.width < 1 || in.height < 1) return std::nullopt;
  ResizedSize out;
  const bool grow = r.enlarge;
  switch (r.mode) {
    case ResizeMode::Keep:
      return std::nullopt;
    case ResizeMode::Fit:
      if (!grow && in.width <= r.width && in.height <= r.height) return std::nullopt;
      out.scaled = scaled_to_box(in, r.width, r.height, false);
      break;
    case ResizeMode::Width:
      if (!grow && in.width <= r.width) return std::nullopt;
      out.scaled = {r.width, scaled(in.height, r.width, in.width)};
      break;
    case ResizeMode::Height:
      if (!grow && in.height <= r.height) return std::nullopt;
      out.scaled = {scaled(in.width, r.height, in.height), r.height};
      break;
    case ResizeMode::LongEdge:
      // One side over the bound is enough to shrink here, whereas ShortEdge leaves the picture
      // alone as soon as its shorter side is within it.
      if (!grow && std::max(in.width, in.height) <= r.edge) return std::nullopt;
      out.scaled = in.width >= in.height ? ImageSize{r.edge, scaled(in.height, r.edge, in.width)}
                                         : ImageSize{scaled(in.width, r.edge, in.height), r.edge};
      break;
    case ResizeMode::ShortEdge:
      if (!grow && std::min(in.width, in.height) <= r.edge) return std::nullopt;
      out.scaled = in.width <= in.height ? ImageSize{r.edge, scaled(in.height, r.edge, in.width)}
                                         : ImageSize{scaled(in.width, r.edge, in.height), r.edge};
      break;
    case ResizeMode::Percent:
      if (!grow && r.percent >= 100) return std::nullopt;
      out.scaled = {scaled(in.width, r.percent, 100), scaled(in.height, r.percent, 100)};
      break;
    case ResizeMode::Fill: {
      out.scaled = scaled_to_box(in, r.width, r.height, true);
      // Without enlarging, a picture smaller than the box one way keeps its
      // scale and only has its centre cut to the box.
      if (!grow && (out.scaled.width > in.width || out.scaled.height > in.height)) out.scaled = in;
      // A covering scale reaches the box both ways, so the minimum matters when the picture kept
      // its own size: 1000 x 500 filling 800 x 600 without enlarging stays at that scale and is
      // cut to 800 x 500.
      out.output = {std::min(r.width, out.scaled.width), std::min(r.height, out.scaled.height)};
      // An unchanged scale is not enough here, since the cut alone can change the size. Fill
      // returns from its own case because the shared ending would replace `output` with the uncut
      // size.
      if (out.scaled == in && out.output == in) return std::nullopt;
      return out;
    }
  }
  // Catches scales that change nothing, such as 50 percent of a 1 x 1 picture, where both sides
  // come back as 1.
  if (out.scaled == in) return std::nullopt;
  out.output = out.scaled;
  return out;
}

ImageSize output_size_of(ImageSize upright, const Resize& resize) {
  const std::optional<ResizedSize> size = resized_size(upright, resize);
  return size ? size->output : upright;
}

namespace {

// A whole decimal number that makes up all of `text`.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes a minus sign but no plus sign or leading space, so "-5" passes here and is
  // left to the range check. A number too big for an int sets `ec`, and trailing characters, as in
  // "50%", leave `ptr` short of the end.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Joins the table's words as "fit, width, ... percent or fill", so a new row shows up in the error
// message by itself.
std::string mode_words() {
  std::vector<std::string_view> words;
  for (const ResizeModeInfo& row : RESIZE_MODES)
    if (!row.word.empty()) words.push_back(row.word);
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

}  // namespace

ParsedResize parse_resize(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return {
        std::nullopt,
        "--resize takes a mode and a size such as fit:1920x1080, width:1200 or percent:50, not " +
            quoted};
  const std::string_view word = text.substr(0, colon);
  const std::string_view numbers = text.substr(colon + 1);
  const ResizeModeInfo* row = nullptr;
  // Keep's empty word must not match, or ":1200" would be read as Keep instead of being refused.
  for (const ResizeModeInfo& candidate : RESIZE_MODES)
    if (!candidate.word.empty() && candidate.word == word) row = &candidate;
  if (!row)
    return {std::nullopt, "unknown --resize mode in " + quoted + " (choose " + mode_words() + ")"};
  // Numbers the mode doesn't read keep their defaults, and so does `enlarge`, which the text
  // cannot set.
  Resize resize;
  resize.mode = row->mode;
  const std::string example =
      std::string(row->word) + (row->numbers == ResizeNumbers::WidthAndHeight ? ":800x600"
                                : row->numbers == ResizeNumbers::Percent      ? ":50"
                                                                              : ":1200");
  const std::string malformed =
      "--resize " + std::string(row->word) + " takes " +
      (row->numbers == ResizeNumbers::WidthAndHeight ? "a width and a height" : "one number") +
      " such as " + example + ", not " + quoted;
  if (row->numbers == ResizeNumbers::WidthAndHeight) {
    // Splits at the first x; in "800x600x2" the second part is then "600x2", which whole_number
    // refuses.
    const std::size_t x = numbers.find('x');
    if (x == std::string_view::npos) return {std::nullopt, malformed};
    const std::optional<int> w = whole_number(numbers.substr(0, x));
    const std::optional<int> h = whole_number(numbers.substr(x + 1));
    if (!w || !h) return {std::nullopt, malformed};
    resize.width = *w;
    resize.height = *h;
  } else {
    const std::optional<int> n = whole_number(numbers);
    if (!n) return {std::nullopt, malformed};
    switch (row->numbers) {
      case ResizeNumbers::Width:
        resize.width = *n;
        break;
      case ResizeNumbers::Height:
        resize.height = *n;
        break;
      case ResizeNumbers::Edge:
        resize.edge = *n;
        break;
      case ResizeNumbers::Percent:
        resize.percent = *n;
        break;
      // Not reached from the table as it stands: the two-number modes took the branch above, and
      // the one row without numbers has no word to match.
      default:
        break;
    }
  }
  // Ranges are checked last, so "width:0" is well formed but fails with the reason from
  // resize_problem rather than the message about the expected form.
  if (const std::string problem = resize_problem(resize); !problem.empty())
    return {std::nullopt, "--resize " + quoted + ": " + problem};
  return {resize, ""};
}

}  // namespace velmora::imaging

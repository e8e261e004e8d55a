// Output names made from a pattern such as "{parent}_{n:4}" or
// "{taken:%Y-%m-%d} {name}": one row per token (the window's tooltip, the
// manual page), a parser that refuses a pattern before a run starts, and the
// expansion of a parsed pattern for one file. The default pattern, "{name}",
// gives the source's own stem, as outputs were always named. The format's
// extension, the time-stamp setting and the folders are added around the
// name by the conversion; the pattern makes only the stem.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image_types.h"

namespace velmora {

inline constexpr std::string_view DEFAULT_NAME_PATTERN = "{name}";

struct NameTokenInfo {
  std::string_view token;    // as written, without its braces
  std::string_view meaning;  // for tooltips and --help
  // Needs the picture's header (its size, or its date) to be read before
  // the name is known.
  bool reads_picture;
};

inline constexpr auto NAME_TOKENS = std::to_array<NameTokenInfo>({
    {"name", "the source's name without its extension", false},
    {"n", "its place in the list, by folder and then by name, from 1; {n:4} pads it to 4 digits",
     false},
    {"parent", "the name of its folder", false},
    {"width", "the output's width in pixels", true},
    {"height", "the output's height in pixels", true},
    {"taken",
     "when the photo was taken (EXIF), else when the file was last changed; "
     "{taken:%Y-%m-%d} chooses the form (strftime)",
     true},
    {"format", "the target format in lower case", false},
});

// What a pattern is expanded with, for one file.
struct NameFacts {
  std::string stem;              // the source's name without its extension
  std::uint64_t position = 1;    // its place in the list, from 1 (listed_positions)
  std::string parent;            // the name of its folder
  imaging::ImageSize size;       // the output's, when the pattern reads the picture
  std::optional<std::tm> taken;  // when it was taken, else modified (local time)
  std::string format;            // "jpeg", "png", ...
};

class NamePattern {
 public:
  // The default pattern, "{name}".
  NamePattern();

  // The pattern of `text`, or why it is refused: empty, a "/" or ".." or a
  // NUL in it, an unknown token, an unclosed brace, a width of {n} that is
  // not 1 to 9, a {taken} form that gives nothing or could give a "/".
  struct Parsed;
  static Parsed parse(std::string_view text);

  const std::string& text() const { return text_; }
  // Whether the pattern is "{name}": outputs keep their sources' stems.
  bool keeps_source_name() const;
  // Whether expanding it needs NameFacts::size or taken.
  bool reads_picture() const;
  // Whether it numbers the files ({n}).
  bool reads_position() const;

  // The output's stem for one file. Empty when the facts give nothing (a
  // pattern of {parent} alone for a file in "/"); never a "/".
  std::string expand(const NameFacts& facts) const;

 private:
  struct Part {
    enum Kind { Text, Token } kind = Text;
    std::string text;      // the literal text, or the token's name
    std::string argument;  // after the token's ':'
  };
  std::string text_;
  std::vector<Part> parts_;
};

struct NamePattern::Parsed {
  std::optional<NamePattern> pattern;
  std::string error;  // why it was refused; empty when it was not
};

}  // namespace velmora

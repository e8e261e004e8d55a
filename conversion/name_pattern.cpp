#include "conversion/name_pattern.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

const NameTokenInfo* token_named(std::string_view name) {
  for (const NameTokenInfo& row : NAME_TOKENS)
    if (row.token == name) return &row;
  return nullptr;
}

std::string token_list() {
  std::string text;
  for (const NameTokenInfo& row : NAME_TOKENS) {
    if (!text.empty()) text += ", ";
    text += "{" + std::string(row.token) + "}";
  }
  return text;
}

// "{taken}" without a form: a date and time that sort as text and hold no
// character a file name may not.
constexpr const char* DEFAULT_TAKEN_FORM = "%Y%m%d_%H%M%S";

// The form is the user's own (a pattern's {taken:FORM}), tried when the
// pattern was parsed; strftime writes at most the buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatted(const std::tm& tm, const std::string& form) {
  char text[256];
  const std::size_t n = std::strftime(text, sizeof text, form.c_str(), &tm);
  return std::string(text, n);
}
#pragma GCC diagnostic pop

// Why a literal part of a pattern, or what a {taken} form gives, cannot be
// part of a file name; "" when it can.
std::string text_problem(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return "a name cannot hold a \"/\"";
  if (text.find('\0') != std::string_view::npos) return "a name cannot hold a NUL character";
  if (text.find("..") != std::string_view::npos) return "a name cannot hold \"..\"";
  return "";
}

}  // namespace

NamePattern::NamePattern() : text_(DEFAULT_NAME_PATTERN), parts_{{Part::Token, "name", ""}} {}

NamePattern::Parsed NamePattern::parse(std::string_view text) {
  const auto refused = [&](const std::string& why) {
    return Parsed{std::nullopt,
                  "the name pattern \"" + std::string(text) + "\" cannot be used: " + why};
  };
  if (text.empty()) return refused("it gives an empty name");
  if (const std::string problem = text_problem(text); !problem.empty()) return refused(problem);
  NamePattern pattern;
  pattern.text_ = std::string(text);
  pattern.parts_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find_first_of("{}", i);
    if (open == std::string_view::npos) {
      pattern.parts_.push_back({Part::Text, std::string(text.substr(i)), ""});
      break;
    }
    if (text[open] == '}') return refused("a \"}\" closes no \"{\"");
    if (open > i) pattern.parts_.push_back({Part::Text, std::string(text.substr(i, open - i)), ""});
    const std::size_t close = text.find_first_of("{}", open + 1);
    if (close == std::string_view::npos || text[close] == '{')
      return refused("a \"{\" is not closed");
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::size_t colon = inside.find(':');
    const std::string name(inside.substr(0, colon));
    const std::string argument =
        colon == std::string_view::npos ? "" : std::string(inside.substr(colon + 1));
    if (!token_named(name))
      return refused("unknown token {" + std::string(inside) + "} (the tokens are " + token_list() +
                     ")");
    if (colon != std::string_view::npos) {
      if (name == "n") {
        if (argument.size() != 1 || argument[0] < '1' || argument[0] > '9')
          return refused("{n:" + argument + "} pads to 1 to 9 digits, as {n:4}");
      } else if (name == "taken") {
        // The form is tried on a date whose every field has two digits or
        // more, so that whatever it gives here it gives on every date.
        std::tm sample{};
        sample.tm_year = 2023 - 1900, sample.tm_mon = 11, sample.tm_mday = 24;
        sample.tm_hour = 23, sample.tm_min = 45, sample.tm_sec = 56, sample.tm_wday = 0,
        sample.tm_yday = 357;
        const std::string given = formatted(sample, argument);
        if (given.empty()) return refused("{taken:" + argument + "} gives nothing");
        if (const std::string problem = text_problem(given); !problem.empty())
          return refused("{taken:" + argument + "} gives \"" + given + "\": " + problem);
      } else {
        return refused("{" + name + "} takes nothing after a \":\"");
      }
    }
    pattern.parts_.push_back({Part::Token, name, argument});
    i = close + 1;
  }
  // A file name holds at most 255 bytes, the extension included.
  std::size_t literal = 0;
  for (const Part& part : pattern.parts_)
    if (part.kind == Part::Text) literal += part.text.size();
  if (literal > 250)
    return refused("its text alone makes names longer than a file name may be (255 bytes)");
  return Parsed{std::move(pattern), ""};
}

bool NamePattern::keeps_source_name() const {
  return parts_.size() == 1 && parts_[0].kind == Part::Token && parts_[0].text == "name";
}

bool NamePattern::reads_picture() const {
  return std::any_of(parts_.begin(), parts_.end(), [](const Part& part) {
    return part.kind == Part::Token && token_named(part.text)->reads_picture;
  });
}

bool NamePattern::reads_position() const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return part.kind == Part::Token && part.text == "n"; });
}

std::string NamePattern::expand(const NameFacts& facts) const {
  std::string out;
  for (const Part& part : parts_) {
    if (part.kind == Part::Text) {
      out += part.text;
    } else if (part.text == "name") {
      out += facts.stem;
    } else if (part.text == "n") {
      std::string digits = std::to_string(facts.position);
      const std::size_t width =
          part.argument.empty() ? 0 : static_cast<std::size_t>(part.argument[0] - '0');
      if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
      out += digits;
    } else if (part.text == "parent") {
      out += facts.parent;
    } else if (part.text == "width") {
      out += std::to_string(facts.size.width);
    } else if (part.text == "height") {
      out += std::to_string(facts.size.height);
    } else if (part.text == "taken") {
      if (facts.taken)
        out += formatted(*facts.taken, part.argument.empty() ? DEFAULT_TAKEN_FORM : part.argument);
    } else if (part.text == "format") {
      out += facts.format;
    }
  }
  // A source's name never holds one, but a folder named by hand can hold
  // anything: no expansion may climb out of the output's folder.
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

}  // namespace velmora

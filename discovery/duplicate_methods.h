// How the duplicate filter recognises two sources as one picture: one row per
// method, read by the Settings dialog's choices, velmora-convert's --dedupe
// and the filter itself. The settings' dup_method indexes the table, so rows
// are only ever added at the end; a hand-edited file may hold any integer,
// and every value past the first two rows reads as the last method, as it
// always has.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

enum class DuplicateMethod { Content, Name, NameAndSize };

struct DuplicateMethodInfo {
  DuplicateMethod method;
  std::string_view name;  // shown in the Settings dialog
  std::string_view word;  // velmora-convert's --dedupe value
};

inline constexpr auto DUPLICATE_METHODS = std::to_array<DuplicateMethodInfo>({
    {DuplicateMethod::Content, "By file hash (MD5)", "md5"},
    {DuplicateMethod::Name, "By file name", "name"},
    {DuplicateMethod::NameAndSize, "By file size and name", "size-name"},
});

// Each row stands at the position of its DuplicateMethod value.
static_assert([] {
  for (std::size_t i = 0; i < DUPLICATE_METHODS.size(); ++i)
    if (static_cast<std::size_t>(DUPLICATE_METHODS[i].method) != i) return false;
  return true;
}());

// The method of a dup_method value: 0 the content, 1 the name, any other
// integer the name and size.
constexpr DuplicateMethod duplicate_method_of_setting(int value) {
  return value == 0   ? DuplicateMethod::Content
         : value == 1 ? DuplicateMethod::Name
                      : DuplicateMethod::NameAndSize;
}

// The method of a --dedupe value (exact, lower case); nullopt for others.
constexpr std::optional<DuplicateMethod> duplicate_method_for_word(std::string_view word) {
  for (const DuplicateMethodInfo& row : DUPLICATE_METHODS)
    if (row.word == word) return row.method;
  return std::nullopt;
}

}  // namespace velmora

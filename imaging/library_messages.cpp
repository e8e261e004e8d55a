/*
 * Sorts the message texts of the imaging libraries into kinds by their wording, rewrites some of
 * them for display and turns a text into an exception. The recogniser tries its patterns in a
 * fixed order and the first that fits decides; the throwing function relies on that answer to
 * choose the exception type. The HEIF size pattern is shared by the recogniser and the rewriter,
 * so both agree on what such a message looks like.
 */
#include "imaging/library_messages.h"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "imaging/image_types.h"

namespace velmora::imaging {

namespace {

bool all_digits(std::string_view text) {
  // Without the test for empty text, all_of would accept a message that has no number at all.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool says_out_of_memory(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Signs must be in lower case, as the text is lowered first. The array size must equal the
  // number of entries: a surplus one would be an empty sign, which is found in every text.
  static constexpr std::array<std::string_view, 7> SIGNS = {"out of memory",
                                                            "not enough memory",
                                                            "insufficient memory",
                                                            "memoryallocationfailed",
                                                            "memory allocation failed",
                                                            "cannot allocate memory",
                                                            "bad_alloc"};
  return std::any_of(SIGNS.begin(), SIGNS.end(),
                     [&](std::string_view sign) { return lower.find(sign) != std::string::npos; });
}

const std::regex& heif_size_limit() {
  static const std::regex LIMIT(
      R"(Image size (\d+)x(\d+) exceeds the maximum image size (\d+)x(\d+))");
  // Groups 1 and 2 are the picture's size, 3 and 4 the limit; in_own_words relies on this
  // numbering.
  return LIMIT;
}

bool is_seek_beyond_the_end(std::string_view message) {
  static constexpr std::string_view WORDS = "bad seek to ";
  const std::size_t at = message.rfind(WORDS);
  // The words must open the message or follow a ": " prefix, and only digits may come after them:
  // "x: bad seek to 12" fits, "a bad seek to 12" does not.
  if (at == std::string_view::npos || (at > 0 && (at < 2 || message.substr(at - 2, 2) != ": ")))
    return false;
  return all_digits(message.substr(at + WORDS.size()));
}

// libjpeg's "read gave %ld warnings" as libvips words it, in its own
// language and in English.
bool is_jpeg_warning_count(std::string_view message) {
  static const std::string translated = [] {
    const std::string package =
        "vips" + std::to_string(vips_version(0)) + "." + std::to_string(vips_version(1));
    // Looked up once, so the language in force at the first call stays; without a translation this
    // yields the English text.
    return std::string(g_dgettext(package.c_str(), "read gave %ld warnings"));
  }();
  for (const std::string_view format :
       {std::string_view(translated), std::string_view("read gave %ld warnings")}) {
    const auto at = format.find("%ld");
    if (at == std::string_view::npos) continue;
    const std::string_view before = format.substr(0, at), after = format.substr(at + 3);
    // Leaves at least one character for the number and keeps the subtractions below from wrapping:
    // "read gave 3 warnings" has 20 characters, 10 before and 9 after the digit.
    if (message.size() <= before.size() + after.size()) continue;
    if (message.substr(0, before.size()) != before) continue;
    if (message.substr(message.size() - after.size()) != after) continue;
    if (all_digits(message.substr(before.size(), message.size() - before.size() - after.size())))
      return true;
  }
  return false;
}

}  // namespace

LibraryMessage recognise_library_message(std::string_view text) {
  if (is_seek_beyond_the_end(text)) return LibraryMessage::SeekBeyondTheEnd;
  if (is_jpeg_warning_count(text)) return LibraryMessage::JpegWarningCount;
  if (text.find("ignoring nclx profile") != std::string_view::npos)
    return LibraryMessage::NoteAboutASoundFile;
  const std::string whole(text);
  if (std::regex_search(whole, heif_size_limit())) return LibraryMessage::HeifSizeLimit;
  if (says_out_of_memory(text)) return LibraryMessage::OutOfMemory;
  return LibraryMessage::Other;
}

std::string in_own_words(std::string text) {
  static constexpr std::string_view BUFFER = "load_buffer: ";
  for (std::size_t at = text.find(BUFFER); at != std::string::npos; at = text.find(BUFFER, at))
    text.erase(at + 4, 7);  // "_buffer"
  // The matches point into `text`, so it must not change after the search.
  std::smatch m;
  if (!std::regex_search(text, m, heif_size_limit())) return text;
  return "The image is too large: " + m[1].str() + " x " + m[2].str() +
         " pixels (the limit for HEIF images is " + m[3].str() + " x " + m[4].str() + " pixels)";
}

void throw_library_error(const std::string& text) {
  if (recognise_library_message(text) == LibraryMessage::OutOfMemory)
    throw OutOfMemoryError::from_library(text);
  throw ImagingError(text);
}

}  // namespace velmora::imaging

/*
 * Turns file name bytes into window text, passes paths to and from the toolkit's file calls, and
 * decides which names count as images. Display text replaces bytes that are not UTF-8, so it
 * cannot be turned back into a path; the two conversions through the toolkit's file name encoding
 * serve that purpose. The extension test and the chooser's filter both read
 * imaging::INPUT_EXTENSIONS, so a new row there reaches both.
 */
#include "app/path_text.h"

#include <glib.h>

#include <wx/strconv.h>

#include "imaging/formats.h"

namespace velmora {

wxString display_text(std::string_view bytes) {
  wxString text;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // Each pass appends the longest valid run, then one bad byte as a character. "caf\xE9.png" adds
  // "caf", then U+00E9, and the second pass adds ".png" and stops.
  while (p < end) {
    const char* valid_end = p;
    g_utf8_validate_len(p, static_cast<gsize>(end - p), &valid_end);
    if (valid_end > p) text += wxString::FromUTF8(p, static_cast<std::size_t>(valid_end - p));
    if (valid_end == end) break;
    // The code point of the byte's value: an unsigned char would be taken
    // as a character of the locale's 8-bit encoding instead.
    text += wxUniChar(static_cast<int>(static_cast<unsigned char>(*valid_end)));
    p = valid_end + 1;
  }
  return text;
}

std::filesystem::path path_from_chooser(const wxString& chosen) {
  const wxCharBuffer bytes = chosen.fn_str();
  return std::filesystem::path(bytes.data() ? std::string(bytes.data(), bytes.length())
                                            : std::string());
}

wxString toolkit_file_name(const std::filesystem::path& path) {
  return wxString(path.c_str(), *wxConvFileName);
}

bool has_single_file_image_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return false;
  const std::size_t dot = name.find_last_of('.');
  // For ".png" the first other character is at 1 and the last dot at 0, so there is no extension;
  // "scan.tif" has them at 0 and 4 and yields ".tif".
  if (dot == std::string::npos || dot < first) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  const int row = imaging::input_extension_index(extension);
  return row >= 0 && imaging::INPUT_EXTENSIONS[static_cast<std::size_t>(row)].extension.size() ==
                         extension.size();
}

wxString image_file_wildcard() {
  wxString shown, patterns;
  for (const imaging::InputExtension& row : imaging::INPUT_EXTENSIONS) {
    const wxString lower = "*" + wxString::FromUTF8(row.extension.data(), row.extension.size());
    shown += (shown.empty() ? "" : ";") + lower;
    patterns += (patterns.empty() ? "" : ";") + lower + ";" + lower.Upper();
  }
  return "Image files (" + shown + ")|" + patterns + "|All files (*.*)|*.*";
}

}  // namespace velmora

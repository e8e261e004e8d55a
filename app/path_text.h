// Conversions between file-system paths and the texts the controls show.
#pragma once

#include <filesystem>
#include <string>

#include <wx/string.h>
#include <wx/strconv.h>

namespace velmora {

// A path as text for a control, in the file-name encoding; bytes that do not
// decode are shown one character per byte rather than dropping the name.
inline wxString to_wx_string(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  wxString text(bytes.c_str(), *wxConvFileName);
  if (text.empty() && !bytes.empty()) text = wxString(bytes.c_str(), wxConvISO8859_1);
  return text;
}

// A UTF-8 text from the core (statuses, names) for a control.
inline wxString from_utf8(const std::string& text) {
  wxString s = wxString::FromUTF8(text);
  if (s.empty() && !text.empty()) s = wxString(text.c_str(), wxConvISO8859_1);
  return s;
}

// The path a chooser or a control gave, in the file-name encoding.
inline std::filesystem::path to_fs_path(const wxString& text) {
  const wxCharBuffer bytes = text.fn_str();
  return std::filesystem::path(bytes.data() ? std::string(bytes.data()) : std::string());
}

// Whether a single chosen file has one of the eight image extensions: the
// text from the last dot of its last component, in any letter case. Leading
// dots belong to the name, so ".png" has no extension; ".tif" is refused.
bool has_single_file_image_extension(const std::filesystem::path& path);

}  // namespace velmora

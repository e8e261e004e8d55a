// Paths and the texts the window shows. A path stays a std::filesystem::path
// (its bytes exactly as the file system gave them) all the way to the control
// that shows it, and becomes text only there, through display_text; text is
// never turned back into a path. Only the toolkit's own file calls cross
// that line, through the two lossless conversions at the end. Like app/look.h,
// this header is for every part of the window (browser/, settings/, help/).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <wx/string.h>

namespace velmora {

// Text for a control from bytes that are meant to be UTF-8: file names as the
// file system holds them, and the core's statuses and log lines, which carry
// such names. A byte that starts no UTF-8 character is shown as the Latin-1
// character of that value (a name written as Latin-1, "caf\xE9.png", shows as
// "café.png"), so that a name is never dropped or cut.
wxString display_text(std::string_view bytes);
inline wxString display_text(const std::string& bytes) {
  return display_text(std::string_view(bytes));
}
inline wxString display_text(const std::filesystem::path& path) {
  return display_text(path.native());
}
// The same, under the name the window's job reports use for the core's texts.
inline wxString from_utf8(const std::string& text) { return display_text(text); }

// The path that a file or folder chooser returned. The toolkit decodes file
// names losslessly, so this gives back the exact bytes.
std::filesystem::path path_from_chooser(const wxString& chosen);
// A path handed to one of the toolkit's own file calls (loading an icon): the
// inverse of path_from_chooser.
wxString toolkit_file_name(const std::filesystem::path& path);

// Whether a single chosen file has one of the image extensions
// (imaging/formats.h): the text from the last dot of its last component, in
// any letter case ("IMG_0001.JPG", "scan.tif"). Leading dots belong to the
// name, so ".png" has no extension.
bool has_single_file_image_extension(const std::filesystem::path& path);

// The file chooser's filters: "Image files (*.jpg;*.jpeg;...)" with every
// image extension in lower case and in capitals (the chooser matches letter
// case exactly on some systems: a camera's IMG_0001.JPG must show), then
// "All files".
wxString image_file_wildcard();

}  // namespace velmora

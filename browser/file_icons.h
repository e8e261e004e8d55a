// The small icons of the file tree, drawn from filled rectangles: a closed and
// an open folder, and one document icon per image extension whose coloured
// band (its icon colour in imaging/formats.h) tells the type apart.
#pragma once

#include <string>
#include <vector>

#include <wx/image.h>

namespace velmora {

// Side of every icon, in pixels.
inline constexpr int ICON_SIZE = 16;

// The closed folder (`open` false) or the open folder with lighter colours.
wxImage draw_folder_icon(bool open);

// A page with a band in the base colour across its top, a darker shade right
// of and below the page and a lighter highlight at the band's left end.
wxImage draw_document_icon(unsigned char r, unsigned char g, unsigned char b);

struct KeyedIcon {
  std::string key;
  wxImage image;
};

// The whole set in image-list order: "folder", "folder_open", then one icon
// per entry of imaging::INPUT_EXTENSIONS, keyed by the extension without its
// dot; extensions of one type share its colour and still get an image each.
// The "default" key is not part of it; it points at the "jpg" icon.
std::vector<KeyedIcon> draw_file_icons();

}  // namespace velmora

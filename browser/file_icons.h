// The small icons of the file tree, drawn from filled rectangles: a closed and
// an open folder, and one document icon per image type whose coloured band
// tells the type apart.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <wx/image.h>

namespace velmora {

// Base colour of the document icon of one file-name extension.
struct IconColor {
  const char* key;  // lowercased extension without its dot
  unsigned char r, g, b;
};

// The document icons in drawing order; two keys may share a colour and still
// get an image each.
extern const std::array<IconColor, 9> icon_colors;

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
// per entry of icon_colors. The "default" key is not part of it; it points at
// the "jpg" icon.
std::vector<KeyedIcon> draw_file_icons();

}  // namespace velmora

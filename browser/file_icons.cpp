#include "browser/file_icons.h"

#include <algorithm>

namespace velmora {

const std::array<IconColor, 9> icon_colors = {{
    {"jpg", 255, 193, 7},
    {"jpeg", 255, 193, 7},
    {"png", 76, 175, 80},
    {"bmp", 156, 39, 176},
    {"gif", 233, 30, 99},
    {"tiff", 0, 150, 136},
    {"tif", 0, 150, 136},
    {"webp", 33, 150, 243},
    {"ico", 255, 152, 0},
}};

namespace {

unsigned char darker(unsigned char c) { return static_cast<unsigned char>(std::max(0, c - 60)); }
unsigned char lighter(unsigned char c) { return static_cast<unsigned char>(std::min(255, c + 30)); }

wxImage blank_icon() {
  wxImage image(ICON_SIZE, ICON_SIZE, false);
  // No alpha: the icons are opaque RGB pictures.
  return image;
}

}  // namespace

wxImage draw_folder_icon(bool open) {
  wxImage image = blank_icon();
  image.SetRGB(wxRect(0, 0, 16, 16), 240, 240, 240);
  if (open) {
    image.SetRGB(wxRect(2, 4, 12, 10), 81, 170, 230);
    image.SetRGB(wxRect(2, 2, 6, 3), 129, 212, 250);
  } else {
    image.SetRGB(wxRect(2, 4, 12, 10), 52, 152, 219);
    image.SetRGB(wxRect(2, 2, 6, 3), 81, 170, 230);
  }
  return image;
}

wxImage draw_document_icon(unsigned char r, unsigned char g, unsigned char b) {
  wxImage image = blank_icon();
  image.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);                      // background
  image.SetRGB(wxRect(3, 4, 10, 11), 250, 250, 250);                      // page
  image.SetRGB(wxRect(3, 2, 10, 3), r, g, b);                             // band
  image.SetRGB(wxRect(13, 4, 2, 11), darker(r), darker(g), darker(b));    // right shade
  image.SetRGB(wxRect(3, 13, 10, 2), darker(r), darker(g), darker(b));    // bottom shade
  image.SetRGB(wxRect(3, 2, 1, 3), lighter(r), lighter(g), lighter(b));   // highlight
  return image;
}

std::vector<KeyedIcon> draw_file_icons() {
  std::vector<KeyedIcon> icons;
  icons.reserve(2 + icon_colors.size());
  icons.push_back({"folder", draw_folder_icon(false)});
  icons.push_back({"folder_open", draw_folder_icon(true)});
  for (const IconColor& c : icon_colors) icons.push_back({c.key, draw_document_icon(c.r, c.g, c.b)});
  return icons;
}

}  // namespace velmora

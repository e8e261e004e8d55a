/*
 * Paints the file tree's icons as plain filled rectangles on a 16 x 16 image, with no picture
 * files involved. Both drawing functions start from an unfilled image, cover it completely with a
 * background and then lay the parts over it, so later rectangles win where they overlap. The full
 * set is put together from the table of input extensions.
 */
#include "browser/file_icons.h"

#include <algorithm>

#include "imaging/formats.h"

namespace velmora {

namespace {

// The subtraction is done in int, so 40 - 60 gives -20 and is clamped to 0 instead of wrapping
// round; lighter() likewise stops at 255.
unsigned char darker(unsigned char c) { return static_cast<unsigned char>(std::max(0, c - 60)); }
unsigned char lighter(unsigned char c) { return static_cast<unsigned char>(std::min(255, c + 30)); }

// `false` leaves the pixels uninitialised, so a caller must fill the whole area first.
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
  image.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);                     // background
  image.SetRGB(wxRect(3, 4, 10, 11), 250, 250, 250);                     // page
  image.SetRGB(wxRect(3, 2, 10, 3), r, g, b);                            // band
  image.SetRGB(wxRect(13, 4, 2, 11), darker(r), darker(g), darker(b));   // right shade
  image.SetRGB(wxRect(3, 13, 10, 2), darker(r), darker(g), darker(b));   // bottom shade
  image.SetRGB(wxRect(3, 2, 1, 3), lighter(r), lighter(g), lighter(b));  // highlight
  return image;
}

std::vector<KeyedIcon> draw_file_icons() {
  std::vector<KeyedIcon> icons;
  icons.reserve(2 + imaging::INPUT_EXTENSIONS.size());
  icons.push_back({"folder", draw_folder_icon(false)});
  icons.push_back({"folder_open", draw_folder_icon(true)});
  for (const imaging::InputExtension& e : imaging::INPUT_EXTENSIONS) {
    const imaging::IconColour c = e.icon;
    // substr(1) drops the leading dot: ".jpg" gets the key "jpg".
    icons.push_back({std::string(e.extension.substr(1)), draw_document_icon(c.r, c.g, c.b)});
  }
  return icons;
}

}  // namespace velmora

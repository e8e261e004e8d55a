// The drawn icon set of the file tree: its pixels, its order in the image
// list and the icon chosen for each file name.
#include "browser/file_icons.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "browser/file_list_panel.h"
#include "gui_support/gui_test.h"

namespace velmora {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb pixel(const wxImage& image, int x, int y) {
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

bool same_pixels(const wxImage& a, const wxImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (!(pixel(a, x, y) == pixel(b, x, y))) return false;
  return true;
}

const std::vector<std::string> KEY_ORDER = {"folder", "folder_open", "jpg", "jpeg", "png", "bmp",
                                            "gif",    "tiff",        "tif", "webp", "ico"};

wxImage icon_for(const std::string& key) {
  for (const KeyedIcon& icon : draw_file_icons())
    if (icon.key == key) return icon.image;
  ADD_FAILURE() << "no icon " << key;
  return {};
}

TEST(FileIcons, SetHoldsElevenIconsInTableOrder) {
  const auto icons = draw_file_icons();
  std::vector<std::string> keys;
  for (const KeyedIcon& icon : icons) {
    keys.push_back(icon.key);
    EXPECT_EQ(icon.image.GetWidth(), 16);
    EXPECT_EQ(icon.image.GetHeight(), 16);
    EXPECT_FALSE(icon.image.HasAlpha());
  }
  EXPECT_EQ(keys, KEY_ORDER);
  EXPECT_TRUE(same_pixels(icon_for("jpg"), icon_for("jpeg")));
  EXPECT_TRUE(same_pixels(icon_for("tiff"), icon_for("tif")));
  EXPECT_FALSE(same_pixels(icon_for("jpg"), icon_for("png")));
  EXPECT_FALSE(same_pixels(icon_for("folder"), icon_for("folder_open")));
}

struct PixelCase {
  const char* key;
  int x, y;
  Rgb expected;
};

TEST(FileIcons, PixelValues) {
  const PixelCase cases[] = {
      // jpg: background, highlight, band over the page's top row, page,
      // right and bottom shades, untouched last row and column.
      {"jpg", 0, 0, {255, 255, 255}},
      {"jpg", 3, 2, {255, 223, 37}},
      {"jpg", 12, 4, {255, 193, 7}},
      {"jpg", 8, 8, {250, 250, 250}},
      {"jpg", 13, 4, {195, 133, 0}},
      {"jpg", 14, 14, {195, 133, 0}},
      {"jpg", 3, 14, {195, 133, 0}},
      {"jpg", 12, 12, {250, 250, 250}},
      {"jpg", 15, 15, {255, 255, 255}},
      {"jpg", 15, 8, {255, 255, 255}},
      {"jpg", 8, 15, {255, 255, 255}},
      {"jpg", 2, 8, {255, 255, 255}},
      {"jpg", 3, 1, {255, 255, 255}},
      // png: band, shade, highlight.
      {"png", 5, 3, {76, 175, 80}},
      {"png", 14, 10, {16, 115, 20}},
      {"png", 3, 4, {106, 205, 110}},
      // gif: shade with green held at 0, highlight with red held at 255.
      {"gif", 13, 13, {173, 0, 39}},
      {"gif", 3, 3, {255, 60, 129}},
      // ico: both clamps in one colour.
      {"ico", 14, 5, {195, 92, 0}},
      {"ico", 3, 2, {255, 182, 30}},
      // Closed folder: tab over the body's top row, body, background.
      {"folder", 2, 4, {81, 170, 230}},
      {"folder", 7, 2, {81, 170, 230}},
      {"folder", 8, 4, {52, 152, 219}},
      {"folder", 13, 13, {52, 152, 219}},
      {"folder", 14, 4, {240, 240, 240}},
      {"folder", 2, 14, {240, 240, 240}},
      {"folder", 8, 2, {240, 240, 240}},
      // Open folder: the lighter pair.
      {"folder_open", 2, 4, {129, 212, 250}},
      {"folder_open", 8, 4, {81, 170, 230}},
      {"folder_open", 0, 0, {240, 240, 240}},
  };
  for (const PixelCase& c : cases)
    EXPECT_EQ(pixel(icon_for(c.key), c.x, c.y), c.expected) << c.key << " at " << c.x << "," << c.y;
}

class PanelIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "icons");
    panel = new FileListPanel(frame, nullptr);
  }
  void TearDown() override {
    frame->Destroy();
    testing::pump_events(10);
  }
  wxFrame* frame = nullptr;
  FileListPanel* panel = nullptr;
};

TEST_F(PanelIcons, ImageListAndKeysMatchTheDrawnSet) {
  wxImageList* images = panel->tree()->GetImageList();
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->GetImageCount(), 11);
  const auto icons = draw_file_icons();
  for (std::size_t i = 0; i < icons.size(); ++i)
    EXPECT_TRUE(
        same_pixels(images->GetBitmap(static_cast<int>(i)).ConvertToImage(), icons[i].image))
        << i;
  // Each file key picks its own icon of the set ...
  for (std::size_t i = 2; i < KEY_ORDER.size(); ++i)
    EXPECT_EQ(panel->get_file_icon_index("x." + KEY_ORDER[i]), static_cast<int>(i)) << KEY_ORDER[i];
  // ... and the folders theirs: the root shows the open folder while
  // expanded, the closed one once collapsed.
  panel->add_file("/some/a.png");
  panel->render_files();
  const wxTreeItemId root = panel->tree()->GetRootItem();
  EXPECT_EQ(panel->tree()->GetItemImage(root), 1);  // "folder_open"
  panel->tree()->Collapse(root);
  EXPECT_EQ(panel->tree()->GetItemImage(root), 0);  // "folder"
}

TEST_F(PanelIcons, IconOfAFileByItsExtension) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"PHOTO.JPG", 2}, {"scan.psd", 2},   {"README", 2},      {"a.jpeg", 3},     {"b.Png", 4},
      {"c.bmp", 5},     {"d.GIF", 6},      {"e.tiff", 7},      {"f.tif", 8},      {"g.webp", 9},
      {"h.ico", 10},    {"x.png.jpg", 2},  {"x.jpg.png", 4},   {".gif", 6},       {"trailing.", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel->get_file_icon_index(std::filesystem::path("/some/folder.png") / c.name), c.index) << c.name;
}

}  // namespace
}  // namespace velmora

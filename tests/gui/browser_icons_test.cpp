// The drawn icon set of the file tree: its pixels, its order in the image
// list and the icon chosen for each file name.
#include "browser/file_icons.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "browser/file_list_panel.h"
#include "gui_support/gui_test.h"
#include "imaging/formats.h"

namespace velmora {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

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

const std::vector<std::string> KEY_ORDER = {"folder", "folder_open", "jpg",  "jpeg", "png",
                                            "bmp",    "gif",         "tiff", "tif",  "webp",
                                            "ico",    "heic",        "heif", "avif"};

wxImage icon_for(const std::string& key) {
  for (const KeyedIcon& icon : draw_file_icons())
    if (icon.key == key) return icon.image;
  ADD_FAILURE() << "no icon " << key;
  return {};
}

TEST(FileIcons, SetHoldsTheFoldersAndOneIconPerExtensionInTableOrder) {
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
  EXPECT_TRUE(same_pixels(icon_for("heic"), icon_for("heif")));
  EXPECT_FALSE(same_pixels(icon_for("heic"), icon_for("avif")));
  EXPECT_FALSE(same_pixels(icon_for("jpg"), icon_for("png")));
  EXPECT_FALSE(same_pixels(icon_for("folder"), icon_for("folder_open")));
}

bool contains_colour(const wxImage& image, const Rgb& colour) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (pixel(image, x, y) == colour) return true;
  return false;
}

// Each extension's icon carries its colour from the extension table, and
// types are told apart: two extensions share an image exactly when they share
// a colour.
TEST(FileIcons, EachExtensionShowsItsTypesColour) {
  for (const imaging::InputExtension& a : imaging::INPUT_EXTENSIONS) {
    const std::string key_a(a.extension.substr(1));
    const imaging::IconColour c = a.icon;
    EXPECT_TRUE(contains_colour(icon_for(key_a), Rgb{c.r, c.g, c.b})) << key_a;
    for (const imaging::InputExtension& b : imaging::INPUT_EXTENSIONS) {
      const std::string key_b(b.extension.substr(1));
      const bool same_colour = a.icon.r == b.icon.r && a.icon.g == b.icon.g && a.icon.b == b.icon.b;
      EXPECT_EQ(same_pixels(icon_for(key_a), icon_for(key_b)), same_colour)
          << key_a << " / " << key_b;
    }
  }
}

// The types with an output format show that format's colour; those without
// one (HEIC and HEIF) a colour that no output format has.
TEST(FileIcons, OutputFormatsAndOtherTypesHaveTheirOwnColours) {
  const auto colour_of = [](const std::string& extension) {
    for (const imaging::InputExtension& e : imaging::INPUT_EXTENSIONS)
      if (e.extension == extension) return Rgb{e.icon.r, e.icon.g, e.icon.b};
    ADD_FAILURE() << "no extension " << extension;
    return Rgb{};
  };
  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS) {
    const Rgb own{row.icon.r, row.icon.g, row.icon.b};
    EXPECT_EQ(colour_of("." + std::string(row.extension)), own) << row.name;
    EXPECT_NE(colour_of(".heic"), own) << row.name;
  }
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
  ASSERT_EQ(images->GetImageCount(), static_cast<int>(KEY_ORDER.size()));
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
      {"PHOTO.JPG", 2},      {"scan.psd", 2},  {"README", 2},    {"a.jpeg", 3},  {"b.Png", 4},
      {"c.bmp", 5},          {"d.GIF", 6},     {"e.tiff", 7},    {"f.tif", 8},   {"g.webp", 9},
      {"h.ico", 10},         {"x.png.jpg", 2}, {"x.jpg.png", 4}, {".gif", 6},    {"trailing.", 2},
      {"IMG_0001.HEIC", 11}, {"p.heif", 12},   {"a.AVIF", 13},   {"x.heics", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel->get_file_icon_index(std::filesystem::path("/some/folder.png") / c.name),
              c.index)
        << c.name;
}

}  // namespace
}  // namespace velmora

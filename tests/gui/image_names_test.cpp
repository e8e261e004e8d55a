// Which file names the window takes as images: the single-file check and the
// file chooser's filter, for the names that cameras and phones write.
#include "gui_support/gui_test.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/path_text.h"
#include "imaging/formats.h"

namespace {

// The patterns of the chooser's first filter ("Image files").
std::vector<wxString> image_patterns() {
  // Empty fields are kept so that positions stay fixed: labels at even places, patterns at odd
  // ones.
  const wxArrayString parts =
      wxStringTokenize(velmora::image_file_wildcard(), "|", wxTOKEN_RET_EMPTY_ALL);
  std::vector<wxString> patterns;
  // Without a pattern field the list is empty, and chooser_shows then answers false for every
  // name.
  if (parts.size() < 2) return patterns;
  for (const wxString& p : wxStringTokenize(parts[1], ";")) patterns.push_back(p);
  return patterns;
}

// Whether a chooser that compares letter case exactly shows `name`.
bool chooser_shows(const std::string& name) {
  // The last argument of wxMatchWild turns off the special treatment of leading dots; letters are
  // compared exactly, so capitals need patterns of their own.
  for (const wxString& pattern : image_patterns())
    if (wxMatchWild(pattern, wxString::FromUTF8(name), false)) return true;
  return false;
}

}  // namespace

TEST(ImageNames, CameraNamesAreImagesInAnyLetterCase) {
  struct Case {
    const char* name;
    bool image;
  };
  // Only the last extension counts, so "IMG_0001.JPG.bak" is refused, and something must stand
  // before the dot, so ".JPG" is refused as well.
  const Case cases[] = {
      {"IMG_0001.JPG", true},
      {"DSC01234.JPEG", true},
      {"Photo.Jpg", true},
      {"SCAN.TIF", true},
      {"scan.tif", true},
      {"page.TIFF", true},
      {"logo.PNG", true},
      {"anim.GIF", true},
      {"x.WebP", true},
      {"icon.ICO", true},
      {"pic.BMP", true},
      {"notes.TXT", false},
      {"IMG_0001.JPG.bak", false},
      {".JPG", false},
      {"JPG", false},
      {"a.TIFF2", false},
      {"IMG_0002.HEIC", true},
      {"b.heif", true},
      {"c.AVIF", true},
      {"d.heics", false},
      {"e.MOV", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velmora::has_single_file_image_extension(c.name), c.image);
  }
}

TEST(ImageNames, TheChooserShowsImagesInLowerCaseAndInCapitals) {
  const wxArrayString parts =
      wxStringTokenize(velmora::image_file_wildcard(), "|", wxTOKEN_RET_EMPTY_ALL);
  // Two filters, each a label followed by its patterns.
  ASSERT_EQ(parts.size(), 4u);
  ASSERT_TRUE(parts[0].StartsWith("Image files (") && parts[0].EndsWith(")")) << parts[0];
  // "Image files (" is 13 characters long; what remains up to the closing bracket is the list of
  // patterns.
  const wxArrayString listed = wxStringTokenize(parts[0].Mid(13).BeforeLast(')'), ";");
  EXPECT_EQ(parts[2], "All files (*.*)");
  EXPECT_EQ(parts[3], "*.*");
  for (const velmora::imaging::InputExtension& row : velmora::imaging::INPUT_EXTENSIONS) {
    // "photo" has five letters, so upper.substr(5) below is the bare extension in capitals, such
    // as ".JPG".
    std::string lower = "photo" + std::string(row.extension), upper = lower;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    SCOPED_TRACE(lower);
    EXPECT_TRUE(chooser_shows(lower));
    EXPECT_TRUE(chooser_shows("IMG_0001" + upper.substr(5)));
    // The label lists each extension once, in lower case.
    const wxString shown = "*" + wxString::FromUTF8(std::string(row.extension));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), shown), 1);
  }
  // Each table extension was found once above, so equal sizes mean that the label names nothing
  // else.
  EXPECT_EQ(listed.size(), velmora::imaging::INPUT_EXTENSIONS.size());
  EXPECT_FALSE(chooser_shows("notes.txt"));
  EXPECT_FALSE(chooser_shows("photo.jpg.bak"));
}

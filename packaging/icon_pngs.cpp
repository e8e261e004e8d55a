// Build step: writes the desktop icons of the program from its own icon file.
//
//   velmora_icon_pngs ICON.ico OUT_DIR NAME SIZE...
//
// For each SIZE writes OUT_DIR/<SIZE>x<SIZE>/apps/NAME.png, the hicolor theme
// layout. An entry of the icon file drawn at that size is copied as it is;
// a size the file does not hold is reduced from its largest entry. Exit status
// 1, with a message, when the icon file cannot be read or a file not written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

int fail(const wxString& message) {
  std::fprintf(stderr, "velmora_icon_pngs: %s\n", message.utf8_str().data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail("usage: velmora_icon_pngs ICON.ico OUT_DIR NAME SIZE...");
  wxInitializer init;
  if (!init.IsOk()) return fail("cannot initialise wxWidgets");
  wxLog::SetActiveTarget(new wxLogStderr());
  wxInitAllImageHandlers();

  const wxString source = wxString::FromUTF8(argv[1]);
  const wxString out_dir = wxString::FromUTF8(argv[2]);
  const wxString name = wxString::FromUTF8(argv[3]);

  const int count = wxImage::GetImageCount(source, wxBITMAP_TYPE_ICO);
  if (count <= 0) return fail("no icon entries in " + source);
  std::vector<wxImage> entries;
  for (int i = 0; i < count; ++i) {
    wxImage image;
    if (!image.LoadFile(source, wxBITMAP_TYPE_ICO, i) || !image.IsOk())
      return fail(wxString::Format("cannot read entry %d of ", i) + source);
    entries.push_back(image);
  }
  const wxImage* largest = &entries.front();
  for (const wxImage& e : entries)
    if (e.GetWidth() * e.GetHeight() > largest->GetWidth() * largest->GetHeight()) largest = &e;

  for (int a = 4; a < argc; ++a) {
    const int size = std::atoi(argv[a]);
    if (size <= 0) return fail(wxString("not a size: ") + argv[a]);
    const wxImage* exact = nullptr;
    for (const wxImage& e : entries)
      if (e.GetWidth() == size && e.GetHeight() == size) exact = &e;
    wxImage image = exact ? *exact : largest->Scale(size, size, wxIMAGE_QUALITY_HIGH);
    if (!image.HasAlpha()) image.InitAlpha();

    const wxString dir = wxString::Format("%s/%dx%d/apps", out_dir, size, size);
    if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
      return fail("cannot create " + dir);
    const wxString target = dir + "/" + name + ".png";
    if (!image.SaveFile(target, wxBITMAP_TYPE_PNG)) return fail("cannot write " + target);
  }
  return 0;
}

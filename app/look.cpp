/*
 * Supplies system colours with fallbacks, finds and loads the application icon, wraps text by its
 * measured width and paints a focus ring. The icon search runs in one direction: folders are
 * worked out from the running executable, turned into an ordered list of files, and tried until
 * one loads. Text measuring and the ring need a window that already exists.
 */
#include "app/look.h"

#include <unistd.h>

#include <wx/brush.h>
#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/pen.h>
#include <wx/settings.h>

#include "app/path_text.h"

namespace fs = std::filesystem;

namespace velmora {

const Palette COLORS{};

wxColour get_system_text_color() {
  wxColour c = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  return c.IsOk() ? c : wxColour(0, 0, 0);
}

wxColour get_system_bg_color() {
  wxColour c = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  return c.IsOk() ? c : wxColour(255, 255, 255);
}

ResourceFolders current_resource_folders() {
  ResourceFolders f;
  std::error_code ec;
  // Where this link cannot be read, ec is set and the current directory takes the place of the
  // executable's folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path exe_dir = ec ? fs::path() : exe.parent_path();
  if (exe_dir.empty()) exe_dir = fs::current_path(ec);
  f.executable = exe_dir;
  f.program = exe_dir;
  f.resource = exe_dir;
#ifdef VELMORA_DATA_FROM_BIN
  // The path is normalised as text without touching the disk, so a ".." in it is folded even if
  // the folder does not exist.
  if (!exe_dir.empty()) f.installed = (exe_dir / VELMORA_DATA_FROM_BIN).lexically_normal();
#endif
  return f;
}

std::vector<fs::path> icon_candidates(const ResourceFolders& f) {
  // The order decides which icon wins. The three folders may be the same, in which case a missing
  // file is simply looked for again.
  std::vector<fs::path> c = {
      f.resource / "icon.ico",
      f.resource / "icon" / "icon.ico",
      f.program / "icon.ico",
      f.program / "icon" / "icon.ico",
      f.program / "logo" / "icon.ico",
      f.executable / "icon.ico",
      f.executable / "icon" / "icon.ico",
  };
  if (IS_MAC) {
    for (const fs::path& p :
         {f.resource / "icon.icns", f.resource / "icon" / "icon.icns", f.program / "icon.icns",
          f.program / "icon" / "icon.icns", f.program / "logo" / "icon.icns",
          f.program.parent_path().parent_path() / "Resources" / "icon.icns"})
      c.push_back(p);
  }
  // Joining an empty folder would give the relative name "icon.ico", which would be looked up in
  // the current directory.
  if (!f.installed.empty()) c.push_back(f.installed / "icon.ico");
  return c;
}

std::optional<wxIcon> load_icon_from(const ResourceFolders& folders) {
  wxLogNull quiet;  // a missing or damaged file must show nothing to the user
  try {
    for (const fs::path& p : icon_candidates(folders)) {
      std::error_code ec;
      if (p.empty() || !fs::exists(p, ec)) continue;
      const bool icns = p.extension() == ".icns";
      wxIcon icon;
      // The inner try gives up one file and goes on to the next; the outer one ends the whole
      // search.
      try {
        if (!icon.LoadFile(toolkit_file_name(p), icns ? wxBITMAP_TYPE_ANY : wxBITMAP_TYPE_ICO))
          continue;
      } catch (...) {
        continue;
      }
      if (icon.IsOk()) return icon;
    }
  } catch (...) {
    // A search that fails (no memory for its list) ends like one that finds no file.
  }
  return std::nullopt;
}

std::optional<wxIcon> load_app_icon() { return load_icon_from(current_resource_folders()); }

wxString wrap_to_width(const wxString& text, const wxWindow& window, int width) {
  const auto fits = [&](const wxString& line) { return window.GetTextExtent(line).x <= width; };
  // W stands for a wide character. Without this test, a tiny width would put each character on a
  // line of its own.
  if (!fits("W")) return text;
  wxString out;
  // The '\0' turns off wxSplit's escape character, so a backslash in the text is kept as it is.
  const wxArrayString paragraphs = wxSplit(text, '\n', '\0');
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    if (p > 0) out += '\n';
    wxString line;
    const auto end_line = [&] {
      out += line + '\n';
      line.clear();
    };
    for (const wxString& word : wxSplit(paragraphs[p], ' ', '\0')) {
      if (fits(line.empty() ? word : line + ' ' + word)) {
        line = line.empty() ? word : line + ' ' + word;
        continue;
      }
      // The word goes to a fresh line and is added there character by character. A word that fits
      // on a line of its own therefore stays in one piece.
      if (!line.empty()) end_line();
      // A word wider than the whole width is cut where the width ends.
      for (const wxUniChar c : word) {
        // The check for an empty line gives each line at least one character, so the cutting
        // always moves forward.
        if (!line.empty() && !fits(line + c)) end_line();
        line += c;
      }
    }
    out += line;
  }
  return out;
}

void ring_focus_of(wxWindow* child) {
  wxWindow* parent = child->GetParent();
  const auto refresh_ring = [child, parent](wxFocusEvent& event) {
    // Skipping lets the control's own focus handling run as well.
    event.Skip();
    // The area is one pixel larger on each side than the rectangle drawn below, because the 2
    // pixel pen reaches beyond it.
    parent->RefreshRect(child->GetRect().Inflate(3));
  };
  child->Bind(wxEVT_SET_FOCUS, refresh_ring);
  child->Bind(wxEVT_KILL_FOCUS, refresh_ring);
  parent->Bind(wxEVT_PAINT, [child, parent](wxPaintEvent&) {
    // A paint handler must create its wxPaintDC even when it draws nothing, so this comes before
    // the focus test.
    wxPaintDC dc(parent);
    if (wxWindow::FindFocus() != child) return;
    dc.SetPen(wxPen(COLORS.accent, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(child->GetRect().Inflate(2));
  });
}

}  // namespace velmora

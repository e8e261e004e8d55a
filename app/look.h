// Colours, fonts and the application icon shared by every window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/icon.h>
#include <wx/string.h>
#include <wx/window.h>

namespace velmora {

struct Palette {
  wxColour primary{20, 32, 58};
  wxColour accent{52, 152, 219};
};
extern const Palette COLORS;

#ifdef __WXOSX__
inline constexpr bool IS_MAC = true;
#else
inline constexpr bool IS_MAC = false;
#endif

// The system window-text colour (black when the query fails). Asked afresh on
// every call.
wxColour get_system_text_color();
// The system window background colour (white when the query fails).
wxColour get_system_bg_color();

// Folders the icon search looks in.
struct ResourceFolders {
  std::filesystem::path resource;    // where packaged resources live
  std::filesystem::path program;     // the folder holding the program's code
  std::filesystem::path executable;  // the folder of the running executable
  // The data folder of an installation (share/velmora-image-converter beside
  // the bin folder holding the executable); searched after all the others.
  // Empty: not searched.
  std::filesystem::path installed;
};

// Works out the folders for the running program. The program and resource
// folders are the executable's folder: the program ships as one binary with
// its resources beside it. The installed data folder is found from the
// executable's folder, so an installation that was moved still finds it.
ResourceFolders current_resource_folders();

// The candidate icon files in search order (the .icns ones only on macOS),
// then the installed data folder's icon.ico.
std::vector<std::filesystem::path> icon_candidates(const ResourceFolders& folders);

// The first valid icon of the candidates, silently passing over missing,
// damaged or unsupported files; nullopt when none loads.
std::optional<wxIcon> load_icon_from(const ResourceFolders& folders);

// The application icon, searched afresh at every call.
std::optional<wxIcon> load_app_icon();

// `text` with line breaks added so that no line is wider than `width`
// pixels in `window`'s font: between words where it can, inside a word (a
// long file name) where the word alone is wider. Its own line breaks stay.
// A width too small for a single character leaves the text as it is.
wxString wrap_to_width(const wxString& text, const wxWindow& window, int width);

// Draws a ring in the accent colour round `child`, in the border its parent
// leaves about it, while `child` has the keyboard focus: for a control that
// shows none of its own at times (a tree without a selected item). The
// parent must be a window the toolkit draws itself (a wxPanel) with at least
// 3 pixels of room about `child`.
void ring_focus_of(wxWindow* child);

}  // namespace velmora

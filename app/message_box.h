// Every message box of the program goes through here, so tests can see the
// texts without a person pressing OK.
#pragma once

#include <functional>

#include <wx/string.h>
#include <wx/window.h>

namespace velmora {

struct MessageBoxCall {
  wxString text;
  wxString title;
  long style = 0;
};

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;

// Shows a modal message box (or hands it to the hook when one is set) and
// returns the button pressed.
int show_message_box(const wxString& text, const wxString& title, long style, wxWindow* parent = nullptr);

// Replaces the real message box; an empty hook restores it. Returns the old one.
MessageBoxHook set_message_box_hook(MessageBoxHook hook);

}  // namespace velmora

/*
 * Passes each message box request to the hook kept in one function-local static, or to
 * wxMessageBox while that hook is empty.
 */
#include "app/message_box.h"

#include <wx/msgdlg.h>

namespace velmora {

namespace {
MessageBoxHook& hook() {
  static MessageBoxHook h;
  return h;
}
}  // namespace

int show_message_box(const wxString& text, const wxString& title, long style, wxWindow* parent) {
  if (hook()) return hook()(MessageBoxCall{text, title, style});
  return wxMessageBox(text, title, style, parent);
}

MessageBoxHook set_message_box_hook(MessageBoxHook h) {
  // The move leaves hook() unspecified until the next assignment.
  MessageBoxHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

}  // namespace velmora

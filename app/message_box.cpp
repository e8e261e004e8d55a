/*
 * Shows message boxes and desktop notifications, or hands them to a hook that stands in for them.
 * Each show function asks its hook first; when one is set, no window is made. The hooks are shared
 * by the whole process and are swapped by the two setters.
 */
#include "app/message_box.h"

#include <memory>
#include <utility>

#include <wx/msgdlg.h>
#include <wx/notifmsg.h>

namespace velmora {

namespace {
// A static inside the function is built at first use, so the hook is ready however early a caller
// needs it.
MessageBoxHook& hook() {
  static MessageBoxHook h;
  return h;
}
NotificationHook& notification_hook() {
  static NotificationHook h;
  return h;
}
}  // namespace

int show_message_box(const wxString& text, const wxString& title, long style, wxWindow* parent) {
  if (hook()) return hook()(MessageBoxCall{text, title, style, {}, {}, {}});
  return wxMessageBox(text, title, style, parent);
}

int show_choice_box(const wxString& text, const wxString& title, long style,
                    const wxString& yes_label, const wxString& no_label,
                    const wxString& cancel_label, wxWindow* parent) {
  if (hook()) return hook()(MessageBoxCall{text, title, style, yes_label, no_label, cancel_label});
  wxMessageDialog dialog(parent, text, title, style);
  dialog.SetYesNoCancelLabels(yes_label, no_label, cancel_label);
  // ShowModal answers with wxID_ values, while callers expect the flags wxMessageBox returns.
  // Closing the box counts as Cancel.
  switch (dialog.ShowModal()) {
    case wxID_YES:
      return wxYES;
    case wxID_NO:
      return wxNO;
    default:
      return wxCANCEL;
  }
}

MessageBoxHook set_message_box_hook(MessageBoxHook h) {
  // The old hook is returned so that a caller can put it back later.
  MessageBoxHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

std::unique_ptr<wxNotificationMessage> show_notification(const wxString& title,
                                                         const wxString& text, wxWindow* parent) {
  if (notification_hook()) {
    notification_hook()(NotificationCall{title, text});
    return nullptr;
  }
  auto shown = std::make_unique<wxNotificationMessage>(title, text, parent, wxICON_INFORMATION);
  shown->Show(wxNotificationMessage::Timeout_Auto);
  return shown;
}

NotificationHook set_notification_hook(NotificationHook h) {
  NotificationHook old = std::move(notification_hook());
  notification_hook() = std::move(h);
  return old;
}

}  // namespace velmora

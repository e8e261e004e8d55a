// Every message box and desktop notification of the program goes through
// here, so tests can see the texts without a person pressing a button.
#pragma once

#include <functional>
#include <memory>

#include <wx/notifmsg.h>

#include <wx/string.h>
#include <wx/window.h>

namespace velmora {

struct MessageBoxCall {
  wxString text;
  wxString title;
  long style = 0;
  // A box of show_choice_box: the labels of its Yes, No and Cancel buttons.
  wxString yes_label, no_label, cancel_label;
};

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;

// Shows a modal message box (or hands it to the hook when one is set) and
// returns the button pressed (wxOK, wxYES, wxNO, wxCANCEL).
int show_message_box(const wxString& text, const wxString& title, long style,
                     wxWindow* parent = nullptr);

// A message box whose three buttons (`style` holds wxYES_NO | wxCANCEL) say
// what they do: returns wxYES, wxNO or wxCANCEL (also for Escape).
int show_choice_box(const wxString& text, const wxString& title, long style,
                    const wxString& yes_label, const wxString& no_label,
                    const wxString& cancel_label, wxWindow* parent);

// Replaces the real message box; an empty hook restores it. Returns the old one.
MessageBoxHook set_message_box_hook(MessageBoxHook hook);

// A desktop notification (the desktop's own where it has a notification
// service, else a small window of the toolkit's), which goes by itself. The
// caller keeps the returned object while the notification may show (on
// some desktops it goes with its object); none when the hook took it.
struct NotificationCall {
  wxString title;
  wxString text;
};
using NotificationHook = std::function<void(const NotificationCall&)>;
std::unique_ptr<wxNotificationMessage> show_notification(const wxString& title,
                                                         const wxString& text, wxWindow* parent);
NotificationHook set_notification_hook(NotificationHook hook);

}  // namespace velmora

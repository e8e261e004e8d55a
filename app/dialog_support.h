// What the program's dialogs do alike: each opens centred over the window it
// belongs to, and Enter presses its default button. Like app/look.h, this
// header is for every part of the window (settings/, help/, conversion/).
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/gdicmn.h>

namespace velmora {

// The part of the screen that windows may take, on the display that shows
// `window` (the first display for none).
wxRect usable_screen(const wxWindow* window);

// Centres `dialog`, at the size it has now, over its parent (inside the
// screen), and again once it is on the screen: a window manager that places
// a new window by itself (openbox's smart placement) otherwise puts it at
// the screen's corner. Call it last in the dialog's constructor.
void centre_over_parent(wxDialog& dialog);

// Whether `event` (a wxEVT_CHAR_HOOK) is an Enter that is to press the
// dialog's default button: Enter or the keypad's Enter without a modifier,
// unless the focus is on a button (which Enter presses itself) or in a
// multi-line field that takes Enter as a line break.
bool enter_presses_default(const wxKeyEvent& event);

// Makes Enter press the button `id` of `dialog` wherever
// enter_presses_default says so; every other key goes on as usual.
void press_on_enter(wxDialog& dialog, int id);

}  // namespace velmora

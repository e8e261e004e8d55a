// The Help and About dialogs as a user meets them: Escape closes Help as it
// closes the other dialogs, and About's feature lines show whole inside
// their box.
#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/dialog_support.h"
#include "help/about_dialog.h"
#include "help/help_dialog.h"

using namespace velmora::testing;
using velmora::ImageConverter;

namespace {

// Opens a dialog through the window's handler, applies `action` to it and
// returns how often it was destroyed once its modal loop ended (-1 when it
// did not end in time); `result` gets what ShowModal returned.
int open_and_count_destroys(ImageConverter* w, void (ImageConverter::*open)(wxCommandEvent&),
                            const ModalDriver::Action& action) {
  int destroyed = 0;
  ModalDriver driver({[&](wxDialog* d) {
    d->Bind(wxEVT_DESTROY, [&destroyed, d](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == d) ++destroyed;
      e.Skip();
    });
    action(d);
  }});
  const bool ended = driver.run([&] {
    wxCommandEvent ev;
    (w->*open)(ev);
  });
  if (!ended) return -1;
  pump_idle_until([&] { return destroyed > 0; });
  pump_idle_until([] { return false; }, 100);
  return destroyed;
}

void press_key(wxDialog* d, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(d);
  d->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

// Escape ends Help with Cancel, as the close box does, and the window's
// handler destroys it once; other keys leave it open.
TEST(HelpDialogKeys, EscapeClosesItAndOtherKeysDoNot) {
  {
    velmora::HelpDialog dlg(nullptr);
    int result = 0;
    ModalDriver driver({[](wxDialog* d) { press_escape(d); }});
    ASSERT_TRUE(driver.run([&] { result = dlg.ShowModal(); }));
    EXPECT_EQ(result, wxID_CANCEL);
  }
  WindowFixture f;
  EXPECT_EQ(open_and_count_destroys(f.window, &ImageConverter::show_help,
                                    [](wxDialog* d) { press_escape(d); }),
            1);
  bool still_open = false;
  ModalDriver driver({[](wxDialog* d) { press_key(d, 'A'); },
                      [](wxDialog* d) { press_key(d, WXK_TAB); },
                      [&](wxDialog* d) {
                        still_open = d->IsModal();
                        press_escape(d);
                      }});
  EXPECT_TRUE(driver.run([&] {
    wxCommandEvent ev;
    f.window->show_help(ev);
  }));
  EXPECT_TRUE(still_open);
}

// Every feature line lies inside the "Key Features" box, the last one with
// room below it.
TEST(AboutDialogFit, TheFeatureLinesShowWholeInTheirBox) {
  velmora::AboutDialog dlg(nullptr);
  dlg.Show();
  pump_events(50);
  wxStaticBox* box = nullptr;
  for (wxWindow* child : dlg.content->GetChildren()) {
    auto* b = dynamic_cast<wxStaticBox*>(child);
    if (b && b->GetLabel() == "Key Features") box = b;
  }
  ASSERT_NE(box, nullptr);
  std::vector<wxStaticText*> lines;
  for (wxWindow* child : box->GetChildren())
    if (auto* t = dynamic_cast<wxStaticText*>(child)) lines.push_back(t);
  ASSERT_EQ(lines.size(), velmora::about_features().size());
  // The box's frame, on the screen (the box reports the place of its
  // inside as its own position).
  const wxRect frame(box->GetParent()->ClientToScreen(box->GetPosition()), box->GetSize());
  int previous_bottom = frame.y;
  for (wxStaticText* line : lines) {
    const wxRect r = screen_rect(line);
    SCOPED_TRACE(line->GetLabel());
    EXPECT_TRUE(frame.Contains(r));
    EXPECT_GT(r.y, previous_bottom);  // below the line before, not over it
    previous_bottom = r.GetBottom();
  }
  // Room under the last line for its descenders, above the frame's edge.
  EXPECT_GE(frame.GetBottom() - screen_rect(lines.back()).GetBottom(), 4);
}

// Help, About and the log viewer open centred over the window wherever the
// window is; Enter closes About and the log viewer, from wherever the focus
// is (the log's text takes no typing).
TEST(DialogPlaces, CentredOverTheWindowAndEnterClosesAboutAndTheLog) {
  WindowFixture f;
  f.window->SetSize(wxRect(60, 40, 900, 640));
  ASSERT_TRUE(pump_until([&] { return f.window->GetScreenPosition() == wxPoint(60, 40); }));
  const wxPoint window_centre = screen_rect(f.window).GetPosition() + f.window->GetSize() / 2;
  struct Case {
    const char* name;
    std::function<void()> open;
    bool enter_closes;
  };
  const Case cases[] = {
      {"Help",
       [&] {
         wxCommandEvent ev;
         f.window->show_help(ev);
       },
       false},
      {"About",
       [&] {
         wxCommandEvent ev;
         f.window->show_about(ev);
       },
       true},
      {"Conversion Log", [&] { click(controls_of(f.window).log_button); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxPoint centre;
    bool ended_by_enter = false;
    ModalDriver driver({[](wxDialog*) {},  // one turn of the loop, in which it is placed
                        [&](wxDialog* d) {
                          centre = screen_rect(d).GetPosition() + d->GetSize() / 2;
                          press_enter(d);
                          ended_by_enter = !d->IsModal();
                          if (!ended_by_enter) press_escape(d);
                        }});
    ASSERT_TRUE(driver.run(c.open));
    EXPECT_LE(std::abs(centre.x - window_centre.x), 2) << centre.x << " " << window_centre.x;
    EXPECT_LE(std::abs(centre.y - window_centre.y), 2) << centre.y << " " << window_centre.y;
    EXPECT_EQ(ended_by_enter, c.enter_closes);
  }
}

// A window manager that places a new window by itself puts it where it
// likes as it appears; the dialog is centred over its parent again then.
TEST(DialogPlaces, ADialogPlacedElsewhereAsItAppearsIsCentredAgain) {
  WindowFixture f;
  f.window->SetSize(wxRect(60, 40, 900, 640));
  ASSERT_TRUE(pump_until([&] { return f.window->GetScreenPosition() == wxPoint(60, 40); }));
  const wxPoint window_centre = screen_rect(f.window).GetPosition() + f.window->GetSize() / 2;
  wxDialog dlg(f.window, wxID_ANY, "Placed", wxDefaultPosition, wxSize(300, 200));
  velmora::centre_over_parent(dlg);
  dlg.Show();
  dlg.Move(0, 0);  // where the window manager's own placement put it
  EXPECT_TRUE(pump_until([&] {
    const wxPoint centre = screen_rect(&dlg).GetPosition() + dlg.GetSize() / 2;
    return std::abs(centre.x - window_centre.x) <= 2 && std::abs(centre.y - window_centre.y) <= 2;
  }));
}

// On a screen of 768 x 480 (this program's tests run on one): the Settings
// dialog fits inside it with OK and Cancel in view, its pages scrolling up
// and down, never sideways.
#include "gui_support/dialogs_modal.h"
#include "gui_support/window_driver.h"

#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>

#include "settings/settings_dialog.h"

using namespace velmora::testing;
using velmora::ImageConverter;

namespace {

// GetBottomRight is the last pixel within a rectangle, not the one after it, so a dialog of
// exactly the screen's size still counts as inside: at (0, 0) with 768 x 480 the corner is (767,
// 479). Both rectangles must be in the same screen coordinates.
bool inside(const wxRect& outer, const wxRect& inner) {
  return outer.Contains(inner.GetTopLeft()) && outer.Contains(inner.GetBottomRight());
}

}  // namespace

TEST(SmallScreen, TheSettingsDialogFitsWithOkAndCancelInView) {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  // The last check, that some page scrolls, holds only for a screen this low, so another size
  // stops the test here.
  ASSERT_EQ(screen.GetSize(), wxSize(768, 480));
  WindowFixture f;
  // Measurements are copied out while the dialog is open; the checks run after it has closed and
  // must not touch its windows.
  struct Seen {
    wxRect dialog, ok, cancel;
    bool ok_shown = false, cancel_shown = false;
    std::vector<wxSize> page_client, page_virtual;
  } seen;
  ModalDriver driver({[](wxDialog*) {},  // one turn of the loop to lay out and centre
                      [&](wxDialog* d) {
                        seen.dialog = screen_rect(d);
                        wxWindow* ok = d->FindWindow(wxID_OK);
                        wxWindow* cancel = d->FindWindow(wxID_CANCEL);
                        seen.ok = screen_rect(ok);
                        seen.cancel = screen_rect(cancel);
                        seen.ok_shown = ok->IsShownOnScreen();
                        seen.cancel_shown = cancel->IsShownOnScreen();
                        // The notebook is found by position, as the first item of the dialog's top
                        // sizer, so a change to that layout has to be followed here.
                        auto* notebook = dynamic_cast<wxNotebook*>(
                            d->GetSizer()->GetItem(std::size_t{0})->GetWindow());
                        for (std::size_t i = 0; i < notebook->GetPageCount(); ++i) {
                          notebook->SetSelection(i);
                          auto* page = dynamic_cast<wxScrolledWindow*>(notebook->GetPage(i));
                          ASSERT_NE(page, nullptr);
                          seen.page_client.push_back(page->GetClientSize());
                          seen.page_virtual.push_back(page->GetVirtualSize());
                        }
                        d->EndModal(wxID_CANCEL);
                      }});
  ASSERT_TRUE(driver.run([&] {
    wxCommandEvent event;
    f.window->show_settings(event);
  }));

  EXPECT_TRUE(inside(screen, seen.dialog)) << seen.dialog.x << "," << seen.dialog.y << " "
                                           << seen.dialog.width << "x" << seen.dialog.height;
  EXPECT_TRUE(inside(seen.dialog, seen.ok));
  EXPECT_TRUE(inside(seen.dialog, seen.cancel));
  EXPECT_TRUE(inside(screen, seen.ok));
  EXPECT_TRUE(inside(screen, seen.cancel));
  EXPECT_TRUE(seen.ok_shown);
  EXPECT_TRUE(seen.cancel_shown);
  // This count guards the indexing below. Both vectors are filled in pairs, so one check covers
  // the two.
  ASSERT_EQ(seen.page_client.size(), 3u);
  bool any_scrolls = false;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A virtual width within the client width leaves nothing to scroll to at the side.
    EXPECT_LE(seen.page_virtual[i].x, seen.page_client[i].x);  // never sideways
    any_scrolls = any_scrolls || seen.page_virtual[i].y > seen.page_client[i].y;
  }
  // 480 pixels do not hold the tallest page: it scrolls.
  EXPECT_TRUE(any_scrolls);
}

// The Help and About dialogs: their fixed texts, their pages and groups, and
// the ways each one ends and is destroyed by the main window's handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "app/image_converter.h"
#include "gui_support/dialogs_modal.h"
#include "gui_support/gui_test.h"
#include "help/about_dialog.h"
#include "help/help_dialog.h"
#include "help/help_texts.h"
#include "imaging/formats.h"
#include "settings/program_info.h"

using namespace velmora::testing;

namespace {

// The rule character takes three bytes in UTF-8, so the result is 189 bytes long for 63
// characters. It is appended as a string because it does not fit into one char.
std::string rule_line() {
  std::string r;
  for (int i = 0; i < 63; ++i) r += "\u2550";
  return r;
}

// Gives one line more than there are newlines: "a\n\nb" becomes "a", "" and "b". Even an empty
// text yields one empty line, so front() and back() of the result can be used without a check.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Walks the window tree depth first, a child before its own descendants and siblings in the order
// their parent lists them. The recursion is needed because controls may sit inside panels or
// static boxes. The root itself is not looked at, and classes derived from T match too.
template <class T>
std::vector<T*> find_all(wxWindow* root) {
  std::vector<T*> out;
  for (wxWindow* child : root->GetChildren()) {
    if (auto* t = dynamic_cast<T*>(child)) out.push_back(t);
    for (T* t : find_all<T>(child)) out.push_back(t);
  }
  return out;
}

// What is expected of one help page. Blank lines count towards line_count, and the strings are
// compared byte by byte as UTF-8.
struct HelpTextCase {
  const char* name;
  std::string (*text)();
  size_t line_count;
  size_t rule_count;  // lines made of 63 "═"
  const char* first_line;
  const char* last_line;
  std::vector<const char*> distinctive;  // lines that must appear exactly
};

class HelpTexts : public ::testing::TestWithParam<HelpTextCase> {};

// Checks a page by its line count, its rules, its first and last line and a choice of lines in
// between. An edit that adds or removes a line therefore needs a new line_count in the page's row
// below.
TEST_P(HelpTexts, AreExactlyTheFixedText) {
  const HelpTextCase& c = GetParam();
  const std::string text = c.text();
  // Stops the test here on an empty text, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  // A newline at the end would make split_lines return an extra empty line, which would upset both
  // the count and the last line.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  const std::vector<std::string> lines = split_lines(text);
  EXPECT_EQ(lines.size(), c.line_count);
  EXPECT_EQ(lines.front(), c.first_line);
  EXPECT_EQ(lines.back(), c.last_line);
  size_t rules = 0;
  for (const std::string& line : lines) {
    // One rule character is enough to make a line a rule, and then the whole line has to match. A
    // rule of 62 characters, or one with text beside it, fails.
    if (line.find("\u2550") != std::string::npos) {
      EXPECT_EQ(line, rule_line());
      ++rules;
    }
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank in: " << line;
  }
  EXPECT_EQ(rules, c.rule_count);
  for (const char* want : c.distinctive)
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(want)), lines.end()) << want;
}

// Each row gives the name, the text function, the line count, the rule count, the first and last
// line, and the lines to look for. Neighbouring literals without a comma join into one string, so
// the pieces of the "Lossless archive" entry are a single line. The lambda at the end turns the
// row's name into the test's name, where googletest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, HelpTexts,
    ::testing::Values(
        HelpTextCase{
            "GettingStarted",
            velmora::getting_started_text,
            40,
            0,
            "HOW TO USE IMAGE CONVERTER",
            "\u2022 The input and output folder chosen last are chosen again at the next start",
            {"1. SELECT INPUT:", "   \u2022 Choose \"Single File\" to convert one image",
             "   \u2022 Or drag images or a folder from the file manager onto the window",
             "   \u2022 Or drop a folder from the file manager on the \"Output Directory\" field",
             "   \u2022 Select the format you want (PNG, JPEG, BMP, GIF, TIFF, WEBP, ICO, AVIF)",
             "   \u2022 Adjust JPEG/WEBP/AVIF Quality slider if converting to JPEG, WEBP or AVIF",
             "\u2022 Use Settings (\u2699 button) to configure default options",
             "TIPS:", "4. SHAPE THE OUTPUTS (optional, in \"Output Shape\"):",
             "   \u2022 Preset: choose \"Web\", \"E-mail\" or \"Lossless archive\", or one you "
             "saved with "
             "\"Save as\u2026\"",
             "   \u2022 At most N KB: the highest quality that fits, for JPEG, WEBP and AVIF"}},
        HelpTextCase{
            "SettingsGuide",
            velmora::settings_guide_text,
            100,
            6,
            "SETTINGS GUIDE",
            "  \u2022 Only removes folders that become empty",
            {"GENERAL SETTINGS", "CONVERSION SETTINGS", "ADVANCED SETTINGS",
             "    - By file hash (MD5): Most accurate, compares file content",
             "  \u2022 Example: input/folder1/img.jpg \u2192 output/folder1/img.png",
             "Remove Location and Camera Data:", "Default JPEG/WEBP/AVIF Quality:",
             "  \u2022 WARNING: Permanently deletes original files after successful conversion"}},
        HelpTextCase{
            "Features",
            velmora::features_text,
            116,
            16,
            "FEATURES & CAPABILITIES",
            "   \u2022 Close other applications during large batches",
            {"KEYBOARD SHORTCUTS", "\u2022 F1 - Open Help", "\u2022 Ctrl+S - Open Settings",
             "\u2022 Ctrl+Q - Exit Application", "\u2022 Ctrl+O - Open a Folder",
             "\u2022 Ctrl+Shift+O - Open an Image", "\u2022 Ctrl+L - Choose the Output Folder",
             "\u2022 Ctrl+Return - Convert Images", "TIPS & BEST PRACTICES",
             "1. For large batches (1000+ files):", "  \u2022 JPEG/JPG - Most common photo format",
             "  \u2022 TIFF/TIF - High quality format",
             "  \u2022 HEIC - Photos of phones and cameras (read only)",
             "  \u2022 Quality settings for JPEG, WEBP and AVIF",
             "\u2022 Drag and drop of images and folders from the file manager"}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Where a text lists formats it lists those of the format table: a format
// added there is named in Help and About, and the Features page has a note
// for each one that sources are read in.
TEST(HelpTextsFormats, EveryFormatOfTheTableIsNamed) {
  const std::vector<std::string> features = split_lines(velmora::features_text());
  for (const std::string_view format : velmora::imaging::input_format_names()) {
    SCOPED_TRACE(std::string(format));
    // Only the beginning of the line is fixed, so "JPEG" finds "  • JPEG/JPG - Most common photo
    // format".
    const std::string start = "  \u2022 " + std::string(format);
    // rfind with position 0 can match only at the start of the line, so a format mentioned in the
    // middle of a sentence does not count as its note.
    const auto line = std::find_if(features.begin(), features.end(),
                                   [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    ASSERT_NE(line, features.end());
    EXPECT_NE(line->find(" - "), std::string::npos) << *line;
    // The two About lines are searched as one text because the formats are divided between them:
    // the first has the eight to convert between, the second HEIC and HEIF.
    EXPECT_NE(
        (velmora::about_features()[0] + velmora::about_features()[1]).find(std::string(format)),
        std::string::npos);
  }
  const std::vector<std::string> started = split_lines(velmora::getting_started_text());
  // The line is found by its wording rather than by its number, so lines may be added above it.
  const auto choose = std::find_if(started.begin(), started.end(), [](const std::string& l) {
    return l.find("Select the format you want") != std::string::npos;
  });
  ASSERT_NE(choose, started.end());
  for (const std::string_view format : velmora::imaging::output_format_names())
    EXPECT_NE(choose->find(std::string(format)), std::string::npos) << format;
}

TEST(HelpDialogTest, ShowsTheThreePagesReadOnly) {
  velmora::HelpDialog dlg(nullptr);
  EXPECT_EQ(dlg.GetTitle(), "Help - Image Converter");
  EXPECT_EQ(dlg.GetSize(), wxSize(750, 650));
  // An assertion that ends the test, because the loop below asks for pages 0 to 2.
  ASSERT_EQ(dlg.notebook->GetPageCount(), 3u);
  const char* labels[] = {"Getting Started", "Settings Guide", "Features"};
  const std::string texts[] = {velmora::getting_started_text(), velmora::settings_guide_text(),
                               velmora::features_text()};
  const int sizes[] = {10, 9, 9};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dlg.notebook->GetPageText(i), labels[i]);
    auto fields = find_all<wxTextCtrl>(dlg.notebook->GetPage(i));
    ASSERT_EQ(fields.size(), 1u) << labels[i];
    wxTextCtrl* field = fields[0];
    // The text holds bullets and other characters beyond ASCII. Without FromUTF8 the conversion
    // from std::string would depend on the current locale.
    EXPECT_EQ(field->GetValue(), wxString::FromUTF8(texts[i])) << labels[i];
    EXPECT_FALSE(field->IsEditable());
    EXPECT_TRUE(field->IsMultiLine());
    EXPECT_TRUE(field->HasFlag(wxTE_WORDWRAP));
    EXPECT_EQ(field->GetFont().GetPointSize(), sizes[i]);
    EXPECT_EQ(field->GetInsertionPoint(), 0) << "page opens at its first line";
  }
  EXPECT_EQ(dlg.notebook->GetSelection(), 0);

  // GetLabelText leaves out mnemonic markers, so an ampersand escaped as "&&" compares as the
  // single one on screen. Comparing whole vectors also proves that the dialog has no other static
  // text.
  std::vector<wxString> shown;
  for (wxStaticText* t : find_all<wxStaticText>(&dlg)) shown.push_back(t->GetLabelText());
  EXPECT_EQ(shown, std::vector<wxString>{"Help & Documentation"});
}

TEST(AboutDialogTest, ShowsNameVersionFeaturesAndCredit) {
  velmora::AboutDialog dlg(nullptr);
  EXPECT_EQ(dlg.GetTitle(), "About Velmora Image Converter");
  EXPECT_TRUE(dlg.HasFlag(wxRESIZE_BORDER));

  std::vector<wxString> labels;
  for (wxStaticText* t : find_all<wxStaticText>(&dlg)) labels.push_back(t->GetLabel());
  // These make 15 labels with the eleven feature lines, each looked for in any position. The
  // sixteenth in the count below is the description, whose wording is not compared.
  std::vector<wxString> expected = {"Velmora Image Converter", "Version 1.0"};
  for (const std::string& line : velmora::about_features())
    expected.push_back(wxString::FromUTF8(line));
  expected.push_back(wxString::FromUTF8(velmora::CREDIT_LINE));
  expected.push_back(velmora::ABOUT_CONTACT_LINE);
  for (const wxString& want : expected)
    EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
  // Name, version, description, eleven features, credit and contact.
  EXPECT_EQ(labels.size(), 16u);
  // The features are picked by position here, and the format test above relies on the first two as
  // well, so reordering the list breaks both tests.
  EXPECT_EQ(velmora::about_features()[0],
            "\u2713 Convert between 8 formats (PNG, JPEG, BMP, GIF, TIFF, WEBP, ICO, AVIF)");
  EXPECT_EQ(velmora::about_features()[1], "\u2713 Also reads HEIC and HEIF images");
  EXPECT_EQ(velmora::about_features()[5],
            "\u2713 Customizable quality settings for JPEG/WEBP/AVIF");
  // The searched text starts with the blank before the bar, so it must be found one place ahead of
  // the line's first bar: 19 for a bar at 20. If both are absent the two sides are -1 and -2,
  // which fails as well.
  EXPECT_EQ(wxString(velmora::ABOUT_CONTACT_LINE).Find(" | Email: "),
            wxString(velmora::ABOUT_CONTACT_LINE).Find('|') - 1);
  EXPECT_TRUE(wxString(velmora::ABOUT_CONTACT_LINE).StartsWith("Website: "));

  std::vector<wxString> groups;
  // The order matters here: find_all returns the boxes as their parents list them, so the groups
  // have to be created in this order.
  for (wxStaticBox* b : find_all<wxStaticBox>(&dlg)) groups.push_back(b->GetLabel());
  EXPECT_EQ(groups, (std::vector<wxString>{"Description", "Key Features", "Information"}));
}

TEST(AboutDialogTest, ExtraHeightGoesToTheContent) {
  velmora::AboutDialog dlg(nullptr);
  dlg.Show();
  pump_events(50);
  // The cast picks the overload that takes an index, as a plain 0 could also mean a null window or
  // sizer pointer. The header has to be the sizer's first item and a window, not a nested sizer.
  wxWindow* header = dlg.GetSizer()->GetItem(size_t(0))->GetWindow();
  wxWindow* ok = dlg.FindWindow(wxID_OK);
  ASSERT_NE(ok, nullptr);
  const int header_h = header->GetSize().y;
  const int content_h = dlg.content->GetSize().y;
  const int ok_h = ok->GetSize().y;
  EXPECT_GE(header_h, 120);
  // The header and the button must keep their heights while the content takes all of the increase:
  // 300 pixels of content would become 500.
  dlg.SetSize(dlg.GetSize() + wxSize(0, 200));
  dlg.Layout();
  pump_events(50);
  EXPECT_EQ(header->GetSize().y, header_h);
  EXPECT_EQ(ok->GetSize().y, ok_h);
  EXPECT_EQ(dlg.content->GetSize().y, content_h + 200);
  // The content never scrolls sideways.
  int rate_x = -1, rate_y = -1;
  // A scroll step of 0 turns scrolling off in that direction. The variables start at -1 so that a
  // 0 can only have come from the dialog.
  dlg.content->GetScrollPixelsPerUnit(&rate_x, &rate_y);
  EXPECT_EQ(rate_x, 0);
  EXPECT_EQ(rate_y, 20);
}

// ---- the ways out, through the main window's handlers ----

class DialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created with new and never deleted here, because a wxWidgets top-level window is freed
    // through Destroy.
    window_ = new velmora::ImageConverter();
    window_->Show();
    pump_events(50);
  }
  void TearDown() override {
    // Destroy only schedules the deletion, which happens once the event loop is idle. The
    // condition below never holds, so the loop keeps running until the limit and the window is
    // gone before the next test.
    window_->Destroy();
    pump_idle_until([] { return false; }, 100);
  }

  // Opens a dialog with `open`, applies `actions` to it in turn, and returns
  // how often the dialog was destroyed once everything settled (-1 when the
  // dialog did not end in time).
  int run_and_count_destroys(void (velmora::ImageConverter::*open)(wxCommandEvent&),
                             std::vector<ModalDriver::Action> actions, wxDialog** seen = nullptr) {
    int destroyed = 0;
    // The counter goes in front of the caller's actions, so it is bound before any of them can
    // close the dialog.
    actions.insert(actions.begin(), [&destroyed](wxDialog* d) {
      d->Bind(wxEVT_DESTROY, [&destroyed, d](wxWindowDestroyEvent& e) {
        // Destroy events travel up from child controls to the dialog, so without this check each
        // button or text that reports its end would be counted too.
        if (e.GetEventObject() == d) ++destroyed;
        e.Skip();
      });
    });
    ModalDriver driver(std::move(actions));
    const bool ended = driver.run([&] {
      wxCommandEvent ev;
      (window_->*open)(ev);
    });
    // The dialog may already be destroyed when the caller gets this pointer, so it must not be
    // dereferenced.
    if (seen) *seen = driver.seen.empty() ? nullptr : driver.seen.front();
    if (!ended) return -1;
    // The first wait ends with the first destruction. The second runs its full time so that a
    // second one would still be counted, which is what makes a result of 1 mean exactly once.
    pump_idle_until([&] { return destroyed > 0; });
    pump_idle_until([] { return false; }, 100);
    return destroyed;
  }

  velmora::ImageConverter* window_ = nullptr;
};

TEST_F(DialogWindowTest, HelpEndsByItsCloseBoxAndIsBuiltAfresh) {
  wxDialog* seen = nullptr;
  EXPECT_EQ(run_and_count_destroys(&velmora::ImageConverter::show_help, {[](wxDialog* d) {
              auto* help = dynamic_cast<velmora::HelpDialog*>(d);
              ASSERT_NE(help, nullptr);
              // Leaves the dialog on its last page, so that a second opening on page 0 shows that
              // no selection was carried over.
              help->notebook->SetSelection(2);
              press_close_box(d);
            }},
                                   &seen),
            1);
  // A second opening starts again on the first page.
  int selection = -1;
  EXPECT_EQ(run_and_count_destroys(&velmora::ImageConverter::show_help, {[&](wxDialog* d) {
              // The selection starts at -1, so an action that never ran cannot pass for the first
              // page.
              selection = dynamic_cast<velmora::HelpDialog*>(d)->notebook->GetSelection();
              press_close_box(d);
            }}),
            1);
  EXPECT_EQ(selection, 0);
}

TEST_F(DialogWindowTest, HelpIsOpenedByF1) {
  wxAcceleratorEntry f1(wxACCEL_NORMAL, WXK_F1);
  wxMenuItem* item = window_->GetMenuBar()->FindItem(wxID_HELP);
  ASSERT_NE(item, nullptr);
  // GetAccel returns a new object that belongs to the caller, hence the unique_ptr.
  std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
  ASSERT_TRUE(accel);
  EXPECT_EQ(accel->GetKeyCode(), WXK_F1);
  // The menu command reaches show_help.
  bool opened = false;
  ModalDriver driver({[&](wxDialog* d) {
    opened = dynamic_cast<velmora::HelpDialog*>(d) != nullptr;
    press_close_box(d);
  }});
  EXPECT_TRUE(driver.run([&] {
    // The key's binding was checked above, so the command is sent straight to the window as the
    // menu item would send it. ProcessEvent returns only after the driver has closed the modal
    // dialog.
    wxCommandEvent ev(wxEVT_MENU, wxID_HELP);
    ev.SetEventObject(window_);
    window_->GetEventHandler()->ProcessEvent(ev);
  }));
  EXPECT_TRUE(opened);
}

enum class AboutExit { OkButton, Escape, CloseBox };

struct AboutExitCase {
  AboutExit way;
  int result;
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second ::testing::Test base.
class AboutWaysOut : public DialogWindowTest,
                     public ::testing::WithParamInterface<AboutExitCase> {};

void leave_about(wxDialog* d, AboutExit way) {
  switch (way) {
    case AboutExit::OkButton: {
      wxWindow* ok = d->FindWindow(wxID_OK);
      ASSERT_NE(ok, nullptr);
      // The click is made by hand and names the button as its source. As a command event it
      // travels up from the button to the dialog, which ends the modal loop.
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      break;
    }
    case AboutExit::Escape:
      press_escape(d);
      break;
    case AboutExit::CloseBox:
      press_close_box(d);
      break;
  }
}

TEST_P(AboutWaysOut, EndWithTheirResult) {
  // Run directly to see the result of the modal loop.
  {
    velmora::AboutDialog dlg(window_);
    // Starts at 0, which is neither wxID_OK nor wxID_CANCEL, so an unset result cannot pass.
    int result = 0;
    ModalDriver driver({[&](wxDialog* d) { leave_about(d, GetParam().way); }});
    ASSERT_TRUE(driver.run([&] { result = dlg.ShowModal(); }));
    EXPECT_EQ(result, GetParam().result);
  }
  // And through the window's handler, which destroys it once.
  EXPECT_EQ(run_and_count_destroys(&velmora::ImageConverter::show_about,
                                   {[&](wxDialog* d) { leave_about(d, GetParam().way); }}),
            1);
}

// Only the button gives wxID_OK; Escape and the close box both count as cancelling.
INSTANTIATE_TEST_SUITE_P(Ways, AboutWaysOut,
                         ::testing::Values(AboutExitCase{AboutExit::OkButton, wxID_OK},
                                           AboutExitCase{AboutExit::Escape, wxID_CANCEL},
                                           AboutExitCase{AboutExit::CloseBox, wxID_CANCEL}));

TEST_F(DialogWindowTest, AboutPassesOtherKeysOn) {
  bool still_open = false;
  EXPECT_EQ(run_and_count_destroys(&velmora::ImageConverter::show_about,
                                   {[](wxDialog* d) {
                                      wxKeyEvent key(wxEVT_CHAR_HOOK);
                                      key.m_keyCode = 'A';
                                      key.SetEventObject(d);
                                      d->GetEventHandler()->ProcessEvent(key);
                                    },
                                    [&](wxDialog* d) {
                                      // Runs as a separate action after the key press, so the
                                      // dialog has had the chance to react to 'A'. The OK button
                                      // then ends the modal loop, without which the run would not
                                      // finish in time.
                                      still_open = d->IsModal();
                                      leave_about(d, AboutExit::OkButton);
                                    }}),
            1);
  EXPECT_TRUE(still_open);
}

}  // namespace

// Presets: the three that come with the program, the user's own through the
// settings file (saved, read back, replaced, deleted), and presets that a
// hand-edited file spoils, which are reported and left out while the rest of
// the file still loads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "conversion/presets.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

using velmora::Preset;
using velmora::SettingsRecord;
namespace imaging = velmora::imaging;

// An empty settings object still gives three presets, so these come from the program and not from
// the record. Every pointer looked up is checked with ASSERT before its fields are read, since a
// missing name would otherwise crash the run instead of failing it.
TEST(Presets, TheProgramsOwn) {
  const std::vector<Preset> presets = velmora::presets_of(SettingsRecord::object());
  ASSERT_EQ(presets.size(), 3u);
  const Preset* web = velmora::find_preset(presets, "Web");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->format, imaging::OutputFormat::Webp);
  EXPECT_EQ(web->quality, 80);
  EXPECT_EQ(web->resize.mode, imaging::ResizeMode::LongEdge);
  EXPECT_EQ(web->resize.edge, 1920);
  EXPECT_TRUE(web->strip_metadata);
  const Preset* mail = velmora::find_preset(presets, "E-mail");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->format, imaging::OutputFormat::Jpeg);
  EXPECT_EQ(mail->resize.mode, imaging::ResizeMode::Fit);
  EXPECT_EQ(mail->resize.width, 1600);
  EXPECT_EQ(mail->resize.height, 1600);
  // The limit is held in bytes: 500 x 1024 = 512000, which the description further down shows as
  // 500 KB.
  EXPECT_EQ(mail->max_bytes, 500u * 1024);
  const Preset* archive = velmora::find_preset(presets, "Lossless archive");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->format, imaging::OutputFormat::Png);
  EXPECT_EQ(archive->resize.mode, imaging::ResizeMode::Keep);
  EXPECT_TRUE(archive->keep_dates);
  // They can be neither replaced nor deleted.
  SettingsRecord record = SettingsRecord::object();
  // The copy keeps the name "Web" and differs in quality alone, so saving it is an attempt to
  // replace the program's own preset.
  Preset changed = *web;
  changed.quality = 10;
  EXPECT_FALSE(velmora::save_preset(record, changed));
  EXPECT_FALSE(velmora::delete_preset(record, "Web"));
  // A refused save or delete must leave the record as it was, without even an empty "presets"
  // list.
  EXPECT_FALSE(record.contains("presets"));
  EXPECT_EQ(velmora::describe_preset(*web),
            "WEBP, quality 80, long edge 1920, without location and camera data");
  // The quality of 85 and the limit appear here in words; "Web" has no limit, so its text above
  // has no such part and ends with the metadata removal instead.
  EXPECT_EQ(velmora::describe_preset(*mail),
            "JPEG, quality 85, fit within 1600 x 1600, at most 500 KB");
}

// A preset saved into the settings file reads back with every value, after
// the program's own; saving one of the same name replaces it; deleting it
// leaves the others.
TEST(Presets, SavedReadBackReplacedAndDeleted) {
  velmora::testing::TempDir dir;
  SettingsRecord record = velmora::default_settings(dir.path());
  Preset thumbs;
  thumbs.name = "Thumbnails";
  thumbs.format = imaging::OutputFormat::Avif;
  thumbs.quality = 42;
  thumbs.resize.mode = imaging::ResizeMode::Fill;
  thumbs.resize.width = 320;
  thumbs.resize.height = 240;
  thumbs.resize.enlarge = true;
  // The parse result is dereferenced without a check, so the text here has to be a valid pattern.
  thumbs.name_pattern = *velmora::NamePattern::parse("{name}_thumb_{n:3}").pattern;
  // The settings file counts the limit in whole KB under "max_kb", so a multiple of 1024 comes
  // back as the exact number of bytes.
  thumbs.max_bytes = 40 * 1024;
  thumbs.strip_metadata = true;
  thumbs.keep_dates = true;
  ASSERT_TRUE(velmora::save_preset(record, thumbs));
  Preset other;
  // Quotes and a letter outside ASCII must survive the escaping and encoding of the file, since
  // the name is what a preset is found by.
  other.name = "Grey \"quoted\" \u00e9";
  ASSERT_TRUE(velmora::save_preset(record, other));
  std::string error;
  ASSERT_TRUE(velmora::save_settings_file(dir.path(), record, &error)) << error;
  std::ostringstream messages;
  const SettingsRecord loaded = velmora::load_settings_file(dir.path(), messages);
  // A file written by the program itself must load without a single message; the same holds for
  // the list of problems below.
  EXPECT_TRUE(messages.str().empty());
  std::vector<std::string> problems;
  std::vector<Preset> presets = velmora::presets_of(loaded, &problems);
  EXPECT_TRUE(problems.empty());
  // The program's own three come first, then the saved ones in the order of saving: "Thumbnails"
  // at index 3 and the quoted name at index 4.
  ASSERT_EQ(presets.size(), 5u);
  const Preset& back = presets[3];
  EXPECT_EQ(back.name, "Thumbnails");
  EXPECT_FALSE(back.built_in);
  EXPECT_EQ(back.format, thumbs.format);
  EXPECT_EQ(back.quality, 42);
  // Compares the resize as a whole rather than field by field.
  EXPECT_EQ(back.resize, thumbs.resize);
  EXPECT_EQ(back.name_pattern.text(), "{name}_thumb_{n:3}");
  EXPECT_EQ(back.max_bytes, thumbs.max_bytes);
  EXPECT_TRUE(back.strip_metadata && back.keep_dates);
  EXPECT_EQ(presets[4].name, other.name);

  SettingsRecord again = loaded;
  thumbs.quality = 60;
  ASSERT_TRUE(velmora::save_preset(again, thumbs));
  presets = velmora::presets_of(again);
  // Still five: a save under an existing name changes that entry in place of adding a sixth.
  ASSERT_EQ(presets.size(), 5u);
  EXPECT_EQ(velmora::find_preset(presets, "Thumbnails")->quality, 60);
  ASSERT_TRUE(velmora::delete_preset(again, "Thumbnails"));
  // The second delete finds no preset of that name and reports so by returning false.
  EXPECT_FALSE(velmora::delete_preset(again, "Thumbnails"));
  presets = velmora::presets_of(again);
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets.back().name, other.name);
}

// Each preset a hand-edited file spoils is named in one line and not
// offered; the good ones and every other setting still load.
TEST(Presets, SpoiltPresetsAreReportedAndLeftOut) {
  // Each entry but the first breaks one rule. Names are claimed in file order, so the first "Good"
  // is kept and the later one refused, though its format differs. The lower-case "tiff" is
  // accepted.
  const SettingsRecord record = SettingsRecord::parse(R"({
    "default_quality": 61,
    "presets": [
      {"name": "Good", "format": "tiff"},
      {"format": "PNG"},
      {"name": "Odd format", "format": "QOI"},
      {"name": "Too good", "format": "JPEG", "quality": 101},
      {"name": "Bad size", "format": "JPEG", "resize": "zoom:3"},
      {"name": "Bad name", "format": "JPEG", "name_pattern": "../{name}"},
      {"name": "Bad limit", "format": "JPEG", "max_kb": -4},
      {"name": "Web", "format": "PNG"},
      {"name": "Good", "format": "GIF"},
      {"name": "Odd flag", "format": "PNG", "keep_dates": "yes"},
      7
    ]})");
  std::vector<std::string> problems;
  const std::vector<Preset> presets = velmora::presets_of(record, &problems);
  // The program's own three and the first "Good".
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets.back().name, "Good");
  EXPECT_EQ(presets.back().format, imaging::OutputFormat::Tiff);
  // The messages follow the order of the file. An entry without a usable name is given by its
  // position counted from 1: the nameless one is number 2, and the bare 7 at the end is number 11.
  const std::vector<std::string> expected = {
      "Preset number 2 is not offered: it has no name",
      "Preset \"Odd format\" is not offered: unknown format \"QOI\"",
      "Preset \"Too good\" is not offered: the quality must be a whole number from 1 to 100",
      "Preset \"Bad size\" is not offered: unknown --resize mode in 'zoom:3' (choose fit, width, "
      "height, long, "
      "short, percent or fill)",
      "Preset \"Bad name\" is not offered: the name pattern \"../{name}\" cannot be used: a name "
      "cannot hold a \"/\"",
      "Preset \"Bad limit\" is not offered: \"max_kb\" must be a whole number of KB from 0 to "
      "1073741824",
      "Preset \"Web\" is not offered: the program's own preset has that name",
      "Preset \"Good\" is not offered: an earlier preset has that name",
      "Preset \"Odd flag\" is not offered: \"strip_metadata\" and \"keep_dates\" must be true or "
      "false",
      "Preset number 11 is not offered: it is not an object",
  };
  EXPECT_EQ(problems, expected);
  // The same record still gives its other settings: spoilt presets do not reset the quality to a
  // default.
  EXPECT_EQ(velmora::read_settings(record, "/d").default_quality, 61);

  // Emptied so that the comparison below sees the second call's message alone.
  problems.clear();
  // When "presets" is not a list at all, one message stands for the whole of it and the program's
  // own three are still returned.
  EXPECT_EQ(
      velmora::presets_of(SettingsRecord::parse(R"({"presets": {"name": "x"}})"), &problems).size(),
      3u);
  EXPECT_EQ(problems,
            std::vector<std::string>{
                "The presets in the settings are not offered: \"presets\" is not a list"});
}

// Whether the controls still make a preset: only what changes the outputs
// counts.
TEST(Presets, MakeTheSameOnlyWhenTheOutputsAre) {
  // Only the format is set; the rest stays at the defaults, which the "original size" case below
  // relies on.
  Preset png;
  png.format = imaging::OutputFormat::Png;
  Preset web = velmora::built_in_presets().front();  // WEBP 80, long edge 1920
  // The change is a plain function pointer, to which a lambda without captures converts.
  struct Case {
    const char* what;
    Preset base;
    void (*change)(Preset&);
    bool same;
  };
  // The same change can count for one base and not for another: a quality of 81 alters a WEBP but
  // a quality of 10 leaves a PNG alone. Likewise a width of 5 means nothing to "Web", whose
  // long-edge mode reads the edge.
  const Case cases[] = {
      {"a name only", web, [](Preset& p) { p.name = "Other"; }, true},
      {"the quality of a lossy format", web, [](Preset& p) { p.quality = 81; }, false},
      {"the quality of PNG", png, [](Preset& p) { p.quality = 10; }, true},
      {"the format", web, [](Preset& p) { p.format = imaging::OutputFormat::Avif; }, false},
      {"the edge", web, [](Preset& p) { p.resize.edge = 1919; }, false},
      {"a number the mode does not read", web, [](Preset& p) { p.resize.width = 5; }, true},
      {"enlarging, resized", web, [](Preset& p) { p.resize.enlarge = true; }, false},
      {"enlarging, original size", png, [](Preset& p) { p.resize.enlarge = true; }, true},
      {"the name pattern", web,
       [](Preset& p) { p.name_pattern = *velmora::NamePattern::parse("{n}").pattern; }, false},
      {"the largest size", web, [](Preset& p) { p.max_bytes = 1024; }, false},
      {"the largest size of PNG", png, [](Preset& p) { p.max_bytes = 1024; }, true},
      {"metadata removal", web, [](Preset& p) { p.strip_metadata = false; }, false},
      {"dates", web, [](Preset& p) { p.keep_dates = true; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    Preset changed = c.base;
    c.change(changed);
    EXPECT_EQ(velmora::makes_the_same(c.base, changed), c.same) << c.what;
  }
}

// Presets: named recipes of what an output is to be (format, quality, size,
// name pattern, largest file, metadata removal and dates), chosen by name in
// the window's "Preset:" list and with velmora-convert --preset. Three come
// with the program (BUILT_IN_PRESETS) and can be neither changed nor
// deleted; the user's own are kept in the settings record under "presets",
// one object each:
//
//   {"name": "Thumbnails", "format": "JPEG", "quality": 80,
//    "resize": "fit:320x320", "enlarge": false, "name_pattern": "{name}_small",
//    "max_kb": 0, "strip_metadata": true, "keep_dates": false}
//
// where only "name" and "format" are needed; "resize" takes
// velmora-convert's --resize values, "" (or none) keeps the size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/recipe.h"
#include "settings/settings_store.h"

namespace velmora {

struct Preset {
  std::string name;
  imaging::OutputFormat format = imaging::OutputFormat::Png;
  int quality = setting::default_quality.fallback;
  imaging::Resize resize;
  NamePattern name_pattern;
  std::uint64_t max_bytes = 0;  // 0: no limit
  bool strip_metadata = false;
  bool keep_dates = false;
  bool built_in = false;
};

// "Web" (WEBP at quality 80, long edge 1920, location and camera data
// removed), "E-mail" (JPEG, fit within 1600 x 1600, at most 500 KB) and
// "Lossless archive" (PNG at its original size, dates kept).
const std::vector<Preset>& built_in_presets();

// Every preset the record offers: the built-in ones, then the user's in the
// order of the file. A preset of the file that cannot be used (no name, a
// built-in's or an earlier preset's name, an unknown format, a value out of
// range) is left out, with a line in `problems` that names it and says why.
std::vector<Preset> presets_of(const SettingsRecord& record,
                               std::vector<std::string>* problems = nullptr);

// The preset called `name` among `presets` (exactly as written), or null.
const Preset* find_preset(const std::vector<Preset>& presets, std::string_view name);

// The preset's values as a program's choices for a run, and the preset
// `name` of a program's choices (those it leaves empty take a Preset's
// defaults).
RecipeOverrides overrides_of(const Preset& preset);
Preset preset_from(std::string name, const RecipeOverrides& chosen);

// The record with `preset` among the user's presets (replacing one of the
// same name), or without the user's preset called `name`. A built-in
// preset's name is refused: false, and the record is left alone.
bool save_preset(SettingsRecord& record, const Preset& preset);
bool delete_preset(SettingsRecord& record, std::string_view name);

// Whether `a` and `b` make the same outputs (names aside): the same format,
// quality and largest size where the format has them, resize (the numbers its mode reads),
// name pattern, largest size, metadata removal and dates.
bool makes_the_same(const Preset& a, const Preset& b);

// A line that tells what a preset makes: "WEBP, quality 80, long edge 1920,
// without location and camera data".
std::string describe_preset(const Preset& preset);

// velmora-convert's --resize value of `resize` ("long:1920"; "" for Keep).
std::string resize_text(const imaging::Resize& resize);

}  // namespace velmora

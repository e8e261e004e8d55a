// What a run makes of each of its sources: the output's format and quality,
// what it keeps of the source's metadata, where it goes and under which name,
// what happens when the name is taken, and whether the source is deleted
// afterwards. One recipe is built per run, by make_recipe, from the typed
// settings and whatever the program that starts the run (the window's
// controls, velmora-convert's options) says instead; every file of the run is
// converted with it. A plain value: copied into the run, never shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "conversion/name_pattern.h"
#include "imaging/formats.h"
#include "imaging/resize.h"
#include "settings/collision_policy.h"
#include "settings/settings_schema.h"

namespace velmora {

struct Settings;

struct Recipe {
  imaging::OutputFormat format = imaging::OutputFormat::Png;
  int quality = setting::default_quality.fallback;  // 1..100, for the lossy formats
  // The output's size (imaging/resize.h); Keep leaves every picture as it is.
  imaging::Resize resize;
  // The output leaves out the source's EXIF and XMP; its colour profile stays.
  bool strip_metadata = false;
  // Outputs mirror the source's folders below the input base.
  bool mirror_folders = true;
  // Outputs go into a folder named for the day of the run (YYYY-MM-DD).
  bool dated_folders = false;
  // The output's name without its extension (the time stamp is added to it).
  NamePattern name_pattern;
  // Output names end in the time the output was planned (_YYYYmmdd_HHMMSS).
  bool timestamped_names = false;
  CollisionPolicy collision_policy = CollisionPolicy::Rename;
  // The most bytes a JPEG, WEBP or AVIF output may take: the highest quality
  // up to `quality` whose file fits is written. 0 for no limit; the other
  // formats pass it over.
  std::uint64_t max_bytes = 0;
  // Outputs take their sources' modification and access times.
  bool keep_dates = false;
  // A source is deleted once its output is safely written.
  bool delete_sources = false;
};

// The stem that the recipe's name pattern gives `source`, file `position`
// (from 1) of its run: its own stem under "{name}". A pattern that reads the
// picture reads the source's header; a source that cannot be read gives 0
// for its size and its modification time for when it was taken.
std::string planned_stem(const std::filesystem::path& source, std::uint64_t position,
                         const Recipe& recipe);

// Whether `format` honours Recipe::max_bytes (the formats whose quality
// setting applies).
bool takes_max_bytes(imaging::OutputFormat format);

// The values a program sets instead of the settings': each one given wins
// over the settings, each one left empty takes the settings' value.
struct RecipeOverrides {
  std::optional<imaging::OutputFormat> format;
  std::optional<int> quality;
  std::optional<imaging::Resize> resize;
  std::optional<bool> strip_metadata;
  std::optional<bool> mirror_folders;
  // Whether folders are mirrored when neither `mirror_folders` nor the
  // settings file says (the settings file may leave maintain_structure out:
  // the window's check box decides then).
  bool mirror_folders_unset = setting::maintain_structure.fallback != 0;
  std::optional<bool> dated_folders;
  std::optional<NamePattern> name_pattern;
  std::optional<bool> timestamped_names;
  std::optional<CollisionPolicy> collision_policy;
  std::optional<std::uint64_t> max_bytes;
  std::optional<bool> keep_dates;
  std::optional<bool> delete_sources;
};

// Each value that `given` holds, else the one `fallback` holds.
RecipeOverrides given_or(const RecipeOverrides& given, const RecipeOverrides& fallback);

// A name pattern in the settings that cannot be used reads as the default,
// as every other value out of its range does.
Recipe make_recipe(const Settings& settings, const RecipeOverrides& overrides);

}  // namespace velmora

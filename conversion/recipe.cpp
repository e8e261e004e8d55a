/*
 * Settles what a run does with its files and what each output is called. make_recipe resolves
 * every value once, the program's choice before the settings, while given_or layers two sets of
 * choices beforehand so that several sources of choices can be combined. planned_stem then applies
 * the finished recipe to one source at a time, and opens the source only when the name pattern
 * asks for facts from the picture.
 */
#include "conversion/recipe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "imaging/imaging.h"
#include "settings/settings_store.h"

namespace velmora {

Recipe make_recipe(const Settings& settings, const RecipeOverrides& overrides) {
  Recipe r;
  r.format = overrides.format.value_or(settings.default_format);
  r.quality = overrides.quality.value_or(settings.default_quality);
  r.resize = overrides.resize.value_or(settings.resize);
  r.strip_metadata = overrides.strip_metadata.value_or(settings.strip_metadata);
  // Three levels decide here: the program's choice, then the settings file, then
  // mirror_folders_unset when both are silent.
  r.mirror_folders = overrides.mirror_folders.value_or(
      settings.maintain_structure.value_or(overrides.mirror_folders_unset));
  r.dated_folders = overrides.dated_folders.value_or(settings.create_date_folders);
  if (overrides.name_pattern) {
    // A pattern that fails to parse leaves r.name_pattern at its default; one given as an override
    // is already parsed and is copied as it is.
    r.name_pattern = *overrides.name_pattern;
  } else if (auto parsed = NamePattern::parse(settings.name_pattern); parsed.pattern) {
    r.name_pattern = std::move(*parsed.pattern);
  }
  r.timestamped_names = overrides.timestamped_names.value_or(settings.add_timestamp);
  r.collision_policy = overrides.collision_policy.value_or(settings.default_duplicate);
  // The cast comes before the multiplication, so that it is done in 64 bits.
  r.max_bytes = overrides.max_bytes.value_or(std::uint64_t(settings.max_output_kb) * 1024);
  r.keep_dates = overrides.keep_dates.value_or(settings.keep_dates);
  r.delete_sources = overrides.delete_sources.value_or(settings.delete_originals);
  return r;
}

// mirror_folders_unset is a plain bool that cannot be empty, so it always comes from `given`.
RecipeOverrides given_or(const RecipeOverrides& given, const RecipeOverrides& fallback) {
  RecipeOverrides o = given;
  const auto fill = [](auto& value, const auto& other) {
    if (!value) value = other;
  };
  fill(o.format, fallback.format);
  fill(o.quality, fallback.quality);
  fill(o.resize, fallback.resize);
  fill(o.strip_metadata, fallback.strip_metadata);
  fill(o.mirror_folders, fallback.mirror_folders);
  fill(o.dated_folders, fallback.dated_folders);
  fill(o.name_pattern, fallback.name_pattern);
  fill(o.timestamped_names, fallback.timestamped_names);
  fill(o.collision_policy, fallback.collision_policy);
  fill(o.max_bytes, fallback.max_bytes);
  fill(o.keep_dates, fallback.keep_dates);
  fill(o.delete_sources, fallback.delete_sources);
  return o;
}

std::string planned_stem(const std::filesystem::path& source, std::uint64_t position,
                         const Recipe& recipe) {
  if (recipe.name_pattern.keeps_source_name()) return source.stem().string();
  NameFacts facts;
  facts.stem = source.stem().string();
  facts.position = position;
  // The folder's own name also for a name without one ("a.jpg": the
  // current folder's).
  std::error_code ec;
  // Made absolute and normalised so that the parent has a real name: "a.jpg" run from /photos/trip
  // gives "trip", and so does "./a.jpg". If that fails, the path is used as it was given.
  const std::filesystem::path absolute = std::filesystem::absolute(source, ec).lexically_normal();
  facts.parent = (ec ? source : absolute).parent_path().filename().string();
  facts.format = std::string(imaging::format_info(recipe.format).name);
  std::transform(facts.format.begin(), facts.format.end(), facts.format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (recipe.name_pattern.reads_picture()) {
    try {
      const imaging::PictureFacts picture = imaging::read_picture_facts(source, recipe.resize);
      facts.size = picture.output;
      facts.taken = picture.taken;
    } catch (const std::exception&) {
      // The conversion of this file says what is wrong with it.
    }
    // Tried whenever no date was found, whether the header had none or reading it threw. If stat
    // fails as well, `taken` stays empty and the pattern is expanded without it.
    if (struct stat st{}; !facts.taken && ::stat(source.c_str(), &st) == 0) {
      std::tm local{};
      if (localtime_r(&st.st_mtime, &local)) facts.taken = local;
    }
  }
  return recipe.name_pattern.expand(facts);
}

bool takes_max_bytes(imaging::OutputFormat format) { return imaging::format_info(format).lossy; }

}  // namespace velmora

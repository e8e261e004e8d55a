#include "conversion/recipe.h"

#include "settings/settings_store.h"

namespace velmora {

Recipe make_recipe(const Settings& settings, const RecipeOverrides& overrides) {
  Recipe r;
  r.format = overrides.format.value_or(settings.default_format);
  r.quality = overrides.quality.value_or(settings.default_quality);
  r.strip_metadata = overrides.strip_metadata.value_or(settings.strip_metadata);
  r.mirror_folders =
      overrides.mirror_folders.value_or(settings.maintain_structure.value_or(overrides.mirror_folders_unset));
  r.dated_folders = overrides.dated_folders.value_or(settings.create_date_folders);
  r.timestamped_names = overrides.timestamped_names.value_or(settings.add_timestamp);
  r.collision_policy = overrides.collision_policy.value_or(settings.default_duplicate);
  r.delete_sources = overrides.delete_sources.value_or(settings.delete_originals);
  return r;
}

}  // namespace velmora

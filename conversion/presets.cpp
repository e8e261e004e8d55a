/*
 * Turns presets into settings records and back, and matches, merges and describes them. Reading is
 * strict: presets_of passes each entry of the record's list to read_preset, which yields either a
 * complete preset or a reason for refusing it, and then checks its name against those already
 * accepted. Writing goes through preset_object, whose keys and units must stay in step with
 * read_preset. Saving and deleting change only the record passed in, so a list obtained earlier
 * from presets_of does not follow those changes. The built-in presets live in a static list, and
 * their names are barred from all the user's entries.
 */
#include "conversion/presets.h"

#include <algorithm>
#include <unordered_set>

namespace velmora {

namespace {

// The name pattern is not among the parameters, so a preset made here keeps the default one.
Preset built_in(std::string name, imaging::OutputFormat format, int quality, imaging::Resize resize,
                std::uint64_t max_bytes, bool strip_metadata, bool keep_dates) {
  Preset p;
  p.name = std::move(name);
  p.format = format;
  p.quality = quality;
  p.resize = resize;
  p.max_bytes = max_bytes;
  p.strip_metadata = strip_metadata;
  p.keep_dates = keep_dates;
  p.built_in = true;
  return p;
}

// A zero means "not given" and leaves that number at the default of imaging::Resize, so a
// long-edge resize passes 0 for width and height.
imaging::Resize resize_to(imaging::ResizeMode mode, int width, int height, int edge) {
  imaging::Resize r;
  r.mode = mode;
  if (width) r.width = width;
  if (height) r.height = height;
  if (edge) r.edge = edge;
  return r;
}

// What stands in a record's preset object, or why it cannot be used; the
// name it gives itself, when it gives one.
struct Read {
  std::optional<Preset> preset;
  std::string problem;
  std::string name;
};

// Checks the fields one after another and stops at the first that cannot be used, so a preset with
// several mistakes reports one at a time. Optional fields that are absent take defaults; a field
// that is present but of the wrong type refuses the whole preset.
Read read_preset(const SettingsRecord& object) {
  std::string name_given;
  // name_given is captured by reference: refusals before the name has been read carry an empty
  // name, later ones carry the name, which presets_of puts in its message.
  const auto refused = [&](std::string why) {
    return Read{std::nullopt, std::move(why), name_given};
  };
  if (!object.is_object()) return refused("it is not an object");
  Preset p;
  // A missing key and a value that is not text both give null here, unlike in number and flag,
  // where a missing key is allowed. The optional text fields are therefore looked up separately
  // below.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A missing key gives the fallback, without a range check; null means that the value is there
  // but is not a whole number between lo and hi, both included.
  const auto number = [&](const char* key, long long lo, long long hi,
                          long long fallback) -> std::optional<long long> {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number_integer() && !it->is_number_unsigned()) return std::nullopt;
    // Unsigned values are capped at 2^62 before the cast. Without the cap, 18446744073709551615
    // would turn into -1; capped, it stays a huge positive number and fails the upper bound.
    const long long value = it->is_number_unsigned()
                                ? static_cast<long long>(std::min<unsigned long long>(
                                      it->get<unsigned long long>(), 1ULL << 62))
                                : it->get<long long>();
    if (value < lo || value > hi) return std::nullopt;
    return value;
  };
  const auto flag = [&](const char* key) -> std::optional<bool> {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const std::optional<std::string> name = text("name");
  if (!name || name->empty()) return refused("it has no name");
  p.name = name_given = *name;
  const std::optional<std::string> format = text("format");
  if (!format) return refused("it names no format");
  const std::optional<imaging::OutputFormat> parsed_format = imaging::parse_output_format(*format);
  if (!parsed_format) return refused("unknown format \"" + *format + "\"");
  p.format = *parsed_format;
  const std::optional<long long> quality =
      number("quality", 1, 100, setting::default_quality.fallback);
  if (!quality) return refused("the quality must be a whole number from 1 to 100");
  p.quality = static_cast<int>(*quality);
  if (const auto it = object.find("resize"); it != object.end()) {
    if (!it->is_string()) return refused("the resize must be text such as \"fit:1920x1080\"");
    const std::string value = it->get<std::string>();
    // Empty text is accepted and leaves the default resize, which matters because resize_text
    // writes "" for a picture that keeps its size.
    if (!value.empty()) {
      const imaging::ParsedResize resize = imaging::parse_resize(value);
      if (!resize.resize) return refused(resize.error);
      p.resize = *resize.resize;
    }
  }
  const std::optional<bool> enlarge = flag("enlarge");
  if (!enlarge) return refused("\"enlarge\" must be true or false");
  // This has to follow the parsing of "resize", which replaces p.resize as a whole and would
  // overwrite the flag.
  p.resize.enlarge = *enlarge;
  if (const auto it = object.find("name_pattern"); it != object.end()) {
    if (!it->is_string()) return refused("the name pattern must be text");
    NamePattern::Parsed pattern = NamePattern::parse(it->get<std::string>());
    if (!pattern.pattern) return refused(pattern.error);
    p.name_pattern = std::move(*pattern.pattern);
  }
  const std::optional<long long> max_kb = number("max_kb", 0, setting::max_output_kb.max, 0);
  if (!max_kb)
    return refused("\"max_kb\" must be a whole number of KB from 0 to " +
                   std::to_string(setting::max_output_kb.max));
  // The record counts in KB and the preset in bytes: 500 becomes 512000. The range check above
  // keeps the product small, and 0 stays 0, no limit.
  p.max_bytes = static_cast<std::uint64_t>(*max_kb) * 1024;
  const std::optional<bool> strip = flag("strip_metadata"), dates = flag("keep_dates");
  if (!strip || !dates)
    return refused("\"strip_metadata\" and \"keep_dates\" must be true or false");
  p.strip_metadata = *strip;
  p.keep_dates = *dates;
  return Read{std::move(p), "", name_given};
}

// The counterpart of read_preset: it writes every key, also those at their defaults. The size
// limit goes back to KB by whole division, so 512000 bytes are written as 500.
SettingsRecord preset_object(const Preset& p) {
  SettingsRecord o = SettingsRecord::object();
  o["name"] = p.name;
  o["format"] = std::string(imaging::format_info(p.format).name);
  o["quality"] = p.quality;
  o["resize"] = resize_text(p.resize);
  o["enlarge"] = p.resize.enlarge;
  o["name_pattern"] = p.name_pattern.text();
  o["max_kb"] = p.max_bytes / 1024;
  o["strip_metadata"] = p.strip_metadata;
  o["keep_dates"] = p.keep_dates;
  return o;
}

bool is_built_in(std::string_view name) { return find_preset(built_in_presets(), name) != nullptr; }

}  // namespace

const std::vector<Preset>& built_in_presets() {
  using imaging::OutputFormat;
  using imaging::ResizeMode;
  // Built once, on the first call, and kept until the program ends, so pointers that find_preset
  // returns into this list stay valid.
  static const std::vector<Preset> presets = {
      built_in("Web", OutputFormat::Webp, 80, resize_to(ResizeMode::LongEdge, 0, 0, 1920), 0, true,
               false),
      built_in("E-mail", OutputFormat::Jpeg, setting::default_quality.fallback,
               resize_to(ResizeMode::Fit, 1600, 1600, 0), 500 * 1024, false, false),
      built_in("Lossless archive", OutputFormat::Png, setting::default_quality.fallback,
               imaging::Resize{}, 0, false, true),
  };
  return presets;
}

std::vector<Preset> presets_of(const SettingsRecord& record, std::vector<std::string>* problems) {
  std::vector<Preset> presets = built_in_presets();
  const auto it = record.is_object() ? record.find(setting::presets.key) : record.end();
  if (!record.is_object() || it == record.end()) return presets;
  const auto report = [&](const std::string& line) {
    if (problems) problems->push_back(line);
  };
  if (!it->is_array()) {
    report("The presets in the settings are not offered: \"presets\" is not a list");
    return presets;
  }
  std::unordered_set<std::string> names;
  // The built-in names go in first, so that a user's preset cannot take one of them.
  for (const Preset& p : presets) names.insert(p.name);
  // Counts every entry from 1, refused ones too, so "number 3" in a message is the third entry of
  // the list as stored.
  std::size_t position = 0;
  for (const SettingsRecord& object : *it) {
    ++position;
    Read read = read_preset(object);
    const std::string called =
        !read.name.empty() ? "\"" + read.name + "\"" : "number " + std::to_string(position);
    // The name is claimed only when the preset could be read. An unusable "Small" followed by a
    // good "Small" therefore leaves the second on offer, while of two good ones the first wins.
    if (read.preset && !names.insert(read.preset->name).second)
      read = Read{std::nullopt,
                  is_built_in(read.name) ? "the program's own preset has that name"
                                         : "an earlier preset has that name",
                  read.name};
    if (!read.preset) {
      report("Preset " + called + " is not offered: " + read.problem);
      continue;
    }
    presets.push_back(std::move(*read.preset));
  }
  return presets;
}

// The result points into `presets`, so it must not be used after that vector is changed or
// destroyed.
const Preset* find_preset(const std::vector<Preset>& presets, std::string_view name) {
  const auto it =
      std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.name == name; });
  return it == presets.end() ? nullptr : &*it;
}

// Only what a preset holds is set. Folders, time stamps, the collision policy and the deletion of
// sources stay empty, and make_recipe then takes them from the settings.
RecipeOverrides overrides_of(const Preset& preset) {
  RecipeOverrides o;
  o.format = preset.format;
  o.quality = preset.quality;
  o.resize = preset.resize;
  o.name_pattern = preset.name_pattern;
  o.max_bytes = preset.max_bytes;
  o.strip_metadata = preset.strip_metadata;
  o.keep_dates = preset.keep_dates;
  return o;
}

// The choices a preset has no field for, such as dated folders, are dropped, and built_in stays
// false.
Preset preset_from(std::string name, const RecipeOverrides& chosen) {
  Preset p;
  p.name = std::move(name);
  p.format = chosen.format.value_or(p.format);
  p.quality = chosen.quality.value_or(p.quality);
  p.resize = chosen.resize.value_or(p.resize);
  p.name_pattern = chosen.name_pattern.value_or(p.name_pattern);
  p.max_bytes = chosen.max_bytes.value_or(p.max_bytes);
  p.strip_metadata = chosen.strip_metadata.value_or(p.strip_metadata);
  p.keep_dates = chosen.keep_dates.value_or(p.keep_dates);
  return p;
}

bool makes_the_same(const Preset& a, const Preset& b) {
  // Quality and the largest size count for the lossy formats only.
  const bool lossy = takes_max_bytes(a.format);
  // Enlarging has no meaning when the size is kept, so the flag is ignored there. Comparing the
  // resize_text values likewise skips numbers the mode does not read, such as a width left over
  // under a long-edge resize.
  const bool resized = a.resize.mode != imaging::ResizeMode::Keep;
  return a.format == b.format &&
         (!lossy || (a.quality == b.quality && a.max_bytes == b.max_bytes)) &&
         resize_text(a.resize) == resize_text(b.resize) &&
         (!resized || a.resize.enlarge == b.resize.enlarge) &&
         a.name_pattern.text() == b.name_pattern.text() && a.strip_metadata == b.strip_metadata &&
         a.keep_dates == b.keep_dates;
}

bool save_preset(SettingsRecord& record, const Preset& preset) {
  // The refusals come before the lookup below, because operator[] adds the key when it is absent
  // and a refused save must leave the record as it was.
  if (preset.name.empty() || is_built_in(preset.name) || !record.is_object()) return false;
  SettingsRecord& list = record[setting::presets.key];
  // A value that is not a list, including the null of a key just added, is replaced by an empty
  // list.
  if (!list.is_array()) list = SettingsRecord::array();
  SettingsRecord object = preset_object(preset);
  for (SettingsRecord& existing : list) {
    if (existing.is_object() && existing.contains("name") && existing["name"] == preset.name) {
      // The entry is replaced whole but keeps its place, so the order of the user's presets does
      // not change; keys that preset_object does not write are lost.
      existing = std::move(object);
      return true;
    }
  }
  list.push_back(std::move(object));
  return true;
}

bool delete_preset(SettingsRecord& record, std::string_view name) {
  if (is_built_in(name) || !record.is_object()) return false;
  const auto it = record.find(setting::presets.key);
  if (it == record.end() || !it->is_array()) return false;
  const std::size_t before = it->size();
  SettingsRecord kept = SettingsRecord::array();
  // Removes every entry with that name, not just the first. Entries that are no objects or have no
  // name are kept, even though presets_of would refuse them.
  for (const SettingsRecord& existing : *it)
    if (!(existing.is_object() && existing.contains("name") && existing["name"] == name))
      kept.push_back(existing);
  *it = std::move(kept);
  // False when nothing matched, in which case the list still has the same entries.
  return it->size() != before;
}

// The table row of the mode decides which numbers are written: a Fit of 320 by 320 gives
// "fit:320x320". `enlarge` is not part of the text, so preset_object stores it and makes_the_same
// compares it separately.
std::string resize_text(const imaging::Resize& r) {
  const imaging::ResizeModeInfo& row = imaging::resize_mode_info(r.mode);
  const std::string word(row.word);
  switch (row.numbers) {
    case imaging::ResizeNumbers::None:
      return "";
    case imaging::ResizeNumbers::WidthAndHeight:
      return word + ":" + std::to_string(r.width) + "x" + std::to_string(r.height);
    case imaging::ResizeNumbers::Width:
      return word + ":" + std::to_string(r.width);
    case imaging::ResizeNumbers::Height:
      return word + ":" + std::to_string(r.height);
    case imaging::ResizeNumbers::Edge:
      return word + ":" + std::to_string(r.edge);
    case imaging::ResizeNumbers::Percent:
      return word + ":" + std::to_string(r.percent);
  }
  return "";
}

// Joins the parts in a fixed order and leaves out those that have no effect, such as the quality
// and size limit of a format that is not lossy. The built-in "E-mail" preset ends in "fit within
// 1600 x 1600, at most 500 KB".
std::string describe_preset(const Preset& p) {
  const imaging::OutputFormatInfo& format = imaging::format_info(p.format);
  std::string text(format.name);
  if (format.lossy) text += ", quality " + std::to_string(p.quality);
  const imaging::Resize& r = p.resize;
  switch (r.mode) {
    case imaging::ResizeMode::Keep:
      text += ", original size";
      break;
    case imaging::ResizeMode::Fit:
      text += ", fit within " + std::to_string(r.width) + " x " + std::to_string(r.height);
      break;
    case imaging::ResizeMode::Fill:
      text += ", fill " + std::to_string(r.width) + " x " + std::to_string(r.height);
      break;
    case imaging::ResizeMode::Width:
      text += ", width " + std::to_string(r.width);
      break;
    case imaging::ResizeMode::Height:
      text += ", height " + std::to_string(r.height);
      break;
    case imaging::ResizeMode::LongEdge:
      text += ", long edge " + std::to_string(r.edge);
      break;
    case imaging::ResizeMode::ShortEdge:
      text += ", short edge " + std::to_string(r.edge);
      break;
    case imaging::ResizeMode::Percent:
      text += ", " + std::to_string(r.percent) + " %";
      break;
  }
  if (r.mode != imaging::ResizeMode::Keep && r.enlarge) text += " (enlarging)";
  if (!p.name_pattern.keeps_source_name()) text += ", named " + p.name_pattern.text();
  if (p.max_bytes > 0 && format.lossy)
    text += ", at most " + std::to_string(p.max_bytes / 1024) + " KB";
  if (p.strip_metadata) text += ", without location and camera data";
  if (p.keep_dates) text += ", dates kept";
  return text;
}

}  // namespace velmora

// The read-only texts of the Help dialog. Each raw literal is one page; its
// lines are joined by single line feeds and no line feed follows the last
// line. A name in braces ("{formats}") stands for a list that the format
// table (imaging/formats.h) or the menus (app/menu_commands.h) give.
#include "help/help_texts.h"

#include <string_view>
#include <utility>
#include <vector>

#include "app/menu_commands.h"
#include "conversion/name_pattern.h"
#include "conversion/presets.h"
#include "imaging/formats.h"
#include "imaging/resize.h"

namespace velmora {

namespace {

// Text of the "Getting Started" page: the steps of one conversion and some tips.
constexpr const char* GETTING_STARTED = R"TXT(HOW TO USE IMAGE CONVERTER

1. SELECT INPUT:
   • Choose "Folder" to convert all images in a folder
   • Choose "Single File" to convert one image
   • Click "Browse" to select your input folder or file
   • Or drag images or a folder from the file manager onto the window

2. SELECT OUTPUT DIRECTORY:
   • Click "Browse" next to "Output Directory"
   • Choose where you want converted images saved
   • Or drop a folder from the file manager on the "Output Directory" field

3. CHOOSE TARGET FORMAT:
   • Select the format you want ({output formats})
   • Adjust {quality label} slider if converting to {lossy formats, or}

4. SHAPE THE OUTPUTS (optional, in "Output Shape"):
   • Preset: choose {preset names}, or one you saved with "Save as…"
   • Resize: {resize modes}; "Do not enlarge" leaves smaller pictures as they are
   • Name: a pattern of {name tokens}, e.g. "{taken:%Y-%m-%d}_{n:4}"
   • At most N KB: the highest quality that fits, for {lossy formats, and}
   • "Remove location and camera data" and "Keep the original's dates"

5. CONFIGURE OPTIONS:
   • Check "Maintain folder structure" to keep subfolder organization
   • Set "Max files per batch" to limit processing (prevents memory issues)
   • Choose duplicate handling: Skip, Overwrite, Auto-rename, or Ask

6. CONVERT:
   • Click "Convert Images" button
   • Watch the progress bar
   • Check "Show Conversion Log" after completion for details

TIPS:
• Use Settings (⚙ button) to configure default options
• For large batches, set a lower "Max files per batch" value
• Enable "Remove duplicates" in Settings to skip duplicate images
• Use "Auto-rename" for duplicate handling to avoid overwriting files
• The input and output folder chosen last are chosen again at the next start)TXT";

// Text of the "Settings Guide" page: what every option of the Settings dialog does.
constexpr const char* SETTINGS_GUIDE = R"TXT(SETTINGS GUIDE

═══════════════════════════════════════════════════════════════
GENERAL SETTINGS
═══════════════════════════════════════════════════════════════

Remove Duplicate Images:
  • Enable to automatically detect and remove duplicate images
  • Detection Methods:
    - By file hash (MD5): Most accurate, compares file content
    - By file name: Compares filenames only
    - By file size and name: Compares size + filename

Scan Subfolders Recursively:
  • When enabled, processes all subfolders within selected folder
  • When disabled, only processes files in the main folder

Include Hidden Files and Folders:
  • Enable to process files/folders starting with "." (hidden)
  • Usually disabled for normal use

Follow Symbolic Links:
  • Enable to follow symbolic links (shortcuts)
  • Use with caution to avoid processing same files multiple times

File Size Filtering:
  • Minimum file size (KB): Skip files smaller than this
  • Maximum file size (MB): Skip files larger than this
  • Set to 0 for no limit

═══════════════════════════════════════════════════════════════
CONVERSION SETTINGS
═══════════════════════════════════════════════════════════════

Default Duplicate Handling:
  • Skip existing: Don't convert if output file already exists
  • Overwrite existing: Replace existing files
  • Auto-rename: Add number suffix (Copy 1, Copy 2, etc.)
  • Ask each time: Prompt for each duplicate (slower)

Maintain Folder Structure:
  • Keep the same folder organization in output directory
  • Example: input/folder1/img.jpg → output/folder1/img.png

Create Date-Based Subfolders:
  • Creates subfolders like "2025-01-15" in output directory
  • Useful for organizing conversions by date

Add Timestamp to Filenames:
  • Adds timestamp like "image_20250115_143022.png"
  • Prevents filename conflicts

Remove Location and Camera Data:
  • Leaves the EXIF and XMP data (camera, date, GPS position) out of every output
  • The colour profile stays

Default {quality label}:
  • Quality range: 1-100 (higher = better quality, larger file)
  • Recommended: 85-95 for photos, 70-85 for web use

Default Target Format:
  • Sets the default format in the main window
  • Can be changed per conversion

═══════════════════════════════════════════════════════════════
ADVANCED SETTINGS
═══════════════════════════════════════════════════════════════

Maximum Files Per Batch:
  • Limits how many files processed at once
  • Lower values = less memory usage, more stable
  • Recommended: 500-1000 for normal systems
  • Use 100-500 for systems with limited RAM

Enable Multi-Threading:
  • Uses multiple CPU cores for faster conversion
  • May use more memory
  • Recommended: 2-4 threads for most systems

Number of Threads:
  • How many parallel conversions to run
  • More threads = faster but more memory usage
  • Don't exceed your CPU core count

Save Log File:
  • Saves conversion log to a text file
  • Useful for tracking conversions and debugging

Log File Location:
  • Where to save the conversion log
  • Default: AppData folder

Delete Originals After Conversion:
  • WARNING: Permanently deletes original files after successful conversion
  • Use with caution! Make backups first
  • Only deletes if conversion succeeds

Remove Empty Folders:
  • Deletes empty folders after conversion
  • Only removes folders that become empty)TXT";

// Text of the "Features" page: formats, features, keyboard shortcuts and advice.
constexpr const char* FEATURES = R"TXT(FEATURES & CAPABILITIES

═══════════════════════════════════════════════════════════════
SUPPORTED FORMATS
═══════════════════════════════════════════════════════════════

Input Formats:
{input format lines}

Output Formats:
  • All input formats can be converted to any output format: {output formats, and}
  • Automatic format conversion and optimization
  • Quality settings for {lossy formats, and}

═══════════════════════════════════════════════════════════════
BATCH PROCESSING
═══════════════════════════════════════════════════════════════

• Process thousands of images at once
• Progress tracking with real-time updates
• Memory-efficient processing
• Automatic error handling and logging
• Resume capability (skip already converted files)

═══════════════════════════════════════════════════════════════
DUPLICATE DETECTION
═══════════════════════════════════════════════════════════════

• MD5 hash-based detection (most accurate)
• Filename-based detection (fast)
• Size + filename detection (balanced)
• Automatic removal before conversion
• Prevents processing same images multiple times

═══════════════════════════════════════════════════════════════
FOLDER MANAGEMENT
═══════════════════════════════════════════════════════════════

• Maintain original folder structure
• Create date-based organization
• Recursive subfolder processing
• Empty folder cleanup
• Symbolic link support

═══════════════════════════════════════════════════════════════
MEMORY OPTIMIZATION
═══════════════════════════════════════════════════════════════

• Processes images one at a time
• Automatic garbage collection
• Configurable batch limits
• Low memory footprint
• Handles large files efficiently

═══════════════════════════════════════════════════════════════
USER INTERFACE
═══════════════════════════════════════════════════════════════

• Hierarchical file tree with expand/collapse
• Colorful icons for different file types
• Image preview panel
• Drag and drop of images and folders from the file manager
• Resizing, name patterns, a largest file size and presets
• Real-time progress tracking
• Conversion log viewer
• Responsive design for all screen sizes

═══════════════════════════════════════════════════════════════
KEYBOARD SHORTCUTS
═══════════════════════════════════════════════════════════════

{shortcut lines}

═══════════════════════════════════════════════════════════════
TIPS & BEST PRACTICES
═══════════════════════════════════════════════════════════════

1. For large batches (1000+ files):
   • Set max files per batch to 500-1000
   • Enable duplicate removal
   • Use "Skip existing" for duplicate handling

2. For quality photos:
   • Use JPEG quality 90-95
   • Maintain folder structure
   • Don't delete originals (make backups)

3. For web optimization:
   • Use JPEG quality 70-85
   • Consider WebP format
   • Enable optimization

4. For batch organization:
   • Use date-based folders
   • Add timestamps to filenames
   • Maintain folder structure

5. Memory management:
   • Lower batch size for limited RAM
   • Disable multi-threading if needed
   • Close other applications during large batches)TXT";

// What the Features page says of each format that sources are read in; a
// format without a note is listed by its names alone.
constexpr std::pair<std::string_view, std::string_view> FORMAT_NOTES[] = {
    {"JPEG", "Most common photo format"},
    {"PNG", "Lossless format with transparency"},
    {"BMP", "Windows bitmap format"},
    {"GIF", "Animated images support"},
    {"TIFF", "High quality format"},
    {"WEBP", "Modern efficient format"},
    {"ICO", "Icon files"},
    {"HEIC", "Photos of phones and cameras (read only)"},
    {"HEIF", "High Efficiency Image File Format (read only)"},
    {"AVIF", "AV1 image format, small files with transparency"},
};

// Linear search through FORMAT_NOTES by exact spelling, so case counts: "JPEG" finds its note and
// "jpeg" does not. The view returned points at a string literal and stays valid for the whole run,
// so callers need not copy it.
std::string_view note_of(std::string_view format) {
  for (const auto& [name, note] : FORMAT_NOTES)
    if (name == format) return note;
  // An empty view means that there is no note. input_format_lines() tests for it and then leaves
  // out the " - " as well, so a format new to the format table still gets a proper line before
  // anyone writes a note for it.
  return {};
}

// "  • JPEG/JPG - Most common photo format": the format's name, the other
// names its files' extensions give it, and its note.
std::string input_format_lines() {
  std::string lines;
  // The order of the lines is the order in which input_format_names() gives the formats;
  // FORMAT_NOTES has no influence on it.
  for (const std::string_view format : imaging::input_format_names()) {
    // The two spaces of indentation belong to the generated line, because "{input format lines}"
    // stands at the left margin of the Features page. They bring these bullets level with the ones
    // written out under "Output Formats:".
    std::string line = "  \u2022 " + std::string(format);
    // The whole extension table is scanned again for each format, so the rows of one format need
    // not stand together. Their order in the table is the order of the aliases in the line. A
    // format without rows is listed by its name alone.
    for (const imaging::InputExtension& row : imaging::INPUT_EXTENSIONS) {
      if (row.format != format) continue;
      // Drops the first character, the dot of an extension such as ".jpg". The extension must have
      // at least one character, since substr(1) throws on an empty one. The result is a copy
      // because the next step changes it in place.
      std::string alias(row.extension.substr(1));
      // Upper-cases ASCII letters only and without regard to the locale, so the result is the same
      // on every system. Digits and other characters stay as they are.
      for (char& c : alias)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // An extension that merely spells the format's own name is left out. For JPEG, ".jpeg"
      // becomes "JPEG" and adds nothing, while ".jpg" becomes "JPG" and turns the line into "  •
      // JPEG/JPG". The comparison is exact, so it relies on format names being in capitals.
      if (alias != format) line += "/" + alias;
    }
    if (const std::string_view note = note_of(format); !note.empty())
      line += " - " + std::string(note);
    // The line feed goes before each entry except the first, so the list has none at its end. The
    // page's own text after the placeholder supplies the next line break, and a trailing one here
    // would show as an extra blank line.
    lines += (lines.empty() ? "" : "\n") + line;
  }
  return lines;
}

// "• Ctrl+O - Open a Folder": every menu command that has a shortcut.
std::string shortcut_lines() {
  std::string lines;
  // Commands appear in the order of the menu table, and one without a shortcut leaves no gap. The
  // bullet is wrapped in std::string because the conditional before it yields a plain character
  // pointer, and two pointers cannot be added. Unlike the format lines these have no indentation,
  // as the other bullets directly under a heading on this page.
  for (const MenuCommand& command : MENU_COMMANDS)
    if (!command.shortcut.empty())
      lines += (lines.empty() ? "" : "\n") + std::string("\u2022 ") +
               std::string(command.shortcut) + " - " + std::string(command.in_help);
  return lines;
}

// "Fit within W × H, Width W (height follows), ...": the modes that resize.
std::string resize_modes() {
  std::vector<std::string_view> names;
  // Keep is the mode that leaves the size alone, so it is not offered as a way to resize. The
  // views refer to the names in the table without copying them.
  for (const imaging::ResizeModeInfo& row : imaging::RESIZE_MODES)
    if (row.mode != imaging::ResizeMode::Keep) names.push_back(row.name);
  // The second argument separates the names and the third stands before the last one: three names
  // A, B and C give "A, B or C".
  return imaging::joined_names(names, ", ", " or ");
}

// "{name}, {n}, ... or {format}": the tokens of a name pattern.
std::string name_tokens() {
  std::vector<std::string> tokens;
  // The braces added here are meant for the reader, yet they look like the placeholders that
  // filled() searches for. A token must therefore never spell one of the names in its table, or it
  // could be replaced in its turn.
  for (const NameTokenInfo& row : NAME_TOKENS) tokens.push_back("{" + std::string(row.token) + "}");
  // The views point into the strings of `tokens`, so they are made only once that vector is
  // complete. Taken during the loop, they could dangle as soon as push_back moved the strings to a
  // larger block.
  const std::vector<std::string_view> views(tokens.begin(), tokens.end());
  return imaging::joined_names(views, ", ", " or ");
}

// "\"Web\", \"E-mail\" or \"Lossless archive\"": the program's presets.
std::string preset_names() {
  std::vector<std::string> names;
  // Each name is copied together with its quotation marks, so the list does not depend on the
  // presets once the loop is over. The quotes match the way the page writes other labels, such as
  // "Save as…".
  for (const Preset& preset : built_in_presets()) names.push_back("\"" + preset.name + "\"");
  const std::vector<std::string_view> views(names.begin(), names.end());
  return imaging::joined_names(views, ", ", " or ");
}

// `text` with every name in braces replaced by its list.
std::string filled(std::string text) {
  // The argument true narrows the output formats to the lossy ones. The result is kept because
  // three of the lists below are built from it with different separators.
  const std::vector<std::string_view> lossy = imaging::output_format_names(true);
  // Each name must match the spelling in the page texts exactly, braces included; one that differs
  // stays on the page as it is, without an error. The closing brace keeps similar names apart:
  // "{output formats}" does not match inside "{output formats, and}". With JPEG and WEBP as the
  // lossy formats, the quality label would be "JPEG/WEBP Quality". All the lists are built on each
  // call, whichever of them the page uses.
  const std::pair<std::string_view, std::string> lists[] = {
      {"{output formats}", imaging::joined_names(imaging::output_format_names(), ", ", ", ")},
      {"{output formats, and}",
       imaging::joined_names(imaging::output_format_names(), ", ", " and ")},
      {"{quality label}", imaging::joined_names(lossy, "/", "/") + " Quality"},
      {"{lossy formats, or}", imaging::joined_names(lossy, ", ", " or ")},
      {"{lossy formats, and}", imaging::joined_names(lossy, ", ", " and ")},
      {"{input format lines}", input_format_lines()},
      {"{shortcut lines}", shortcut_lines()},
      {"{resize modes}", resize_modes()},
      {"{name tokens}", name_tokens()},
      {"{preset names}", preset_names()},
  };
  // Replaces every occurrence, one name after another. In "Default {quality label}:" the name is
  // found at 8, its 15 characters give way to the list, and the search resumes at 8, the start of
  // the inserted text. A list must therefore not contain its own name, or the loop would not end.
  // Inserted text is also searched for the names that come later in the table, so the order of the
  // entries matters if a list ever holds another's name.
  for (const auto& [name, list] : lists)
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), list);
  // The parameter was taken by value, so the replacements worked on a copy and the page literal is
  // unchanged.
  return text;
}

}  // namespace

// Builds the page anew on each call; nothing is cached. The sample pattern
// "{taken:%Y-%m-%d}_{n:4}" reaches the reader with its braces, since filled() replaces only the
// names in its table and leaves other braces alone.
std::string getting_started_text() { return filled(GETTING_STARTED); }
// The quality label is the only placeholder on this page; the remaining text, including the
// recommended ranges, is fixed and has to be edited by hand when the settings change.
std::string settings_guide_text() { return filled(SETTINGS_GUIDE); }
// The format and shortcut lists here follow their tables, but advice such as "Use JPEG quality
// 90-95" and "Consider WebP format" is fixed text that does not change with them.
std::string features_text() { return filled(FEATURES); }

}  // namespace velmora

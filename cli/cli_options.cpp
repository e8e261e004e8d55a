/*
 * Turns the command line into a CliOptions, checks the named paths on disk and builds the help
 * text. parse_command_line works on the text alone: it stores each option as getopt_long yields
 * it, then checks how the options go together. check_paths takes the finished options and looks at
 * the file system, so it belongs after parsing. Both report trouble by throwing UsageError at the
 * first problem found. The word lists for formats, collision policies and duplicate methods are
 * built from tables, and the error messages and the help share them.
 */
#include "cli/cli_options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

#include "conversion/memory_budget.h"
#include "conversion/name_pattern.h"
#include "discovery/duplicate_methods.h"
#include "discovery/folder_scan.h"
#include "imaging/formats.h"
#include "imaging/resize.h"
#include "settings/collision_policy.h"
#include "settings/settings_schema.h"

namespace fs = std::filesystem;

namespace velmora::cli {

namespace {

// Codes for long options without a letter. They start at 1000, above any character value, so they
// cannot be mistaken for a short option or for the 1, ':' and '?' that getopt_long returns.
enum LongOnly {
  kOnExists = 1000,
  kFlat,
  kKeepStructure,
  kDatedFolders,
  kTimestamp,
  kDeleteOriginals,
  kStripMetadata,
  kCleanupEmpty,
  kDedupe,
  kIncludeHidden,
  kMinKb,
  kMaxMb,
  kNoRecursive,
  kFollowSymlinks,
  kMaxFiles,
  kLog,
  kNoSettings,
  kQuiet,
  kHelp,
  kVersion,
  kOutput,
  kMemoryLimit,
  kFilesFrom,
  kBase,
  kShard,
  kJson,
  kResize,
  kEnlarge,
  kName,
  kMaxSize,
  kKeepDates,
  kPreset,
  kListPresets,
};

// A long option with a short twin carries the letter as its code, so both spellings reach the same
// case in parse_command_line; --null shares '0' with -0. The row of nulls at the end is how
// getopt_long finds the end of the table, and it must stay last.
const option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"quality", required_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"output", required_argument, nullptr, 'o'},
    {"on-exists", required_argument, nullptr, kOnExists},
    {"flat", no_argument, nullptr, kFlat},
    {"keep-structure", no_argument, nullptr, kKeepStructure},
    {"dated-folders", no_argument, nullptr, kDatedFolders},
    {"timestamp", no_argument, nullptr, kTimestamp},
    {"delete-originals", no_argument, nullptr, kDeleteOriginals},
    {"strip-metadata", no_argument, nullptr, kStripMetadata},
    {"cleanup-empty", no_argument, nullptr, kCleanupEmpty},
    {"dedupe", required_argument, nullptr, kDedupe},
    {"include-hidden", no_argument, nullptr, kIncludeHidden},
    {"min-kb", required_argument, nullptr, kMinKb},
    {"max-mb", required_argument, nullptr, kMaxMb},
    {"no-recursive", no_argument, nullptr, kNoRecursive},
    {"follow-symlinks", no_argument, nullptr, kFollowSymlinks},
    {"max-files", required_argument, nullptr, kMaxFiles},
    {"memory-limit", required_argument, nullptr, kMemoryLimit},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"base", required_argument, nullptr, kBase},
    {"shard", required_argument, nullptr, kShard},
    {"json", no_argument, nullptr, kJson},
    {"resize", required_argument, nullptr, kResize},
    {"enlarge", no_argument, nullptr, kEnlarge},
    {"name", required_argument, nullptr, kName},
    {"max-size", required_argument, nullptr, kMaxSize},
    {"keep-dates", no_argument, nullptr, kKeepDates},
    {"preset", required_argument, nullptr, kPreset},
    {"list-presets", no_argument, nullptr, kListPresets},
    {"log", required_argument, nullptr, kLog},
    {"no-settings", no_argument, nullptr, kNoSettings},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which a plain char above 0x7f may be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "a, b or c".
std::string one_of(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The " or " goes before the last word only: two words give "a or b", and a single word gets
    // no separator.
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

// The values of -f: the format names in lower case.
std::string format_words() {
  std::vector<std::string> words;
  for (const imaging::OutputFormatInfo& row : imaging::OUTPUT_FORMATS)
    words.push_back(lower(std::string(row.name)));
  return one_of(words);
}

// The values of --on-exists.
std::string policy_words() {
  std::vector<std::string> words;
  // A policy with an empty word has no spelling to offer on the command line, so it is left out of
  // the list.
  for (const CollisionPolicyInfo& row : COLLISION_POLICIES)
    if (!row.word.empty()) words.emplace_back(row.word);
  return one_of(words);
}

// A --max-size value: a whole number from 1 and K or M in either case
// (powers of 1024), at most 1048576K.
std::optional<std::uint64_t> parse_file_size(std::string_view text) {
  // The shortest valid size is one digit and a unit; this also keeps back() from being called on
  // empty text.
  if (text.size() < 2) return std::nullopt;
  const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : -1;
  if (shift < 0) return std::nullopt;
  // The unit is cut off and the rest must be digits to the last one, so "1.5M", "500KB" and "-1K"
  // are all refused.
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || value < 1) return std::nullopt;
  // 500K becomes 500 << 10 = 512000 bytes. The limit of 1 << 30 is reached by 1024M as well as by
  // 1048576K.
  const std::uint64_t bytes = value << shift;
  // Shifting back finds bits lost at the top: 17592186044416M is 2^44 << 20, which wraps to 0 and
  // would otherwise pass as a small size.
  if ((bytes >> shift) != value || bytes > (std::uint64_t{1} << 30)) return std::nullopt;
  return bytes;
}

// The values of --dedupe.
std::string dedupe_words() {
  std::vector<std::string> words;
  for (const DuplicateMethodInfo& row : DUPLICATE_METHODS) words.emplace_back(row.word);
  return one_of(words);
}

// A whole decimal number in [lo, hi], or a UsageError naming the option.
long long number(const char* option, const char* text, long long lo, long long hi) {
  long long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  // The value must fill the whole argument and lie in the range, so "12x", "+5" and an empty
  // argument fail. A number too big for long long is reported in ec and gets the same message.
  if (ec != std::errc() || ptr != end || value < lo || value > hi || text == end)
    throw UsageError(std::string(option) + " takes a whole number from " + std::to_string(lo) +
                     " to " + std::to_string(hi) + ", not '" + text + "'");
  return value;
}

// A whole decimal number in the range of an Int setting.
long long number(const char* option, const char* text, const SettingSpec& spec) {
  // Taking the bounds from the spec keeps an option and its setting to the same range; a changed
  // spec changes the error message too.
  return number(option, text, spec.min, spec.max);
}

// The option as the user wrote it, for messages about it.
std::string option_name(int code) {
  // Looks a code up in the table, so a short option is reported by its long name: 'f' gives
  // "--format". The row of nulls is passed over because it has no name. A code without a row is
  // shown as a dash and the character.
  for (const option& o : kLongOptions) {
    if (o.name && o.val == code) return std::string("--") + o.name;
  }
  return std::string("-") + static_cast<char>(code);
}

// "photos/" has an empty filename(), which would hide the name from code that asks for it, such as
// the extension check in check_paths. "photos//" also becomes "photos". The root "/" is its own
// parent, so the last test ends the loop there, and an empty path comes back empty.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p;
}

}  // namespace

// Reads the arguments in order, so when an option that sets a value is repeated the last one
// counts. An unusable value throws at once, before later arguments are seen; rules that concern
// several options wait until the loop is done, as they may come in any order.
CliOptions parse_command_line(int argc, char** argv) {
  CliOptions o;
  opterr = 0;  // the messages below replace getopt's own
  // getopt keeps its position in this global; setting it back lets the function be called again in
  // the same process.
  optind = 1;
  for (;;) {
    int index = 0;
    // The leading '-' keeps operands in place (code 1), so that inputs and
    // options may be mixed while "--" still ends the options.
    const int c = getopt_long(argc, argv, "-:f:q:j:o:0", kLongOptions, &index);
    // -1 comes at the end of the arguments or after "--"; whatever follows "--" is left for the
    // loop below.
    if (c == -1) break;
    switch (c) {
      case 1:
        o.inputs.push_back(without_trailing_separator(optarg));
        break;
      case 'f': {
        const std::optional<imaging::OutputFormat> f = imaging::parse_output_format(optarg);
        if (!f)
          throw UsageError(std::string("unknown format '") + optarg + "' (choose " +
                           format_words() + ")");
        o.job.recipe.format = *f;
        break;
      }
      case 'q':
        // The message names --quality for -q as well. The allowed range is that of the
        // default_quality setting, which is taken to fit in an int.
        o.job.recipe.quality =
            static_cast<int>(number("--quality", optarg, setting::default_quality));
        break;
      case 'j':
        o.job.thread_count = static_cast<int>(number("--jobs", optarg, 1, 256));
        break;
      case 'o':
        o.output = without_trailing_separator(optarg);
        o.output_given = true;
        // An empty argument stays an empty path, so it has to be refused here; output_given alone
        // would let it through the check after the loop.
        if (o.output.empty()) throw UsageError("--output needs a folder");
        break;
      case kOnExists: {
        // The word is lowered first, so "Skip" and "skip" are looked up alike.
        const std::optional<CollisionPolicy> policy = collision_policy_for_word(lower(optarg));
        if (!policy)
          throw UsageError(std::string("unknown --on-exists value '") + optarg + "' (choose " +
                           policy_words() + ")");
        o.job.recipe.collision_policy = *policy;
        break;
      }
      // --flat and --keep-structure set the same field to opposite values; given together, the
      // later one wins.
      case kFlat:
        o.job.recipe.mirror_folders = false;
        break;
      case kKeepStructure:
        o.job.recipe.mirror_folders = true;
        break;
      case kDatedFolders:
        o.job.recipe.dated_folders = true;
        break;
      case kTimestamp:
        o.job.recipe.timestamped_names = true;
        break;
      case kDeleteOriginals:
        o.job.recipe.delete_sources = true;
        break;
      case kStripMetadata:
        o.job.recipe.strip_metadata = true;
        break;
      case kResize: {
        // parse_resize gives either a resize or the text of an error, and that text becomes the
        // usage error unchanged.
        const imaging::ParsedResize resize = imaging::parse_resize(optarg);
        if (!resize.resize) throw UsageError(resize.error);
        o.job.recipe.resize = *resize.resize;
        break;
      }
      // Kept beside the recipe, not in its resize: a --resize that comes later replaces that whole
      // value, so the order of the two options does not matter.
      case kEnlarge:
        o.enlarge = true;
        break;
      case kName: {
        // Like parse_resize, the parser returns a pattern or an error text. The pattern must be
        // tested before it is moved out of the optional.
        NamePattern::Parsed pattern = NamePattern::parse(optarg);
        if (!pattern.pattern) throw UsageError(pattern.error);
        o.job.recipe.name_pattern = std::move(*pattern.pattern);
        break;
      }
      case kMaxSize: {
        const std::optional<std::uint64_t> bytes = parse_file_size(optarg);
        if (!bytes)
          throw UsageError(std::string("--max-size takes a size such as 500K or 2M, not '") +
                           optarg + "'");
        o.job.recipe.max_bytes = *bytes;
        break;
      }
      case kKeepDates:
        o.job.recipe.keep_dates = true;
        break;
      case kPreset:
        if (*optarg == '\0') throw UsageError("--preset needs a name (--list-presets lists them)");
        // Only the name is stored; whether such a preset exists is not checked during parsing.
        o.preset = std::string(optarg);
        break;
      case kListPresets:
        o.list_presets = true;
        break;
      case kCleanupEmpty:
        o.job.cleanup_empty_folders = true;
        break;
      case kDedupe: {
        // The optional is set directly and then tested, so an unknown word never leaves the
        // function as "no method": the throw comes first.
        o.dedupe_method = duplicate_method_for_word(lower(optarg));
        if (!o.dedupe_method)
          throw UsageError(std::string("unknown --dedupe value '") + optarg + "' (choose " +
                           dedupe_words() + ")");
        break;
      }
      case kIncludeHidden:
        o.include_hidden = true;
        break;
      case kMinKb:
        o.min_kb = static_cast<int>(number("--min-kb", optarg, setting::min_file_size));
        break;
      case kMaxMb:
        o.max_mb = static_cast<int>(number("--max-mb", optarg, setting::max_file_size));
        break;
      case kNoRecursive:
        o.no_recursive = true;
        break;
      case kFollowSymlinks:
        o.follow_symlinks = true;
        break;
      case kMaxFiles:
        // The lower bound is 1, so 0 is refused here and does not mean "no limit" as it does for
        // --min-kb. The upper bound, the largest int, fits in size_t.
        o.max_files = static_cast<std::size_t>(
            number("--max-files", optarg, 1, std::numeric_limits<int>::max()));
        break;
      case kMemoryLimit: {
        const std::optional<std::uint64_t> bytes = parse_memory_size(optarg);
        if (!bytes)
          throw UsageError(std::string("--memory-limit takes a size such as 512M or 2G, not '") +
                           optarg + "'");
        o.job.memory_limit = *bytes;
        break;
      }
      case kLog:
        if (*optarg == '\0') throw UsageError("--log needs a file");
        o.job.log_file = fs::path(optarg);
        break;
      case kFilesFrom:
        if (*optarg == '\0') throw UsageError("--files-from needs a file (- for standard input)");
        // "-" is stored like any other path; check_paths recognises it as standard input and looks
        // for no file of that name.
        o.files_from = fs::path(optarg);
        break;
      case '0':
        o.null_separated = true;
        break;
      case kBase:
        if (*optarg == '\0') throw UsageError("--base needs a folder");
        o.base = without_trailing_separator(optarg);
        break;
      case kShard:
        // parse_shard has already enforced 1 <= K <= N, so a stored shard has a count that
        // shard_of can divide by.
        o.shard = parse_shard(optarg);
        if (!o.shard)
          throw UsageError(
              std::string("--shard takes K/N, whole numbers with K from 1 to N, not '") + optarg +
              "'");
        break;
      case kJson:
        o.json = true;
        break;
      case kNoSettings:
        o.no_settings = true;
        break;
      case kQuiet:
        o.quiet = true;
        break;
      case kHelp:
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      // The ':' near the start of the option string makes getopt_long return this code for a
      // missing value, with the option's code in optopt: a final --resize gives "--resize needs a
      // value".
      case ':':
        throw UsageError(option_name(optopt ? optopt : 0) + " needs a value");
      case '?':
      default: {
        // getopt_long has by now moved past a long option, so the word before optind is the one it
        // refused.
        const std::string written = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        // optopt holds the letter of an unknown short option, 0 for an unknown long one, and the
        // table code for a long option given a value it does not take. --null=1 leaves '0' there,
        // below 256, so the test for "--" is needed to quote the whole word.
        if (optopt && optopt < 256 && written.rfind("--", 0) != 0)
          throw UsageError(std::string("unknown option -") + static_cast<char>(optopt));
        throw UsageError("unknown option " + written);
      }
    }
  }
  // These words followed "--", so they are inputs even when they begin with a dash, as in "--
  // -f.png".
  for (int i = optind; i < argc; ++i) o.inputs.push_back(without_trailing_separator(argv[i]));
  // These three ask for text, not a conversion, so they need neither input nor output. The caller
  // must act on them first: the checks below have not been made for such options.
  if (o.help || o.version || o.list_presets) return o;
  // The list and the operands are two sources of the same thing; from here on exactly one of them
  // is in use.
  if (o.files_from && !o.inputs.empty())
    throw UsageError("--files-from takes the place of input paths: give one or the other");
  // -0 and --base change how a list is read or mapped, so without a list they are refused, not
  // ignored.
  if (o.null_separated && !o.files_from) throw UsageError("-0 goes with --files-from");
  if (o.base && !o.files_from)
    throw UsageError("--base goes with --files-from (an input folder is its files' own base)");
  if (o.inputs.empty() && !o.files_from) throw UsageError("no input given");
  if (!o.output_given) throw UsageError("no output folder given (--output DIR)");
  return o;
}

// Expects options that passed the checks of parse_command_line. fs::status follows links, so a
// link is judged by its target. Nothing is created or opened, and a path may still change between
// this check and its use.
void check_paths(const CliOptions& options) {
  for (const fs::path& input : options.inputs) {
    std::error_code ec;
    // With an error code, a path that cannot be examined, for example below a folder without
    // search permission, is reported as not found and throws no filesystem_error.
    const fs::file_status st = fs::status(input, ec);
    if (ec || !fs::exists(st)) throw UsageError("input not found: " + input.string());
    // A folder needs no more checks; the extension test below is for files named one by one.
    if (fs::is_directory(st)) continue;
    // A pipe, device or socket named like a picture is no file to convert.
    if (!fs::is_regular_file(st)) throw UsageError("not a regular file: " + input.string());
    // A negative index means that the extension is not among the known ones. The name alone is
    // tested here; the contents are not read.
    if (imaging::input_extension_index(input.filename().string()) < 0) {
      constexpr auto scanned = imaging::scanned_extensions();
      throw UsageError("not an image file or folder: " + input.string() + " (image files end in " +
                       one_of({scanned.begin(), scanned.end()}) + ")");
    }
  }
  std::error_code ec;
  // Standard input has no path to look up. For other lists a folder is refused but a pipe is not,
  // so a shell's process substitution works.
  if (options.files_from && *options.files_from != "-") {
    if (!fs::exists(*options.files_from, ec))
      throw UsageError("input list not found: " + options.files_from->string());
    if (fs::is_directory(*options.files_from, ec))
      throw UsageError("input list is a folder: " + options.files_from->string());
  }
  // ec is reused without being tested: when the status cannot be had, exists() is false and the
  // base counts as not found.
  if (options.base) {
    const fs::file_status base = fs::status(*options.base, ec);
    if (!fs::exists(base)) throw UsageError("base folder not found: " + options.base->string());
    if (!fs::is_directory(base))
      throw UsageError("base is not a folder: " + options.base->string());
  }
  // An output folder that does not exist yet passes; what is refused is an existing path of
  // another kind.
  const fs::file_status out = fs::status(options.output, ec);
  if (fs::exists(out) && !fs::is_directory(out))
    throw UsageError("output is not a folder: " + options.output.string());
  if (options.job.log_file) {
    const fs::path folder = options.job.log_file->parent_path();
    // A bare "run.log" has an empty parent, meaning the current folder; is_directory would be
    // false for the empty path, so it is left out of the test.
    if (!folder.empty() && !fs::is_directory(folder, ec))
      throw UsageError("folder of the log file not found: " + folder.string());
    if (fs::is_directory(*options.job.log_file, ec))
      throw UsageError("log file is a folder: " + options.job.log_file->string());
  }
}

namespace {

// The tokens of --name, each with its meaning wrapped to the help's width.
std::string name_token_lines() {
  // Meanings start at column 38 and lines end by column 79, which leaves 41 characters for each
  // piece of a meaning.
  constexpr std::size_t kColumn = 38, kWidth = 79;
  std::string lines;
  for (const NameTokenInfo& row : NAME_TOKENS) {
    std::string line = "                            {" + std::string(row.token) + "}";
    std::string_view words = row.meaning;
    while (!words.empty()) {
      // On a token's first line this pads after the token: 28 spaces and "{name}" make 34, filled
      // up to 38. On later lines the text is empty and becomes pure indent. The size() + 1 keeps a
      // space after a token that reaches the column.
      line.resize(std::max(line.size() + 1, kColumn), ' ');
      std::size_t take = words.size();
      if (kColumn + take > kWidth) {
        // Searches back from index 41, so a space just after 41 characters still counts and the
        // piece fills the line exactly.
        take = words.rfind(' ', kWidth - kColumn);
        if (take == std::string_view::npos || take == 0)
          take = std::min(words.size(), kWidth - kColumn);
      }
      line += words.substr(0, take);
      lines += line + "\n";
      line.clear();
      // The extra 1 drops the space at the break, so the next line does not start with it; min()
      // keeps the last piece, which has no space after it, within range.
      words.remove_prefix(std::min(words.size(), take + 1));
    }
  }
  return lines;
}

}  // namespace

// Joins fixed text with the generated lists, so a row added to one of those tables shows up here
// by itself. The numeric ranges are plain text, though, and must be changed by hand along with the
// bounds used in parsing.
std::string usage_text(const char* program) {
  // Each raw string keeps its line breaks, so the cuts around the calls matter: the text after
  // name_token_lines() starts without a newline because that function already ends each line with
  // one.
  return std::string("Usage: ") + program + " [options] INPUT... --output DIR\n" +
         "   or: " + program + " [options] --files-from LIST --output DIR\n" +
         R"(
Converts image files, and the images found in folders, into one format.
INPUT is an image file or a folder (scanned with its sub-folders). Options
not given take their values from the Velmora Image Converter settings file.

  -o, --output DIR        folder for the converted files (required)
  -f, --format FORMAT     )" +
         format_words() + R"(
  -q, --quality N         JPEG, WebP and AVIF quality, 1-100
      --on-exists MODE    when the output exists: )" +
         policy_words() + R"(; a
                          settings file's "Ask each time" renames, as
                          there is nobody to ask
      --flat              put every output directly into DIR
      --keep-structure    mirror the input's sub-folders in DIR
      --dated-folders     add a YYYY-MM-DD sub-folder
      --timestamp         add _YYYYMMDD_HHMMSS to every output name
      --delete-originals  delete each source after converting it
      --strip-metadata    leave EXIF and XMP (camera, date, GPS position) out of
                          every output; the colour profile stays
      --resize MODE:SIZE  make every picture smaller: fit:WxH, width:W, height:H,
                          long:L (long edge), short:S (short edge), percent:P
                          or fill:WxH (cut to the centre), e.g. fit:1920x1080;
                          a picture within the size keeps its own
      --enlarge           let the resize enlarge smaller pictures too
      --name PATTERN      name the outputs by PATTERN (default {name}):
)" + name_token_lines() +
         R"(      --max-size SIZE     JPEG, WebP and AVIF files of at most SIZE (K or M,
                          e.g. 500K): the highest quality up to -q that fits
      --keep-dates        give each output its source's modification time
      --preset NAME       take format, quality, size, name, largest file,
                          metadata and dates from preset NAME; options given
                          change it
      --list-presets      list the presets and exit
      --cleanup-empty     remove empty sub-folders of DIR at the end
      --dedupe METHOD     drop duplicate sources: )" +
         dedupe_words() + R"(
      --include-hidden    include files and folders whose names begin with "."
      --min-kb N          skip files smaller than N kilobytes (0: no limit)
      --max-mb N          skip files larger than N megabytes (0: no limit)
      --no-recursive      scan only the folders given, not their sub-folders
      --follow-symlinks   enter links to folders while scanning
      --max-files N       convert at most N files (default: no limit); with
                          --shard, at most N of the shard's files
      --files-from LIST   convert the files listed in LIST, one path a line
                          (- reads standard input), instead of INPUT
  -0, --null              the paths in LIST end in NUL characters, not lines
      --base DIR          listed files' outputs mirror their folders below DIR
                          (without it they all go directly into the output)
      --shard K/N         convert only shard K of N (K from 1 to N): the files
                          whose path below their input folder (or --base)
                          hashes to K; N runs with the same inputs convert
                          every file exactly once
      --json              report each finished file and the summary as one JSON
                          object a line on standard output, no progress bar
  -j, --jobs N            convert with N workers (default: number of processors)
      --memory-limit SIZE memory that the files in hand may hold at once: a
                          whole number from 1 and K, M, G or T in either case
                          (powers of 1024), at most 1024T, e.g. 512M or 2G
                          (default: half the memory, at most 4G); files that
                          need more wait, one too big runs alone
      --log FILE          append the run's log to FILE
      --no-settings       ignore the settings file; use the built-in defaults
      --quiet             print nothing but failures
      --help              show this help and exit
      --version           show the version and exit

Exit status: 0 when no file failed, 1 when any file failed, 2 for a usage
error, 130 when interrupted.
)";
}

}  // namespace velmora::cli

// The texts the window shows for its background jobs, made from the facts a
// run or a scan reports (conversion/conversion_run.h, discovery/folder_scan.h).
// Plain functions of their arguments, without wx, so that tests check every
// text without a window. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conversion/clash_question.h"
#include "discovery/folder_scan.h"

namespace velmora {

// ---- a conversion run ----

// "Found {n} files. Processing first {max} files.\n..." for the File Limit box.
std::string file_limit_message(std::size_t listed, int max_files);

// "Conversion completed!\n\nSuccessfully converted: ..." shown at the end,
// with a line for the files left larger than the largest size.
std::string completion_message(int converted, int skipped, int failed, int over_max_size = 0);

// "Converting... ({n}/{total})".
std::string converting_text(std::size_t n, std::size_t total);

inline constexpr const char* RUN_CANCELLED_TEXT = "Conversion cancelled";
inline constexpr const char* RUN_COMPLETED_TEXT = "Conversion completed";

// "Converted: {c}, Skipped: {s}, Failed: {f}".
std::string run_counts_text(int converted, int skipped, int failed);

// The detail line's names of the files in hand, "a.jpg, b.jpg" (each as
// short_display_name gives it).
std::string files_in_hand_text(const std::vector<std::filesystem::path>& files);

// The file name shown in the detail line: whole when it has at most 30
// characters, else its first 30 characters and "...". Characters are counted
// as UTF-8 code points, so a name is never cut inside one.
std::string short_display_name(const std::filesystem::path& file);

// The status line for a status text and the counts so far: the text alone
// until any file is done, then " | " and run_counts_text after it.
std::string status_line_text(const std::string& status_text, int converted, int skipped,
                             int failed);

// The question of a clash under "Ask each time": "{output name} already
// exists in {folder}.\n\nConverting {source name}: ..." followed by the
// three choices.
std::string clash_question_text(const ClashQuestion& question);

// ---- a folder scan ----

// What one report of a scan changes on the window; absent parts stay as
// they are.
struct ScanLines {
  std::optional<std::string> status;  // the status line
  std::optional<std::string> detail;  // the detail line below it
  std::optional<int> percent;         // the gauge, 0 to 100
};

// Shown as a scan starts, before its thread runs: "Scanning folder..." and
// "Please wait, scanning files...".
ScanLines scan_start_lines();

// Counting: "Scanning: {folder}" ("." for the chosen folder). Collecting: the
// percent of folders done and "Scanning: {folder} ({n}/{total} folders)"
// ("root" for the chosen folder). RemovingDuplicates: "Found {n} files,
// removing duplicates...". DuplicatesRemoved: "Removed {r} duplicate files".
// HandingOver: "Found {m} image files" and "Organizing file list...".
ScanLines scan_lines(const ScanProgress& progress);

// Whole percent of folders done. The division comes first, in double
// precision, and the result is cut (29 of 50 gives 57); a tree that grew
// between the passes is held at 100.
int scan_percent(long long folders_done, long long folders_total);

// The closing status line: "Ready - {found} files found", "Scanning
// cancelled" or "Error scanning: {error}".
std::string scan_closing_text(const ScanResult& result);

}  // namespace velmora

/*
 * Turns the counts, paths and progress records of a conversion run or a folder scan into English
 * text for the window. Each function works from its arguments alone and keeps no state, so calls
 * may come in any order. Small builders feed larger ones: the list of files in hand is joined from
 * shortened names, the status line ends in the counts text, and the report of a scan stage takes
 * its gauge value from the percent function.
 */
#include "app/job_texts.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace velmora {

std::string file_limit_message(std::size_t listed, int max_files) {
  return "Found " + std::to_string(listed) + " files. Processing first " +
         std::to_string(max_files) +
         " files.\nAdjust 'Max files per batch' setting to process more.";
}

std::string completion_message(int converted, int skipped, int failed, int over_max_size) {
  std::string text =
      "Conversion completed!\n\nSuccessfully converted: " + std::to_string(converted) +
      "\nSkipped: " + std::to_string(skipped) + "\nFailed: " + std::to_string(failed);
  // Zero adds nothing to the message. 1 gives "1 file is" and 3 gives "3 files are", so the verb
  // follows the number.
  if (over_max_size > 0)
    text += "\n\n" +
            (over_max_size == 1 ? std::string("1 file is")
                                : std::to_string(over_max_size) + " files are") +
            " larger than the largest size even at the lowest quality (see the log).";
  return text;
}

std::string converting_text(std::size_t n, std::size_t total) {
  return "Converting... (" + std::to_string(n) + "/" + std::to_string(total) + ")";
}

std::string short_display_name(const fs::path& file) {
  constexpr std::size_t kMaxChars = 30;
  std::string name = file.filename().string();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    // The test runs at the first byte of a character, before that character is counted. With 31
    // ASCII letters it is met at i = 30 and keeps bytes 0 to 29; with 31 two-byte characters it is
    // met at i = 60. A name of exactly 30 characters leaves the loop and is returned whole.
    if (chars == kMaxChars) return name.substr(0, i) + "...";
    ++chars;
  }
  return name;
}

std::string run_counts_text(int converted, int skipped, int failed) {
  return "Converted: " + std::to_string(converted) + ", Skipped: " + std::to_string(skipped) +
         ", Failed: " + std::to_string(failed);
}

std::string files_in_hand_text(const std::vector<fs::path>& files) {
  std::string text;
  for (const fs::path& file : files) text += (text.empty() ? "" : ", ") + short_display_name(file);
  return text;
}

std::string status_line_text(const std::string& status_text, int converted, int skipped,
                             int failed) {
  // The sum counts a file whatever its end, so one skipped file is enough to bring up the counts.
  if (converted + skipped + failed <= 0) return status_text;
  return status_text + " | " + run_counts_text(converted, skipped, failed);
}

std::string clash_question_text(const ClashQuestion& question) {
  return "\"" + question.output.filename().string() + "\" already exists in " +
         question.output.parent_path().string() + ".\n\nConverting " +
         question.source.filename().string() +
         ": overwrite that file, skip this one, or give the new file another name?";
}

ScanLines scan_start_lines() {
  ScanLines lines;
  lines.status = "Scanning folder...";
  lines.detail = "Please wait, scanning files...";
  return lines;
}

int scan_percent(long long folders_done, long long folders_total) {
  // An unknown or empty total shows as 0 and keeps the division below from dividing by zero.
  if (folders_total <= 0) return 0;
  const double percent =
      static_cast<double>(folders_done) / static_cast<double>(folders_total) * 100.0;
  // The cap is applied while the value is still a double, so a very large ratio cannot overflow
  // the int: 12 of 10 folders gives 120, held at 100.
  return static_cast<int>(std::min(100.0, std::floor(percent)));
}

ScanLines scan_lines(const ScanProgress& p) {
  ScanLines lines;
  switch (p.stage) {
    case ScanStage::Counting:
      // No percent is set while counting, as the total is not yet used.
      lines.detail = "Scanning: " + (p.folder.empty() ? std::string(".") : p.folder);
      break;
    case ScanStage::Collecting:
      lines.percent = scan_percent(p.folders_done, p.folders_total);
      lines.detail = "Scanning: " + (p.folder.empty() ? std::string("root") : p.folder) + " (" +
                     std::to_string(p.folders_done) + "/" + std::to_string(p.folders_total) +
                     " folders)";
      break;
    case ScanStage::RemovingDuplicates:
      lines.status = "Found " + std::to_string(p.files) + " files, removing duplicates...";
      break;
    case ScanStage::DuplicatesRemoved:
      lines.status = "Removed " + std::to_string(p.files) + " duplicate files";
      break;
    case ScanStage::HandingOver:
      lines.status = "Found " + std::to_string(p.files) + " image files";
      lines.detail = "Organizing file list...";
      break;
  }
  return lines;
}

std::string scan_closing_text(const ScanResult& r) {
  switch (r.outcome) {
    case ScanOutcome::Completed:
      return "Ready - " + std::to_string(r.found) + " files found";
    case ScanOutcome::Cancelled:
      return "Scanning cancelled";
    case ScanOutcome::Failed:
      // Failure leaves the switch for the return below it, which gives the function a result on
      // every path.
      break;
  }
  return "Error scanning: " + r.error;
}

}  // namespace velmora

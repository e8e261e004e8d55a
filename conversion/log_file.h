// The conversion log file: every run that asks for it appends one block.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// Local time as "YYYY-MM-DD HH:MM:SS".
std::string format_log_time(std::chrono::system_clock::time_point when);

// One block of the log file: an empty line, a rule of 60 "=", the line
// "Conversion Log - {local time}", another rule, then the last 500 of
// `lines`; every line ends with "\n".
std::string log_file_block(const std::vector<std::string>& lines,
                           std::chrono::system_clock::time_point when);

// Appends the block to the file at `path`, creating the file (never its
// folder). Only a regular file is written to: the file is opened without
// waiting (a pipe nobody reads, or a device, would otherwise hold the run for
// ever) and refused unless it is one. The block goes out in one append so
// that concurrent writers do not interleave. Returns false on any failure and
// then puts the reason into `error` when given (e.g. "not a regular file");
// reports nothing itself and never throws.
bool append_log_file(const std::filesystem::path& path, const std::vector<std::string>& lines,
                     std::chrono::system_clock::time_point when = std::chrono::system_clock::now(),
                     std::string* error = nullptr);

// The line a run adds to its log when appending the log file failed:
// "Error writing log file {path}: {reason}".
std::string log_file_error_line(const std::filesystem::path& path, const std::string& reason);

}  // namespace velmora

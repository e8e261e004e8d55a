// What libvips reports while one file is converted: the text of its errors
// and the warnings it gives about damaged data that still decodes, kept for
// each converting thread apart.
//
// libvips keeps a single error buffer for the whole process and reports
// decoder warnings through GLib's log, so with several files converting at
// once a failure could pick up another file's error text, and a warning could
// not be told apart from the next file's. The errors and warnings are
// therefore captured where libvips raises them, on the thread that raises
// them; libvips' own worker threads report to the thread whose image they
// compute.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image_types.h"

namespace velmora::imaging {

// Collects, while it lives, the warnings that libvips gives on this thread
// (and on libvips' workers computing for it): a damaged JPEG that still
// decodes, TIFF tags that had to be ignored, a truncated PNG or GIF whose
// pixels were all there, ... Also starts the thread's error text afresh.
// One per thread at a time; create it before the file is opened and keep it
// until the decoded image has been released (libvips reports some warnings
// when it closes the file).
class DecodeWarnings {
 public:
  DecodeWarnings();
  ~DecodeWarnings();
  DecodeWarnings(const DecodeWarnings&) = delete;
  DecodeWarnings& operator=(const DecodeWarnings&) = delete;

  bool empty() const;
  // The distinct warnings in the order they came, on one line joined by
  // "; " (at most a few, then how many more there were); empty when none.
  std::string text() const;

  // Adds a warning of this program's own (used by the loaders here).
  static void add(std::string text);

  struct State;
  struct Entries;

 private:
  std::unique_ptr<Entries> entries_;
  Entries* previous_ = nullptr;
};

// Notes in the active DecodeWarnings when a PNG or GIF file ends before its
// closing marker (the IEND chunk, the trailer byte). libvips decodes such a
// file without a word when only the end is missing, so this is checked on
// the file itself. Does nothing when no collector is active.
void note_incomplete_file(const std::filesystem::path& path, InputFormat format);

// The same for a file whose bytes are in memory already.
void note_incomplete_bytes(const std::uint8_t* data, std::size_t size, InputFormat format);

// The reason `path` (or the file of `size` bytes at `data`) is incomplete,
// or empty when it is whole (or not a PNG or GIF file). For tests and tools.
std::string incomplete_file_reason(const std::filesystem::path& path, InputFormat format);
std::string incomplete_bytes_reason(const std::uint8_t* data, std::size_t size, InputFormat format);

// Work handed to a thread of this program's own (reduced_image.cpp decodes
// a picture's rows on one) is reported as libvips' workers report theirs:
// to the thread it is done for. report_target() names, on the thread that
// hands the work over, the record its errors and warnings go to (its own,
// or on a thread computing for another, that one's); a ReportingFor on the
// working thread sends that thread's errors and warnings there while it
// lives. The thread that the record belongs to must outlive the working
// thread's ReportingFor.
struct ReportTarget {
  DecodeWarnings::State* state = nullptr;
};
ReportTarget report_target();

class ReportingFor {
 public:
  explicit ReportingFor(ReportTarget target);
  ~ReportingFor();
  ReportingFor(const ReportingFor&) = delete;
  ReportingFor& operator=(const ReportingFor&) = delete;

 private:
  DecodeWarnings::State* saved_;
};

// The error lines that libvips raised on this thread (or for it) since the
// last call, or since this thread's DecodeWarnings began; clears them.
std::vector<std::string> take_thread_errors();

// Drops this thread's error text: errors raised before a file is opened are
// not that file's.
void forget_thread_errors();

// Whether libvips warnings given outside any DecodeWarnings are written to
// standard error (as GLib does by default) or dropped. Shown by default.
void show_uncollected_warnings(bool show);

// Installs the GLib log handler that feeds DecodeWarnings. Called when the
// codec library starts.
void install_warning_handler();

}  // namespace velmora::imaging

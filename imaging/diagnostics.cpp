#include "imaging/diagnostics.h"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <mutex>
#include <streambuf>

#include "imaging/byte_order.h"
#include "imaging/library_messages.h"
#include "imaging/replacement_hooks.h"

// How this works. libvips raises every error through vips_error() and
// vips_verror(), which append to one buffer shared by all threads. This
// program's definitions of those (library_replacements.cpp) call
// note_vips_error() here, which notes the text for the thread that raised
// it. Work that libvips hands to its worker threads (vips_threadpool_run,
// and the write-behind thread of vips_sink_disc) is wrapped here so that the
// workers report to the thread that started it. vips_error_freeze() and
// vips_error_thaw() are per process in libvips; here they count per thread,
// so that one thread's frozen stretch does not swallow another's errors.
//
// Decoder warnings arrive through GLib's log in the "VIPS" domain (libpng,
// libtiff and ImageMagick warnings, libvips' own) or, for libjpeg, as a
// vips_error() that does not fail the load, followed when the file is closed
// by "read gave N warnings" and a copy of the shared error buffer.

namespace velmora::imaging {

namespace fs = std::filesystem;

namespace {

// Lines of error text kept per thread; older ones make way for newer.
constexpr std::size_t MAX_ERROR_LINES = 32;
// Characters kept of one warning, and warnings named in the summary.
constexpr std::size_t MAX_WARNING_CHARS = 200;
constexpr std::size_t MAX_WARNINGS_SHOWN = 3;

struct Entry {
  std::string text;
  bool from_error = false;  // raised with vips_error(): dropped when taken as a failure
};

}  // namespace

struct DecodeWarnings::Entries {
  std::vector<Entry> list;
};

struct DecodeWarnings::State {
  std::mutex mutex;
  std::vector<std::string> errors;
  DecodeWarnings::Entries* collector = nullptr;  // the active DecodeWarnings' entries
  int frozen = 0;
};

namespace {

using State = DecodeWarnings::State;

// The thread's own state, made on first use and freed when the thread ends.
// Both pointers are trivial thread-locals, so they stay readable while other
// thread-exit handlers (GLib's among them) run after the state is gone.
thread_local State* t_own = nullptr;
thread_local bool t_own_gone = false;
struct OwnStateRelease {
  OwnStateRelease() {}
  ~OwnStateRelease() {
    delete t_own;
    t_own = nullptr;
    t_own_gone = true;
  }
};
thread_local OwnStateRelease t_own_release;

// On a libvips worker while it computes for another thread: that thread's
// state.
thread_local State* t_route = nullptr;

// Set after libjpeg's "read gave N warnings": the next message on this
// thread is libvips' copy of the shared error buffer.
thread_local bool t_skip_buffer_copy = false;

std::atomic<bool> g_show_uncollected{true};

State* own_state() {
  if (t_own_gone) return nullptr;
  if (!t_own) {
    (void)&t_own_release;  // registers the release at thread exit
    t_own = new State;
  }
  return t_own;
}

State* current_state() { return t_route ? t_route : own_state(); }

class RouteTo {
 public:
  explicit RouteTo(State* state) : saved_(t_route) { t_route = state; }
  ~RouteTo() { t_route = saved_; }
  RouteTo(const RouteTo&) = delete;
  RouteTo& operator=(const RouteTo&) = delete;

 private:
  State* saved_;
};

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text.erase(0, first);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > MAX_WARNING_CHARS) {
    text.resize(MAX_WARNING_CHARS);
    text += "...";
  }
  return text;
}

void record_error(const char* domain, const char* format, va_list ap) {
  State* state = current_state();
  if (!state) return;
  char* message = g_strdup_vprintf(format, ap);
  const bool seek_probe =
      recognise_library_message(message ? message : "") == LibraryMessage::SeekBeyondTheEnd;
  std::string line =
      domain ? std::string(domain) + ": " + (message ? message : "") : (message ? message : "");
  g_free(message);
  std::lock_guard lock(state->mutex);
  if (state->frozen > 0) return;
  if (state->collector && !seek_probe) state->collector->list.push_back({one_line(line), true});
  if (state->errors.size() >= MAX_ERROR_LINES) state->errors.erase(state->errors.begin());
  state->errors.push_back(std::move(line));
}

void on_vips_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  const std::string text = message ? message : "";
  const LibraryMessage means = recognise_library_message(text);
  if (means == LibraryMessage::NoteAboutASoundFile) return;
  if (t_skip_buffer_copy) {
    // The shared buffer holds other threads' errors too; this file's own
    // libjpeg warning was noted when it was raised.
    t_skip_buffer_copy = false;
    return;
  }
  bool collected = false;
  if (State* state = current_state()) {
    std::lock_guard lock(state->mutex);
    if (state->collector) {
      const std::string line = one_line(text);
      if (!line.empty()) state->collector->list.push_back({line, false});
      collected = true;
    }
  }
  if (collected) {
    if (means == LibraryMessage::JpegWarningCount) t_skip_buffer_copy = true;
    return;
  }
  if (g_show_uncollected.load()) g_log_default_handler(domain, level, message, nullptr);
}

// ---------------------------------------------------------------------------
// Work that libvips runs on its worker threads.

// libvips hands work to its worker threads and takes it back through GLib's
// locks, which ThreadSanitizer cannot see (they are raw futexes). Each hand-
// over between this file's code on the caller's thread and on a worker is
// told to it here, so that the code on both sides stays checked instead of
// being passed over.
#if defined(__SANITIZE_THREAD__)
#define VELMORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_TSAN 1
#endif
#endif
#ifdef VELMORA_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void handed_over(void* address) { __tsan_release(address); }
void taken_over(void* address) { __tsan_acquire(address); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

// Tells ThreadSanitizer that a worker takes `hand` over for the length of a
// call, and hands it back at its end.
class WorkerTurn {
 public:
  explicit WorkerTurn(void* hand) : hand_(hand) { taken_over(hand_); }
  ~WorkerTurn() { handed_over(hand_); }
  WorkerTurn(const WorkerTurn&) = delete;
  WorkerTurn& operator=(const WorkerTurn&) = delete;

 private:
  void* hand_;
};

struct RoutedPool {
  VipsThreadStartFn start;
  VipsThreadpoolAllocateFn allocate;
  VipsThreadpoolWorkFn work;
  VipsThreadpoolProgressFn progress;
  void* a;
  State* owner;
};

VipsThreadState* routed_start(VipsImage* image, void* a) {
  auto* pool = static_cast<RoutedPool*>(a);
  WorkerTurn turn(pool);
  RouteTo route(pool->owner);
  return pool->start(image, pool->a);
}

int routed_allocate(VipsThreadState* state, void* a, gboolean* stop) {
  auto* pool = static_cast<RoutedPool*>(a);
  WorkerTurn turn(pool);
  RouteTo route(pool->owner);
  return pool->allocate(state, pool->a, stop);
}

int routed_work(VipsThreadState* state, void* a) {
  auto* pool = static_cast<RoutedPool*>(a);
  WorkerTurn turn(pool);
  RouteTo route(pool->owner);
  return pool->work(state, pool->a);
}

int routed_progress(void* a) {
  auto* pool = static_cast<RoutedPool*>(a);
  WorkerTurn turn(pool);
  RouteTo route(pool->owner);
  return pool->progress(pool->a);
}

struct RoutedWrite {
  VipsRegionWrite write;
  void* a;
  State* owner;
};

int routed_write(VipsRegion* region, VipsRect* area, void* a) {
  auto* write = static_cast<RoutedWrite*>(a);
  WorkerTurn turn(write);
  RouteTo route(write->owner);
  return write->write(region, area, write->a);
}

// ---------------------------------------------------------------------------
// Whether a PNG or GIF file reaches its closing marker.

std::string png_end_reason(std::istream& in, std::uint64_t size) {
  const std::string truncated = "truncated PNG file: no IEND chunk";
  std::uint64_t offset = 8;  // after the signature
  while (offset + 8 <= size) {
    unsigned char head[8];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(head), 8)) return truncated;
    const std::uint32_t length = be32(head);
    if (length > 0x7FFFFFFFu) return "damaged PNG file: bad chunk length";
    const std::uint64_t next = offset + 12 + length;  // length, type, data, CRC
    if (std::equal(head + 4, head + 8, "IEND")) return next <= size ? std::string() : truncated;
    offset = next;
  }
  return truncated;
}

std::string gif_end_reason(std::istream& in) {
  const std::string truncated = "truncated GIF file: no trailer";
  auto byte = [&in]() -> int { return in.get(); };
  auto skip = [&in](std::streamsize n) {
    return static_cast<bool>(in.ignore(n)) && in.gcount() == n;
  };
  auto skip_sub_blocks = [&]() {
    for (;;) {
      const int n = byte();
      if (n < 0) return false;
      if (n == 0) return true;
      if (!skip(n)) return false;
    }
  };
  auto colour_table_bytes = [](int packed) {
    return (packed & 0x80) ? 3 * (2 << (packed & 7)) : 0;
  };

  if (!skip(10)) return truncated;  // signature, screen width and height
  const int screen_flags = byte();
  if (screen_flags < 0 || !skip(2 + colour_table_bytes(screen_flags))) return truncated;
  for (;;) {
    const int introducer = byte();
    if (introducer < 0) return truncated;
    if (introducer == 0x3B) return {};
    if (introducer == 0x21) {  // extension: label, then data sub-blocks
      if (byte() < 0 || !skip_sub_blocks()) return truncated;
    } else if (introducer == 0x2C) {  // image: descriptor, colour table, LZW data
      if (!skip(8)) return truncated;
      const int flags = byte();
      if (flags < 0 || !skip(colour_table_bytes(flags) + 1) || !skip_sub_blocks()) return truncated;
    } else {
      return "damaged GIF file: unknown block after the image data";
    }
  }
}

// Bytes in memory read as a stream, without a copy.
class MemoryStreamBuffer : public std::streambuf {
 public:
  MemoryStreamBuffer(const std::uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? gptr() - eback()
                                                      : egptr() - eback();
    return seekpos(pos_type(base + offset), std::ios_base::in);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type at = off_type(position);
    if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return position;
  }
};

std::string incomplete_reason(std::istream& in, std::uint64_t size, InputFormat format) {
  return format == InputFormat::Png ? png_end_reason(in, size) : gif_end_reason(in);
}

bool collecting() {
  State* state = current_state();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return state->collector != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

DecodeWarnings::DecodeWarnings() : entries_(std::make_unique<Entries>()) {
  install_warning_handler();
  t_skip_buffer_copy = false;
  if (State* state = own_state()) {
    std::lock_guard lock(state->mutex);
    previous_ = state->collector;
    state->collector = entries_.get();
    state->errors.clear();
  }
}

DecodeWarnings::~DecodeWarnings() {
  if (State* state = own_state()) {
    std::lock_guard lock(state->mutex);
    if (state->collector == entries_.get()) state->collector = previous_;
  }
}

bool DecodeWarnings::empty() const { return text().empty(); }

std::string DecodeWarnings::text() const {
  std::vector<std::string> distinct;
  {
    State* state = own_state();
    std::unique_lock<std::mutex> lock;
    if (state) lock = std::unique_lock(state->mutex);
    for (const Entry& entry : entries_->list)
      if (!entry.text.empty() &&
          std::find(distinct.begin(), distinct.end(), entry.text) == distinct.end())
        distinct.push_back(entry.text);
  }
  std::string out;
  for (std::size_t i = 0; i < distinct.size() && i < MAX_WARNINGS_SHOWN; ++i) {
    if (!out.empty()) out += "; ";
    out += distinct[i];
  }
  if (distinct.size() > MAX_WARNINGS_SHOWN)
    out += "; and " + std::to_string(distinct.size() - MAX_WARNINGS_SHOWN) + " more";
  return out;
}

void DecodeWarnings::add(std::string text) {
  State* state = current_state();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (state->collector) state->collector->list.push_back({one_line(std::move(text)), false});
}

std::string incomplete_file_reason(const fs::path& path, InputFormat format) {
  if (format != InputFormat::Png && format != InputFormat::Gif) return {};
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return {};  // the loader has reported what it could not read
  return incomplete_reason(in, size, format);
}

std::string incomplete_bytes_reason(const std::uint8_t* data, std::size_t size,
                                    InputFormat format) {
  if (format != InputFormat::Png && format != InputFormat::Gif) return {};
  MemoryStreamBuffer buffer(data, size);
  std::istream in(&buffer);
  return incomplete_reason(in, size, format);
}

void note_incomplete_file(const fs::path& path, InputFormat format) {
  if (!collecting()) return;
  std::string reason = incomplete_file_reason(path, format);
  if (!reason.empty()) DecodeWarnings::add(std::move(reason));
}

void note_incomplete_bytes(const std::uint8_t* data, std::size_t size, InputFormat format) {
  if (!collecting()) return;
  std::string reason = incomplete_bytes_reason(data, size, format);
  if (!reason.empty()) DecodeWarnings::add(std::move(reason));
}

ReportTarget report_target() { return {current_state()}; }

ReportingFor::ReportingFor(ReportTarget target) : saved_(t_route) { t_route = target.state; }
ReportingFor::~ReportingFor() { t_route = saved_; }

std::vector<std::string> take_thread_errors() {
  State* state = current_state();
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  // Errors that end a step are failures, not warnings about the file.
  if (state->collector)
    std::erase_if(state->collector->list, [](const Entry& entry) { return entry.from_error; });
  std::vector<std::string> errors;
  errors.swap(state->errors);
  return errors;
}

void forget_thread_errors() {
  State* state = current_state();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->errors.clear();
}

void show_uncollected_warnings(bool show) { g_show_uncollected.store(show); }

void install_warning_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      on_vips_log, nullptr);
  });
}

// ---------------------------------------------------------------------------
// What this program's definitions of libvips' functions call
// (library_replacements.cpp).

void note_vips_error(const char* domain, const char* format, va_list ap) {
  record_error(domain, format, ap);
}

void freeze_thread_errors() {
  if (State* state = current_state()) {
    std::lock_guard lock(state->mutex);
    ++state->frozen;
  }
}

void thaw_thread_errors() {
  if (State* state = current_state()) {
    std::lock_guard lock(state->mutex);
    if (state->frozen > 0) --state->frozen;
  }
}

int run_threadpool_for_this_thread(ThreadpoolRun run, VipsImage* image, VipsThreadStartFn start,
                                   VipsThreadpoolAllocateFn allocate, VipsThreadpoolWorkFn work,
                                   VipsThreadpoolProgressFn progress, void* a) {
  RoutedPool pool{start, allocate, work, progress, a, current_state()};
  handed_over(&pool);
  const int result =
      run(image, start ? routed_start : nullptr, allocate ? routed_allocate : nullptr,
          work ? routed_work : nullptr, progress ? routed_progress : nullptr, &pool);
  taken_over(&pool);
  return result;
}

int sink_disc_for_this_thread(SinkDisc sink, VipsImage* image, VipsRegionWrite write, void* a) {
  RoutedWrite routed{write, a, current_state()};
  handed_over(&routed);
  const int result = sink(image, write ? routed_write : nullptr, &routed);
  taken_over(&routed);
  return result;
}

}  // namespace velmora::imaging

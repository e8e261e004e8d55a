#include "imaging/library_replacements.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <ostream>

#include "imaging/diagnostics.h"
#include "imaging/replacement_hooks.h"
// After vips.h (replacement_hooks.h): the vector header needs libvips' own
// definitions first.
#include <vips/vector.h>

// The library functions replaced for the whole process.
//
// A function defined here under a library's exported name takes the
// library's place for every caller in the process, the library itself
// included: libvips and libjpeg call these functions through their
// procedure linkage tables (`objdump -R libvips.so.42`, `objdump -R
// libjpeg.so.62` list them), which the dynamic linker fills with the first
// definition it finds, this program's. wxWidgets' own JPEG reading, and any
// other code in the process, therefore meets them too. Each one does its
// part and hands on to the library's own definition (dlsym RTLD_NEXT),
// except the JPEG table builder, which gives the library's result itself.
//
//   libvips vips_error, vips_verror
//       libvips keeps one error buffer for the whole process: with several
//       files converting at once, a failure could carry another file's
//       error text. Each error is noted for the thread that raised it
//       (diagnostics.cpp), then handed to libvips unchanged.
//   libvips vips_error_freeze, vips_error_thaw
//       Per process in libvips; counted per thread here as well, so that
//       one thread's frozen stretch (a loader probing a file) does not
//       swallow another thread's errors.
//   libvips vips_threadpool_run, vips_sink_disc
//       The work that libvips hands to its worker threads (and the
//       write-behind thread of vips_sink_disc) is wrapped so that the
//       workers' errors and warnings reach the thread whose image they
//       compute.
//   libjpeg jpeg_gen_optimal_table
//       libjpeg builds each optimised Huffman table by scanning all 257
//       symbols twice for every merge: about 75,000 steps a table and four
//       tables a picture, a sixth of the whole conversion of a picture of
//       32 x 32 pixels. The heap here (jpeg_writer.cpp) gives the very same
//       tables in O(n log n); lossy_writers_test compares them with
//       libjpeg's own.
//   liborc orc_program_compile, orc_program_free
//       libvips compiles run-time vector code with liborc (the vertical pass
//       of every resize, convolutions), a program for each operation, and
//       frees it with the operation. liborc keeps the code of all programs
//       in chunks of one list, which freeing a program merges without a
//       lock: with several workers resizing at once (icons, previews) two
//       frees merged the same chunks and one was freed twice (6 crashes in
//       24 runs of 400 icons with three workers). libvips holds its own lock
//       around the compilation only. Both calls take one lock here, so that
//       the list changes on one thread at a time (none in 200 runs), and
//       libvips' vector code is switched on: a resize to JPEG takes a third
//       less time than on libvips' plain C paths.
//
// check_replacements() makes sure at start-up that each is in place. When
// one of libvips' is not, errors are read from libvips' shared buffer again
// (as libvips' own callers do) and a line on standard error says that
// errors of files converted at once may be mixed up; when the table
// builder is not, libjpeg's own builds the same tables, more slowly, and a
// line says so; when one of liborc's is not, libvips' vector code stays off
// (its plain C paths resize more slowly) and a line says so.
// ARCHITECTURE.md ("What this program changes in its libraries, and why")
// lists these with the program's other settings of its libraries.

namespace velmora::imaging {

namespace {

template <typename Fn>
Fn library_definition(const char* name) {
  return reinterpret_cast<Fn>(dynamic_linker_lookup(name, true));
}

std::atomic<bool> g_errors_per_thread{true};

// Held by every change of liborc's code memory that libvips asks for.
// Recursive, should liborc ever reach one call from within the other.
std::recursive_mutex g_orc_code;

}  // namespace

void* dynamic_linker_lookup(const char* name, bool next) {
  return dlsym(next ? RTLD_NEXT : RTLD_DEFAULT, name);
}

bool errors_per_thread() { return g_errors_per_thread.load(); }

}  // namespace velmora::imaging

extern "C" {

void vips_verror(const char* domain, const char* format, va_list ap) {
  using Fn = void (*)(const char*, const char*, va_list);
  static const Fn library = velmora::imaging::library_definition<Fn>("vips_verror");
  va_list copy;
  va_copy(copy, ap);
  velmora::imaging::note_vips_error(domain, format, copy);
  va_end(copy);
  if (library) library(domain, format, ap);
}

void vips_error(const char* domain, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vips_verror(domain, format, ap);
  va_end(ap);
}

void vips_error_freeze(void) {
  using Fn = void (*)();
  static const Fn library = velmora::imaging::library_definition<Fn>("vips_error_freeze");
  velmora::imaging::freeze_thread_errors();
  if (library) library();
}

void vips_error_thaw(void) {
  using Fn = void (*)();
  static const Fn library = velmora::imaging::library_definition<Fn>("vips_error_thaw");
  velmora::imaging::thaw_thread_errors();
  if (library) library();
}

int vips_threadpool_run(VipsImage* image, VipsThreadStartFn start,
                        VipsThreadpoolAllocateFn allocate, VipsThreadpoolWorkFn work,
                        VipsThreadpoolProgressFn progress, void* a) {
  using velmora::imaging::ThreadpoolRun;
  static const ThreadpoolRun library =
      velmora::imaging::library_definition<ThreadpoolRun>("vips_threadpool_run");
  if (!library) return -1;
  return velmora::imaging::run_threadpool_for_this_thread(library, image, start, allocate, work,
                                                          progress, a);
}

int vips_sink_disc(VipsImage* image, VipsRegionWrite write, void* a) {
  using velmora::imaging::SinkDisc;
  static const SinkDisc library = velmora::imaging::library_definition<SinkDisc>("vips_sink_disc");
  if (!library) return -1;
  return velmora::imaging::sink_disc_for_this_thread(library, image, write, a);
}

// liborc's programs are opaque here, and its compile result an enum.
typedef struct _OrcProgram OrcProgram;
int orc_program_compile(OrcProgram* program);
void orc_program_free(OrcProgram* program);

int orc_program_compile(OrcProgram* program) {
  using Fn = int (*)(OrcProgram*);
  static const Fn library = velmora::imaging::library_definition<Fn>("orc_program_compile");
  const std::lock_guard lock(velmora::imaging::g_orc_code);
  // Without liborc's own, ORC_COMPILE_RESULT_UNKNOWN_COMPILE: libvips then
  // takes its plain C path.
  return library ? library(program) : 0x100;
}

void orc_program_free(OrcProgram* program) {
  using Fn = void (*)(OrcProgram*);
  static const Fn library = velmora::imaging::library_definition<Fn>("orc_program_free");
  const std::lock_guard lock(velmora::imaging::g_orc_code);
  if (library) library(program);
}

// Declared in libjpeg's private header jchuff.h, which is not installed.
void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]) {
  velmora::imaging::build_optimal_huffman_table(cinfo, htbl, freq);
}

}  // extern "C"

namespace velmora::imaging {

namespace {

// What a replacement that is not in place costs.
enum class Loss { ErrorsShared, SlowerJpegTables, NoVectorCode };

struct Replacement {
  const char* library;
  const char* name;
  void* ours;
  Loss loss;
};

const Replacement REPLACEMENTS[] = {
    {"libvips", "vips_error", reinterpret_cast<void*>(&vips_error), Loss::ErrorsShared},
    {"libvips", "vips_verror", reinterpret_cast<void*>(&vips_verror), Loss::ErrorsShared},
    {"libvips", "vips_error_freeze", reinterpret_cast<void*>(&vips_error_freeze),
     Loss::ErrorsShared},
    {"libvips", "vips_error_thaw", reinterpret_cast<void*>(&vips_error_thaw), Loss::ErrorsShared},
    {"libvips", "vips_threadpool_run", reinterpret_cast<void*>(&vips_threadpool_run),
     Loss::ErrorsShared},
    {"libvips", "vips_sink_disc", reinterpret_cast<void*>(&vips_sink_disc), Loss::ErrorsShared},
    {"libjpeg", "jpeg_gen_optimal_table", reinterpret_cast<void*>(&jpeg_gen_optimal_table),
     Loss::SlowerJpegTables},
    {"liborc", "orc_program_compile", reinterpret_cast<void*>(&orc_program_compile),
     Loss::NoVectorCode},
    {"liborc", "orc_program_free", reinterpret_cast<void*>(&orc_program_free), Loss::NoVectorCode},
};

const char* consequence(Loss loss) {
  switch (loss) {
    case Loss::ErrorsShared:
      return "errors of files converted at the same time may be mixed up, as in libvips' shared "
             "buffer";
    case Loss::SlowerJpegTables:
      return "JPEG files get libjpeg's own tables, the same, built more slowly";
    case Loss::NoVectorCode:
      return "libvips resizes without its vector code, more slowly";
  }
  return "";
}

// Whether an error that libvips raises inside itself reaches this thread's
// record: libvips' own call goes through the replacement.
bool libvips_errors_reach_this_thread() {
  forget_thread_errors();
  if (VipsOperation* operation = vips_operation_new("velmora_replacement_check"))
    g_object_unref(operation);
  const bool reached = !take_thread_errors().empty();
  vips_error_clear();
  return reached;
}

}  // namespace

std::vector<std::string> check_replacements(SymbolLookup lookup, std::ostream& err) {
  std::vector<std::string> problems;
  bool vips_route = true;
  bool orc_guarded = true;
  for (const Replacement& r : REPLACEMENTS) {
    const char* why = nullptr;
    if (!lookup(r.name, true))
      why = "the library has no definition of its own to hand on to";
    else if (lookup(r.name, false) != r.ours)
      why = "the library's calls reach another definition";
    if (!why) continue;
    problems.push_back(std::string("The replacement of ") + r.library + "'s " + r.name +
                       " is not in place (" + why + "): " + consequence(r.loss));
    if (r.loss == Loss::ErrorsShared) vips_route = false;
    if (r.loss == Loss::NoVectorCode) orc_guarded = false;
  }
  if (vips_route && !libvips_errors_reach_this_thread()) {
    problems.push_back(
        "The replacement of libvips' vips_error is not in place (an error raised inside libvips "
        "did not reach it): " +
        std::string(consequence(Loss::ErrorsShared)));
    vips_route = false;
  }
  g_errors_per_thread.store(vips_route);
  // libvips compiles and frees vector code only while it is switched on; it
  // is switched on only when every change of liborc's code memory takes the
  // lock, and never against VIPS_NOVECTOR.
  vips_vector_set_enabled(orc_guarded && !g_getenv("VIPS_NOVECTOR") ? TRUE : FALSE);
  for (const std::string& line : problems) err << line << '\n';
  return problems;
}

}  // namespace velmora::imaging

// The library functions that this program defines in place of the
// libraries' own for the whole process (library_replacements.cpp says which
// and why), the parts of this program that those definitions call, and the
// check at start-up that each replacement is in place.
//
// For the imaging layer's source files only. Thread-safe. The check runs
// once, from initialize(); a replacement that is not in place is reported on
// standard error and the library's own behaviour is used in its stead.
#pragma once

// jpeglib.h needs FILE and size_t declared first.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <vips/vips.h>

namespace velmora::imaging {

// Where a name leads: with `next` false the definition that the libraries'
// calls reach (dlsym RTLD_DEFAULT), with `next` true the library's own
// behind this program's (dlsym RTLD_NEXT). Tests pass another lookup.
using SymbolLookup = void* (*)(const char* name, bool next);
void* dynamic_linker_lookup(const char* name, bool next);

// Checks every replacement with `lookup` and, for the libvips error
// functions, by raising one error inside libvips; writes one line to `err`
// for each replacement that is not in place and falls back to the
// library's behaviour for it. Returns those lines (none when all are in
// place). initialize() calls it with dynamic_linker_lookup and std::cerr; a
// later call redoes the check (for tests).
std::vector<std::string> check_replacements(SymbolLookup lookup, std::ostream& err);

// Whether libvips' errors are kept per thread (every error function
// replaced); otherwise take_vips_error reads libvips' shared buffer, as
// libvips' own callers do.
bool errors_per_thread();

// ---------------------------------------------------------------------------
// What the replacements call (diagnostics.cpp, jpeg_writer.cpp).

// Notes a libvips error for the thread that raised it (or that a libvips
// worker computes for).
void note_vips_error(const char* domain, const char* format, va_list ap);
// vips_error_freeze / vips_error_thaw for this thread alone.
void freeze_thread_errors();
void thaw_thread_errors();

using ThreadpoolRun = int (*)(VipsImage*, VipsThreadStartFn, VipsThreadpoolAllocateFn, VipsThreadpoolWorkFn,
                              VipsThreadpoolProgressFn, void*);
using SinkDisc = int (*)(VipsImage*, VipsRegionWrite, void*);
// Runs libvips' `run` (or `sink`) with its workers reporting to this thread.
int run_threadpool_for_this_thread(ThreadpoolRun run, VipsImage* image, VipsThreadStartFn start,
                                   VipsThreadpoolAllocateFn allocate, VipsThreadpoolWorkFn work,
                                   VipsThreadpoolProgressFn progress, void* a);
int sink_disc_for_this_thread(SinkDisc sink, VipsImage* image, VipsRegionWrite write, void* a);

// libjpeg's optimised Huffman table, built in O(n log n): the same table
// as jpeg_gen_optimal_table gives.
void build_optimal_huffman_table(j_compress_ptr cinfo, JHUFF_TBL* table, long freq[]);

}  // namespace velmora::imaging

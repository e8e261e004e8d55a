// What this program's definitions in place of libvips' and libjpeg's
// functions (imaging/library_replacements.cpp) call: the per-thread error
// routing of imaging/diagnostics.cpp and the Huffman table builder of
// imaging/jpeg_writer.cpp. A leaf header, so that those files and the
// replacements do not include each other. For the imaging layer's source
// files only.
#pragma once

// jpeglib.h needs FILE and size_t declared first.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <vips/vips.h>

namespace velmora::imaging {

// Notes a libvips error for the thread that raised it (or that a libvips
// worker computes for).
void note_vips_error(const char* domain, const char* format, va_list ap);
// vips_error_freeze / vips_error_thaw for this thread alone.
void freeze_thread_errors();
void thaw_thread_errors();

using ThreadpoolRun = int (*)(VipsImage*, VipsThreadStartFn, VipsThreadpoolAllocateFn,
                              VipsThreadpoolWorkFn, VipsThreadpoolProgressFn, void*);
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

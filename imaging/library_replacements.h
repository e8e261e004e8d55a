// The library functions that this program defines in place of the
// libraries' own for the whole process (library_replacements.cpp says which
// and why) and the check at start-up that each replacement is in place. What
// those definitions call is declared in imaging/replacement_hooks.h.
//
// For the imaging layer's source files only. Thread-safe. The check runs
// once, from initialize(); a replacement that is not in place is reported on
// standard error and the library's own behaviour is used in its stead.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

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

}  // namespace velmora::imaging

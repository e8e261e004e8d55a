// A picture reduced by this program's own Lanczos-3 reducer
// (imaging/lanczos_reducer.h), as a libvips image that the rest of the
// pipeline reads like any other: its rows are computed top to bottom as
// they are asked for, streaming, from the rows of the source, for the
// imaging layer's source files only.
//
// The source's rows (for a JPEG, its decoding) may be computed on a thread
// of their own while the reading thread reduces and encodes the rows before
// them. That thread starts when the first row is asked for and ends when
// the image is released; libvips itself still computes each pipeline on one
// thread. Its errors and warnings are the reading thread's (diagnostics.h):
// a source that fails to decode fails the read of every row that needs the
// rows it could not give, with libvips' own error, exactly as when the
// reading thread decodes it itself. Rows are asked for in rising order; a
// row more than a few strips above the last one computed is refused with
// an error, never given wrong.
#pragma once

#include <vips/vips8>

namespace velmora::imaging {

// The name of the thread that computes a source's rows.
inline constexpr const char* SOURCE_THREAD_NAME = "velmora-source";

// Whether reduced_image can make `in` width x height: 8-bit samples, 1 to 4
// bands, a reduction each way (or the same size one way), by a factor of at
// most 64, with the rows it holds at once under a few megabytes.
bool reducible(const vips::VImage& in, int width, int height);

// `in` reduced to width x height (reducible must hold), with its metadata;
// with `alpha` its last band is alpha, and the others are reduced
// premultiplied by it. With `source_thread` the source's rows are computed
// on a thread of their own (where one cannot be started, on the reading
// thread).
vips::VImage reduced_image(const vips::VImage& in, int width, int height, bool alpha,
                           bool source_thread);

}  // namespace velmora::imaging

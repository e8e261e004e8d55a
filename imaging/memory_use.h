// How much memory converting one image takes, and what happens when it cannot
// be had.
//
// Most outputs stream: the encoder asks for a strip of rows, libvips decodes
// just those rows, and the strip is compressed and written before the next
// one is read, so an image of any size converts with a few hundred rows in
// hand. Some steps need the whole picture at once: GIF quantisation, WebP
// and AVIF encoding, ImageMagick's BMP writing, GIF, WebP and HEIF
// decoding, interlaced PNG and progressive JPEG decoding, and the fast
// whole-image paths of our PNG and JPEG writers for images of ordinary
// size. memory_needed() adds those up from measured peaks, so that a run can
// hold files back until their memory is free (see conversion/memory_budget.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/formats.h"
#include "imaging/image_types.h"

namespace velmora::imaging {

// OutOfMemoryError, WHOLE_IMAGE_BUFFER_LIMIT and GIF_COUNT_LIMIT are in
// imaging/image_types.h.

// The bytes that converting `source` (as open_image gives it) into `format`
// at `quality` holds at its peak beyond the program's own footprint: the
// rows in hand while it streams, and whole-picture buffers of the decoder
// and of the encoder.
std::uint64_t memory_needed(const Image& source, OutputFormat format, int quality);

// Whether the process runs under an address-space limit (ulimit -v).
bool address_space_limited();

// The address space that holding `bytes` of memory takes, thread stacks and
// the heap's gaps included: what ensure_memory_available() asks for, and
// what a run under an address-space limit reserves from its budget, so that
// files whose probes pass one after the other do not then run out together.
std::uint64_t address_space_needed(std::uint64_t bytes);

// Makes sure that `bytes` of address space can be had right now, by asking
// for them once and giving them back. Some library code ends the whole
// process when an allocation fails (GLib's allocator, which GIF coding goes
// through; the AV1 encoder crashes); calling this first turns that into an
// OutOfMemoryError for the one file. Does nothing for small amounts.
void ensure_memory_available(std::uint64_t bytes, const std::string& what);

// "1.5 GiB", "300 MiB", "12 KiB": a byte count for messages.
std::string format_bytes(std::uint64_t bytes);

}  // namespace velmora::imaging

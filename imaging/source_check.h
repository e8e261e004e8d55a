// Damage that a conversion's decoding passes over in silence, looked for
// again on a source before it is deleted.
//
// libvips reads a baseline JPEG only as far as its last row of pixels and
// never checks the bytes before the end marker, where a picture whose coded
// data went out of step (a few changed bytes in the middle) gives itself
// away; the HEVC decoder behind libvips' HEIF loader notes damage as warnings
// that libheif never passes on. These checks read the file once more with
// the decoder's strictest status. Each is made on the file as it is now, on
// the calling thread, and reports nothing through libvips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::imaging {

// Why the image file at `path` is damaged although it decoded, in the
// decoder's words ("Corrupt JPEG data: 19 extraneous bytes before marker
// 0xd9"); empty when no check finds damage, when the file is of a type that
// has no further check, or when it cannot be read. Never throws.
//
// JPEG: every warning that libjpeg raises while it reads the coded data
// through the end marker, counted in its error manager (a file of several
// scans, such as a progressive one, is read through its end marker by the
// conversion's own decoding, whose warnings are noted there).
// HEIC: every error and warning of the HEVC decoder (libde265) for every
// part of the primary picture; AVIF files have no further check.
// ICO: an entry of the directory that lies outside the file, holds no
// picture, or ends before its picture does (a BMP entry's colour table, rows
// and AND mask; a PNG entry's end marker).
std::string concealed_damage(const std::filesystem::path& path);

// Registers the HEVC check's decoder plugin with libheif, whose list of
// plugins is not safe to change while another thread decodes. Called once
// when the codec library starts, before any file is decoded (initialize());
// the plugin takes part only on a thread that is checking a HEIC file.
// Returns libheif's reason when it refused the plugin, and then HEIC files
// get no further check; empty otherwise.
std::string install_source_checks();

// The memory that concealed_damage holds for the file at `path` at most: a
// HEIC's decoded planes twice (the decoder's and libheif's copy); nothing
// worth counting for the other types. 0 when the file cannot be read.
std::uint64_t concealed_damage_memory(const std::filesystem::path& path);

}  // namespace velmora::imaging

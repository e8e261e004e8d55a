// The messages of the libraries that this program acts on, recognised by
// their text in this one place.
//
// libvips reports every failure and warning as text only (its own, and its
// codecs' and libheif's words passed on), so what such a message means is
// found from its wording here, and nowhere else: callers get a
// LibraryMessage or a typed error. Each message known is shown, in its
// library's words, in library_messages_test. Thread-safe; nothing throws but
// throw_library_error.
#pragma once

#include <string>
#include <string_view>

namespace velmora::imaging {

enum class LibraryMessage {
  Other,
  // Memory ran out: libvips' "out of memory", ImageMagick's
  // "MemoryAllocationFailed", strerror(ENOMEM), ...
  OutOfMemory,
  // libheif refused a picture from its header: "Security limit exceeded:
  // Image size 20000x20000 exceeds the maximum image size 16384x16384".
  HeifSizeLimit,
  // libjpeg's summary when libvips closes a JPEG file that gave warnings:
  // "read gave 2 warnings", in the language libvips speaks.
  JpegWarningCount,
  // A read position beyond the end of the file: "bad seek to 1249", also
  // after the file's name and a colon. The HEIF decoder asks for such
  // positions in every file, as it looks for more boxes after the last one:
  // no sign of damage and no reason for a failure.
  SeekBeyondTheEnd,
  // A note that says nothing of damage: the HEIF loader does not use the
  // colour description (nclx) that AVIF and many HEIC files carry in place
  // of an ICC profile ("ignoring nclx profile").
  NoteAboutASoundFile,
};

// What `text`, one message of a library, says.
LibraryMessage recognise_library_message(std::string_view text);

// A libvips error told in the program's own words where it has them: the
// loaders of bytes in memory named as those of files ("gifload_buffer" as
// "gifload"), so a file gets the same message whatever its size, and
// libheif's size limit as "The image is too large: 20000 x 20000 pixels (the
// limit for HEIF images is 16384 x 16384 pixels)".
std::string in_own_words(std::string text);

// Throws the library's error `text` as an OutOfMemoryError when it reports
// exhausted memory, otherwise as an ImagingError.
[[noreturn]] void throw_library_error(const std::string& text);

}  // namespace velmora::imaging

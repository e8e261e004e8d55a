// Tests of the one place where the libraries' messages are recognised by
// their text: each message the program acts on, in its library's words, and
// near misses that must not count.
#include <gtest/gtest.h>

#include <string>

#include "imaging/imaging.h"
#include "imaging/library_messages.h"
#include "imaging/memory_use.h"

namespace imaging = velmora::imaging;
using imaging::LibraryMessage;

// Works through a table of message texts and the meaning each must be given. The near misses
// matter as much as the real messages, because they fix how strictly the wording is matched.
TEST(LibraryMessages, EachKnownMessageIsRecognisedAndNearMissesAreNot) {
  imaging::initialize(nullptr);
  struct Case {
    const char* text;
    LibraryMessage means;
  };
  // The near misses vary one part of a real message at a time. A count must stand in "read gave 2
  // warnings" and nothing may follow it. "bad seek to 1249" counts at the start of the text or
  // after a prefix ending in a colon and a space, but not after "x" or "a ". The word memory alone
  // does not mean that memory ran out.
  const Case cases[] = {
      // libvips' own words, and those of the libraries it passes on.
      {"vips_malloc: out of memory --- size == 2048MB", LibraryMessage::OutOfMemory},
      {"magicksave: MemoryAllocationFailed `photo.bmp'", LibraryMessage::OutOfMemory},
      {"heifsave: Memory allocation failed", LibraryMessage::OutOfMemory},
      {"tiff2vips: Cannot allocate memory", LibraryMessage::OutOfMemory},
      {"std::bad_alloc", LibraryMessage::OutOfMemory},
      {"Insufficient memory (case 4)", LibraryMessage::OutOfMemory},
      {"not enough memory for the picture", LibraryMessage::OutOfMemory},
      {"heifload: Security limit exceeded: Image size 20000x20000 exceeds the maximum image size "
       "16384x16384",
       LibraryMessage::HeifSizeLimit},
      {"read gave 2 warnings", LibraryMessage::JpegWarningCount},
      {"read gave 1249 warnings", LibraryMessage::JpegWarningCount},
      {"bad seek to 1249", LibraryMessage::SeekBeyondTheEnd},
      {"VipsSource: photo.heic: bad seek to 1249", LibraryMessage::SeekBeyondTheEnd},
      {"heifload: ignoring nclx profile", LibraryMessage::NoteAboutASoundFile},
      // Near misses.
      {"read gave warnings", LibraryMessage::Other},
      {"read gave 2 warnings about memory", LibraryMessage::Other},
      {"bad seek to the end", LibraryMessage::Other},
      {"xbad seek to 12", LibraryMessage::Other},
      {"a bad seek to 12", LibraryMessage::Other},
      {"Image size 20000 exceeds the maximum", LibraryMessage::Other},
      {"Premature end of JPEG file", LibraryMessage::Other},
      {"", LibraryMessage::Other},
  };
  // The quotes around the text keep the empty message visible in a failure report.
  for (const Case& c : cases)
    EXPECT_EQ(imaging::recognise_library_message(c.text), c.means) << '"' << c.text << '"';
}

// Covers the rewording of an error before it is shown: the "_buffer" ending goes from the loader's
// name, and a HEIF size refusal becomes a full sentence.
TEST(LibraryMessages, LibvipsErrorsAreToldInTheProgramsWords) {
  struct Case {
    const char* text;
    const char* told;
  };
  // The second row joins two errors with a semicolon, and both loader names must be shortened. The
  // third has unequal sides, 20000x30000, so a swapped width and height would show. The last has
  // nothing to change and must come back as it was.
  const Case cases[] = {
      {"gifload_buffer: no frames in GIF", "gifload: no frames in GIF"},
      {"pngload_buffer: libpng read error; jpegload_buffer: out of data",
       "pngload: libpng read error; jpegload: out of data"},
      {"heifload_buffer: Security limit exceeded: Image size 20000x30000 exceeds the maximum image "
       "size "
       "16384x16384",
       "The image is too large: 20000 x 30000 pixels (the limit for HEIF images is 16384 x 16384 "
       "pixels)"},
      {"pngload: libpng read error", "pngload: libpng read error"},
  };
  for (const Case& c : cases) EXPECT_EQ(imaging::in_own_words(c.text), c.told);
}

TEST(LibraryMessages, AnErrorThatSaysMemoryRanOutIsThrownAsOne) {
  struct Case {
    const char* text;
    bool out_of_memory;
    const char* what;
  };
  // A bare library message gains the opening "not enough memory" with the original in brackets.
  // One that already begins with those words is kept as it is, so the phrase is not said twice.
  const Case cases[] = {
      {"vips_malloc: out of memory", true, "not enough memory (vips_malloc: out of memory)"},
      {"not enough memory for the picture", true, "not enough memory for the picture"},
      {"pngload: libpng read error", false, "pngload: libpng read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      imaging::throw_library_error(c.text);
    } catch (const imaging::OutOfMemoryError& e) {
      // The handler that runs shows which type was thrown, and the row's flag has to agree with
      // it.
      EXPECT_TRUE(c.out_of_memory);
      EXPECT_EQ(std::string(e.what()), c.what);
    } catch (const imaging::ImagingError& e) {
      EXPECT_FALSE(c.out_of_memory);
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

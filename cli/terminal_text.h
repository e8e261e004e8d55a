// Text for a terminal: file names may hold any bytes, and a name that holds
// an escape sequence would move the cursor, clear the screen or retitle the
// window, and one that holds a newline would split a message in two. Every
// line that velmora-convert prints for people passes through terminal_text;
// the log file and --json keep the exact names.
#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

// `bytes` with every character that a terminal would act on written as an
// escape: the C0 controls (newline, ESC, BEL...) and DEL as \xHH, the C1
// controls (U+0080 to U+009F, in UTF-8) as \u00HH, each byte that is not part
// of valid UTF-8 as \xHH, and the backslash itself as \\, so that the
// original bytes can be told from the text. Everything else is kept.
std::string terminal_text(std::string_view bytes);

}  // namespace velmora::cli

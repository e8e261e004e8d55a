#include "cli/terminal_text.h"

#include <glib.h>

namespace velmora::cli {

namespace {

// `prefix` ("\x" or "\u") and the last `digits` hex digits of `value`.
void append_escape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

}  // namespace

std::string terminal_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const gunichar c = g_utf8_get_char_validated(bytes.data(), static_cast<gssize>(bytes.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8, cut short, or a NUL: the lone byte.
      append_escape(out, "\\x", static_cast<unsigned char>(bytes.front()), 2);
      bytes.remove_prefix(1);
      continue;
    }
    const auto length = static_cast<std::size_t>(g_utf8_next_char(bytes.data()) - bytes.data());
    if (c < 0x20 || c == 0x7f)
      append_escape(out, "\\x", c, 2);
    else if (c >= 0x80 && c < 0xa0)
      append_escape(out, "\\u", c, 4);
    else if (c == '\\')
      out += "\\\\";
    else
      out.append(bytes.data(), length);
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace velmora::cli

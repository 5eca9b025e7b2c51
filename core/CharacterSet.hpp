#pragma once
// Conversions between String (UTF-16) and 8-bit text. "ANSI" is code page 932
// (Shift_JIS with the Windows extensions); the thread's and the system's ANSI
// code page are the same here. Failures give empty texts; nothing throws
// except allocation.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/String.hpp"

namespace pex::CharacterSet {

// UTF-16 -> ANSI; characters the code page lacks become '?'.
std::string Narrow(const char16_t* text, size_t length);
inline std::string Narrow(StringView s) { return Narrow(s.data(), s.size()); }
// ANSI -> UTF-16; a byte that starts no valid character becomes U+30FB.
String Widen(const std::string& text);
// UTF-16 -> UTF-8; a lone surrogate becomes EF BF BD.
std::string ToUTF8(const char16_t* text, size_t length);
inline std::string ToUTF8(StringView s) { return ToUTF8(s.data(), s.size()); }
// UTF-8 -> UTF-16; each invalid sequence (its longest valid-looking start, or
// one byte) becomes U+FFFD.
String FromUTF8(std::string_view text);
String FromUTF8(const std::string& text);
String FromUTF8(const char* text);  // null gives an empty String
// UTF-8 that may hold bytes of no valid sequence, as file names do, kept
// whole: each such byte (0x80 to 0xFF) becomes the lone surrogate U+DC80 +
// byte, and such a lone surrogate turns back into its byte, so bytes ->
// String -> bytes gives the same bytes. Other lone surrogates become EF BF BD.
String FromUTF8Escaped(std::string_view bytes);
std::string ToUTF8Escaped(StringView text);
// Keeps the low 8 bits of each unit.
std::string NarrowASCII(const char16_t* text, size_t length);
inline std::string NarrowASCII(StringView s) { return NarrowASCII(s.data(), s.size()); }
// Widens each byte read as a signed 8-bit value (0x80..0xFF -> U+FF80..U+FFFF).
String WidenASCII(const std::string& text);

}  // namespace pex::CharacterSet

#pragma once
// Code page 932 (Shift-JIS as Windows extends it): stepping through text and
// converting it. Game text, script strings and file names are CP932 bytes
// everywhere; these helpers are the one place that knows the encoding.
//
// Stepping replaces CharNextA/CharPrevA: a lead byte and its trail byte always
// move together. Trail bytes include '\\' (0x5C) and ']' (0x5D), so a byte-wise
// look backwards can split a character; Prev therefore walks forward from the
// start of the text.
//
// Conversions go through iconv's "CP932" (not "SHIFT_JIS", which maps 0x5C,
// 0x7E and 0x8160 to other characters). What cannot be converted becomes '?'
// and conversion goes on: like Windows, they always finish.
//
// Threads: all functions may be called from any thread (each thread keeps its
// own converters).
#include <cstddef>
#include <string>
#include <string_view>

namespace host::text {

// 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// 0x40-0x7E and 0x80-0xFC: the bytes that can follow a lead byte.
constexpr bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Bytes of the character at p: 0 at the terminating NUL, 2 for a lead byte not
// followed by NUL, else 1.
std::size_t CharSize(const char* p);

// The character after the one at p; p itself at the terminating NUL.
const char* Next(const char* p);
inline char* Next(char* p) { return const_cast<char*>(Next(static_cast<const char*>(p))); }

// The start of the character before p in the text that begins at start; start
// when p is start. A NUL between the two counts as a one-byte character.
const char* Prev(const char* start, const char* p);
inline char* Prev(char* start, char* p) {
  return const_cast<char*>(Prev(static_cast<const char*>(start), static_cast<const char*>(p)));
}

// CP932 bytes to code points; a NUL byte inside the view gives U+0000.
std::u32string ToUtf32(std::string_view cp932);
// CP932 bytes to UTF-8, for names handed to the host (disk paths, font names).
std::string Cp932ToUtf8(std::string_view cp932);
// UTF-8 to CP932 bytes (host text coming back in: file names, user names).
std::string Utf8ToCp932(std::string_view utf8);

}  // namespace host::text

#pragma once

// Test fonts made from the system's DejaVu Sans Mono: renamed copies (so a
// name lookup can only succeed through the memory-font registry) and
// collections of them.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fonttest {

inline constexpr const char* kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

inline std::vector<std::uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void Push16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// UTF-8 to UTF-16BE, for the Basic Multilingual Plane.
inline std::vector<std::uint8_t> Utf16Be(const std::string& utf8) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp = c;
    int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (extra == 2 ? 0x0F : 0x1F);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    Push16(out, cp);
  }
  return out;
}

// A copy of the TrueType font `font` whose name table is replaced: family
// (IDs 1 and 16) `english` in US English and, when given, `japanese` in
// Japanese; style "Regular". The new table is appended and the table
// directory pointed at it.
inline std::vector<std::uint8_t> RenameFont(std::vector<std::uint8_t> font, const std::string& english,
                                            const std::string& japanese = "") {
  struct Name {
    unsigned language, id;
    std::vector<std::uint8_t> text;
  };
  std::vector<Name> names = {{0x409, 1, Utf16Be(english)},
                             {0x409, 2, Utf16Be("Regular")},
                             {0x409, 4, Utf16Be(english)},
                             {0x409, 16, Utf16Be(english)}};
  if (!japanese.empty()) {
    names.push_back({0x411, 1, Utf16Be(japanese)});
    names.push_back({0x411, 16, Utf16Be(japanese)});
  }
  std::vector<std::uint8_t> table;
  Push16(table, 0);
  Push16(table, static_cast<unsigned>(names.size()));
  Push16(table, static_cast<unsigned>(6 + 12 * names.size()));
  std::vector<std::uint8_t> storage;
  for (const Name& n : names) {
    Push16(table, 3);
    Push16(table, 1);
    Push16(table, n.language);
    Push16(table, n.id);
    Push16(table, static_cast<unsigned>(n.text.size()));
    Push16(table, static_cast<unsigned>(storage.size()));
    storage.insert(storage.end(), n.text.begin(), n.text.end());
  }
  table.insert(table.end(), storage.begin(), storage.end());

  while (font.size() % 4) font.push_back(0);
  std::uint32_t offset = static_cast<std::uint32_t>(font.size());
  font.insert(font.end(), table.begin(), table.end());
  unsigned tables = Get16(font, 4);
  for (unsigned i = 0; i < tables; ++i) {
    std::size_t record = 12 + 16 * i;
    if (Get32(font, record) == 0x6E616D65) {  // 'name'
      Put32(font, record + 8, offset);
      Put32(font, record + 12, static_cast<std::uint32_t>(table.size()));
    }
  }
  return font;
}

// A TrueType collection of the given single fonts.
inline std::vector<std::uint8_t> MakeCollection(const std::vector<std::vector<std::uint8_t>>& fonts) {
  std::vector<std::uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(fonts.size() >> (24 - 8 * i)));
  std::size_t header = out.size();
  out.resize(header + 4 * fonts.size());
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    while (out.size() % 4) out.push_back(0);
    std::uint32_t base = static_cast<std::uint32_t>(out.size());
    Put32(out, header + 4 * f, base);
    out.insert(out.end(), fonts[f].begin(), fonts[f].end());
    // Table offsets in a collection count from the start of the file.
    unsigned tables = Get16(fonts[f], 4);
    for (unsigned i = 0; i < tables; ++i) {
      std::size_t record = base + 12 + 16 * i;
      Put32(out, record + 8, Get32(out, record + 8) + base);
    }
  }
  return out;
}

}  // namespace fonttest

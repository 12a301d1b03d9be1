// Code page 932: stepping keeps lead and trail bytes together, conversions use
// Windows' mapping and always finish.
#include "platform/host/text/Cp932.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace host::text {
namespace {

// Byte offsets of every character start, stepping forward with Next.
std::vector<std::size_t> Starts(const std::string& s) {
  std::vector<std::size_t> out;
  // Offsets are taken from c_str(), and stepping stops at the first NUL.
  for (const char* p = s.c_str(); *p; p = Next(p)) out.push_back(static_cast<std::size_t>(p - s.c_str()));
  return out;
}

TEST(Cp932Stepping, NextAndPrevMoveWholeCharacters) {
  struct Case {
    const char* why;
    std::string text;
    std::vector<std::size_t> starts;
  } cases[] = {
      {"ascii", "ab\\]", {0, 1, 2, 3}},
      {"trail byte 0x5C (hyou) then a real backslash", "\x95\x5C\x5C", {0, 2}},
      {"trail bytes 0x5C and 0x5D (so, zo)", "\x83\x5C\x83\x5D]", {0, 2, 4}},
      {"half-width katakana are single bytes", "\xB1\xDF\xA1", {0, 1, 2}},
      {"second lead range", "\xE0\x40x\xFC\xFC", {0, 2, 3}},
      {"lone lead byte before NUL is one byte", "a\x81", {0, 1}},
      {"0x80, 0xA0 and 0xFD are not lead bytes", "\x80\xA0\xFD\xFF", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Starts(c.text), c.starts);
    // Prev from the end and from every start retraces the same starts.
    const char* base = c.text.c_str();
    // Starting one past the last byte, each Prev must land on the previous character start, in
    // reverse order.
    const char* p = base + c.text.size();
    for (auto it = c.starts.rbegin(); it != c.starts.rend(); ++it) {
      p = Prev(base, p);
      EXPECT_EQ(static_cast<std::size_t>(p - base), *it);
    }
    // Prev never moves before the start of the string.
    EXPECT_EQ(Prev(base, base), base);
  }
}

TEST(Cp932Stepping, NextStopsAtTheTerminator) {
  const char text[] = "\x81";
  // A lead byte followed by the terminator counts as one byte; at the terminator, Next stays put
  // and CharSize reports 0.
  const char* p = Next(text);
  EXPECT_EQ(p, text + 1);
  EXPECT_EQ(Next(p), p);
  EXPECT_EQ(CharSize(p), 0u);
  EXPECT_EQ(CharSize("\x95\x5C"), 2u);
  EXPECT_EQ(CharSize("A"), 1u);
}

TEST(Cp932Stepping, PrevCountsAnEmbeddedNulAsOneByte) {
  // Stepping back from text + 3 lands on the NUL at text + 2 by itself, and from there it skips
  // over the pair 0x83 0x5C.
  const char text[] = {'\x83', '\x5C', '\0', '\x95', '\x5C'};
  EXPECT_EQ(Prev(text, text + 5), text + 3);
  EXPECT_EQ(Prev(text, text + 3), text + 2);
  EXPECT_EQ(Prev(text, text + 2), text + 0);
}

TEST(Cp932Convert, MapsLikeWindows) {
  struct Case {
    const char* why;
    std::string cp932;
    std::u32string utf32;
  } cases[] = {
      {"ascii", "Az09", U"Az09"},
      {"0x5C is a backslash, not yen", "\x5C", U"\u005C"},
      {"0x7E is a tilde, not overline", "\x7E", U"\u007E"},
      {"0x8160 is the full-width tilde", "\x81\x60", U"\uFF5E"},
      {"trail byte 0x5C", "\x95\x5C\x83\x5C\x83\x5D", U"\u8868\u30BD\u30BE"},
      {"half-width katakana", "\xA1\xB1\xDF", U"\uFF61\uFF71\uFF9F"},
      {"user-defined area to private use", "\xF0\x40", U"\uE000"},
      {"lone lead byte at the end", "a\x81", U"a?"},
      {"lead byte with a bad trail byte keeps the next character", "\x81\x20z", U"? z"},
      {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The input is taken by length, so an embedded NUL converts as a character. A lead byte
    // followed by a byte that cannot trail it becomes '?', and the following byte is still read as
    // its own character, as with 0x81 0x20.
    EXPECT_EQ(ToUtf32(c.cp932), c.utf32);
  }
}

TEST(Cp932Convert, Utf8BothWays) {
  // The default face name: "ＭＳ ゴシック".
  const std::string gothic = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";
  const std::string gothicUtf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
  EXPECT_EQ(Cp932ToUtf8(gothic), gothicUtf8);
  EXPECT_EQ(Utf8ToCp932(gothicUtf8), gothic);
  // A Japanese file name with a 0x5C trail byte survives the trip to disk and back.
  const std::string name = "user_map/\x95\x5C\x83\x5C.png";
  // Converting to UTF-8 and back gives the same bytes, including both 0x5C trail bytes.
  EXPECT_EQ(Utf8ToCp932(Cp932ToUtf8(name)), name);

  struct Case {
    const char* why;
    std::string utf8;
    std::string cp932;
  } cases[] = {
      {"no CP932 form", "caf\xC3\xA9!", "caf?!"},       {"broken sequence", "a\xC3", "a?"},
      {"stray continuation byte", "\x80z", "?z"},       {"emoji is one character", "\xF0\x9F\x98\x80.", "?."},
      {"full-width tilde", "\xEF\xBD\x9E", "\x81\x60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each unmappable or malformed unit becomes a single '?', so even a four-byte emoji yields one
    // '?'.
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932);
  }
  // 0xFF is neither a lead byte nor a mapped single byte, so it becomes '?' and the 'a' after it
  // is kept.
  EXPECT_EQ(Cp932ToUtf8("\xFF"
                        "a"),
            "?a");
  EXPECT_EQ(Cp932ToUtf8(""), "");
}

TEST(Cp932Convert, ThreadsKeepTheirOwnConverters) {
  const std::string text = "\x95\x5C\x83\x5C caf\xC3\xA9";
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      // There are 8 characters: the two double-byte ones, a space and "caf", and then 0xC3 and
      // 0xA9, which fall in the single-byte half-width katakana range.
      EXPECT_EQ(ToUtf32(text).size(), 8u);
      EXPECT_EQ(Utf8ToCp932(Cp932ToUtf8("\x83\x5D")), "\x83\x5D");
    }
  };
  // Both threads run the same conversions at the same time, and each must get the same results as
  // a single thread would.
  std::thread other(work);
  work();
  other.join();
}

}  // namespace
}  // namespace host::text

#include "platform/files/PathHash.h"

#include <gtest/gtest.h>

#include <string>

namespace QV4 {
namespace {

struct HashCase {
  std::string path;
  std::uint32_t hash;
};

TEST(PathHash, KnownVectors) {
  const HashCase cases[] = {
      {"data/script/boot.nut", 0x5CF86515u},
      {"DATA\\Script\\Boot.nut", 0x5CF86515u},
      {"data\\script\\boot.nut", 0x5CF86515u},
      {"a", 0x050C5D7Eu},
      {"A", 0x050C5D7Eu},
      {"\x80", 0xFAF3A29Fu},  // sign-extended byte
      {"x\x83"
       "Ab",
       0xE603E28Bu},  // trail byte 'A' is not lowered
  };
  for (const auto& c : cases) EXPECT_EQ(GetPathHash(c.path), c.hash) << c.path;
}

TEST(PathHash, FileNameHashDropsCurrentDirectoryPrefix) {
  const std::uint32_t expected = 0x5CF86515u;
  for (const char* path : {"./data/script/boot.nut", ".\\data\\script\\boot.nut", "data/script/boot.nut"})
    EXPECT_EQ(GetFileNameHash(path), expected) << path;
  EXPECT_EQ(GetFileNameHash(std::string("./DATA/script/boot.nut")), expected);
  EXPECT_EQ(GetFileNameHash(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(GetFileNameHash(""), 0u);
  EXPECT_EQ(GetFileNameHash("."), GetPathHash("."));
}

TEST(PathHash, LengthLimits) {
  EXPECT_NE(GetPathHash(std::string(259, 'a')), 0u);
  EXPECT_EQ(GetPathHash(std::string(260, 'a')), 0u);
  EXPECT_EQ(GetPathHash(""), 0u);
  EXPECT_NE(GetDirectoryHash(std::string(259, 'a')), 0u);
  EXPECT_EQ(GetDirectoryHash(std::string(260, 'a')), 0u);
}

TEST(PathHash, QuestionMarkNamesAHash) {
  EXPECT_EQ(GetPathHash(std::string("?\x78\x56\x34\x12", 5)), 0x12345678u);
  // Letters after '?' are not lowered: the bytes are the hash.
  EXPECT_EQ(GetPathHash(std::string("?ABCD")), 0x44434241u);
  EXPECT_EQ(GetPathHash(std::string("?ABCDtail")), 0x44434241u);
  // Too short to hold a hash: no read past the end, and no file named.
  for (const char* shortPath : {"?", "?a", "?ab", "?abc"})
    EXPECT_EQ(GetPathHash(std::string(shortPath)), 0u) << shortPath;
}

TEST(PathHash, DoubleByteCharactersKeepTheirTrailByte) {
  // 0x83 0x5C is one character whose second byte looks like '\\'.
  EXPECT_EQ(NormalizePath(std::string("DIR/\x83\x5C/\x83\x41/B")), std::string("dir\\\x83\x5C\\\x83\x41\\b"));
  // A '/' right after a lead byte is its trail byte, so it stays '/'.
  EXPECT_NE(GetPathHash(std::string("\x83/")), GetPathHash(std::string("\x83\\")));
  // 0x80 and 0xA0-0xDF are single bytes: what follows is converted.
  EXPECT_EQ(NormalizePath(std::string("\xB1/A\x80/A")), std::string("\xB1\\a\x80\\a"));
  // A lead byte in the last place is copied alone.
  EXPECT_EQ(NormalizePath(std::string("A\x83")), std::string("a\x83"));
  // Splitting and separator changes leave the trail byte alone too.
  EXPECT_EQ(FindLastSeparator(std::string("a/\x83\x5C.txt")), 1u);
  EXPECT_EQ(FindLastSeparator(std::string("a\\b/c\\d")), 5u);
  EXPECT_EQ(FindLastSeparator(std::string("\x83\x5C")), std::string::npos);
  EXPECT_EQ(ToSlashSeparators(std::string("a\\\x83\x5C\\b")), std::string("a/\x83\x5C/b"));
}

TEST(PathHash, DirectoryHashAddsOneSeparator) {
  EXPECT_EQ(GetDirectoryHash("data/script"), 0x8D7756F2u);
  for (const char* path : {"data/script/", "data\\script\\", "DATA\\Script"})
    EXPECT_EQ(GetDirectoryHash(path), 0x8D7756F2u) << path;
  EXPECT_EQ(GetDirectoryHash("data\\script"), GetPathHash("data\\script\\"));
  // The '?' rule is for file names only.
  const std::string withSeparator = "?abc\\";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(withSeparator.data());
  EXPECT_EQ(GetDirectoryHash("?abc"), Fnv1Hash(bytes, bytes + withSeparator.size()));
}

TEST(PathHash, Fnv1OverByteRanges) {
  const std::vector<std::uint8_t> bytes = {'a', 0x80, 0xFF, 0};
  EXPECT_EQ(Fnv1Hash(bytes), Fnv1Hash(bytes.data(), bytes.data() + bytes.size()));
  EXPECT_EQ(Fnv1Hash({}), kFnv1Offset);
  // Hashing in pieces gives the same value as in one go.
  EXPECT_EQ(Fnv1Update(Fnv1Hash(bytes.data(), bytes.data() + 2), bytes.data() + 2, bytes.data() + 4), Fnv1Hash(bytes));
}

}  // namespace
}  // namespace QV4

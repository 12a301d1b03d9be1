#pragma once
// Name hashes of packaged files. Every file in a data package is found by the
// 32-bit hash of its relative path, so these functions must give exactly the
// values the packer stored: lower-case ASCII, '\\' separators, double-byte
// (code page 932) characters kept whole, then FNV-1 over sign-extended bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QV4 {

// Paths of this many bytes or more hash to 0, as no stored name is that long.
inline constexpr std::size_t kMaxPathBytes = 260;

// 32-bit FNV-1 where each byte is XORed as a signed 8-bit value widened to
// 32 bits: bytes 0x80 and up set the 24 upper bits too. Stored packages were
// hashed this way, so the quirk is part of the format.
std::uint32_t Fnv1Hash(const std::uint8_t* first, const std::uint8_t* last);
std::uint32_t Fnv1Hash(const std::vector<std::uint8_t>& bytes);
// Continues a hash over another range; start from kFnv1Offset.
inline constexpr std::uint32_t kFnv1Offset = 0x811C9DC5u;
std::uint32_t Fnv1Update(std::uint32_t hash, const std::uint8_t* first, const std::uint8_t* last);

// Writes the normalised n bytes of path and a terminating zero to output
// (which must hold n + 1 bytes): '/' becomes '\\', A-Z become a-z, and the
// trail byte of a double-byte character is never converted.
void NormalizePath(char* output, const char* path, std::size_t n);
std::string NormalizePath(std::string_view path);

// Position of the last '/' or '\\' that is a separator, not the trail byte
// of a double-byte character; npos when there is none.
std::size_t FindLastSeparator(std::string_view path);
// The path with every separator made '/', double-byte characters kept whole.
std::string ToSlashSeparators(std::string_view path);

// Hash of a relative path of n bytes. "?" followed by four bytes names a file
// by its hash (little-endian); a "?" path shorter than that gives 0.
std::uint32_t GetPathHash(const char* path, std::size_t n);
inline std::uint32_t GetPathHash(std::string_view path) { return GetPathHash(path.data(), path.size()); }

// GetPathHash after dropping a leading "./" or ".\\"; null or empty gives 0.
std::uint32_t GetFileNameHash(const char* path);
std::uint32_t GetFileNameHash(const std::string& path);

// Hash of a directory path with a trailing separator added when missing, so
// "data/script" and "data\\script\\" give the same value. No "?" rule.
std::uint32_t GetDirectoryHash(const char* path, std::size_t n);
inline std::uint32_t GetDirectoryHash(std::string_view path) { return GetDirectoryHash(path.data(), path.size()); }

}  // namespace QV4

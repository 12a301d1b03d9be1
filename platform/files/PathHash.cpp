/*
 * Computes the 32-bit name hashes used in packages. Paths are normalised into a stack buffer
 * (ASCII lower-cased, '/' made '\\', double-byte characters copied whole) and hashed with FNV-1
 * over sign-extended bytes. GetFileNameHash drops a leading "./" before GetPathHash, which also
 * takes the "?" form that carries a hash directly; GetDirectoryHash adds a trailing separator.
 * FindLastSeparator and ToSlashSeparators skip trail bytes by the same lead-byte rule.
 */
#include "platform/files/PathHash.h"

#include <cstring>

namespace QV4 {

namespace {

constexpr std::uint32_t kFnv1Prime = 0x01000193u;

// Bytes 0x81 to 0x9F and 0xE0 to 0xFF start a two-byte character; the byte after them is never
// treated as ASCII.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || c >= 0xE0; }

}  // namespace

std::uint32_t Fnv1Update(std::uint32_t hash, const std::uint8_t* first, const std::uint8_t* last) {
  for (; first != last; ++first) {
    // Multiply first, then XOR, in FNV-1 order. A byte 0x80 XORs 0xFFFFFF80, not 0x80.
    hash *= kFnv1Prime;
    hash ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*first)));
  }
  return hash;
}

std::uint32_t Fnv1Hash(const std::uint8_t* first, const std::uint8_t* last) {
  return Fnv1Update(kFnv1Offset, first, last);
}

std::uint32_t Fnv1Hash(const std::vector<std::uint8_t>& bytes) {
  return Fnv1Hash(bytes.data(), bytes.data() + bytes.size());
}

void NormalizePath(char* output, const char* path, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x80) {
      char out = path[i];
      if (c == '/')
        out = '\\';
      else if (c >= 'A' && c <= 'Z')
        out = static_cast<char>(c - 'A' + 'a');
      output[i++] = out;
    } else if (IsLeadByte(c)) {
      // The trail byte may look like '\\' or a capital letter; it belongs to
      // the character and is kept as it is.
      output[i] = path[i];
      ++i;
      // A lead byte at the very end is copied alone, without reading past n.
      if (i < n) {
        output[i] = path[i];
        ++i;
      }
    } else {
      output[i] = path[i];
      ++i;
    }
  }
  output[n] = '\0';
}

std::string NormalizePath(std::string_view path) {
  // The extra byte takes the terminating zero NormalizePath writes; pop_back removes it again.
  std::string out(path.size() + 1, '\0');
  NormalizePath(out.data(), path.data(), path.size());
  out.pop_back();
  return out;
}

std::size_t FindLastSeparator(std::string_view path) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c == '/' || c == '\\')
      found = i;
    else if (IsLeadByte(c))
      ++i;
  }
  return found;
}

std::string ToSlashSeparators(std::string_view path) {
  std::string out(path);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '\\')
      out[i] = '/';
    else if (IsLeadByte(c))
      ++i;
  }
  return out;
}

std::uint32_t GetPathHash(const char* path, std::size_t n) {
  // The length limit also keeps n + 1 bytes inside the 261-byte buffer below.
  if (path == nullptr || n == 0 || n >= kMaxPathBytes) return 0;
  if (path[0] == '?') {
    if (n < 5) return 0;
    std::uint8_t b[4];
    // The four bytes after '?' are taken as they are, not normalised; bytes after the fifth are
    // ignored.
    std::memcpy(b, path + 1, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }
  char buffer[kMaxPathBytes + 1];
  NormalizePath(buffer, path, n);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  return Fnv1Hash(bytes, bytes + n);
}

std::uint32_t GetFileNameHash(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::size_t n = std::strlen(path);
  // Only one leading "./" or ".\\" is removed.
  if (n >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) {
    path += 2;
    n -= 2;
  }
  return GetPathHash(path, n);
}

std::uint32_t GetFileNameHash(const std::string& path) {
  // The string may hold zero bytes; hash up to the first, like the characters form.
  return GetFileNameHash(path.c_str());
}

std::uint32_t GetDirectoryHash(const char* path, std::size_t n) {
  if (path == nullptr || n == 0 || n >= kMaxPathBytes) return 0;
  // Room for the added separator and the terminating zero.
  char buffer[kMaxPathBytes + 2];
  NormalizePath(buffer, path, n);
  std::size_t len = n;
  // "data/script" becomes "data\\script\\" here; a path already ending in '/' was turned into '\\'
  // and gets no second separator.
  if (buffer[len - 1] != '\\') buffer[len++] = '\\';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  return Fnv1Hash(bytes, bytes + len);
}

}  // namespace QV4

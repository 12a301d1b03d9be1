#include "platform/files/DiskPath.h"

#include "platform/files/PathHash.h"
#include "platform/host/text/Cp932.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV4 {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The entry of directory that equals name but for letter case; the smallest
// such name when there are several, so the choice does not depend on the
// order the directory lists them in.
bool FindIgnoringCase(const std::string& directory, std::string_view name, std::string& found) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (EqualsIgnoringAsciiCase(candidate, name) && (!any || candidate < found)) {
      found = candidate;
      any = true;
    }
  }
  ::closedir(dir);
  return any;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms or surrogates.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n;
    std::uint32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, c = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

std::string ToUtf8(std::string_view cp932) {
  return IsAscii(cp932) ? std::string(cp932) : host::text::Cp932ToUtf8(cp932);
}

// The name in directory that element stands for: its UTF-8 form, then that form in
// another letter case, then its code page 932 bytes as written or in another case.
bool FindElement(const std::string& directory, std::string_view element, std::string& found) {
  const std::string utf8 = ToUtf8(element);
  if (Exists(directory + utf8)) {
    found = utf8;
    return true;
  }
  if (FindIgnoringCase(directory, utf8, found)) return true;
  if (utf8 == element) return false;
  if (Exists(directory + std::string(element))) {
    found = element;
    return true;
  }
  return FindIgnoringCase(directory, element, found);
}

}  // namespace

std::string DiskNameToScript(std::string_view name) {
  if (IsAscii(name) || !IsUtf8(name)) return std::string(name);
  // A name with no code page 932 form stays as it is, so it still leads back here.
  std::string cp932 = host::text::Utf8ToCp932(name);
  return host::text::Cp932ToUtf8(cp932) == name ? cp932 : std::string(name);
}

std::string ResolveDiskPath(std::string_view path) {
  const std::string unified = ToSlashSeparators(path);
  // Other bytes may name a file in two ways; each element decides which one wins.
  if (unified.empty() || (IsAscii(unified) && Exists(unified))) return unified;

  std::string result;
  std::size_t start = 0;
  if (unified[0] == '/') {
    result = "/";
    start = 1;
  }
  bool missing = false;  // below a missing element nothing can be found
  // Empty elements (doubled separators) drop out; a trailing separator stays
  // because the element before it already added one.
  while (start <= unified.size()) {
    std::size_t end = unified.find('/', start);
    if (end == std::string::npos) end = unified.size();
    const std::string_view element(unified.data() + start, end - start);
    const bool last = end == unified.size();
    if (!element.empty()) {
      std::string chosen;
      if (missing || element == "." || element == ".." || !FindElement(result, element, chosen)) {
        chosen = ToUtf8(element);
        missing = missing || (element != "." && element != "..");
      }
      result += chosen;
      if (!last) result += '/';
    }
    start = end + 1;
  }
  return result;
}

}  // namespace QV4

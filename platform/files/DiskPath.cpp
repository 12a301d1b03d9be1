#include "platform/files/DiskPath.h"

#include "platform/files/PathHash.h"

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
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// The entry of directory that equals name but for letter case; the smallest
// such name when there are several, so the choice does not depend on the
// order the directory lists them in.
bool FindIgnoringCase(const std::string& directory, std::string_view name, std::string& found) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr)
    return false;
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

}  // namespace

std::string ResolveDiskPath(std::string_view path) {
  const std::string unified = ToSlashSeparators(path);
  if (unified.empty() || Exists(unified))
    return unified;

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
    if (end == std::string::npos)
      end = unified.size();
    const std::string_view element(unified.data() + start, end - start);
    const bool last = end == unified.size();
    if (!element.empty()) {
      std::string chosen(element);
      if (!missing && element != "." && element != "..") {
        const std::string candidate = result + chosen;
        if (!Exists(candidate)) {
          std::string found;
          if (FindIgnoringCase(result, element, found))
            chosen = found;
          else
            missing = true;
        }
      }
      result += chosen;
      if (!last)
        result += '/';
    }
    start = end + 1;
  }
  return result;
}

}  // namespace QV4

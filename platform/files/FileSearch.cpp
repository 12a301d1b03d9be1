#include "platform/files/FileSearch.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace QV4 {

namespace {

// Patterns come from scripts. Each must stay small enough to compile and match
// quickly: a few hundred bytes, whose repetition counts multiplied by its
// length stay below kMaxPatternStates (a rough count of the states a match
// walks through).
constexpr std::size_t kMaxPatternBytes = 512;
constexpr std::uint64_t kMaxPatternStates = 4096;
// Longer names can never be opened (they hash to 0): no pattern is tried on them.
constexpr std::size_t kMaxMatchedName = 259;

bool WithinBudget(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) return false;
  std::uint64_t states = pattern.size();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (pattern[i] != '{') continue;
    // {n}, {n,} or {n,m}: the largest number counts.
    std::uint64_t largest = 0, value = 0;
    std::size_t j = i + 1;
    for (; j < pattern.size() && ((pattern[j] >= '0' && pattern[j] <= '9') || pattern[j] == ','); ++j) {
      if (pattern[j] == ',') {
        largest = std::max(largest, value);
        value = 0;
      } else {
        value = std::min<std::uint64_t>(value * 10 + std::uint64_t(pattern[j] - '0'), kMaxPatternStates + 1);
      }
    }
    if (j < pattern.size() && pattern[j] == '}') states *= std::max<std::uint64_t>(std::max(largest, value), 1);
    if (states > kMaxPatternStates) return false;
  }
  return true;
}

std::regex Compile(const char* pattern) {
  // libstdc++ matches by backtracking unless told otherwise, which takes
  // exponential time for patterns such as "(a|a)*b" and recursion as deep as
  // the name; its polynomial mode (which has no back-references) takes neither.
#if defined(__GLIBCXX__)
  return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
#else
  return std::regex(pattern, std::regex::ECMAScript);
#endif
}

std::string LastElement(const std::string& path) {
  const std::size_t slash = FindLastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileSearch::Accepts(const std::string& fileName) const {
  if (patternBroken_) return false;
  if (!pattern_) return true;
  return fileName.size() <= kMaxMatchedName && std::regex_match(fileName, *pattern_);
}

bool FileSearch::FindFirst(const PackageFileSystem* set, FileSearch& search, const std::string& directory,
                           const char* pattern) {
  search.set_ = set;
  search.current_.clear();
  search.position_ = search.end_ = nullptr;
  search.iterator_ = {};
  if (pattern != nullptr && pattern[0] != '\0') {
    // Patterns come from scripts; a broken one is a miss, not an exception.
    try {
      if (!WithinBudget(pattern)) throw std::regex_error(std::regex_constants::error_complexity);
      search.pattern_.emplace(Compile(pattern));
      search.patternBroken_ = false;
    } catch (const std::regex_error&) {
      search.pattern_.reset();
      search.patternBroken_ = true;
    }
  }

  if (set != nullptr) {
    PackageFileSystem::NameRange range;
    if (!set->FindDirectory(range, directory.c_str())) {
      search.set_ = nullptr;
      return false;
    }
    search.position_ = range.first;
    search.end_ = range.last;
    return search.TakePackageName();
  }

  search.directory_ = directory;
  std::error_code ec;
  const std::filesystem::path diskDirectory(ResolveDiskPath(directory.empty() ? "." : directory));
  if (!std::filesystem::is_directory(diskDirectory, ec)) return false;
  search.iterator_ = std::filesystem::directory_iterator(diskDirectory, ec);
  if (ec) return false;
  return search.TakeDiskEntry();
}

bool FileSearch::FindNext(FileSearch& search) {
  if (search.set_ != nullptr) {
    if (search.position_ == search.end_) return false;
    ++search.position_;
    return search.TakePackageName();
  }
  if (search.iterator_ == std::filesystem::directory_iterator{}) return false;
  std::error_code ec;
  search.iterator_.increment(ec);
  if (ec) {
    search.iterator_ = {};
    return false;
  }
  return search.TakeDiskEntry();
}

bool FileSearch::TakePackageName() {
  for (; position_ != end_; ++position_) {
    if (Accepts(LastElement(*position_))) {
      current_ = *position_;
      return true;
    }
  }
  return false;
}

bool FileSearch::TakeDiskEntry() {
  std::error_code ec;
  for (; iterator_ != std::filesystem::directory_iterator{}; iterator_.increment(ec)) {
    if (ec) {
      iterator_ = {};
      return false;
    }
    if (iterator_->is_directory(ec)) continue;
    // Scripts see and match names in code page 932, as in a package.
    const std::string name = DiskNameToScript(iterator_->path().filename().string());
    if (Accepts(name)) {
      current_ = directory_;
      if (!current_.empty() && current_.back() != '/' && current_.back() != '\\') current_ += '/';
      current_ += name;
      return true;
    }
  }
  return false;
}

}  // namespace QV4

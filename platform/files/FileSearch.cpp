#include "platform/files/FileSearch.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace QV4 {

namespace {

// Patterns come from scripts. Each must stay small enough to compile and match quickly: a few
// hundred bytes, whose matcher stays below kMaxPatternStates states. The matcher holds one copy
// of a repeated part for each repetition, so a count multiplies what it repeats: parts in
// sequence or in alternatives add up, and only repeats nested inside repeats multiply.
constexpr std::size_t kMaxPatternBytes = 512;
constexpr std::uint64_t kMaxPatternStates = 4096;
// Longer names can never be opened (they hash to 0): no pattern is tried on them.
constexpr std::size_t kMaxMatchedName = 259;

// Counts the matcher states of a pattern, saturating just above the budget. A malformed pattern
// gets some count; the regex compiler refuses it anyway.
class PatternSize {
 public:
  explicit PatternSize(std::string_view pattern) : p_(pattern) {}

  std::uint64_t Total() {
    std::uint64_t total = Alternatives();
    // A stray ')' ends nothing: count on past it.
    while (i_ < p_.size()) {
      ++i_;
      total = Add(total, Alternatives());
    }
    return total;
  }

 private:
  static std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kMaxPatternStates + 1); }
  static std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > (kMaxPatternStates + 1) / b ? kMaxPatternStates + 1 : std::min(a * b, kMaxPatternStates + 1);
  }

  // Alternatives up to an unmatched ')' or the end.
  std::uint64_t Alternatives() {
    std::uint64_t total = Sequence();
    while (i_ < p_.size() && p_[i_] == '|') {
      ++i_;
      total = Add(total, Sequence());
    }
    return total;
  }

  std::uint64_t Sequence() {
    std::uint64_t total = 0;
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') total = Add(total, Repeated(Atom()));
    return total;
  }

  std::uint64_t Atom() {
    const char c = p_[i_++];
    if (c == '\\') {
      if (i_ < p_.size()) ++i_;
      return 1;
    }
    if (c == '[') {
      if (i_ < p_.size() && p_[i_] == '^') ++i_;
      if (i_ < p_.size() && p_[i_] == ']') ++i_;
      while (i_ < p_.size() && p_[i_] != ']') i_ += p_[i_] == '\\' ? 2 : 1;
      i_ = std::min(i_ + 1, p_.size());
      return 1;
    }
    if (c == '(') {
      if (i_ + 1 < p_.size() && p_[i_] == '?') i_ += 2;  // (?: (?= (?!
      const std::uint64_t inner = Alternatives();
      if (i_ < p_.size()) ++i_;  // ')'
      return Add(inner, 2);      // the group's opening and closing
    }
    return 1;
  }

  // Applies the quantifiers after an atom: *, + and ? keep one copy, {n}, {n,} and {n,m} make as
  // many copies as the largest number.
  std::uint64_t Repeated(std::uint64_t atom) {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '*' || c == '+' || c == '?') {
        ++i_;
        continue;
      }
      if (c != '{') break;
      std::uint64_t largest = 0, value = 0;
      std::size_t j = i_ + 1;
      for (; j < p_.size() && ((p_[j] >= '0' && p_[j] <= '9') || p_[j] == ','); ++j) {
        if (p_[j] == ',') {
          largest = std::max(largest, value);
          value = 0;
        } else {
          value = std::min<std::uint64_t>(value * 10 + std::uint64_t(p_[j] - '0'), kMaxPatternStates + 1);
        }
      }
      if (j >= p_.size() || p_[j] != '}') break;  // a plain '{'
      atom = Times(atom, std::max<std::uint64_t>(std::max(largest, value), 1));
      i_ = j + 1;
    }
    return atom;
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

bool WithinBudget(std::string_view pattern) {
  return pattern.size() <= kMaxPatternBytes && PatternSize(pattern).Total() <= kMaxPatternStates;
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

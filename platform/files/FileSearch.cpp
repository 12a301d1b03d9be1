#include "platform/files/FileSearch.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"

namespace QV4 {

namespace {

std::string LastElement(const std::string& path) {
  const std::size_t slash = FindLastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileSearch::Accepts(const std::string& fileName) const {
  if (patternBroken_) return false;
  return !pattern_ || std::regex_match(fileName, *pattern_);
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
      search.pattern_.emplace(pattern, std::regex::ECMAScript);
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

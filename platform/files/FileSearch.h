#pragma once
// Search of file names in one directory, either of the package set or of the
// disk, optionally filtered by a regular expression (ECMAScript grammar) that
// must match a file's name as a whole.
//
// Matches are paths a loader can open: for a package directory the stored
// relative path ("data/anim/a.png"), for a disk directory the directory as
// given joined with the file name by '/'. The pattern is matched against the
// file name alone in both cases. Subdirectories are never returned.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace QV4 {

class PackageFileSystem;

class FileSearch {
 public:
  // Starts a search of directory in set (or on disk when set is null) and
  // takes the first match. A null or empty pattern keeps the previous one (a
  // new search has none, which matches every name). A pattern that does not
  // compile matches nothing; so does one that would take long to match: more
  // than 512 bytes, repetition counts that make it large ("(a?){1000}"), or a
  // back-reference. Names of 260 bytes or more (which cannot be opened) are
  // not matched.
  static bool FindFirst(const PackageFileSystem* set, FileSearch& search, const std::string& directory,
                        const char* pattern);
  static bool FindNext(FileSearch& search);

  const std::string& Current() const { return current_; }

 private:
  bool Accepts(const std::string& fileName) const;
  bool TakePackageName();
  bool TakeDiskEntry();

  std::string current_;
  const PackageFileSystem* set_ = nullptr;
  const std::string* position_ = nullptr;
  const std::string* end_ = nullptr;
  std::filesystem::directory_iterator iterator_;
  std::string directory_;
  std::optional<std::regex> pattern_;
  bool patternBroken_ = false;
};

}  // namespace QV4

#pragma once
// The set of loaded data packages: one index, keyed by path hash, over every
// file of every package loaded into it. A later package shadows the same path
// in an earlier one.
//
// Ownership and threads: the program's entry creates one set, loads the
// packages on the UI thread before any other thread starts, installs it with
// SetPackageFileSystem and keeps it for the life of the process. After that
// the set is only read, from any thread, without a lock.

#include "platform/files/PackageKey.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace QV4 {

// One file of the set.
struct PackageFileInfo {
  std::uint32_t packageIndex = 0;  // into the set's package paths
  std::uint32_t nameHash = 0;
  std::uint32_t contentHash = 0;  // Fnv1Hash of the plain bytes, 0 when not stored
  std::uint32_t offset = 0;       // absolute byte offset in the package file
  std::uint32_t size = 0;
  std::array<std::uint8_t, 16> mask{};  // stored byte i = plain byte i ^ mask[i % 16]
};

class PackageFileSystem {
 public:
  // Names of one directory, as the package's name table stores them: whole
  // relative paths with '/' separators, usable as they are to open the file.
  struct NameRange {
    const std::string* first = nullptr;
    const std::string* last = nullptr;
  };

  PackageFileSystem() = default;
  ~PackageFileSystem();
  PackageFileSystem(const PackageFileSystem&) = delete;
  PackageFileSystem& operator=(const PackageFileSystem&) = delete;

  // Adds one package file. Without a key the program's key is used. Returns
  // false (and leaves the set exactly as it was) when the file is missing or
  // unreadable, is not a package, has a block that does not decipher, points
  // outside itself or holds no files; LastError() then says which.
  bool Load(const char* path, const PackageKey* key = nullptr);
  bool Load(const std::string& path, const PackageKey* key = nullptr) { return Load(path.c_str(), key); }
  const std::string& LastError() const { return lastError_; }

  // Name hash of a path relative to the current directory, absolute, or
  // starting with "./"; the package folder's prefix is dropped first. The
  // characters form accepts ".\\" only, the string form also "./".
  std::uint32_t GetPathHash(const char* path) const;
  std::uint32_t GetPathHash(const std::string& path) const;

  const PackageFileInfo* FindFileInfo(const char* path) const { return FindFileInfoByHash(GetPathHash(path)); }
  const PackageFileInfo* FindFileInfo(const std::string& path) const { return FindFileInfoByHash(GetPathHash(path)); }
  const PackageFileInfo* FindFileInfoByHash(std::uint32_t nameHash) const;

  std::uint32_t GetDirectoryHash(const char* path) const;
  // True and the directory's names when the directory is in the set.
  bool FindDirectory(NameRange& range, const char* path) const;

  // Path of the package that holds entry, exactly as it was given to Load.
  const std::string& GetPackagePath(const PackageFileInfo& entry) const;

  std::size_t PackageCount() const { return packagePaths_.size(); }
  // Every file of the set, sorted by name hash.
  const std::vector<std::pair<std::uint32_t, PackageFileInfo>>& Files() const { return files_; }
  // Every directory of the set, sorted by directory hash.
  const std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& Directories() const { return directories_; }

 private:
  std::uint32_t RelativeHash(const char* path, std::size_t n, bool directory) const;

  std::vector<std::string> packagePaths_;
  std::vector<std::FILE*> packageFiles_;  // held open so a package stays readable
  std::uint32_t packageDirectoryLength_ = 0;
  std::uint32_t absoluteDirectoryLength_ = 0;
  // Sorted vectors searched by bisection: built once at start-up, then read
  // many times from every thread, so compactness beats insertion speed.
  std::vector<std::pair<std::uint32_t, PackageFileInfo>> files_;
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> directories_;
  std::string lastError_;
};

// The process-wide set; a plain pointer, owned by whoever installed it.
void SetPackageFileSystem(PackageFileSystem* set);
PackageFileSystem* GetPackageFileSystem();

// Start-up packages: "lumie_t.dat" is required, "lumie_t_a.dat" and
// "lumie_t_b.dat" are loaded when they load (a missing one is no error).
inline constexpr const char* kMainPackageName = "lumie_t.dat";
inline constexpr const char* kOptionalPackageNames[2] = {"lumie_t_a.dat", "lumie_t_b.dat"};
inline constexpr const char* kMainPackageFailureMessage = "ゲームスレッドの起動に失敗";

// Loads the start-up packages from the current directory into set with the
// program's key. Returns false when the required package did not load; the
// caller then shows kMainPackageFailureMessage (caption "エラー") and exits.
bool LoadGamePackages(PackageFileSystem& set);

}  // namespace QV4

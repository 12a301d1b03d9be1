/*
 * Builds the package set. Load opens a package, reads and deciphers its index through a positional
 * reader, and keeps a separate stdio stream open on it. Only once every check has passed does it
 * merge the package's entries into the sorted file and directory tables and record the folder
 * prefix lengths. The path-hash methods strip those prefixes before hashing, and the lookups
 * bisect the sorted tables. The installed set is published through an atomic pointer.
 */
#include "platform/files/PackageFileSystem.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageIndex.h"
#include "platform/files/PathHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace QV4 {

namespace {

// The release store in SetPackageFileSystem pairs with the acquire load in GetPackageFileSystem. A
// thread that sees the pointer therefore also sees the set fully loaded.
std::atomic<PackageFileSystem*> g_packageFileSystem{nullptr};

// Reads the package with pread at explicit offsets, so no file position is shared. The descriptor
// is closed by the FdCloser in Load, not by this object.
class FilePackageSource final : public PackageSource {
 public:
  FilePackageSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const override {
    auto* out = static_cast<char*>(destination);
    // pread may deliver fewer bytes than asked, so the loop continues. A return of 0 (end of file)
    // or an error fails the whole read: asking 100 bytes 40 before the end gets 40, then 0, then
    // false.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, off_t(offset));
      if (got <= 0) return false;
      out += got;
      offset += std::uint64_t(got);
      n -= std::size_t(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Closes the descriptor on every return path of Load, successful or not.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Length of the directory part of path plus one for its separator; 0 for a
// bare file name.
std::uint32_t DirectoryPartLength(std::string_view path) {
  // For example, a path whose last separator is at index 4 gives 5, the length of the folder with
  // its separator.
  const std::size_t slash = FindLastSeparator(path);
  return slash == std::string_view::npos ? 0 : std::uint32_t(slash + 1);
}

// Counts as absolute a leading '/', a drive letter form whose second character is ':', and a
// leading double backslash.
bool IsAbsolute(const char* path, std::size_t n) {
  return (n >= 1 && path[0] == '/') || (n >= 2 && path[1] == ':') || (n >= 2 && path[0] == '\\' && path[1] == '\\');
}

// ".\\" always matches, "./" only when acceptSlash is set. The n >= 2 test keeps both reads inside
// the string.
bool StartsWithDot(const char* path, std::size_t n, bool acceptSlash) {
  return n >= 2 && path[0] == '.' && (path[1] == '\\' || (acceptSlash && path[1] == '/'));
}

}  // namespace

// Closes every package stream that a successful Load kept open.
PackageFileSystem::~PackageFileSystem() {
  for (std::FILE* file : packageFiles_) std::fclose(file);
}

bool PackageFileSystem::Load(const char* path, const PackageKey* key) {
  // Cleared first, so after a success LastError() is empty.
  lastError_.clear();
  if (path == nullptr) {
    lastError_ = "no package path";
    return false;
  }
  const std::string diskPath = ResolveDiskPath(path);
  FdCloser fd{::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) {
    lastError_ = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Rejects directories and devices, whose st_size is not the length of readable package data.
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    lastError_ = std::string(path) + ": not a readable file";
    return false;
  }

  // Declared at function scope so key stays valid for as long as the cipher and the index read use
  // it.
  PackageKey programKey;
  if (key == nullptr) {
    if (!MakePackageKey(programKey)) {
      lastError_ = "the program's package key is unreadable";
      return false;
    }
    key = &programKey;
  }
  PackageCipher cipher(*key);
  FilePackageSource source(fd.fd, std::uint64_t(st.st_size));
  PackageIndex index;
  std::string error;
  if (!ReadPackageIndex(source, cipher, index, error)) {
    lastError_ = std::string(path) + ": " + error;
    return false;
  }
  // A damaged name table is only reported: the load still succeeds and files stay findable by
  // hash, but FindDirectory lists fewer names.
  if (!index.namesComplete)
    std::fprintf(stderr, "%s: the name table is damaged; file search will miss some of its names\n", path);

  // The stream that keeps the package held open. Failing here returns before the set is touched.
  std::FILE* held = std::fopen(diskPath.c_str(), "rb");
  if (held == nullptr) {
    lastError_ = std::string(path) + ": " + std::strerror(errno);
    return false;
  }

  // Everything is checked; only now does the set change, so a failed load
  // leaves it as it was.
  const auto packageIndex = std::uint32_t(packagePaths_.size());
  // packageIndex is the slot that the path will take in packagePaths_ further down.
  std::vector<std::pair<std::uint32_t, PackageFileInfo>> added;
  added.reserve(index.files.size());
  for (const PackageIndexEntry& e : index.files)
    added.push_back({e.nameHash, PackageFileInfo{packageIndex, e.nameHash, e.contentHash, e.offset, e.size, e.mask}});
  // Within one package the last record of a hash wins.
  std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // stable_sort keeps records of equal hash in record order. unique run over reverse iterators
  // then keeps the last record of each hash and packs the survivors at the back; the erase drops
  // the leftovers at the front. For example, hashes 5(A), 3, 5(B) sort to 3, 5A, 5B and end as 3,
  // 5B.
  auto lastOfEach =
      std::unique(added.rbegin(), added.rend(), [](const auto& a, const auto& b) { return a.first == b.first; });
  added.erase(added.begin(), lastOfEach.base());

  // Merges two sorted lists that each hold one entry per hash, so files_ stays sorted and unique,
  // as FindFileInfoByHash's bisection requires.
  std::vector<std::pair<std::uint32_t, PackageFileInfo>> merged;
  merged.reserve(files_.size() + added.size());
  auto oldIt = files_.begin();
  for (const auto& entry : added) {
    while (oldIt != files_.end() && oldIt->first < entry.first) merged.push_back(*oldIt++);
    if (oldIt != files_.end() && oldIt->first == entry.first) ++oldIt;  // shadowed by the later package
    merged.push_back(entry);
  }
  // Old entries whose hashes exceed every new hash.
  merged.insert(merged.end(), oldIt, files_.end());
  files_ = std::move(merged);

  // A directory present in several packages lists the names of all of them.
  for (auto& [hash, names] : index.directories) {
    // Inserting at the lower_bound position keeps directories_ sorted for FindDirectory.
    auto it = std::lower_bound(directories_.begin(), directories_.end(), hash,
                               [](const auto& d, std::uint32_t h) { return d.first < h; });
    if (it == directories_.end() || it->first != hash) {
      directories_.insert(it, {hash, std::move(names)});
      continue;
    }
    // Names already listed are skipped, and new ones are appended after them. They are moved out
    // of index, which is not used afterwards.
    std::unordered_set<std::string> known(it->second.begin(), it->second.end());
    for (auto& name : names)
      if (known.insert(name).second) it->second.push_back(std::move(name));
  }

  // The path is stored as given, not as resolved, which is why GetPackagePath returns it
  // unchanged.
  packagePaths_.emplace_back(path);
  packageFiles_.push_back(held);
  // The package folder prefix is what a path relative to the current folder
  // starts with; a package given by an absolute path has none, or every
  // relative name would lose its first characters.
  packageDirectoryLength_ = IsAbsolute(path, std::strlen(path)) ? 0 : DirectoryPartLength(path);
  // Both prefix lengths are overwritten on each successful Load, so lookups use the folder of the
  // last package loaded.
  std::error_code ec;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(diskPath), ec).lexically_normal();
  // On a failure of absolute the length is 0, and absolute paths are then hashed whole.
  absoluteDirectoryLength_ = ec ? 0 : DirectoryPartLength(absolute.string());
  return true;
}

std::uint32_t PackageFileSystem::RelativeHash(const char* path, std::size_t n, bool directory) const {
  return directory ? QV4::GetDirectoryHash(path, n) : QV4::GetPathHash(path, n);
}

// Absolute paths lose the package folder's absolute prefix by length. With a package at "/g/x.dat"
// the length is 3, so "/g/data/a.png" is hashed as "data/a.png".
std::uint32_t PackageFileSystem::GetPathHash(const char* path) const {
  if (path == nullptr || path[0] == '\0') return 0;
  std::size_t n = std::strlen(path);
  if (n > absoluteDirectoryLength_ && IsAbsolute(path, n))
    return QV4::GetPathHash(path + absoluteDirectoryLength_, n - absoluteDirectoryLength_);
  // With a package folder length of 5, ".\\data/a.png" drops 7 characters and hashes "a.png"; a
  // path shorter than the drop gives 0.
  if (StartsWithDot(path, n, false)) {
    const std::size_t drop = packageDirectoryLength_ + 2;
    return drop <= n ? QV4::GetPathHash(path + drop, n - drop) : 0;
  }
  // Other relative paths are hashed whole here, while the string form drops the package folder
  // prefix.
  return QV4::GetPathHash(path, n);
}

// Like the characters form, but it also accepts "./". A plain relative path loses the package
// folder prefix: with a length of 5, "data/a.png" hashes "a.png", and anything shorter than the
// prefix gives 0.
std::uint32_t PackageFileSystem::GetPathHash(const std::string& path) const {
  const char* p = path.c_str();
  const std::size_t n = path.size();
  if (n > absoluteDirectoryLength_ && IsAbsolute(p, n))
    return QV4::GetPathHash(p + absoluteDirectoryLength_, n - absoluteDirectoryLength_);
  if (n >= packageDirectoryLength_ + 2 && StartsWithDot(p, n, true))
    return QV4::GetPathHash(p + packageDirectoryLength_ + 2, n - packageDirectoryLength_ - 2);
  if (n < packageDirectoryLength_) return 0;
  return QV4::GetPathHash(p + packageDirectoryLength_, n - packageDirectoryLength_);
}

// Same prefix handling as the characters form of GetPathHash, but it hashes with the directory
// hash.
std::uint32_t PackageFileSystem::GetDirectoryHash(const char* path) const {
  if (path == nullptr || path[0] == '\0') return 0;
  std::size_t n = std::strlen(path);
  if (n > absoluteDirectoryLength_ && IsAbsolute(path, n))
    return RelativeHash(path + absoluteDirectoryLength_, n - absoluteDirectoryLength_, true);
  if (StartsWithDot(path, n, false)) {
    const std::size_t drop = packageDirectoryLength_ + 2;
    return drop <= n ? RelativeHash(path + drop, n - drop, true) : 0;
  }
  return RelativeHash(path, n, true);
}

const PackageFileInfo* PackageFileSystem::FindFileInfoByHash(std::uint32_t nameHash) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), nameHash,
                             [](const auto& entry, std::uint32_t h) { return entry.first < h; });
  return it != files_.end() && it->first == nameHash ? &it->second : nullptr;
}

// The range points into directories_, so a later Load that adds names to this directory can
// invalidate it.
bool PackageFileSystem::FindDirectory(NameRange& range, const char* path) const {
  const std::uint32_t hash = GetDirectoryHash(path);
  auto it = std::lower_bound(directories_.begin(), directories_.end(), hash,
                             [](const auto& d, std::uint32_t h) { return d.first < h; });
  if (it == directories_.end() || it->first != hash) return false;
  range.first = it->second.data();
  range.last = it->second.data() + it->second.size();
  return true;
}

const std::string& PackageFileSystem::GetPackagePath(const PackageFileInfo& entry) const {
  static const std::string empty;
  // An entry whose packageIndex lies outside this set gets an empty path instead of an
  // out-of-range read.
  return entry.packageIndex < packagePaths_.size() ? packagePaths_[entry.packageIndex] : empty;
}

void SetPackageFileSystem(PackageFileSystem* set) { g_packageFileSystem.store(set, std::memory_order_release); }

PackageFileSystem* GetPackageFileSystem() { return g_packageFileSystem.load(std::memory_order_acquire); }

// The key is made once and shared by every package. A failed optional load leaves the set
// unchanged and is ignored.
bool LoadGamePackages(PackageFileSystem& set) {
  PackageKey key;
  if (!MakePackageKey(key)) return false;
  if (!set.Load(kMainPackageName, &key)) return false;
  for (const char* name : kOptionalPackageNames) set.Load(name, &key);
  return true;
}

}  // namespace QV4

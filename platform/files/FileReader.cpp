#include "platform/files/FileReader.h"

#include "platform/files/DiskPath.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace QV4 {

namespace {

int OpenForReading(const char* path) {
  if (path == nullptr) return -1;
  const std::string diskPath = ResolveDiskPath(path);
  const int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The mask repeats every 16 bytes, so one 16-byte vector serves a whole
// buffer; held in a local it cannot alias the buffer, and each step is a
// plain vector XOR.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// XORs n bytes in place with the mask from phase pos mod 16. The body is
// compiled twice, once for AVX2, and the copy is picked at run time: this pass
// is what a packaged read costs on top of a plain one. (An ifunc from
// target_clones would do the same, but its resolver runs before any sanitizer
// runtime is up and crashes every sanitized program at load.)
[[gnu::always_inline]] inline void UnmaskBody(std::uint8_t* bytes, std::size_t n, std::uint32_t pos,
                                              const std::array<std::uint8_t, 32>& mask) {
  const std::uint8_t* m = mask.data() + (pos & 15);
  Bytes16 key;
  std::memcpy(&key, m, 16);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Bytes16 v[4];
    std::memcpy(v, bytes + i, 64);
    v[0] ^= key;
    v[1] ^= key;
    v[2] ^= key;
    v[3] ^= key;
    std::memcpy(bytes + i, v, 64);
  }
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    std::memcpy(&v, bytes + i, 16);
    v ^= key;
    std::memcpy(bytes + i, &v, 16);
  }
  for (std::size_t j = 0; i < n; ++i, ++j) bytes[i] ^= m[j];
}

__attribute__((target("avx2"))) void UnmaskAvx2(std::uint8_t* bytes, std::size_t n, std::uint32_t pos,
                                                const std::array<std::uint8_t, 32>& mask) {
  UnmaskBody(bytes, n, pos, mask);
}

void UnmaskPlain(std::uint8_t* bytes, std::size_t n, std::uint32_t pos, const std::array<std::uint8_t, 32>& mask) {
  UnmaskBody(bytes, n, pos, mask);
}

void Unmask(std::uint8_t* bytes, std::size_t n, std::uint32_t pos, const std::array<std::uint8_t, 32>& mask) {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  (avx2 ? UnmaskAvx2 : UnmaskPlain)(bytes, n, pos, mask);
}

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::Open(const char* path) {
  Close();
  fd_ = OpenForReading(path);
  return fd_ >= 0;
}

void FileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileReader::Read(void* buffer, std::uint32_t n) {
  lastCount_ = 0;
  if (fd_ < 0) return false;
  auto* out = static_cast<char*>(buffer);
  while (lastCount_ < n) {
    const ssize_t got = ::read(fd_, out + lastCount_, n - lastCount_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    lastCount_ += std::uint32_t(got);
  }
  return true;
}

std::int64_t FileReader::Seek(std::int64_t distance, int origin) {
  if (fd_ < 0 || origin < kSeekBegin || origin > kSeekEnd) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return ::lseek(fd_, off_t(distance), kWhence[origin]);
}

std::uint32_t FileReader::GetSize() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), UINT32_MAX));
}

std::uint32_t FileReader::Tell() const {
  if (fd_ < 0) return 0;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : std::uint32_t(pos);
}

std::uint32_t FileReader::GetHash() {
  if (fd_ < 0) return 0;
  const std::uint32_t saved = Tell();
  const std::uint32_t size = GetSize();
  Seek(0, kSeekBegin);
  std::vector<std::uint8_t> chunk(std::min<std::uint32_t>(size, 64 * 1024));
  std::uint32_t hash = kFnv1Offset;
  std::uint32_t done = 0;
  while (done < size) {
    const auto want = std::min<std::uint32_t>(size - done, std::uint32_t(chunk.size()));
    Read(chunk.data(), want);
    // Bytes that did not come count as zeros, as if read into a cleared buffer.
    std::fill(chunk.begin() + LastCount(), chunk.begin() + want, 0);
    hash = Fnv1Update(hash, chunk.data(), chunk.data() + want);
    done += want;
  }
  Seek(saved, kSeekBegin);
  return hash;
}

bool PackageFileReader::OpenDisk(const char* path, std::uint32_t nameHash) {
  Close();
  if (!FileReader::Open(path)) return false;
  size_ = FileReader::GetSize();
  nameHash_ = nameHash;
  return true;
}

bool PackageFileReader::Open(const char* path) { return OpenDisk(path, GetFileNameHash(path)); }

void PackageFileReader::Close() {
  FileReader::Close();
  offset_ = size_ = nameHash_ = contentHash_ = position_ = 0;
  mask_.fill(0);
}

bool PackageFileReader::OpenEntry(const PackageFileInfo& entry, const PackageFileSystem& set) {
  if (!OpenDisk(set.GetPackagePath(entry).c_str(), entry.nameHash)) return false;
  // The set checked the entry against the package when it loaded; a package
  // changed since then is not read at all.
  struct stat st;
  if (::fstat(fd_, &st) != 0 || std::uint64_t(st.st_size) < std::uint64_t(entry.offset) + entry.size) {
    Close();
    return false;
  }
  offset_ = entry.offset;
  size_ = entry.size;
  contentHash_ = entry.contentHash;
  std::copy(entry.mask.begin(), entry.mask.end(), mask_.begin());
  std::copy(entry.mask.begin(), entry.mask.end(), mask_.begin() + 16);
  return true;
}

bool PackageFileReader::OpenFound(const PackageFileInfo* entry, const PackageFileSystem& set) {
  if (entry == nullptr) {
    Close();
    return false;
  }
  return OpenEntry(*entry, set);
}

bool PackageFileReader::OpenFromPackage(const std::string& name, const PackageFileSystem* set) {
  if (set == nullptr) return OpenDisk(name.c_str(), GetFileNameHash(name));
  return OpenFound(set->FindFileInfo(name), *set);
}

bool PackageFileReader::OpenFromPackage(const char* name, const PackageFileSystem* set) {
  if (name == nullptr) return false;
  if (set == nullptr) return OpenDisk(name, GetFileNameHash(name));
  return OpenFound(set->FindFileInfo(name), *set);
}

bool PackageFileReader::Read(void* buffer, std::uint32_t n) {
  lastCount_ = 0;
  if (fd_ < 0 || buffer == nullptr) return false;
  // Never past the entry: the bytes beyond it belong to another file.
  const std::uint32_t want = std::min(n, size_ - std::min(position_, size_));
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (lastCount_ < want) {
    const ssize_t got =
        ::pread(fd_, out + lastCount_, want - lastCount_, off_t(std::uint64_t(offset_) + position_ + lastCount_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lastCount_ += std::uint32_t(got);
  }
  // Only delivered bytes are unmasked, and the position follows them.
  if (mask_ != std::array<std::uint8_t, 32>{}) Unmask(out, lastCount_, position_, mask_);
  position_ += lastCount_;
  return lastCount_ > 0;
}

std::int64_t PackageFileReader::Seek(std::int64_t distance, int origin) {
  if (fd_ < 0) return -1;
  std::int64_t target;
  switch (origin) {
    case kSeekBegin:
      target = distance;
      break;
    case kSeekCurrent:
      target = std::int64_t(position_) + distance;
      break;
    case kSeekEnd:
      target = std::int64_t(size_) + distance;
      break;
    default:
      return -1;
  }
  if (target < 0 || target > std::int64_t(size_)) return -1;
  position_ = std::uint32_t(target);
  return target;
}

std::uint32_t PackageFileReader::GetHash() {
  if (fd_ < 0) return 0;
  return contentHash_ != 0 ? contentHash_ : FileReader::GetHash();
}

std::uint32_t GetFileHash(const char* name) {
  PackageFileReader reader;
  if (!reader.OpenFromPackage(name, GetPackageFileSystem())) return 0;
  return reader.GetHash();
}

}  // namespace QV4

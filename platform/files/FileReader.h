#pragma once
// Byte readers: FileReader reads a disk file, PackageFileReader one file of
// the package set (or a disk file when given no set), unmasking its bytes.
//
// Both are single-owner objects: one thread at a time, no locks. Many package
// readers may read the same package at once; each opens its own handle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace QV4 {

class PackageFileSystem;
struct PackageFileInfo;

// Seek origins.
inline constexpr int kSeekBegin = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

class FileReader {
 public:
  FileReader() = default;
  virtual ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Open(const std::string& path) { return Open(path.c_str()); }
  // Opens an existing file for reading; '\\' separators and any letter case
  // are accepted (see ResolveDiskPath). False for null or a missing file.
  virtual bool Open(const char* path);
  virtual void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to n bytes; LastCount() tells how many came. True when the read
  // itself succeeded, also when it delivered nothing at the end.
  virtual bool Read(void* buffer, std::uint32_t n);
  // Moves the position; returns the new position, or -1 for a bad origin or a
  // position that would fall before the start.
  virtual std::int64_t Seek(std::int64_t distance, int origin);
  virtual std::uint32_t GetSize() const;
  virtual std::uint32_t Tell() const;
  // Fnv1Hash of the whole content, read through the virtual Read so a package
  // reader hashes plain bytes; the position is kept. 0 when closed.
  virtual std::uint32_t GetHash();

  std::uint32_t LastCount() const { return lastCount_; }

 protected:
  int fd_ = -1;
  std::uint32_t lastCount_ = 0;
};

// Typical use, from any thread after start-up:
//   PackageFileReader reader;
//   if (reader.OpenFromPackage("data/sound/bgm.ogg", GetPackageFileSystem())) {
//     ... reader.Read(buffer, n); reader.LastCount(); reader.Seek(0, kSeekBegin);
//   }
// Sizes, positions and seeks count from the entry's first byte.
class PackageFileReader : public FileReader {
 public:
  PackageFileReader() = default;

  // Opens a file by the path scripts use. With a set: the file of that name in
  // the packages (a name the packages do not hold fails, even when a disk file
  // of that path exists). With no set: the disk file of that path.
  bool OpenFromPackage(const std::string& name, const PackageFileSystem* set);
  bool OpenFromPackage(const char* name, const PackageFileSystem* set);

  // Opens one entry of set directly (for tools that walk set.Files()).
  bool OpenEntry(const PackageFileInfo& entry, const PackageFileSystem& set);

  // Opens a disk file as a whole-file entry with no mask.
  bool Open(const char* path) override;
  using FileReader::Open;
  void Close() override;

  // Reads up to n bytes from the position, never past the entry's end; the
  // position advances by the count delivered (LastCount()). True when at
  // least one byte was delivered.
  bool Read(void* buffer, std::uint32_t n) override;
  // Positions are counted from the entry's first byte; a target outside
  // 0..GetSize() is refused with -1 and leaves the position as it was.
  std::int64_t Seek(std::int64_t distance, int origin) override;
  std::uint32_t GetSize() const override { return size_; }
  std::uint32_t Tell() const override { return position_; }
  // The stored content hash when the package has one, else computed.
  std::uint32_t GetHash() override;
  std::uint32_t GetNameHash() const { return nameHash_; }

 private:
  bool OpenDisk(const char* path, std::uint32_t nameHash);
  bool OpenFound(const PackageFileInfo* entry, const PackageFileSystem& set);

  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t nameHash_ = 0;
  std::uint32_t contentHash_ = 0;
  std::uint32_t position_ = 0;
  // The 16-byte mask twice, so 16 mask bytes can be taken at any phase.
  std::array<std::uint8_t, 32> mask_{};
};

// Content hash of a file of the process-wide set (or of a disk file before a
// set is installed); 0 when it cannot be opened.
std::uint32_t GetFileHash(const char* name);

}  // namespace QV4

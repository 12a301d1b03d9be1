#pragma once
// Writer of a disk file (CSV files, saved tables, act documents). Single
// owner, no locks.

#include <cstdint>
#include <cstdio>
#include <string>

namespace QV4 {

class FileWriter {
 public:
  FileWriter() = default;
  virtual ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Open(const std::string& path) { return Open(path.c_str()); }
  // Creates or truncates the file. '\\' separators and any letter case are
  // accepted; an existing file of the same name in another case is reused.
  virtual bool Open(const char* path);
  // Creates or truncates a file named by a disk path as it stands (one that
  // ResolveDiskPath already gave), without looking it up again.
  bool OpenDiskPath(const std::string& diskPath);
  virtual void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Writes all n bytes or reports false; LastCount() is n or 0.
  virtual bool Write(const void* buffer, std::uint32_t n);
  // Origins as for readers (0 begin, 1 current, 2 end); returns the low 32
  // bits of the new position, or -1 when the seek failed.
  virtual std::int64_t Seek(std::int64_t distance, int origin);
  virtual std::uint32_t Tell() const;

  std::uint32_t LastCount() const { return lastCount_; }

 private:
  std::FILE* file_ = nullptr;
  std::uint32_t lastCount_ = 0;
};

}  // namespace QV4

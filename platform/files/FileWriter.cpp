/*
 * Writes disk files through a stdio stream the writer owns. Open resolves a script path and hands
 * it to OpenDiskPath, which closes any earlier file before creating or truncating. Write, Seek and
 * Tell act on that stream.
 */
#include "platform/files/FileWriter.h"

#include "platform/files/DiskPath.h"

namespace QV4 {

FileWriter::~FileWriter() { Close(); }

bool FileWriter::Open(const char* path) {
  Close();
  if (path == nullptr) return false;
  return OpenDiskPath(ResolveDiskPath(path));
}

bool FileWriter::OpenDiskPath(const std::string& diskPath) {
  Close();
  file_ = std::fopen(diskPath.c_str(), "wb");
  return file_ != nullptr;
}

void FileWriter::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool FileWriter::Write(const void* buffer, std::uint32_t n) {
  lastCount_ = 0;
  if (file_ == nullptr || (buffer == nullptr && n > 0)) return false;
  if (n == 0) return true;
  // Writing one item of n bytes makes fwrite return 1 only when the whole block went out, so a
  // short write reports false with LastCount() 0.
  if (std::fwrite(buffer, n, 1, file_) != 1) return false;
  lastCount_ = n;
  return true;
}

std::int64_t FileWriter::Seek(std::int64_t distance, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (file_ == nullptr || origin < 0 || origin > 2 || ::fseeko(file_, off_t(distance), kWhence[origin]) != 0) return -1;
  return Tell();
}

std::uint32_t FileWriter::Tell() const {
  if (file_ == nullptr) return 0;
  const off_t pos = ::ftello(file_);
  return pos < 0 ? 0 : std::uint32_t(std::uint64_t(pos));
}

}  // namespace QV4

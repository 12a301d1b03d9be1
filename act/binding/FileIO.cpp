/*
 * Implements the helpers shared by all streams, the disk handle that owns a POSIX descriptor, the
 * default disk reader and writer, and the factory lookup that every open goes through. Loaders use
 * Remaining, SkipBytes and ReadStoredString so that any length taken from a file is checked
 * against what the stream still holds before memory is sized or the stream is moved. The default
 * streams each wrap one file_handle and map the 32-bit stream interface onto 64-bit lseek
 * positions.
 */
#include "act/binding/FileIO.h"

#include "platform/files/DiskPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace Act {

// ---------------------------------------------------------------------------------------------
// Stream helpers

uint64_t IFileIO::Remaining() {
  const uint64_t size = GetSize();
  // GetSize reports all ones when the size cannot be had; answering 0 makes every length check
  // against Remaining fail instead of pass.
  if (size == std::numeric_limits<uint64_t>::max()) return 0;
  const uint64_t pos = Tell();
  return size > pos ? size - pos : 0;
}

// The offset is always added and never subtracted. With position 10 and size 20, Seek(5, 1) lands
// on 15 and Seek(0, 2) on 20, the end itself, which is allowed. Seek(1, 2) would land on 21 and is
// refused.
std::optional<uint64_t> ReaderSeekTarget(uint64_t position, uint64_t size, unsigned offset, int origin) {
  uint64_t base = 0;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = position;
      break;
    case 2:
      base = size;
      break;
    default:
      return std::nullopt;
  }
  const uint64_t target = base + offset;
  if (target > size) return std::nullopt;
  return target;
}

bool SkipBytes(IFileIO& stream, uint64_t n) {
  if (n == 0) return true;
  // Seek takes and returns 32-bit values, so a skip wider than that is refused rather than
  // truncated.
  if (n > stream.Remaining() || n > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t before = stream.Tell();
  // Success is judged by where the stream lands, compared in 32 bits: from 100, skipping 8 must
  // report 108. A stream that refuses the move reports its old position, so the skip fails.
  return stream.Seek(static_cast<uint32_t>(n), 1) == static_cast<uint32_t>(before + n);
}

bool SeekForwardTo(IFileIO& stream, uint64_t position) {
  const uint64_t here = stream.Tell();
  // A target behind the current position fails at once without calling SkipBytes, so the stream
  // does not move.
  return position >= here && SkipBytes(stream, position - here);
}

bool IFileIO::WriteString(const std::string& s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) return false;
  const uint32_t n = static_cast<uint32_t>(s.size());
  if (!WriteInt32(&n)) return false;
  return Write(s.data(), n);
}

StringRead ReadStoredString(IFileIO& stream, std::string& s) {
  uint32_t n = 0;
  if (!stream.ReadInt32(&n)) return StringRead::Failed;
  if (n == 0) return StringRead::Empty;
  // The length comes from the file: it is checked against the stream before it sizes memory.
  if (n > stream.Remaining()) return StringRead::Failed;
  std::string buffer(n, '\0');
  if (!stream.Read(buffer.data(), n)) return StringRead::Failed;
  // Stored bytes "ab", a zero, "c" (length 4) give "ab", yet all 4 bytes are consumed, so the next
  // field is still read from the right place.
  const size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  // s changes only here, so every failure path leaves the caller's string as it was.
  s = std::move(buffer);
  return StringRead::Stored;
}

bool IFileIO::ReadString(std::string& s) { return ReadStoredString(*this, s) == StringRead::Stored; }

// ---------------------------------------------------------------------------------------------
// Disk paths

namespace {

bool IsRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handles

shared_handle::shared_handle(int fd)
    : handle_(fd >= 0 ? std::shared_ptr<int>(new int(fd),
                                             [](int* h) {
                                               ::close(*h);
                                               delete h;
                                             })
                      : nullptr) {}

bool file_handle::Open(const char* path, Mode mode) {
  // Dropping the old descriptor first means a failed open leaves the handle empty, not still
  // pointing at the previous file.
  Reset();
  if (!path) return false;
  const std::string resolved = QV4::ResolveDiskPath(path);
  // O_NONBLOCK keeps a FIFO from stalling the open; it changes nothing for regular files.
  const int flags = mode == Mode::Read ? (O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                                       : (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
  int fd;
  // The open is retried when a signal interrupts it; any other error fails.
  do {
    fd = ::open(resolved.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // In read mode, open can succeed on a directory; such a descriptor is closed and the open
  // refused.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Only the shared_handle part is replaced, so copies taken earlier keep the previous descriptor
  // until the last of them closes it.
  static_cast<shared_handle&>(*this) = shared_handle(fd);
  return true;
}

uint32_t file_handle::Read(void* buffer, uint32_t n) {
  const int fd = get();
  // This is checked on every call: a descriptor that is not a regular file moves nothing and
  // reports 0.
  if (!IsRegularFile(fd)) return 0;
  uint32_t done = 0;
  // A read may return fewer bytes than asked. The loop goes on until n bytes are done, end of file
  // (0) or an error, and returns the count so far.
  while (done < n) {
    const ssize_t r = ::read(fd, static_cast<char*>(buffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint32_t file_handle::Write(const void* buffer, uint32_t n) {
  const int fd = get();
  if (!IsRegularFile(fd)) return 0;
  uint32_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint64_t file_handle::Seek(int64_t distance, int whence) {
  const int fd = get();
  if (fd < 0) return 0;
  const off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
  // A failed lseek reports the unchanged position, which SkipBytes relies on to detect a refused
  // move.
  if (r < 0) return Tell();
  return static_cast<uint64_t>(r);
}

uint64_t file_handle::Tell() {
  const int fd = get();
  if (fd < 0) return 0;
  const off_t r = ::lseek(fd, 0, SEEK_CUR);
  return r < 0 ? 0 : static_cast<uint64_t>(r);
}

uint64_t file_handle::GetSize() {
  struct stat st;
  const int fd = get();
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(st.st_size);
}

// ---------------------------------------------------------------------------------------------
// Disk streams

namespace {

uint32_t SeekDisk(file_handle& file, unsigned offset, int origin) {
  static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
  // An origin outside 0 to 2 is refused: the current position is reported and the stream does not
  // move.
  if (origin < 0 || origin > 2) return static_cast<uint32_t>(file.Tell());
  // The offset is a distance forward, zero-extended as the stream interface defines it.
  return static_cast<uint32_t>(file.Seek(static_cast<int64_t>(offset), origin));
}

bool InnerHandle(file_handle& file, const std::type_info& type, void** out) {
  if (!out || type != typeid(file_handle)) return false;
  *out = &file;
  return true;
}

}  // namespace

bool FileIO_DefaultReader::Open(const char* path) { return file_.Open(path, file_handle::Mode::Read); }

bool FileIO_DefaultReader::Read(void* buffer, unsigned size) {
  if (size == 0 || !buffer) return false;
  return file_.Read(buffer, size) == size;
}

bool FileIO_DefaultReader::Write(const void*, unsigned) { return false; }

// A move past the end is made, not refused: the next read then fails instead of
// returning bytes from where the stream stood before.
uint32_t FileIO_DefaultReader::Seek(unsigned offset, int origin) { return SeekDisk(file_, offset, origin); }

void FileIO_DefaultReader::Close() { file_.Reset(); }

bool FileIO_DefaultReader::GetInner(const std::type_info& type, void** out) { return InnerHandle(file_, type, out); }

uint64_t FileIO_DefaultReader::GetSize() { return file_.GetSize(); }

bool FileIO_DefaultWriter::Open(const char* path) { return file_.Open(path, file_handle::Mode::Write); }

bool FileIO_DefaultWriter::Read(void*, unsigned) { return false; }

bool FileIO_DefaultWriter::Write(const void* buffer, unsigned size) {
  if (!file_.IsValid()) return false;
  // A closed writer fails even for zero bytes. An open one accepts zero bytes whatever the buffer.
  if (size == 0) return true;
  if (!buffer) return false;
  return file_.Write(buffer, size) == size;
}

uint32_t FileIO_DefaultWriter::Seek(unsigned offset, int origin) { return SeekDisk(file_, offset, origin); }

void FileIO_DefaultWriter::Close() { file_.Reset(); }

bool FileIO_DefaultWriter::GetInner(const std::type_info& type, void** out) { return InnerHandle(file_, type, out); }

uint64_t FileIO_DefaultWriter::GetSize() { return file_.GetSize(); }

// ---------------------------------------------------------------------------------------------
// Factories

FileFactory& GetFileReaderFactory() {
  static FileFactory factory;
  return factory;
}

FileFactory& GetFileWriterFactory() {
  static FileFactory factory;
  return factory;
}

void InstallFileFactories(FileFactory reader, FileFactory writer) {
  GetFileReaderFactory() = std::move(reader);
  GetFileWriterFactory() = std::move(writer);
}

namespace {

template <class Stream>
IFileIO* OpenThrough(FileFactory& factory, const char* path) {
  // An installed factory's result is returned as it is, null included; the disk stream is not
  // tried as a fallback.
  if (factory) return factory(path);
  auto stream = std::make_unique<Stream>();
  // The unique_ptr deletes the stream when Open fails; release hands ownership to the caller only
  // on success.
  if (!stream->Open(path)) return nullptr;
  return stream.release();
}

}  // namespace

IFileIO* OpenFileForRead(const char* path) { return OpenThrough<FileIO_DefaultReader>(GetFileReaderFactory(), path); }

IFileIO* OpenFileForWrite(const char* path) { return OpenThrough<FileIO_DefaultWriter>(GetFileWriterFactory(), path); }

}  // namespace Act

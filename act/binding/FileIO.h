#pragma once
// Byte streams of the act framework: the stream interface, the plain disk streams and the two
// process-wide factories through which every act file is opened.

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

namespace Act {

static_assert(std::endian::native == std::endian::little,
              "act formats are little-endian and are read straight into memory");

// An abstract byte stream. Whoever opens one owns it and deletes it through the virtual
// destructor. Positions count from the stream's own first byte (for a stream over a package
// entry, the entry's first byte), and GetSize is the stream's own size: loaders bound every
// stored count and length by GetSize() - Seek(0, 1) before they allocate, so a reader must
// report both that way. Streams carry no lock: one thread uses a stream at a time.
class IFileIO {
 public:
  virtual ~IFileIO() = default;

  virtual bool Open(const char* path) = 0;
  // True only when all size bytes arrived; a read of 0 bytes is false. A short read consumes
  // the bytes that were there and reports failure, so callers never see a half-filled buffer
  // as a value.
  virtual bool Read(void* buffer, unsigned size) = 0;
  // True only when all size bytes were written; a write of 0 bytes succeeds.
  virtual bool Write(const void* buffer, unsigned size) = 0;
  // origin 0: from the start, 1: from the current position, 2: from the end. Returns the low 32
  // bits of the new position; Seek(0, 1) tells it. How the offset is read depends on the
  // stream: the disk and memory streams take it as an unsigned distance forward, the
  // package-set reader and writer as a signed one (so they can step back). The disk reader
  // moves past its end where asked (its next read fails); the memory and package readers
  // refuse a move outside themselves. Every stream refuses an unknown origin; a refusal stays
  // where it is and returns that position. Loaders skip with SkipBytes / SeekForwardTo, which
  // never move past the end and hold on every stream.
  virtual uint32_t Seek(unsigned offset, int origin) = 0;
  virtual void Close() = 0;
  // When type is the dynamic type of the object this stream wraps, stores its address in *out.
  virtual bool GetInner(const std::type_info& type, void** out) = 0;
  virtual uint64_t GetSize() = 0;

  bool WriteInt32(const void* p) { return Write(p, 4); }
  bool ReadInt32(void* p) { return Read(p, 4); }
  // u32 byte count, then the bytes, no terminator.
  bool WriteString(const std::string& s);
  // The inverse of WriteString. A stored length of 0 consumes the length and reports failure
  // with s unchanged; a zero byte inside the stored bytes ends the string there. A length
  // larger than what remains in the stream fails before anything is allocated.
  bool ReadString(std::string& s);

  uint32_t Tell() { return Seek(0, 1); }
  // Bytes between the position and the end; 0 when the stream cannot tell.
  uint64_t Remaining();
};

// Deletes a stream through its virtual destructor; streams are usually held this way.
using FileIOPtr = std::unique_ptr<IFileIO>;

// Where a reader at position, over size bytes, lands for Seek(offset, origin); nothing for an
// unknown origin or a place past the end, which the memory reader refuses.
std::optional<uint64_t> ReaderSeekTarget(uint64_t position, uint64_t size, unsigned offset, int origin);

// Steps n bytes forward. False, with nothing skipped, when fewer than n remain; also false when
// the stream did not land n bytes further on, so a loop that skips always moves forward.
bool SkipBytes(IFileIO& stream, uint64_t n);
// Moves to an absolute position at or after the current one and within the stream; false
// otherwise (the stream then stays where it was).
bool SeekForwardTo(IFileIO& stream, uint64_t position);

// How a stored string read ended: the empty case is told apart from a stream that ran dry, so
// record loading can keep the empty-string rule without mistaking a cut record for it.
enum class StringRead { Stored, Empty, Failed };
StringRead ReadStoredString(IFileIO& stream, std::string& s);

// A POSIX file descriptor shared by copies; the last copy closes it.
class shared_handle {
 public:
  shared_handle() = default;
  explicit shared_handle(int fd);
  int get() const { return handle_ ? *handle_ : -1; }

 protected:
  std::shared_ptr<int> handle_;
};

// One open disk file.
class file_handle : public shared_handle {
 public:
  enum class Mode { Read, Write };

  file_handle() = default;
  virtual ~file_handle() = default;

  // Opens path for reading (existing files only) or for writing (created, or truncated to
  // zero length so that no stale tail of an older, longer file survives). '\\' separators are
  // taken as '/', and a path that does not exist as written is looked up case-insensitively,
  // component by component.
  bool Open(const char* path, Mode mode);
  bool IsValid() const { return get() >= 0; }
  void Reset() { handle_.reset(); }

  // Bytes moved; 0 unless the handle is a regular file.
  virtual uint32_t Read(void* buffer, uint32_t n);
  virtual uint32_t Write(const void* buffer, uint32_t n);
  // whence as for lseek; the position is unchanged and returned when the move fails.
  virtual uint64_t Seek(int64_t distance, int whence);
  virtual uint64_t Tell();
  // All ones when the size cannot be had.
  virtual uint64_t GetSize();
};

// The reader used when no reader factory is installed: plain files relative to the current
// directory.
class FileIO_DefaultReader : public IFileIO {
 public:
  bool Open(const char* path) override;
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void* buffer, unsigned size) override;
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  bool GetInner(const std::type_info& type, void** out) override;
  uint64_t GetSize() override;

 private:
  file_handle file_;
};

// The writer used when no writer factory is installed.
class FileIO_DefaultWriter : public IFileIO {
 public:
  bool Open(const char* path) override;
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void* buffer, unsigned size) override;
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  bool GetInner(const std::type_info& type, void** out) override;
  uint64_t GetSize() override;

 private:
  file_handle file_;
};

// Maps a path to a new opened stream owned by the caller, or null.
using FileFactory = std::function<IFileIO*(const char*)>;

// The process-wide factories, empty until installed. Installed once on the UI thread at
// start-up before any other thread runs, read-only afterwards. Plug-ins get copies.
FileFactory& GetFileReaderFactory();
FileFactory& GetFileWriterFactory();
void InstallFileFactories(FileFactory reader, FileFactory writer);

// Through the installed factory when it holds a target, else the plain disk stream. Null when
// the file cannot be opened; otherwise the caller owns the stream.
IFileIO* OpenFileForRead(const char* path);
IFileIO* OpenFileForWrite(const char* path);

}  // namespace Act

#pragma once
// A byte stream over memory: the stream that tests, tools and in-memory copies of act data use.

#include <cstdint>
#include <span>
#include <vector>

#include "act/binding/FileIO.h"

namespace Act {

// Reads and writes a byte vector it owns. Writing past the end grows it; a seek past the end is
// refused as by every reader. Open names no file and fails.
class MemoryFileIO : public IFileIO {
 public:
  MemoryFileIO() = default;
  explicit MemoryFileIO(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  explicit MemoryFileIO(std::span<const uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

  bool Open(const char* path) override;
  bool Read(void* buffer, unsigned size) override;
  bool Write(const void* buffer, unsigned size) override;
  uint32_t Seek(unsigned offset, int origin) override;
  void Close() override;
  // The wrapped object is the byte vector.
  bool GetInner(const std::type_info& type, void** out) override;
  uint64_t GetSize() override { return closed_ ? 0 : data_.size(); }

  const std::vector<uint8_t>& Bytes() const { return data_; }
  uint64_t Position() const { return pos_; }

 private:
  std::vector<uint8_t> data_;
  uint64_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace Act

/*
 * Implements MemoryFileIO over the byte vector it owns. Reads, writes and seeks share one
 * position, and a closed flag stops all three.
 */
#include "act/binding/MemoryFileIO.h"

#include <algorithm>
#include <cstring>

namespace Act {

bool MemoryFileIO::Open(const char*) { return false; }

bool MemoryFileIO::Read(void* buffer, unsigned size) {
  if (closed_ || size == 0 || !buffer) return false;
  const uint64_t available = pos_ < data_.size() ? data_.size() - pos_ : 0;
  // With 10 bytes left and 16 asked, 10 bytes are copied and the position advances by 10, yet the
  // read returns false.
  const uint64_t n = std::min<uint64_t>(size, available);
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n == size;
}

bool MemoryFileIO::Write(const void* buffer, unsigned size) {
  if (closed_) return false;
  if (size == 0) return true;
  if (!buffer) return false;
  // A write at or across the end grows the vector first; the bytes before pos_ are kept.
  if (pos_ + size > data_.size()) data_.resize(pos_ + size);
  std::memcpy(data_.data() + pos_, buffer, size);
  pos_ += size;
  return true;
}

uint32_t MemoryFileIO::Seek(unsigned offset, int origin) {
  if (closed_) return 0;
  // A refused target leaves pos_ where it was, and that position is returned.
  if (const std::optional<uint64_t> target = ReaderSeekTarget(pos_, data_.size(), offset, origin)) pos_ = *target;
  return static_cast<uint32_t>(pos_);
}

void MemoryFileIO::Close() { closed_ = true; }

bool MemoryFileIO::GetInner(const std::type_info& type, void** out) {
  if (!out || type != typeid(std::vector<uint8_t>)) return false;
  *out = &data_;
  return true;
}

}  // namespace Act

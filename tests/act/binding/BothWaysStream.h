#pragma once
// A memory stream whose seeks take the distance as a signed number, so that a large one moves
// back, as a package reader does underneath. Loaders must stay bounded over it too: a skip that
// goes back is caught by them, not by the stream.

#include <cstdint>
#include <span>

#include "act/binding/MemoryFileIO.h"

namespace ActTest {

class BothWaysStream : public Act::MemoryFileIO {
 public:
  explicit BothWaysStream(std::span<const uint8_t> bytes) : MemoryFileIO(bytes) {}

  uint32_t Seek(unsigned offset, int origin) override {
    const int64_t size = static_cast<int64_t>(Bytes().size());
    const int64_t here = static_cast<int64_t>(Position());
    const int64_t base = origin == 0 ? 0 : origin == 1 ? here : size;
    const int64_t target = base + static_cast<int32_t>(offset);
    // Moves outside the stream are refused, as the package reader refuses them.
    if (origin < 0 || origin > 2 || target < 0 || target > size) return static_cast<uint32_t>(here);
    return MemoryFileIO::Seek(static_cast<unsigned>(target), 0);
  }
};

}  // namespace ActTest

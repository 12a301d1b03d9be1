#pragma once
// Little-endian byte output for the project's file writers.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace QV4::tools {

class ByteWriter {
 public:
  template <class T>
  void Put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    Raw(&v, sizeof(T));
  }
  void U8(std::uint8_t v) { Put(v); }
  void I8(std::int8_t v) { Put(v); }
  void I16(std::int16_t v) { Put(v); }
  void U16(std::uint16_t v) { Put(v); }
  void U32(std::uint32_t v) { Put(v); }
  void I32(std::int32_t v) { Put(v); }
  void F32(float v) { Put(v); }
  // Grown with resize, not insert: GCC 12 at -O3 reports a false overflow for an
  // insert at the end of a vector that may be empty (GCC bug 106199).
  void Raw(const void* data, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, data, n);
  }
  void Zeros(std::size_t n) { bytes_.resize(bytes_.size() + n); }
  // A 32-bit length and the bytes, no terminator.
  void String(const std::string& s) {
    U32(std::uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
  // A name in a fixed field: NUL-padded; a name of `width` bytes or more fills
  // the field with no NUL (damaged files are made this way).
  void FixedName(const std::string& s, std::size_t width) {
    const std::size_t n = s.size() < width ? s.size() : width;
    Raw(s.data(), n);
    Zeros(width - n);
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace QV4::tools

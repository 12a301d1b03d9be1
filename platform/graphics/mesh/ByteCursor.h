#pragma once
// A bounded little-endian reader over bytes held in memory. Every loader of
// the engine's binary formats (meshes, materials, mesh takes, take data) reads
// a whole package entry first and parses it through one of these, so no read
// can go past the entry and every count can be checked against what is left
// before anything is allocated.
//
// A failed read is sticky: it yields zeros, and every later read fails too, so
// a parser may read a run of fields and test ok() once.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace QV4 {

static_assert(std::endian::native == std::endian::little, "the file formats are read in place as little-endian");

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  bool ok() const { return !failed_; }
  std::size_t Position() const { return position_; }
  std::size_t Size() const { return size_; }
  std::size_t Remaining() const { return failed_ ? 0 : size_ - position_; }
  // Marks the read as failed (a parser that found a value it refuses).
  bool Fail() {
    failed_ = true;
    return false;
  }

  // True when count records of at least unit bytes each can still follow.
  bool Fits(std::uint64_t count, std::uint64_t unit) const {
    if (failed_) return false;
    if (unit == 0) return true;
    return count <= Remaining() / unit;
  }

  bool Seek(std::size_t position) {
    if (failed_ || position > size_) return Fail();
    position_ = position;
    return true;
  }
  bool Skip(std::size_t n) {
    if (!Fits(n, 1)) return Fail();
    position_ += n;
    return true;
  }
  // The next n bytes, or null (and failed) when fewer remain.
  const std::uint8_t* Take(std::size_t n) {
    if (!Fits(n, 1)) {
      Fail();
      return nullptr;
    }
    const std::uint8_t* p = data_ + position_;
    position_ += n;
    return p;
  }
  bool Bytes(void* out, std::size_t n) {
    const std::uint8_t* p = Take(n);
    if (!p) {
      if (n) std::memset(out, 0, n);
      return false;
    }
    if (n) std::memcpy(out, p, n);
    return true;
  }
  template <class T>
  bool Read(T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Bytes(&out, sizeof(T));
  }
  template <class T>
  T Get() {
    T v{};
    Read(v);
    return v;
  }
  std::uint8_t U8() { return Get<std::uint8_t>(); }
  std::int8_t I8() { return Get<std::int8_t>(); }
  std::int16_t I16() { return Get<std::int16_t>(); }
  std::uint32_t U32() { return Get<std::uint32_t>(); }
  std::int32_t I32() { return Get<std::int32_t>(); }
  float F32() { return Get<float>(); }

  // A 32-bit byte length and that many bytes, no terminator.
  bool String(std::string& out) {
    const std::uint32_t n = U32();
    const std::uint8_t* p = Take(n);
    if (!p) {
      out.clear();
      return false;
    }
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool SkipString() {
    const std::uint32_t n = U32();
    return Skip(n);
  }
  // count elements of T into out, the count checked first.
  template <class T>
  bool Array(std::vector<T>& out, std::uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Fits(count, sizeof(T))) return Fail();
    out.resize(std::size_t(count));
    return Bytes(out.data(), out.size() * sizeof(T));
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// The whole content of a file of the process-wide package set (or of a disk
// file while none is installed); false when it cannot be opened or read.
bool ReadPackageEntry(const char* name, std::vector<std::uint8_t>& out);

}  // namespace QV4

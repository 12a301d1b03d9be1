#pragma once
// Writers of act data byte by byte, apart from any class's own Save: tests load what these
// write, so a fault shared by a class's Save and Load cannot hide, and tools make act data with
// them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Act {

// Appends little-endian values to a byte vector.
class ActBytesWriter {
 public:
  ActBytesWriter& U8(uint8_t v);
  ActBytesWriter& U32(uint32_t v);
  ActBytesWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  ActBytesWriter& F32(float v);
  ActBytesWriter& Bool(bool v) { return U8(v ? 1 : 0); }
  // u32 byte count, then the bytes.
  ActBytesWriter& Str(std::string_view s);
  ActBytesWriter& Raw(const void* bytes, size_t n);
  ActBytesWriter& Raw(const std::vector<uint8_t>& bytes) { return Raw(bytes.data(), bytes.size()); }
  // The type key of a registered name or alias key.
  ActBytesWriter& TypeKeyOf(std::string_view key);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// One binder record: schema entries with their values, in the order added unless sorted.
class RecordBuilder {
 public:
  RecordBuilder& Int(std::string name, int32_t v);
  RecordBuilder& Float(std::string name, float v);
  RecordBuilder& Bool(std::string name, bool v);
  RecordBuilder& Str(std::string name, std::string_view v);
  RecordBuilder& Unsigned(std::string name, uint32_t v);
  // An entry with any type code and the stored bytes of its value, as given.
  RecordBuilder& Entry(std::string name, uint32_t typeCode, std::vector<uint8_t> value);
  // Name byte order: the order in which this system writes its records.
  RecordBuilder& SortByName();

  // Flag 1, the schema, the values.
  void WriteTo(ActBytesWriter& out) const;
  // Flag 0 and the values only.
  void WriteWithoutSchema(ActBytesWriter& out) const;
  std::vector<uint8_t> Bytes() const;

 private:
  struct Item {
    std::string name;
    uint32_t code;
    std::vector<uint8_t> value;
  };
  RecordBuilder& Add(std::string name, uint32_t code, const ActBytesWriter& value);
  std::vector<Item> items_;
};

}  // namespace Act

/*
 * Implements the script FileReader on top of the package file reader: Open goes to disk, and typed
 * reads decode little-endian values. ReadExactly treats a short read as failure, so each typed
 * read returns zero values instead of partial bytes. RegisterFileReaderClass wraps each method in
 * a lambda for Sqrat.
 */
#include "scripthost/script/SqFileReader.h"

#include <algorithm>
#include <cstring>

#include "platform/files/PackageFileSystem.h"

namespace Corvel {
namespace {

bool ReadExactly(QV4::PackageFileReader& reader, void* out, std::uint32_t n) {
  return reader.Read(out, n) && reader.LastCount() == n;
}

}  // namespace

// With no package file system given, OpenFromPackage opens path as a disk file.
bool SqFileReader::Open(const char* path) { return OpenFromPackage(path, nullptr); }

int SqFileReader::ReadInt() {
  std::uint8_t b[4];
  if (!ReadExactly(*this, b, 4)) return 0;
  return int(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
}

float SqFileReader::ReadFloat() {
  // Reinterprets the int's bits, so a failed read gives 0.0f.
  const std::uint32_t bits = std::uint32_t(ReadInt());
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool SqFileReader::ReadBool() {
  std::uint8_t b = 0;
  return ReadExactly(*this, &b, 1) && b != 0;
}

std::string SqFileReader::ReadString() {
  const std::uint32_t length = std::uint32_t(ReadInt());
  // Tell is capped at GetSize, so the bytes left are never negative. Example: a length of 100 with
  // 10 bytes left asks for 10.
  const std::uint32_t left = GetSize() - std::min(Tell(), GetSize());
  std::string text(std::min(length, left), '\0');
  // After a successful read the text is trimmed to the bytes actually read.
  if (!text.empty() && Read(text.data(), std::uint32_t(text.size()))) text.resize(LastCount());
  return text;
}

void RegisterFileReaderClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  // DefaultAllocator lets scripts construct FileReader instances themselves.
  Sqrat::Class<SqFileReader, Sqrat::DefaultAllocator<SqFileReader>> cls(vm, "FileReader");
  cls.Func("Open", [](SqFileReader& r, const char* path) { return r.Open(path); })
      .Func("OpenFromPackage",
            [](SqFileReader& r, const char* path) { return r.OpenFromPackage(path, QV4::GetPackageFileSystem()); })
      .Func("ReadInt", [](SqFileReader& r) { return r.ReadInt(); })
      .Func("ReadFloat", [](SqFileReader& r) { return r.ReadFloat(); })
      .Func("ReadBool", [](SqFileReader& r) { return r.ReadBool(); })
      .Func("ReadString", [](SqFileReader& r) { return r.ReadString(); });
  table.Bind("FileReader", cls);
}

}  // namespace Corvel

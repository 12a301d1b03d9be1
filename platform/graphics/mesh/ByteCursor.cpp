/*
 * Reads a whole package entry into a byte vector for ByteCursor parsers; out is emptied first and
 * stays empty on every failure.
 */
#include "platform/graphics/mesh/ByteCursor.h"

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"

namespace QV4 {

bool ReadPackageEntry(const char* name, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!name) return false;
  PackageFileReader reader;
  if (!reader.OpenFromPackage(name, GetPackageFileSystem())) return false;
  out.resize(reader.GetSize());
  if (out.empty()) return true;
  // A short read counts as failure.
  if (!reader.Read(out.data(), std::uint32_t(out.size())) || reader.LastCount() != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace QV4

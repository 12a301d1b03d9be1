/*
 * Keeps the default face name in one function-local static and loads font files through the
 * package set into the shared rasteriser. New layouts fall back to the built-in face while the
 * name is empty.
 */
#include "act/layouts/text/DefaultFont.h"

#include <memory>
#include <vector>

#include "act/binding/FileIO.h"
#include "act/layouts/text/FontFormatInfo.h"
#include "platform/host/font/Font.h"

namespace Act {

namespace {
std::string& DefaultName() {
  static std::string name;
  return name;
}
}  // namespace

void SetDefaultFontName(std::string name) { DefaultName() = std::move(name); }
const std::string& DefaultFontName() { return DefaultName(); }

std::string DefaultFaceForNewLayouts() {
  return DefaultName().empty() ? std::string(kDefaultFontFaceName) : DefaultName();
}

bool LoadFont(const std::string& path, std::string& error) {
  error.clear();
  std::unique_ptr<IFileIO> file(OpenFileForRead(path.c_str()));
  if (!file) {
    error = "Can't open file [" + path + "]";
    return false;
  }
  const std::uint64_t size = file->GetSize();
  // A font file never comes near 4 GiB; a size the read cannot express is a failed read.
  if (size > 0xFFFFFFFFu) return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  // An empty file skips the read; its zero bytes then reach AddMemoryFont, and a non-positive font
  // count gives the load error.
  if (!bytes.empty() && !file->Read(bytes.data(), static_cast<unsigned>(bytes.size()))) return false;
  if (host::font::SharedRasteriser().AddMemoryFont(bytes.data(), bytes.size()) <= 0) {
    error = "Can't load font file [" + path + "]";
    return false;
  }
  return true;
}

}  // namespace Act

#pragma once
// Resource descriptors: the file a resource is made from and what was loaded from it (a
// texture, a mesh's arrays, a nested act). Saved objects in their own right; stored paths are
// kept relative to the program's folder and made whole again when read.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "act/binding/Serializable.h"
#include "act/layouts/core/TextureHandle.h"

namespace Act {

// Path helpers shared by the descriptors and the document loader.
namespace paths {
// '/'-rooted, or a foreign drive path ("C:...").
bool IsAbsolute(const std::string& path);
// Replaces each single-byte '\\' by '/', stepping code-page 932 characters whole, so that a
// trail byte 0x5C (as in 表 or ソ) is left alone.
std::string ToSlashes(const std::string& path);
// Resolves "." and ".." segments and repeated separators of a '/'-rooted path.
std::string Normalise(const std::string& absolute);
// The program's folder joined with a stored relative path: a '/' goes between them unless the
// stored text begins with one. A stored drive path stands on its own.
std::string JoinExecutableDirectory(const std::string& stored);
}  // namespace paths

// Base of the descriptors. Not copyable as a whole; each kind copies its own fields.
class ResourceInfo : public ISerializable {
 public:
  // A path of target relative to the directory base; target unchanged when the two are not
  // absolute paths under the same root.
  static std::string MakeRelativePath(const std::string& target, const std::string& base);

  // The kind's binder.
  virtual IPropertyBinder* GetBinder() = 0;
  // Loads what the file holds; reload drops what was loaded first.
  virtual bool Load(const char* baseDir, bool reload) = 0;
  virtual bool Unload() = 0;
  // Makes stFilePath whole: an absolute path stays; a relative one is joined to baseDir when
  // one is given, else to the current directory; separators become '/'.
  void GetFullPath(const char* baseDir);

  using ISerializable::Load;

  uint32_t resourceID = 0;
  std::string stFilePath;
  std::string stFileExt;

 protected:
  ResourceInfo() = default;
  ResourceInfo(const ResourceInfo&) = default;
  ResourceInfo& operator=(const ResourceInfo&) = default;

  // The descriptor record's path handling around the kind's schema and values.
  template <class T>
  bool SaveRecord(T* self, IFileIO* stream);
  template <class T>
  bool LoadRecord(T* self, IFileIO* stream);
};

// Positions and indices of a mesh.
class IFSResourceInfo : public ResourceInfo {
 public:
  static Binder<IFSResourceInfo>& StaticBinder();

  IFSResourceInfo() = default;
  IFSResourceInfo(const IFSResourceInfo&) = default;
  IFSResourceInfo& operator=(const IFSResourceInfo&) = default;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  bool Load(const char* baseDir, bool reload) override { return true; }
  bool Unload() override;
  // Grows with zero entries or cuts; a negative count counts as 0.
  bool Resize(int vertexCount, int indexCount);

  std::vector<std::array<float, 3>> positions;
  std::vector<uint32_t> indices;
};

// The texture of an image, found by trying the extensions ".dds", ".png", ".bmp" and none.
class TextureResourceInfo : public ResourceInfo {
 public:
  static Binder<TextureResourceInfo>& StaticBinder();

  TextureResourceInfo() = default;
  // Copies share the texture cell.
  TextureResourceInfo(const TextureResourceInfo&) = default;
  TextureResourceInfo& operator=(const TextureResourceInfo&) = default;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  bool Load(const char* baseDir, bool reload) override;
  bool Unload() override;
  int GetWidth() const { return imageWidth; }
  int GetHeight() const { return imageHeight; }

  TextureHandle texture;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
};

}  // namespace Act

// Mesh, material and mesh take loaders over arbitrary bytes, from memory. An
// empty package set is installed so material names in a mesh open nothing.
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/mesh/Take.h"

#include <cstddef>
#include <cstdint>

#ifndef QV_FUZZ_LOADER
#error "QV_FUZZ_LOADER selects the loader: 1 mesh, 2 material, 3 mesh take"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QV4::PackageFileSystem empty;
  QV4::SetPackageFileSystem(&empty);
#if QV_FUZZ_LOADER == 1
  QV4::_Mesh mesh;
  if (mesh.LoadFromMemory(nullptr, data, size))
    for (QV4::MeshNode* node : mesh.vertexNodes) (void)node->vertex->subsets.size();
#elif QV_FUZZ_LOADER == 2
  QV4::Material material;
  material.LoadFromMemory(data, size);
#else
  QV4::_Take take;
  take.LoadFromMemory(data, size);
#endif
  return 0;
}

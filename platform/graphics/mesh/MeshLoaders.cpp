/*
 * Adapts _Mesh::Load and _Take::Load into the two loader functions that InstallMeshLoaders passes
 * to SetMeshLoaders. Each makes a new shared object and returns null instead when its Load fails.
 */
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/mesh/Mesh.h"
#include "platform/graphics/mesh/Take.h"

namespace QV4 {

namespace {

std::shared_ptr<_Mesh> LoadMeshFile(const std::shared_ptr<IGraphics>& graphics, const char* name) {
  auto mesh = std::make_shared<_Mesh>();
  if (!mesh->Load(graphics, name)) return nullptr;
  return mesh;
}

std::shared_ptr<_Take> LoadTakeFile(const char* name) {
  auto take = std::make_shared<_Take>();
  if (!take->Load(name)) return nullptr;
  return take;
}

}  // namespace

void InstallMeshLoaders() { SetMeshLoaders(&LoadMeshFile, &LoadTakeFile); }

}  // namespace QV4

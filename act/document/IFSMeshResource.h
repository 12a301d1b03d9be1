#pragma once
// A mesh an act stores: an indexed face set (positions and indices) kept in an embedded mesh
// descriptor, saved with the act and resized by scripts. It loads no file and draws nothing
// itself.

#include "act/document/Resource.h"
#include "act/document/ResourceInfo.h"

namespace Act {

// Copies (Clone) duplicate both arrays, so a copy and its source change independently. Used on
// the thread that loads acts and runs scripts only; no locks.
class IFSMeshResource : public Resource {
 public:
  static Binder<IFSMeshResource>& StaticBinder();

  IFSMeshResource() = default;
  IFSMeshResource(const IFSMeshResource&) = default;
  IFSMeshResource& operator=(const IFSMeshResource&) = default;

  // The resource record, then the descriptor's record with both arrays; the result is the
  // descriptor's.
  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT SetInTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, false);
  }
  HRESULT BindToTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, true);
  }
  int PushInstance(HSQUIRRELVM vm) override { return PushInstanceOf(this, vm); }
  std::shared_ptr<Resource> Clone() override;
  std::string GetTextureName() override { return "@IFS"; }
  void OnPreRender() override {}
  void OnPostRender() override {}
  void OnUpdate(int) override {}
  void OnBeginStage(int) override {}
  void OnEndStage() override {}

  // Grows each array with zero entries or cuts it; a negative count counts as 0. Always true.
  bool ResizeBuffer(int vertexCount, int indexCount) { return meshInfo.Resize(vertexCount, indexCount); }

  IFSResourceInfo meshInfo;
};

}  // namespace Act

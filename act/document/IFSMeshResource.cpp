/*
 * Serialises, clones and exposes to scripts a mesh resource whose data is the embedded mesh
 * descriptor. Save and Load handle the two bound properties first and the descriptor after them,
 * and script registration adds ResizeBuffer alongside the same two properties.
 */
#include "act/document/IFSMeshResource.h"

#include "script/sqrat/FlexibleClass.h"

namespace Act {

Binder<IFSMeshResource>& IFSMeshResource::StaticBinder() {
  static Binder<IFSMeshResource> binder("IFSMeshResource", nullptr, [](Binder<IFSMeshResource>& b) {
    b.AddProperty("resourceID", &Resource::resourceID);
    b.AddProperty("stName", &Resource::stName);
  });
  return binder;
}

bool IFSMeshResource::Save(IFileIO* stream) {
  if (!stream || !StaticBinder().SaveRecord(this, stream)) return false;
  return meshInfo.Save(stream);
}

bool IFSMeshResource::Load(IFileIO* stream, int version) {
  if (!stream || !StaticBinder().LoadRecord(this, stream, version)) return false;
  return meshInfo.Load(stream, version);
}

HRESULT IFSMeshResource::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registration runs once per VM: a class already initialised there is left as it is and reported
  // as success.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<IFSMeshResource>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::FlexibleClass<IFSMeshResource> cls(vm, "IFSMeshResource");
  cls.Func("ResizeBuffer", &IFSMeshResource::ResizeBuffer)
      .Var("resourceID", &Resource::resourceID)
      .Var("stName", &Resource::stName);
  return S_OK;
}

std::shared_ptr<Resource> IFSMeshResource::Clone() {
  // A copy that cannot be allocated gives null instead of an exception.
  try {
    auto* copy = new IFSMeshResource(*this);
    return copy->SelfRef();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Act

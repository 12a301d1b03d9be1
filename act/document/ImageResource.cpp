/*
 * Saves, loads, clones and registers image resources, and loads their texture. Load reads the nine
 * bound properties and turns off the automatic source rectangle, so the LoadTexture that follows
 * keeps the saved cut. A resource never loaded from a stream keeps the automatic rectangle on and
 * gets the whole texture as its source. LoadTexture passes the name to the descriptor and takes
 * the descriptor's handle and size.
 */
#include "act/document/ImageResource.h"

#include "script/sqrat/FlexibleClass.h"

namespace Act {

Binder<ImageResource>& ImageResource::StaticBinder() {
  static Binder<ImageResource> binder("ImageResource", ".?AVCActResource2D@@",
                                      [](Binder<ImageResource>& b) { DeclareImageProperties(b); });
  return binder;
}

bool ImageResource::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool ImageResource::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  // The saved source rectangle survives the LoadTexture that follows.
  autoSourceRect = false;
  return true;
}

HRESULT ImageResource::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registered once per VM; later calls find the class made by the first.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<ImageResource>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::FlexibleClass<ImageResource> cls(vm, "ImageResource");
  cls.Func(
      "LoadTexture",
      +[](ImageResource* self, const std::string& baseDir) { return self->LoadTexture(baseDir.c_str()); });
  cls.Var("resourceID", &Resource::resourceID)
      .Var("stName", &Resource::stName)
      .Var("image_width", &ImageResource::image_width)
      .Var("image_height", &ImageResource::image_height)
      .Var("src_x", &ImageResource::src_x)
      .Var("src_y", &ImageResource::src_y)
      .Var("src_width", &ImageResource::src_width)
      .Var("src_height", &ImageResource::src_height)
      .Var("stTextureName", &ImageResource::stTextureName)
      .Var("st_texture_path", &ImageResource::stTextureName);
  return S_OK;
}

std::shared_ptr<Resource> ImageResource::Clone() {
  try {
    auto* copy = new ImageResource(*this);
    return copy->SelfRef();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool ImageResource::LoadTexture(const char* baseDir) {
  // With no name nothing is loaded, and the descriptor and handle stay as they were.
  if (stTextureName.empty()) return false;
  textureInfo.stFilePath = stTextureName;
  textureInfo.Load(baseDir, true);
  texture = textureInfo.texture;
  // On failure the image size and source rectangle keep their previous values.
  if (!texture.HasTexture()) return false;
  image_width = texture.width;
  image_height = texture.height;
  // For example, a 512×256 texture on a fresh resource gives image 512×256 and a source rectangle
  // of 0, 0, 512, 256.
  if (autoSourceRect) {
    src_x = 0.0f;
    src_y = 0.0f;
    src_width = static_cast<float>(texture.width);
    src_height = static_cast<float>(texture.height);
  }
  return true;
}

bool ImageResource::ReleaseTexture() {
  texture = TextureHandle();
  return true;
}

}  // namespace Act

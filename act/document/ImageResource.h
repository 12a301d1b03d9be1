#pragma once
// An image an act shows: a texture file found through its descriptor, drawn at a size and cut
// from a source rectangle.

#include "act/document/Resource.h"
#include "act/document/ResourceInfo.h"

namespace Act {

// Copies (Clone) share the texture cell with their source, so both show the same texture and a
// texture replaced during device loss reaches both.
class ImageResource : public Resource {
 public:
  static Binder<ImageResource>& StaticBinder();

  ImageResource() = default;
  ImageResource(const ImageResource&) = default;
  ImageResource& operator=(const ImageResource&) = default;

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
  std::string GetTextureName() override { return stTextureName; }
  void OnPreRender() override {}
  void OnPostRender() override {}
  void OnUpdate(int) override {}
  void OnBeginStage(int) override {}
  void OnEndStage() override {}

  // Loads stTextureName through the descriptor; true when a texture arrived.
  virtual bool LoadTexture(const char* baseDir);
  // Gives up the texture handle (device loss); the descriptor keeps its reference.
  virtual bool ReleaseTexture();

  std::string stTextureName;
  TextureResourceInfo textureInfo;
  TextureHandle texture;
  int32_t image_width = 256;
  int32_t image_height = 256;
  float src_x = 0.0f;
  float src_y = 0.0f;
  float src_width = 0.0f;
  float src_height = 0.0f;
  // While set, a successful LoadTexture makes the source rectangle the whole image.
  bool autoSourceRect = true;

 protected:
  // The nine saved properties, declared by this kind and by the kinds derived from it.
  template <class T>
  static void DeclareImageProperties(Binder<T>& b);
};

template <class T>
void ImageResource::DeclareImageProperties(Binder<T>& b) {
  b.AddProperty("resourceID", &Resource::resourceID);
  b.AddProperty("stName", &Resource::stName);
  b.AddProperty("stTextureName", &ImageResource::stTextureName);
  b.AddProperty("image_width", &ImageResource::image_width);
  b.AddProperty("image_height", &ImageResource::image_height);
  b.AddProperty("src_x", &ImageResource::src_x);
  b.AddProperty("src_y", &ImageResource::src_y);
  b.AddProperty("src_width", &ImageResource::src_width);
  b.AddProperty("src_height", &ImageResource::src_height);
}

}  // namespace Act

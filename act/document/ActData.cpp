/*
 * Reads, writes, copies and prepares an act document. LoadFile checks the file head, then Load
 * reads the document record, the global script, the layers and the resources in that order and
 * only afterwards joins layers to their parents and resources by id; Save writes the same order.
 * Clone builds new layers and resources and relinks them by id in the same way. LoadResources,
 * ReleaseTextures and RestoreTextures walk the resources and act by their exact class, and Fail
 * records the reason LastError reports.
 */
#include "act/document/ActData.h"

#include <bit>
#include <cstring>
#include <map>
#include <typeinfo>

#include "act/document/ActFileResource.h"
#include "act/document/ChipResource.h"
#include "act/document/IFSMeshResource.h"
#include "act/document/ImageResource.h"
#include "act/document/RenderTarget.h"
#include "act/document/ResourceInfo.h"

namespace Act {

// A function-local static, built on first call and shared by every document; the list names which
// fields the record carries, so basePath, baseDirectory, keepDebugLayers, texturesReleased and the
// two matrices are not saved with it.
Binder<ActData>& ActData::StaticBinder() {
  static Binder<ActData> binder("ActData", ".?AVCAct@@", [](Binder<ActData>& b) {
    b.AddProperty("autostart", &ActData::autostart);
    b.AddProperty("canvasA", &ActData::canvasA);
    b.AddProperty("canvasB", &ActData::canvasB);
    b.AddProperty("canvasG", &ActData::canvasG);
    b.AddProperty("canvasR", &ActData::canvasR);
    b.AddProperty("loop", &ActData::loop);
    b.AddProperty("marginBottom", &ActData::marginBottom);
    b.AddProperty("marginLeft", &ActData::marginLeft);
    b.AddProperty("marginRight", &ActData::marginRight);
    b.AddProperty("marginTop", &ActData::marginTop);
    b.AddProperty("offsetX", &ActData::offsetX);
    b.AddProperty("offsetY", &ActData::offsetY);
    b.AddProperty("resolutionMs", &ActData::resolutionMs);
    b.AddProperty("screenHeight", &ActData::screenHeight);
    b.AddProperty("screenWidth", &ActData::screenWidth);
    b.AddProperty("stName", &ActData::stName);
    b.AddProperty("templateLayerID", &ActData::templateLayerID);
    b.AddProperty("use_external_script", &ActData::use_external_script);
    b.AddProperty("visible", &ActData::visible);
  });
  return binder;
}

// Calling each StaticBinder builds that binder now rather than at first use during a load; for
// ActData a repeated call returns the same binder.
void RegisterDocumentClasses() {
  ActData::StaticBinder();
  Layer::StaticBinder();
  KeyFrame::StaticBinder();
  TimeLine::StaticBinder();
  Script::StaticBinder();
  ImageResource::StaticBinder();
  RenderTarget::StaticBinder();
  TextureResourceInfo::StaticBinder();
  IFSResourceInfo::StaticBinder();
  IFSMeshResource::StaticBinder();
  ActFileResource::StaticBinder();
  ActFileResourceInfo::StaticBinder();
  ChipResource::StaticBinder();
}

ActData::ActData() {
  // Both matrices start zeroed, so only the entries set below are non-zero.
  std::memset(viewMatrix, 0, sizeof viewMatrix);
  std::memset(projectionMatrix, 0, sizeof projectionMatrix);
  viewMatrix[0][0] = viewMatrix[1][1] = std::bit_cast<float>(0x3F7FFFFFu);
  viewMatrix[2][2] = viewMatrix[3][3] = 1.0f;
  viewMatrix[3][2] = -1445.0f;
  projectionMatrix[0][0] = std::bit_cast<float>(0x3FC12317u);
  projectionMatrix[1][1] = std::bit_cast<float>(0x401A8279u);
  projectionMatrix[2][2] = projectionMatrix[2][3] = -1.0f;
}

ActData::~ActData() {
  // Every layer, then every resource, drops its self-reference before the list lets go, so nothing
  // the document held stays alive through that reference.
  for (std::shared_ptr<Layer>& layer : layers)
    if (layer) layer->DetachSelf();
  layers.clear();
  for (std::shared_ptr<Resource>& resource : resources)
    if (resource) resource->DetachSelf();
  resources.clear();
}

std::string ActData::BasePathOf(const std::string& path) {
  std::string base = paths::ToSlashes(path);
  const size_t dot = base.rfind('.');
  const size_t slash = base.rfind('/');
  // A dot counts only after the last slash: "data/act/title.act" gives "data/act/title", while
  // "data/act.v2/title" keeps its dot.
  if (dot != std::string::npos && (slash == std::string::npos || slash < dot)) base.erase(dot);
  return base;
}

// Returns false so callers can write return Fail(...).
bool ActData::Fail(std::string reason) {
  lastError_ = std::move(reason);
  return false;
}

bool ActData::LoadFile(const char* path, bool keepDebug) {
  if (!path) return Fail("no path");
  // Set before the file opens, so basePath holds even after a failed open.
  basePath = BasePathOf(path);
  FileIOPtr stream(OpenFileForRead(path));
  if (!stream) return Fail("the file does not open");
  uint32_t magic = 0, version = 0, extra = 0;
  if (!stream->ReadInt32(&magic) || magic != kActMagic) return Fail("not an ACT1 file");
  if (!stream->ReadInt32(&version)) return Fail("the head is cut short");
  if (version != kActVersion) return Fail("format version " + std::to_string(version) + " is not 1");
  if (!stream->ReadInt32(&extra)) return Fail("the head is cut short");
  // Skipping the extra block lets a head carry bytes this reader does not use.
  if (!SkipBytes(*stream, extra)) return Fail("the head's extra bytes run past the end of the file");
  // Set only once the head passed its checks, and before Load, which consults it.
  keepDebugLayers = keepDebug;
  return Load(stream.get(), static_cast<int>(version));
}

void ActData::ReadSideScript(const std::string& path, Script& script) {
  FileIOPtr side(OpenFileForRead(path.c_str()));
  if (!side) return;
  const uint64_t size = side->GetSize();
  // Empty side files and those of 0x7FFFFFFF bytes or more are ignored, keeping the size within
  // int for SetSource; the embedded script then stays.
  if (size == 0 || size >= 0x7FFFFFFF) return;
  std::vector<char> bytes(static_cast<size_t>(size));
  // A short read also leaves the embedded script in place.
  if (!side->Read(bytes.data(), static_cast<unsigned>(size))) return;
  script.SetSource(bytes.data(), static_cast<int>(size));
  script.ClearModified();
}

bool ActData::Load(IFileIO* stream, int version) {
  // Cleared first so that LastError is "" after a success.
  lastError_.clear();
  if (!StaticBinder().LoadRecord(this, stream, version)) return Fail("the document record does not read");
  if (!globalScript.Load(stream, version)) return Fail("the global script does not read");
  // A missing side file leaves the script the stream held.
  if (UsesSideScripts()) ReadSideScript(basePath + ".global.nut", globalScript);

  // With 100 bytes left in the stream, a count above 25 is refused before any entry is read.
  uint32_t count = 0;
  // Every entry takes at least its four-byte type key.
  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 4) return Fail("bad layer count");
  // try_emplace keeps the first layer of a duplicated id, so only that one can become a parent.
  std::map<int32_t, std::shared_ptr<Layer>> byID;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = ReadObject(stream, version);
    if (!object) return Fail("layer entry " + std::to_string(i) + " does not read");
    auto* loaded = dynamic_cast<Layer*>(object);
    // The exact-type test also drops classes derived from Layer, not only non-layers.
    if (!loaded || typeid(*loaded) != typeid(Layer)) {
      // Not a layer: dropped, and the layers after it still load.
      object->Release();
      continue;
    }
    std::shared_ptr<Layer> layer = loaded->SelfRef();
    // Read for every layer, even a debug layer dropped just below.
    if (UsesSideScripts()) ReadSideScript(basePath + "." + layer->stName + ".nut", layer->script);
    if (keepDebugLayers || !layer->debugOnly) {
      layers.push_back(layer);
      byID.try_emplace(layer->layerID, layer);
    } else {
      layer.reset();
      // With the local reference gone first, DetachSelf leaves nothing in the document holding the
      // dropped layer.
      loaded->DetachSelf();
    }
  }

  // Parents are joined only after every layer is read, so a child may come before its parent in
  // the file; a parentID naming a dropped debug layer or an unknown id leaves the layer without a
  // parent.
  for (const std::shared_ptr<Layer>& layer : layers) {
    if (layer->parentID < 0) continue;
    const auto it = byID.find(layer->parentID);
    if (it == byID.end()) continue;
    // A link that would close a cycle is refused; the layer keeps its parentID and no parent.
    const int32_t wanted = layer->parentID;
    if (!layer->LinkUnder(it->second)) layer->parentID = wanted;
  }

  // Unlike a stray layer entry, an entry that is not a resource fails the whole load.
  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 4) return Fail("bad resource count");
  std::map<int32_t, std::shared_ptr<Resource>> resourceByID;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = ReadObject(stream, version);
    if (!object) return Fail("resource entry " + std::to_string(i) + " does not read");
    auto* loaded = dynamic_cast<Resource*>(object);
    if (!loaded) {
      object->Release();
      return Fail("resource entry " + std::to_string(i) + " is not a resource");
    }
    std::shared_ptr<Resource> resource = loaded->SelfRef();
    // Every resource is kept, even with id -1 or a duplicated id; only the first of a duplicated
    // id is linked to layers.
    resources.push_back(resource);
    // -1 is the default id of every layer: a resource stored with it would attach to all.
    if (resource->resourceID != -1) resourceByID.try_emplace(resource->resourceID, resource);
  }

  for (const std::shared_ptr<Layer>& layer : layers) {
    const auto it = resourceByID.find(layer->resourceID);
    if (it != resourceByID.end()) layer->AssociateResource(it->second);
  }
  // The layer list stays in file order; nothing here rebuilds tree order.
  return true;
}

bool ActData::WriteSideScript(const std::string& name, const Script& script) {
  // Only text goes to a side file: a compiled script would leave its fixed comment there and
  // bytecode would be cut at its first zero byte. A name that could reach another folder
  // writes nothing.
  if (!script.HoldsText()) return true;
  // A refused name returns true, so Save goes on: a layer named "../x" gets no side file.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return true;
  const std::string text = script.Text();
  // Empty text writes nothing, so an older side file stays as it was.
  if (text.empty()) return true;
  FileIOPtr side(OpenFileForWrite((basePath + "." + name + ".nut").c_str()));
  // A side file that does not open is not a failure; only a failed write is.
  if (!side) return true;
  return side->Write(text.data(), static_cast<unsigned>(text.size()));
}

bool ActData::Save(IFileIO* stream) {
  // The order matches Load: record, global script, layer count and entries, resource count and
  // entries.
  if (!StaticBinder().SaveRecord(this, stream)) return false;
  if (!globalScript.Save(stream)) return false;
  if (UsesSideScripts() && !WriteSideScript("global", globalScript)) return false;

  uint32_t count = static_cast<uint32_t>(layers.size());
  if (!stream->WriteInt32(&count)) return false;
  for (const std::shared_ptr<Layer>& layer : layers) {
    if (!WriteTypeKey(stream, Layer::StaticBinder())) return false;
    // A part that could not be saved leaves a file that cannot be read back: reported.
    if (layer && !layer->Save(stream)) return false;
    if (layer && UsesSideScripts() && !WriteSideScript(layer->stName, layer->script)) return false;
  }

  count = static_cast<uint32_t>(resources.size());
  if (!stream->WriteInt32(&count)) return false;
  for (const std::shared_ptr<Resource>& resource : resources) {
    IPropertyBinder* binder = resource ? resource->GetBinder() : nullptr;
    // A resource without a binder fails the save, since no type key can be written for it.
    if (!binder || !WriteTypeKey(stream, *binder)) return false;
    if (!resource->Save(stream)) return false;
  }
  return true;
}

ActData* ActData::Clone() {
  // Fields not assigned below, among them autostart, use_external_script, templateLayerID,
  // basePath and both matrices, keep the values a new ActData starts with.
  auto* copy = new ActData;
  copy->resolutionMs = resolutionMs;
  copy->screenWidth = screenWidth;
  copy->screenHeight = screenHeight;
  copy->stName = stName;
  copy->offsetX = offsetX;
  copy->offsetY = offsetY;
  copy->marginLeft = marginLeft;
  copy->marginTop = marginTop;
  copy->marginRight = marginRight;
  copy->marginBottom = marginBottom;
  copy->visible = visible;
  copy->loop = loop;
  copy->canvasR = canvasR;
  copy->canvasG = canvasG;
  copy->canvasB = canvasB;
  copy->canvasA = canvasA;
  // Copied whole: rebuilding from the text would turn bytecode, compiled and file scripts into
  // comments or nothing in every working copy.
  copy->globalScript = globalScript;

  std::map<int32_t, std::shared_ptr<Resource>> resourceByID;
  for (const std::shared_ptr<Resource>& resource : resources) {
    if (!resource) continue;
    std::shared_ptr<Resource> cloned = resource->Clone();
    // A resource whose Clone fails is left out, and layers naming its id get no resource in the
    // copy.
    if (!cloned) continue;
    copy->resources.push_back(cloned);
    if (cloned->resourceID != -1) resourceByID.try_emplace(cloned->resourceID, cloned);
  }

  std::map<int32_t, std::shared_ptr<Layer>> layerByID;
  for (const std::shared_ptr<Layer>& layer : layers) {
    if (!layer) continue;
    std::shared_ptr<Layer> cloned = layer->Clone();
    // The parent id is carried over so that links can be made once every layer has its copy.
    cloned->parentID = layer->parentID;
    copy->layers.push_back(cloned);
    layerByID.try_emplace(cloned->layerID, cloned);
  }

  // Links are made to the copies in the maps, never to the original layers or resources.
  for (const std::shared_ptr<Layer>& layer : copy->layers) {
    const auto r = resourceByID.find(layer->resourceID);
    if (r != resourceByID.end()) layer->AssociateResource(r->second);
    if (layer->parentID < 0) continue;
    const int32_t wanted = layer->parentID;
    const auto p = layerByID.find(wanted);
    if (p != layerByID.end()) layer->LinkUnder(p->second);
    // Restored whether or not LinkUnder accepted the link, as Load does.
    layer->parentID = wanted;
  }
  return copy;
}

bool ActData::LoadResources(const char* directory) {
  // The budget lives for this call; only the outermost call copies its refusal into lastError_
  // below.
  ActFileResourceInfo::LoadBudget budget;
  // A null directory keeps the previous baseDirectory, which RestoreTextures also reads.
  if (directory) baseDirectory = directory;
  const char* dir = baseDirectory.c_str();
  bool result = true;
  for (const std::shared_ptr<Resource>& resource : resources) {
    if (!resource) continue;
    // By exact kind: render targets and nested acts derive from ImageResource but load
    // differently.
    if (typeid(*resource) == typeid(ImageResource))
      result &= static_cast<ImageResource&>(*resource).LoadTexture(dir);
    else if (typeid(*resource) == typeid(RenderTarget)) {
      auto& target = static_cast<RenderTarget&>(*resource);
      result &= target.CreateBuffer(target.image_width, target.image_height, 21);
    } else if (typeid(*resource) == typeid(ActFileResource))
      result &= static_cast<ActFileResource&>(*resource).LoadAct(dir, basePath);
    else if (typeid(*resource) == typeid(ChipResource))
      result &= static_cast<ChipResource&>(*resource).LoadTexture(dir);
    else
      result = false;
  }
  // Layouts whose binder is named SpriteLayout are updated only after every resource has loaded.
  for (const std::shared_ptr<Layer>& layer : layers) {
    if (!layer) continue;
    for (const KeyFramePtr& key : layer->keyFrames) {
      if (!key || !key->layout) continue;
      IPropertyBinder* binder = key->layout->GetBinder();
      if (binder && binder->GetName() == "SpriteLayout") key->layout->Update();
    }
  }
  if (budget.Outermost() && !ActFileResourceInfo::LoadBudget::Refusal().empty())
    lastError_ = ActFileResourceInfo::LoadBudget::Refusal();
  return result;
}

namespace {

// Render targets and chip tables look after their own textures through device loss. Told apart
// by binder name, so that the document need not know every resource class.
bool KeepsItsOwnTextures(Resource& resource) {
  // A resource without a binder returns false here, so release and restore count it as a failure.
  IPropertyBinder* binder = resource.GetBinder();
  return binder && (binder->GetName() == "RenderTarget" || binder->GetName() == "ChipResource");
}

}  // namespace

bool ActData::ReleaseTextures() {
  // A second release without a restore in between returns false and touches nothing.
  if (texturesReleased) return false;
  texturesReleased = true;
  bool result = true;
  for (const std::shared_ptr<Resource>& resource : resources) {
    if (!resource) continue;
    if (typeid(*resource) == typeid(ImageResource))
      result &= static_cast<ImageResource&>(*resource).ReleaseTexture();
    else if (auto* nested = dynamic_cast<ActFileResource*>(resource.get()))
      // Its target looks after itself like any render target; the images of the act it holds
      // go with the images of this one.
      result &= !nested->actInfo.actData || nested->actInfo.actData->ReleaseTextures();
    else if (!KeepsItsOwnTextures(*resource))
      result = false;
  }
  return result;
}

bool ActData::RestoreTextures() {
  // Only a released document restores; otherwise false with nothing done.
  if (!texturesReleased) return false;
  texturesReleased = false;
  bool result = true;
  for (const std::shared_ptr<Resource>& resource : resources) {
    if (!resource) continue;
    if (typeid(*resource) == typeid(ImageResource))
      result &= static_cast<ImageResource&>(*resource).LoadTexture(baseDirectory.c_str());
    else if (auto* nested = dynamic_cast<ActFileResource*>(resource.get()))
      result &= !nested->actInfo.actData || nested->actInfo.actData->RestoreTextures();
    else if (!KeepsItsOwnTextures(*resource))
      result = false;
  }
  return result;
}

}  // namespace Act

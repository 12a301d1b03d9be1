/*
 * Keeps a layer's saved state, its key frames, time lines and script, and the tree of layers it
 * sits in. Each layer owns itself through selfRef, whose deleter ends it; Create hands out that
 * reference and Release drops it. Load reads the record, then the key frames, the time lines and
 * the script, and converts records that predate key timelines. SeekFrame picks the key frame for a
 * frame, and ApplyKeyFrame copies its position and resource into the layer. Parents and children
 * are weak references, kept in step by LinkUnder.
 */
#include "act/document/Layer.h"

#include <algorithm>

namespace Act {

Binder<Layer>& Layer::StaticBinder() {
  static Binder<Layer> binder("Layer", ".?AVCActLayer@@", [](Binder<Layer>& b) {
    b.AddProperty("debugOnly", &LayerData::debugOnly);
    b.AddProperty("dst_x", &LayerData::dst_x);
    b.AddProperty("dst_y", &LayerData::dst_y);
    b.AddProperty("dst_z", &LayerData::dst_z);
    b.AddProperty("expand", &LayerData::expand);
    b.AddProperty("layerID", &LayerData::layerID);
    b.AddProperty("ox", &LayerData::ox);
    b.AddProperty("oy", &LayerData::oy);
    b.AddProperty("oz", &LayerData::oz);
    b.AddProperty("parentID", &LayerData::parentID);
    b.AddProperty("prev_x", &LayerData::prev_x);
    b.AddProperty("prev_y", &LayerData::prev_y);
    b.AddProperty("prev_z", &LayerData::prev_z);
    b.AddProperty("resourceID", &LayerData::resourceID);
    b.AddProperty("stName", &LayerData::stName);
    b.AddProperty("useKeyTimeline", &LayerData::useKeyTimeline);
    b.AddProperty("visible", &LayerData::visible);
  });
  return binder;
}

std::shared_ptr<Layer> Layer::Create() {
  auto* layer = new Layer;
  return layer->SelfRef();
}

Layer::Layer() {
  // The deleter does nothing while the destructor already runs, so a layer deleted directly
  // ends once.
  selfRef = std::shared_ptr<Layer>(this, [](Layer* l) {
    if (!l->destroying_) delete l;
  });
}

Layer::~Layer() {
  // Set first: if resetting selfRef below drops the last reference, the deleter sees this flag and
  // does not delete again.
  destroying_ = true;
  keyFrames.clear();
  timeLines.clear();
  selfRef.reset();
}

void Layer::DetachSelf() {
  // The member is emptied before the last reference drops, so the deleter never runs while selfRef
  // still holds the layer; after the reset this object may be gone and must not be touched.
  std::shared_ptr<Layer> old = std::move(selfRef);
  selfRef.reset();
  old.reset();  // may end this layer
}

void Layer::Release() { DetachSelf(); }

bool Layer::LoadRecordKeepingTimeline(IFileIO* stream, int version) {
  // Only record version 1 is read; the flag byte says whether a schema comes before the values.
  if (!stream || version != 1) return false;
  uint8_t flag = 0;
  if (!stream->Read(&flag, 1)) return false;
  // A record that does not carry "useKeyTimeline" leaves it false, which Load then repairs.
  useKeyTimeline = false;
  TMemBinder<Layer>& table = StaticBinder().Table();
  if (flag != 0 && !table.ReadSchema(stream, false)) return false;
  return table.ReadValues(this, stream);
}

bool Layer::Load(IFileIO* stream, int version) {
  if (!LoadRecordKeepingTimeline(stream, version)) return false;

  uint32_t count = 0;
  // Each entry takes at least its four-byte type key: a count the stream cannot hold fails
  // before anything is allocated.
  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = ReadObject(stream, version);
    if (!object) return false;
    auto* key = dynamic_cast<KeyFrame*>(object);
    // Only exactly KeyFrame is accepted, not a derived kind; entries read before a failure stay in
    // the list.
    if (!key || typeid(*key) != typeid(KeyFrame)) {
      object->Release();
      return false;
    }
    keyFrames.emplace_back(key);
    if (key->layout) key->layout->SetLayer(selfRef);
  }

  if (!stream->ReadInt32(&count) || count > stream->Remaining() / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = ReadObject(stream, version);
    if (!object) return false;
    auto* line = dynamic_cast<TimeLine*>(object);
    if (!line || typeid(*line) != typeid(TimeLine)) {
      object->Release();
      return false;
    }
    timeLines.emplace_back(line);
  }

  if (!script.Load(stream, version)) return false;
  // Older records: every key frame becomes a one-frame span from frame 0 at the layer's saved
  // position, and the flag is set so a later Save stores key timelines.
  if (useKeyTimeline) return true;
  for (KeyFramePtr& key : keyFrames) {
    if (!key) continue;
    key->beginFrame = 0;
    key->activeLength = 1;
    key->layerX = dst_x;
    key->layerY = dst_y;
    key->layerZ = dst_z;
  }
  useKeyTimeline = true;
  return true;
}

bool Layer::Save(IFileIO* stream) {
  if (!StaticBinder().SaveRecord(this, stream)) return false;
  uint32_t count = static_cast<uint32_t>(keyFrames.size());
  if (!stream->WriteInt32(&count)) return false;
  for (KeyFramePtr& key : keyFrames) {
    // Each entry is a type key followed by the record, the form that ReadObject reads back in
    // Load.
    if (!WriteTypeKey(stream, KeyFrame::StaticBinder())) return false;
    // A key frame that cannot be saved makes the file unreadable: the failure is reported.
    if (key && !key->Save(stream)) return false;
  }
  count = static_cast<uint32_t>(timeLines.size());
  if (!stream->WriteInt32(&count)) return false;
  for (TimeLinePtr& line : timeLines) {
    if (!WriteTypeKey(stream, TimeLine::StaticBinder())) return false;
    if (line && !line->Save(stream)) return false;
  }
  return script.Save(stream);
}

std::shared_ptr<Layer> Layer::Clone() {
  std::shared_ptr<Layer> copy = Create();
  copy->expand = expand;
  copy->resourceID = resourceID;
  copy->resource = resource;
  copy->layerID = layerID;
  // The copy starts unlinked from any parent; its resource is shared, not copied.
  copy->parentID = -1;
  copy->stName = stName;
  copy->visible = visible;
  copy->debugOnly = debugOnly;
  copy->useKeyTimeline = useKeyTimeline;
  copy->dst_x = dst_x, copy->dst_y = dst_y, copy->dst_z = dst_z;
  copy->ox = ox, copy->oy = oy, copy->oz = oz;
  copy->prev_x = prev_x, copy->prev_y = prev_y, copy->prev_z = prev_z;
  // The script is copied whole (bytecode, file scripts and compiled flags included); the alias
  // pointers and the script instance belong to this layer's binding and stay null in the copy.
  copy->script = script;
  for (const KeyFramePtr& key : keyFrames) {
    if (!key) continue;
    KeyFramePtr cloned(key->Clone());
    // Cloned layouts refer to the copy, not to this layer.
    if (cloned->layout) cloned->layout->SetLayer(copy);
    copy->keyFrames.push_back(std::move(cloned));
  }
  for (const TimeLinePtr& line : timeLines)
    if (line) copy->timeLines.emplace_back(line->Clone());
  return copy;
}

HRESULT Layer::AssociateResource(const std::shared_ptr<Resource>& r) {
  if (!r) return E_FAIL;
  if (r == resource) return S_OK;
  resource = r;
  resourceID = r->resourceID;
  return S_OK;
}

void Layer::GetWorldPosition(float* x, float* y, float* z) {
  if (!x || !y || !z) return;
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  // Sums dst over this layer and every ancestor: dst_x 5 under a parent at 10 under a root at 1
  // gives 16. A layer whose selfRef is gone reports 0, 0, 0.
  for (std::shared_ptr<Layer> at = selfRef; at; at = at->parent.lock()) {
    sx += at->dst_x;
    sy += at->dst_y;
    sz += at->dst_z;
  }
  *x = sx;
  *y = sy;
  *z = sz;
}

int Layer::SeekFrame(int frame, const ResourceList& resources) {
  // 1 means nothing to show: no key frames, no resource, or the frame is at or past the last key
  // frame's end.
  if (keyFrames.empty() || !resource) return 1;
  for (size_t i = 0; i < keyFrames.size(); ++i) {
    const KeyFramePtr& key = keyFrames[i];
    if (key && key->IsActiveAt(frame)) return ApplyKeyFrame(static_cast<int>(i), resources);
  }
  const KeyFramePtr& last = keyFrames.back();
  if (!last) return 1;
  // No key frame is active here: the result is 0 while the frame is before the last key frame's
  // end and 1 from it on, so a last key at 20 for 10 frames gives 1 at frame 30.
  return int64_t(frame) >= last->EndFrame() ? 1 : 0;
}

int Layer::ApplyKeyFrame(int index, const ResourceList& resources) {
  if (index < 0 || index >= static_cast<int>(keyFrames.size()) || !keyFrames[size_t(index)]) return 1;
  // The current key frame is not applied again, so positions the script moved since then survive
  // the later frames of the same span.
  if (index == currentKeyIndex) return 0;
  const KeyFrame& key = *keyFrames[size_t(index)];
  // Origin and previous position are set as well, so prev equals dst right after a key frame is
  // applied.
  dst_x = ox = prev_x = key.layerX;
  dst_y = oy = prev_y = key.layerY;
  dst_z = oz = prev_z = key.layerZ;
  currentKeyIndex = index;
  // -1 is every key frame's default: it names no resource, or a resource stored with id -1
  // would attach to every layer.
  if (key.resourceID != -1) {
    // The first resource with the key's id wins; when none matches, the layer keeps its current
    // resource.
    for (const std::shared_ptr<Resource>& r : resources) {
      if (r && r->resourceID == key.resourceID) {
        resourceID = r->resourceID;
        resource = r;
        break;
      }
    }
  }
  return 0;
}

HRESULT Layer::Update() {
  if (scriptObject.IsNull()) return E_FAIL;
  // Keeps the position from before the script's update in prev; a layer without a script object
  // changes nothing.
  prev_x = dst_x;
  prev_y = dst_y;
  prev_z = dst_z;
  script.CallUpdate();
  return S_OK;
}

bool Layer::HasAncestorOrSelf(const Layer* candidate) const {
  // Links are only ever made by LinkUnder, which keeps them acyclic, so this walk ends.
  if (this == candidate) return true;
  for (std::shared_ptr<Layer> at = parent.lock(); at; at = at->parent.lock())
    if (at.get() == candidate) return true;
  return false;
}

bool Layer::LinkUnder(const std::shared_ptr<Layer>& newParent) {
  // Refused when newParent is this layer or one of its descendants, since that would make a cycle:
  // with A over B, A->LinkUnder(B) returns false.
  if (newParent && newParent->HasAncestorOrSelf(this)) return false;
  if (std::shared_ptr<Layer> old = parent.lock()) {
    auto& siblings = old->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::weak_ptr<Layer>& w) {
                                    std::shared_ptr<Layer> l = w.lock();
                                    return !l || l.get() == this;
                                  }),
                   siblings.end());
  }
  parentID = -1;
  parent.reset();
  // A null newParent leaves the layer as a root.
  if (newParent) {
    newParent->children.push_back(selfRef);
    parentID = newParent->layerID;
    parent = newParent;
  }
  return true;
}

}  // namespace Act

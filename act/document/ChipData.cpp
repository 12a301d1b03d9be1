// Reading chip files into chip tables, and loading the sheets a table's flags ask for.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "act/document/ChipResource.h"

namespace Act {

ChipInfo ChipInfo::FromFile(const ChipFileRecord& r) {
  ChipInfo c;
  c.chipID = r.chipID;
  c.textureID = r.textureID;
  c.left = r.left;
  c.top = r.top;
  c.width = r.width;
  c.height = r.height;
  c.flags = r.flags;
  c.attachedTypeKey = r.attachedTypeKey;
  c.visible = r.visible != 0;
  c.boundType = r.boundType;
  c.boundLeft = r.boundLeft;
  c.boundTop = r.boundTop;
  c.boundWidth = r.boundWidth;
  c.boundHeight = r.boundHeight;
  c.offsetX = r.offsetX;
  c.offsetY = r.offsetY;
  return c;
}

bool ChipData::LoadFile(const char* path) {
  if (!path) return false;
  FileIOPtr stream(OpenFileForRead(path));
  if (!stream) return false;
  uint32_t magic = 0, version = 0, extra = 0;
  if (!stream->ReadInt32(&magic) || magic != kMagic) return false;
  if (!stream->ReadInt32(&version) || version > kMaxVersion) return false;
  if (!stream->ReadInt32(&extra)) return false;
  if (!SkipBytes(*stream, extra)) return false;
  const bool ok = Read(stream.get(), version);
  stream->Close();
  return ok;
}

namespace {

// Type key -> binder for one read, built on first use: a chip file may name a class for each
// of thousands of chips, and the registry's own lookup hashes every key it holds each time. The
// first registry key (in key order) of a type key wins, as in FindBinderByTypeKey.
class BinderLookup {
 public:
  IPropertyBinder* Find(uint32_t key) {
    if (!built_) {
      for (const auto& [name, binder] : GetBinderRegistry()) binders_.try_emplace(TypeKey(name), binder);
      built_ = true;
    }
    const auto it = binders_.find(key);
    return it == binders_.end() ? nullptr : it->second;
  }

 private:
  bool built_ = false;
  std::unordered_map<uint32_t, IPropertyBinder*> binders_;
};

// Reads one object stored as the class named by key; null when the key names no class, the
// object cannot be made or read, or stored objects nest too deep.
ISerializable* ReadKeyedObject(BinderLookup& lookup, IFileIO* stream, uint32_t key, int version, bool* unknown) {
  *unknown = false;
  IPropertyBinder* binder = lookup.Find(key);
  if (!binder) {
    *unknown = true;
    return nullptr;
  }
  NestedLoadScope scope;
  if (!scope.Allowed()) return nullptr;
  void* made = nullptr;
  if (!binder->CreateObject(&made) || !made) return nullptr;
  auto* object = static_cast<ISerializable*>(made);
  if (!object->Load(stream, version)) {
    object->Release();
    return nullptr;
  }
  return object;
}

}  // namespace

bool ChipData::Read(IFileIO* stream, uint32_t version) {
  if (!stream || version > kMaxVersion) return false;
  int32_t count = 0;
  uint32_t recordSize = 0;
  if (!stream->ReadInt32(&count) || !stream->ReadInt32(&recordSize)) return false;
  chips.clear();
  BinderLookup lookup;
  const uint32_t stored = std::min(recordSize, kRecordSize);
  // A record size of 0 reads nothing, which counts as a failed read.
  if (count > 0 && stored == 0) return false;
  if (count > 0) {
    // Room for as many chips as the stream could still hold: the stored count is not trusted.
    const uint64_t fit = stream->Remaining() / (uint64_t{stored} + 4);
    chips.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), fit)));
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[kRecordSize + 4] = {};
    uint32_t end = 0;
    if (recordSize <= kRecordSize) {
      // The record and its end position in one read.
      if (!stream->Read(image, stored + 4)) return false;
      std::memcpy(&end, image + stored, 4);
      std::memset(image + stored, 0, 4);
    } else {
      if (!stream->Read(image, kRecordSize)) return false;
      // Longer records carry fields this reader does not know: step over them so that the
      // entry's end position and the next record are read from their own places.
      if (!SkipBytes(*stream, recordSize - kRecordSize) || !stream->ReadInt32(&end)) return false;
    }
    ChipFileRecord record;
    std::memcpy(&record, image, sizeof record);
    if (version == 1) {
      record.boundLeft = 0;
      record.boundTop = 0;
      record.boundWidth = record.width;
      record.boundHeight = record.height;
    }
    ChipInfo& chip = chips.emplace_back(ChipInfo::FromFile(record));
    if (record.attached != 0) {
      bool unknown = false;
      ISerializable* object =
          ReadKeyedObject(lookup, stream, record.attachedTypeKey, static_cast<int>(version), &unknown);
      if (unknown) {
        // The end position only ever moves forward and stays in the file: one pointing back
        // would have the same records read again for as many entries as the count claims.
        if (!SeekForwardTo(*stream, end)) return false;
      } else if (!object) {
        return false;
      }
      chip.attached.reset(object);
    }
  }
  // The first record of an id stays; a later one is dropped with its attached object.
  const auto byID = [](const ChipInfo& a, const ChipInfo& b) { return a.chipID < b.chipID; };
  if (!std::is_sorted(chips.begin(), chips.end(), byID)) std::stable_sort(chips.begin(), chips.end(), byID);
  chips.erase(std::unique(chips.begin(), chips.end(),
                          [](const ChipInfo& a, const ChipInfo& b) { return a.chipID == b.chipID; }),
              chips.end());

  int32_t textureCount = 0;
  if (!stream->ReadInt32(&textureCount)) return false;
  textures.clear();
  loadFlags.clear();
  for (int32_t i = 0; i < textureCount; ++i) {
    if (version == 1) {
      auto info = std::make_shared<TextureResourceInfo>();
      info->resourceID = 0xFFFFFFFFu;
      if (!stream->ReadInt32(&info->resourceID)) return false;
      if (!stream->ReadString(info->stFilePath)) return false;
      textures.push_back(std::move(info));
      continue;
    }
    uint32_t key = 0;
    if (!stream->ReadInt32(&key)) return false;
    bool unknown = false;
    ISerializable* object = ReadKeyedObject(lookup, stream, key, static_cast<int>(version), &unknown);
    if (!object) return false;
    // A texture entry must be a descriptor: anything else could not be loaded or drawn.
    auto* descriptor = dynamic_cast<ResourceInfo*>(object);
    if (!descriptor) {
      object->Release();
      return false;
    }
    textures.emplace_back(descriptor, [](ResourceInfo* d) { d->Release(); });
  }
  loadFlags.assign(textures.size(), false);
  return true;
}

namespace {

std::string WithSlash(const char* dir) {
  std::string d = dir ? dir : "";
  if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '/';
  return d;
}

}  // namespace

bool ChipData::LoadTextures(const char* dir) {
  const std::string directory = WithSlash(dir);
  bool result = true;
  for (size_t i = 0; i < textures.size(); ++i) {
    if (i >= loadFlags.size() || !loadFlags[i] || !textures[i]) continue;
    if (!textures[i]->Load(directory.c_str(), false)) result = false;
  }
  return result;
}

ChipInfo* ChipData::Find(int32_t chipID) {
  const auto it =
      std::lower_bound(chips.begin(), chips.end(), chipID, [](const ChipInfo& c, int32_t id) { return c.chipID < id; });
  return it == chips.end() || it->chipID != chipID ? nullptr : &*it;
}

bool ChipData::Insert(ChipInfo chip) {
  const auto it = std::lower_bound(chips.begin(), chips.end(), chip.chipID,
                                   [](const ChipInfo& c, int32_t id) { return c.chipID < id; });
  if (it != chips.end() && it->chipID == chip.chipID) return false;
  chips.insert(it, std::move(chip));
  return true;
}

std::shared_ptr<ResourceInfo> ChipData::FindTexture(int32_t textureID) const {
  for (const std::shared_ptr<ResourceInfo>& t : textures)
    if (t && t->resourceID == static_cast<uint32_t>(textureID)) return t;
  return nullptr;
}

}  // namespace Act

#pragma once
// Chip resources: the tables behind chip maps. A chip file ("2DMC") describes rectangular chips
// cut from texture sheets; a chip-map layout places chips by id, flags the sheets its chips use
// and has only those loaded.
//
// Everything here runs on the thread that loads acts and runs scripts; nothing is locked. The
// sheets' textures are drawn on the draw thread through sprites that share their cells.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/document/Resource.h"
#include "act/document/ResourceInfo.h"

namespace Act {

// One chip record exactly as a chip file stores it (56 bytes, little-endian). In the file the
// attached-object field is only a "follows" flag; memory holds the object in ChipInfo instead.
struct ChipFileRecord {
  int32_t chipID;
  int32_t textureID;
  int16_t left, top, width, height;
  uint64_t flags;
  uint32_t attachedTypeKey;
  uint32_t attached;
  uint8_t visible;
  uint8_t reserved0;
  int16_t boundType, boundLeft, boundTop, boundWidth, boundHeight;
  int32_t offsetX, offsetY;
  uint32_t reserved1;
};
static_assert(sizeof(ChipFileRecord) == 56, "chip files store 56-byte records");
static_assert(offsetof(ChipFileRecord, flags) == 16 && offsetof(ChipFileRecord, attachedTypeKey) == 24 &&
                  offsetof(ChipFileRecord, visible) == 32 && offsetof(ChipFileRecord, boundType) == 34 &&
                  offsetof(ChipFileRecord, offsetX) == 44,
              "chip record layout");

// Ends an object the chip table owns through its Release.
struct ChipObjectDeleter {
  void operator()(ISerializable* object) const {
    if (object) object->Release();
  }
};

// One chip in memory: the file's fields, with a real owning reference for the attached object
// (which lives as long as the chip table).
struct ChipInfo {
  int32_t chipID = 0;
  int32_t textureID = 0;  // resourceID of the texture descriptor the chip is cut from
  int16_t left = 0, top = 0, width = 0, height = 0;
  uint64_t flags = 0;
  uint32_t attachedTypeKey = 0;
  std::unique_ptr<ISerializable, ChipObjectDeleter> attached;
  bool visible = false;
  int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
  int32_t offsetX = 0, offsetY = 0;  // where the chip is drawn relative to its place

  static ChipInfo FromFile(const ChipFileRecord& r);

  int32_t Flag0() const { return static_cast<int32_t>(flags & 0xFFFFFFFFu); }
  int32_t Flag1() const { return static_cast<int32_t>(flags >> 32); }
  void SetFlag0(int32_t v) { flags = (flags & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(v); }
  void SetFlag1(int32_t v) { flags = (flags & 0xFFFFFFFFull) | static_cast<uint64_t>(static_cast<uint32_t>(v)) << 32; }
};

// The chip table one chip file gives: chips by id (ascending, one per id), texture descriptors
// in file order and one load flag per descriptor. Shared by a resource and its clones; a new
// LoadTexture makes a new table, so whoever still holds the old one keeps it whole.
class ChipData {
 public:
  static constexpr uint32_t kMagic = 0x434D4432u;  // "2DMC"
  static constexpr uint32_t kMaxVersion = 2;
  static constexpr uint32_t kRecordSize = 56;

  // Reads the chip file at path (magic, version, extra header, body). False for a missing or
  // malformed file.
  bool LoadFile(const char* path);
  // Reads the body: chips, then texture entries. A failure returns false at once; the table
  // then holds what was read so far.
  bool Read(IFileIO* stream, uint32_t version);
  // Loads every flagged descriptor that holds no texture yet from dir; true when all of them
  // loaded (also when none is flagged).
  bool LoadTextures(const char* dir);

  ChipInfo* Find(int32_t chipID);
  // Adds a chip in id order; false, with the chip dropped, when its id is taken.
  bool Insert(ChipInfo chip);
  // The first descriptor in file order whose resourceID is textureID; null when none.
  std::shared_ptr<ResourceInfo> FindTexture(int32_t textureID) const;

  // Ascending by chipID, one per id. A sorted vector rather than a tree: files list their
  // chips in id order, so reading is an append, and lookups are binary searches.
  std::vector<ChipInfo> chips;
  std::vector<std::shared_ptr<ResourceInfo>> textures;
  std::vector<bool> loadFlags;  // one per texture descriptor
};

// A script's handle on one chip: the table it lives in (kept alive) and its id, so a handle
// stays valid when a later LoadTexture replaces the resource's table.
struct ChipInfoRef {
  std::shared_ptr<ChipData> table;
  int32_t chipID = 0;
  ChipInfo* Get() const { return table ? table->Find(chipID) : nullptr; }
};

// The resource ("ChipResource"). Its record holds the chip file's name only; the file is read
// again at every LoadTexture. Clones share the chip table.
class ChipResource : public Resource {
 public:
  static Binder<ChipResource>& StaticBinder();

  ChipResource() = default;
  ChipResource(const ChipResource&) = default;
  ChipResource& operator=(const ChipResource&) = default;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // The classes "ChipResource" (also entered into the root table) and the chip class.
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT SetInTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, false);
  }
  HRESULT BindToTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, true);
  }
  int PushInstance(HSQUIRRELVM vm) override { return PushInstanceOf(this, vm); }
  std::shared_ptr<Resource> Clone() override;
  std::string GetTextureName() override { return stChipFile; }
  void OnPreRender() override {}
  void OnPostRender() override {}
  void OnUpdate(int) override {}
  void OnBeginStage(int) override {}
  void OnEndStage() override {}

  // Reads baseDir + stChipFile into a new table; on failure the previous table and chipDir
  // stay. No texture is loaded here.
  virtual bool LoadTexture(const char* baseDir);
  // Loads the flagged sheets from chipDir (the argument plays no part).
  virtual bool ReloadTextures(const char* ignored);
  // Sets or clears the load flag of every descriptor with that resourceID.
  virtual bool SetTextureFlag(int textureID, bool on);

  std::shared_ptr<ResourceInfo> GetTextureInfo(int textureID) const;
  // Only bit 0 exists.
  bool SetChipFlag(int chipID, int bit, bool on);
  ChipInfo* GetChipInfo(int chipID) const;
  const std::shared_ptr<ChipData>& Data() const { return chipData; }

  std::string stChipFile;
  std::shared_ptr<ChipData> chipData;
  std::string chipDir;
};

}  // namespace Act

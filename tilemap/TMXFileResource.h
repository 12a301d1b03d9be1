#pragma once
// ActEx::TMXFileResource: one tile map read from a TMX file (the tile-map editor's XML format):
// the map and tile size, the tilesets with their images cut into one sprite per tile, the layers
// with a grid of global tile ids (gids) each, and the properties the editor attaches to the map,
// its layers and single tiles.
//
// Made by the act host's LoadTMX, which owns it through the act it adds it to; the tile-map
// layout reads its cells and sprites when it builds its map objects, and scripts change cells
// and read properties through the "TMXFileResource" script class. Nothing here is locked: the
// resource is loaded, textured, read and changed on the script thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/document/Resource.h"
#include "act/document/ResourceInfo.h"
#include "act/layouts/core/Sprite.h"

namespace ActEx {

class TMXFileResource : public Act::Resource {
 public:
  using PropertyMap = std::map<std::string, std::string>;

  // Sizes a map may have; larger or empty maps are refused.
  static constexpr int32_t kMaxSide = 4096;
  static constexpr int64_t kMaxCells = int64_t{1} << 24;  // over all layers of one resource
  static constexpr int32_t kMaxTiles = 65536;             // per tileset image
  static constexpr int64_t kMaxFileSize = 6553500;        // this size and above is refused
  // One budget for what a whole map makes from the numbers in its file: the cells of all its
  // layers and one sprite for every tile of every tileset. The caps above hold per layer and
  // per tileset; a small file naming many tilesets would still ask for gigabytes.
  static constexpr int64_t kMaxMapBytes = int64_t{128} << 20;

  // One image of a tileset.
  struct TilesetInfo {
    int32_t tileWidth = -1;
    int32_t tileHeight = -1;
    int32_t imageWidth = -1;
    int32_t imageHeight = -1;
    int32_t firstGid = -1;
    std::string source;
    Act::TextureResourceInfo textureInfo;
    // One per tile of the image, row by row; cut by LoadTexture.
    std::vector<Act::Sprite> sprites;
  };

  // One layer. Copies share the cells.
  struct LayerInfo {
    int32_t height = -1;
    int32_t width = -1;
    std::string name;
    // Row by row, width x height gids; null for a layer that was refused (its size is not the
    // map's, or the map has none).
    std::shared_ptr<int32_t[]> cells;
    int32_t cellCount = 0;
    // 1-based position in the file.
    int32_t number = 0;
    PropertyMap properties;

    // The cell at (row, column) of the layer's own grid; null outside it or the array.
    int32_t* Cell(int row, int column) const;
  };

  // An entry of the parse stack: what handles the child elements and the text of the element
  // that pushed it, and what runs when that element ends.
  struct ElementHandler {
    std::function<void(const char* name, const char** attributes)> onStart;
    std::function<void(const char* text, int length)> onText;
    std::function<void()> onEnd;
  };

  static Act::Binder<TMXFileResource>& StaticBinder();

  TMXFileResource();
  ~TMXFileResource() override;

  bool Save(Act::IFileIO* stream) override { return true; }
  // Reads and parses the whole stream. False for an unreadable or malformed map, with the reason
  // in LastError(); what was stored before a parse error stays.
  bool Load(Act::IFileIO* stream, int version) override;
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  Act::HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  Act::HRESULT SetInTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, false);
  }
  Act::HRESULT BindToTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, true);
  }
  int PushInstance(HSQUIRRELVM vm) override { return PushInstanceOf(this, vm); }
  // Copies every field but the parse stack; the copy shares the layers' cells.
  std::shared_ptr<Act::Resource> Clone() override;
  std::string GetTextureName() override { return {}; }
  void OnPreRender() override {}
  void OnPostRender() override {}
  void OnUpdate(int) override {}
  void OnBeginStage(int) override {}
  void OnEndStage() override {}

  // Loads the tileset images ("data/map/<source>", else "user_map/<source>") and cuts one sprite
  // per tile, anchored at the middle of its bottom edge. A null baseDir is the program's folder.
  // Always 0; a tileset with no usable tile size gets no sprites and a reason in LastError(), and
  // a map whose tiles and cells pass kMaxMapBytes gets no sprites at all.
  virtual int LoadTexture(const char* baseDir);
  // Drops the tile sprites and unloads the tileset textures; always true.
  virtual bool ReleaseTextures();

  // The sprite of a gid; null for 0 and below, for gids no tileset covers, and before
  // LoadTexture. The earliest tileset in file order wins.
  Act::Sprite* GetTileSprite(int gid);
  // Empty strings for what is absent.
  const char* GetTileProperty(int gid, const char* name) const;
  const char* GetLayerProperty(int layerNumber, const char* name) const;
  // A map property, or null when absent.
  const char* GetMapProperty(const char* name) const;
  int GetTilePropertyInt(int gid, const char* name, int defaultValue) const;
  int GetLayerPropertyValue(int layerNumber, const char* name, int defaultValue) const;
  float GetTilePropertyFloat(int gid, const char* name, float defaultValue) const;
  // -1 outside the layers, the layer's grid or its cells.
  int GetCSVData(int layerIndex, int row, int column) const;
  void SetCSVData(int layerIndex, int row, int column, int value);
  // The tile's "collision" property (0 when it has none); -1 for an empty cell or none.
  int GetCSVDataCollision(int layerIndex, int row, int column) const;
  int GetLayerCount() const { return static_cast<int>(layers.size()); }

  // The tiles a tileset's image is cut into; 0 without a usable tile or image size.
  static int64_t TileCount(const TilesetInfo& tileset);
  // What the map's cells and tile sprites take, as counted against kMaxMapBytes.
  int64_t BudgetUsed() const;

  // Why the last Load or LoadTexture refused part of the map; empty when nothing was refused.
  const std::string& LastError() const { return lastError; }

  // UTF-8 text of the file to code page 932, the game's text encoding.
  static std::string ToAnsi(const char* utf8);
  // Inflates one gzip stream; the bytes produced, 0 when the stream is damaged or too long.
  static int InflateGzip(const void* source, int sourceLength, void* destination, int capacity);

  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t mapHeight = 0;
  int32_t mapWidth = 0;
  PropertyMap mapProperties;
  std::vector<TilesetInfo> tilesets;
  std::map<int32_t, PropertyMap> tileProperties;
  std::vector<LayerInfo> layers;
  int32_t nextCell = 0;
  std::vector<ElementHandler> handlers;

 private:
  TMXFileResource(const TMXFileResource& other);

  // libxml2 SAX callbacks, with the resource as user data.
  static void OnStartDocument(void* self);
  static void OnEndDocument(void* self);
  static void OnStartElement(void* self, const unsigned char* name, const unsigned char** attributes);
  static void OnEndElementCallback(void* self, const unsigned char* name);
  static void OnCharactersCallback(void* self, const unsigned char* text, int length);

  void OnMapElement(const char* name, const char** attributes);
  void OnEndElement();
  void OnCharacters(const char* text, int length);
  void OnMapChild(const char* name, const char** attributes);
  void OnTilesetChild(const char* name, const char** attributes, int32_t firstGid, int32_t tilesetTileWidth,
                      int32_t tilesetTileHeight);
  void OnTileChild(const char* name, const char** attributes, int32_t gid);
  void OnTileProperty(const char* name, const char** attributes, int32_t gid);
  void OnLayerChild(const char* name, const char** attributes, size_t layer);
  void OnLayerProperty(const char* name, const char** attributes, size_t layer);
  void OnMapProperty(const char* name, const char** attributes);
  void OnDataTile(const char* name, const char** attributes, size_t layer);
  void DecodeLayerData(const std::string& text, size_t layer, const std::string& encoding,
                       const std::string& compression);
  void AddLayer(const char** attributes);
  // Keeps the first reason of a Load or LoadTexture.
  void Refuse(const std::string& reason);

  std::string lastError;
};

}  // namespace ActEx

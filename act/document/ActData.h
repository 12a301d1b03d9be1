#pragma once
// The act document: an act's canvas and timing settings, its global script, its layers (one
// flat list; the tree is made by parent links) and its resources, read from and written to
// "ACT1" files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "act/binding/Serializable.h"
#include "act/document/Layer.h"
#include "act/document/Resource.h"
#include "act/document/Script.h"

namespace Act {

// The ACT1 head: magic, format version, length of an extra block that readers skip.
inline constexpr uint32_t kActMagic = 0x31544341;  // "ACT1"
inline constexpr uint32_t kActVersion = 1;

// Created with new by its users and ended with Release or by its owner. Players work on Clones
// and keep the loaded document as their template. No locks: a document is loaded, cloned and
// its textures released and restored on the thread that runs act scripts (the UI thread during
// start-up), and binder read plans are process-wide, so two documents never load at once.
class ActData : public ISerializable {
 public:
  static Binder<ActData>& StaticBinder();

  ActData();
  ~ActData() override;
  ActData(const ActData&) = delete;
  ActData& operator=(const ActData&) = delete;

  // Reads an act file (head, then Load) into this fresh document; side scripts beside it
  // replace the embedded ones when the document asks for them.
  bool LoadFile(const char* path, bool keepDebugLayers);
  // Reads the document from its record onward.
  bool Load(IFileIO* stream, int version) override;
  // Writes what Load reads (and the side scripts). False when any part could not be written.
  bool Save(IFileIO* stream) override;
  // A deep copy owned by the caller: new layers, key frames, layouts, time lines, resources.
  virtual ActData* Clone();
  // Loads what each resource needs; false when one fails or is of a kind not loaded here.
  virtual bool LoadResources(const char* baseDirectory);
  virtual bool ReleaseTextures();
  virtual bool RestoreTextures();

  // The file's path with '/' separators and without its extension ("data/act/title").
  static std::string BasePathOf(const std::string& path);
  // Why the last LoadFile or Load failed ("" after a success), for the caller that reports it;
  // also why LoadResources refused nested acts past the budget of one load.
  const std::string& LastError() const { return lastError_; }

  bool keepDebugLayers = false;
  int32_t resolutionMs = 16;
  int32_t screenWidth = 1280;
  int32_t screenHeight = 720;
  std::string stName = "act";
  std::string baseDirectory;
  int32_t marginLeft = 128;
  int32_t marginTop = 128;
  int32_t marginRight = 128;
  int32_t marginBottom = 128;
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  bool visible = true;
  bool loop = true;
  Script globalScript;
  bool texturesReleased = false;
  int32_t canvasR = 255;
  int32_t canvasG = 255;
  int32_t canvasB = 255;
  int32_t canvasA = 255;
  bool autostart = false;
  bool use_external_script = false;
  std::string basePath;
  float viewMatrix[4][4];
  float projectionMatrix[4][4];
  std::vector<std::shared_ptr<Layer>> layers;
  int32_t templateLayerID = -1;
  std::vector<std::shared_ptr<Resource>> resources;

 private:
  bool UsesSideScripts() const { return use_external_script && !basePath.empty(); }
  void ReadSideScript(const std::string& path, Script& script);
  bool WriteSideScript(const std::string& name, const Script& script);
  bool Fail(std::string reason);

  std::string lastError_;
};

// Registers the binders of every class of the act document (documents, layers, key frames,
// time lines, scripts, image resources, descriptors). Called once at start-up, on the UI
// thread, before any act is read.
void RegisterDocumentClasses();

}  // namespace Act

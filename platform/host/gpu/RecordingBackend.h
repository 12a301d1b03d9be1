#pragma once
// A backend with no GL: it keeps a log of what reached the GPU thread, with the
// device state each draw ran under, for unit tests of the device layer.
#include "platform/host/gpu/Backend.h"

#include <map>
#include <vector>

namespace host::gpu {

class RecordingBackend : public Backend {
 public:
  struct Event {
    enum class Type { Clear, Draw, Present, Reset, ReadBack } type;
    explicit Event(Type t) : type(t) {}
    CmdClear clear{};
    DrawCall draw{};  // up pointers are not kept
    std::vector<uint8_t> upVertices;
    GpuState state;  // for draws and clears: the state they ran under
  };
  // Read only after Device::Finish(), when the GPU thread is idle.
  std::vector<Event> events;
  // Off: draws and clears are only counted (long benchmark runs). Set between frames.
  bool keepLog = true;
  std::vector<CmdStretch> stretches;
  uint64_t drawCount = 0;
  std::map<uint32_t, CmdCreateTexture> textures;          // live textures by id
  std::map<uint32_t, std::vector<uint8_t>> textureBytes;  // level 0 as uploaded
  std::map<uint32_t, std::vector<uint8_t>> buffers;       // live buffers by id

  explicit RecordingBackend(ShaderCaps caps = {0x300, 0x300}) : caps_(caps) {}

  bool Open(std::string*) override { return true; }
  void Close() override {}
  ShaderCaps Caps() const override { return caps_; }

  size_t Count(Event::Type t) const {
    size_t n = 0;
    for (const auto& e : events) n += e.type == t;
    return n;
  }

 protected:
  void CreateTexture(const CmdCreateTexture& c) override;
  void UploadTexture(const CmdUploadTexture& c, const uint8_t* bytes) override;
  void DestroyTexture(uint32_t id) override;
  void CreateBuffer(const CmdCreateBuffer& c) override;
  void UploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) override;
  void DestroyBuffer(uint32_t id) override;
  void CreateProgram(uint32_t, const ProgramDesc&, ProgramStatus* status) override { status->ok = true; }
  void DestroyProgram(uint32_t) override {}
  void Clear(const CmdClear& c) override;
  void Draw(const DrawCall& d) override;
  void ReadBack(const SurfaceRef& s, ReadRequest* out) override;
  void Present() override {
    if (keepLog) events.push_back(Event{Event::Type::Present});
  }
  void StretchRect(const CmdStretch& c) override { stretches.push_back(c); }
  void Reset(const CmdReset&) override {
    if (keepLog) events.push_back(Event{Event::Type::Reset});
  }

 private:
  ShaderCaps caps_;
};

}  // namespace host::gpu

/*
 * Implements the recording backend's commands without GL. Textures and buffers are mirrored in
 * maps keyed by id. When keepLog is on, clears, draws and readbacks append events, and clears and
 * draws carry a copy of state_. Draws are counted even with the log off.
 */
#include "platform/host/gpu/RecordingBackend.h"

#include <cstring>

namespace host::gpu {

std::unique_ptr<Backend> MakeRecordingBackend(ShaderCaps caps) { return std::make_unique<RecordingBackend>(caps); }

void RecordingBackend::CreateTexture(const CmdCreateTexture& c) {
  textures[c.id] = c;
  // The mirror holds four bytes per texel whatever the format; an upload that runs past that grows
  // the vector.
  textureBytes[c.id].assign(size_t(c.width) * c.height * 4, 0);
}

void RecordingBackend::UploadTexture(const CmdUploadTexture& c, const uint8_t* bytes) {
  // Only level 0 is mirrored; uploads to other levels are dropped.
  if (c.level != 0) return;
  auto& dst = textureBytes[c.id];
  size_t at = size_t(c.y) * c.pitch;
  if (at + c.size > dst.size()) dst.resize(at + c.size);
  std::memcpy(dst.data() + at, bytes, c.size);
}

void RecordingBackend::DestroyTexture(uint32_t id) {
  textures.erase(id);
  textureBytes.erase(id);
}

void RecordingBackend::CreateBuffer(const CmdCreateBuffer& c) { buffers[c.id].assign(c.length, 0); }

void RecordingBackend::UploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) {
  auto& b = buffers[c.id];
  // An upload that would run past the created length is ignored rather than grown, unlike a
  // texture upload.
  if (c.offset + c.size <= b.size()) std::memcpy(b.data() + c.offset, bytes, c.size);
}

void RecordingBackend::DestroyBuffer(uint32_t id) { buffers.erase(id); }

void RecordingBackend::Clear(const CmdClear& c) {
  if (!keepLog) return;
  Event e{Event::Type::Clear};
  e.clear = c;
  e.state = state_;
  events.push_back(std::move(e));
}

void RecordingBackend::Draw(const DrawCall& d) {
  ++drawCount;
  if (!keepLog) return;
  Event e{Event::Type::Draw};
  e.draw = d;
  // Vertex bytes are copied into the event and both pointers are nulled, so a logged draw refers
  // to no caller memory after Draw returns. Index bytes are not kept.
  if (d.upVertices) e.upVertices.assign(d.upVertices, d.upVertices + d.upVertexBytes);
  e.draw.upVertices = nullptr;
  e.draw.upIndices = nullptr;
  e.state = state_;
  events.push_back(std::move(e));
}

void RecordingBackend::ReadBack(const SurfaceRef& s, ReadRequest* out) {
  if (keepLog) events.push_back(Event{Event::Type::ReadBack});
  out->width = out->height = 1;
  out->pixels.assign(4, 0);
  out->ok = true;
}

}  // namespace host::gpu

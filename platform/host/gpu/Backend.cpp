/*
 * Replays one recorded batch on the GPU thread, record by record, in the order they were recorded.
 * Each record is either written into the backend's own copy of state values and bindings, kept in
 * the id-indexed declaration or program tables, or handed to the derived backend's virtual hooks
 * for resources, clears, draws, read-backs, presents and resets. A draw late in a batch therefore
 * sees every state and binding record before it through State().
 */
#include "platform/host/gpu/Backend.h"

namespace host::gpu {

// Returns null for id 0 and for ids CreateDecl never reached. A destroyed id still yields a
// pointer, to an empty list.
const std::vector<VertexElement>* Backend::DeclElements(uint32_t id) const {
  if (id == 0 || id >= decls_.size()) return nullptr;
  return &decls_[id];
}

void Backend::Execute(const CommandBytes& batch) {
  // The reader walks the records. The two references let every state case write straight into
  // state_.
  CommandReader r(batch);
  auto& v = state_.values;
  auto& b = state_.bindings;
  while (r.Next()) {
    switch (r.GetOp()) {
      case Op::CreateTexture:
        CreateTexture(r.Get<CmdCreateTexture>());
        break;
      case Op::UploadTexture:
        UploadTexture(r.Get<CmdUploadTexture>(), r.Extra<CmdUploadTexture>());
        break;
      case Op::UploadTextureShared: {
        auto c = r.Get<CmdUploadShared>();
        // Adopting the heap-allocated shared_ptr frees it when this case ends, releasing this
        // batch's reference to the level's bytes.
        std::unique_ptr<std::shared_ptr<const uint8_t[]>> level(c.level);
        // The shared bytes begin at row 0, so the upload's first row lies y rows of pitch bytes
        // in. For example, y 16 and pitch 1024 start at byte 16384. The size_t cast keeps the
        // product from wrapping at 32 bits.
        UploadTexture(c.upload, level->get() + size_t(c.upload.y) * c.upload.pitch);
        break;
      }
      case Op::DestroyTexture:
        DestroyTexture(r.Get<CmdDestroy>().id);
        break;
      case Op::CreateBuffer:
        CreateBuffer(r.Get<CmdCreateBuffer>());
        break;
      case Op::UploadBuffer:
        UploadBuffer(r.Get<CmdUploadBuffer>(), r.Extra<CmdUploadBuffer>());
        break;
      case Op::DestroyBuffer:
        DestroyBuffer(r.Get<CmdDestroy>().id);
        break;
      case Op::CreateDecl: {
        auto c = r.Get<CmdCreateDecl>();
        // Ids index the table directly, so it grows to id + 1. Any slots skipped stay empty lists.
        if (decls_.size() <= c.id) decls_.resize(c.id + 1);
        decls_[c.id].resize(c.count);
        std::memcpy(decls_[c.id].data(), r.Extra<CmdCreateDecl>(), c.count * sizeof(VertexElement));
        break;
      }
      case Op::DestroyDecl: {
        auto id = r.Get<CmdDestroy>().id;
        // Destroying keeps the slot but empties it. An id past the table is ignored.
        if (id < decls_.size()) decls_[id].clear();
        break;
      }
      case Op::CreateProgram: {
        auto c = r.Get<CmdCreateProgram>();
        if (programs_.size() <= c.id) programs_.resize(c.id + 1);
        // The table takes ownership of the description allocated on the recording side, replacing
        // any earlier one under this id. The status pointer is the waiting creator's
        // ProgramStatus, which CreateProgram fills in.
        programs_[c.id].reset(c.desc);
        CreateProgram(c.id, *c.desc, static_cast<ProgramStatus*>(c.status));
        break;
      }
      case Op::DestroyProgram: {
        auto id = r.Get<CmdDestroy>().id;
        // The backend is told before the description is released.
        DestroyProgram(id);
        if (id < programs_.size()) programs_[id].reset();
        break;
      }
      case Op::RenderState: {
        auto c = r.Get<CmdState>();
        // Render states are kept by type; the record's index is unused here.
        v.render[c.type] = c.value;
        break;
      }
      case Op::SamplerState: {
        auto c = r.Get<CmdState>();
        v.sampler[c.index][c.type] = c.value;
        break;
      }
      case Op::StageState: {
        auto c = r.Get<CmdState>();
        v.stage[c.index][c.type] = c.value;
        break;
      }
      case Op::Transform: {
        auto c = r.Get<CmdTransform>();
        // Only world, view and projection are kept; any other transform type is dropped.
        if (c.type == TS_WORLD)
          v.world = c.matrix;
        else if (c.type == TS_VIEW)
          v.view = c.matrix;
        else if (c.type == TS_PROJECTION)
          v.projection = c.matrix;
        break;
      }
      case Op::SetViewport:
        v.viewport = r.Get<Viewport>();
        break;
      case Op::SetTexture: {
        auto c = r.Get<CmdBind>();
        b.textures[c.slot] = c.id;
        break;
      }
      case Op::SetRenderTarget: {
        auto c = r.Get<CmdSurface>();
        b.renderTargets[c.index] = c.surface;
        break;
      }
      case Op::SetDepthStencil:
        b.depth = r.Get<CmdSurface>().surface;
        break;
      case Op::SetDecl:
        b.decl = r.Get<CmdBind>().id;
        break;
      case Op::SetFvf:
        b.fvf = r.Get<CmdBind>().id;
        break;
      case Op::SetStream: {
        auto c = r.Get<CmdBind>();
        b.streams[c.slot] = {c.id, c.offset, c.stride};
        break;
      }
      case Op::SetIndices:
        b.indices = r.Get<CmdBind>().id;
        break;
      case Op::SetProgram:
        b.program = r.Get<CmdBind>().id;
        break;
      case Op::SetConstants: {
        auto c = r.Get<CmdConstants>();
        // A full upload replaces the whole block, shrinking it when fewer floats arrive.
        b.constants.resize(c.floats);
        std::memcpy(b.constants.data(), r.Extra<CmdConstants>(), c.floats * sizeof(float));
        break;
      }
      case Op::SetConstantRange: {
        auto c = r.Get<CmdConstantRange>();
        // A range past the end grows the block and zero-fills any gap. For example, 8 floats at
        // offset 12 over a 4-float block leave floats 4 to 11 at 0.
        if (b.constants.size() < size_t(c.offset) + c.floats) b.constants.resize(size_t(c.offset) + c.floats);
        std::memcpy(b.constants.data() + c.offset, r.Extra<CmdConstantRange>(), c.floats * sizeof(float));
        break;
      }
      case Op::Clear:
        Clear(r.Get<CmdClear>());
        break;
      case Op::Draw: {
        auto c = r.Get<CmdDraw>();
        DrawCall d;
        // For arrays, start is the first vertex and primitives is the record's count.
        d.kind = DrawCall::Kind::Arrays;
        d.type = c.type;
        d.start = c.start;
        d.primitives = c.count;
        Draw(d);
        break;
      }
      case Op::DrawIndexed: {
        auto c = r.Get<CmdDrawIndexed>();
        DrawCall d;
        d.kind = DrawCall::Kind::Indexed;
        d.type = c.type;
        d.baseVertex = c.baseVertex;
        d.minIndex = c.minIndex;
        d.vertices = c.vertices;
        d.start = c.startIndex;
        d.primitives = c.count;
        Draw(d);
        break;
      }
      case Op::DrawUp:
      case Op::DrawIndexedUp: {
        auto c = r.Get<CmdDrawUp>();
        DrawCall d;
        // Both draws from memory share one record layout; the op alone chooses the kind.
        d.kind = r.GetOp() == Op::DrawUp ? DrawCall::Kind::Up : DrawCall::Kind::IndexedUp;
        d.type = c.type;
        d.primitives = c.count;
        d.upStride = c.stride;
        d.upVertexBytes = c.vertexBytes;
        // These pointers point into the batch, so they stay valid only while Draw runs.
        d.upVertices = r.Extra<CmdDrawUp>();
        // Index bytes follow the vertex bytes at the next 8-byte boundary, as the writer laid out
        // the second extra. A record with no index bytes leaves the pointer null.
        d.upIndices = c.indexBytes ? r.Extra2<CmdDrawUp>(c.vertexBytes) : nullptr;
        d.upIndexFormat = c.indexFormat;
        d.minIndex = c.minIndex;
        d.vertices = c.vertices;
        Draw(d);
        break;
      }
      case Op::ReadBack: {
        auto c = r.Get<CmdReadBack>();
        // The window marker kind routes to ReadWindow, which is not a surface read-back.
        if (c.surface.kind == kWindowSurface)
          ReadWindow(static_cast<ReadRequest*>(c.request));
        else
          ReadBack(c.surface, static_cast<ReadRequest*>(c.request));
        break;
      }
      case Op::Present:
        Present();
        break;
      case Op::Reset: {
        auto c = r.Get<CmdReset>();
        Reset(c);
        // After the backend resets, the state copy returns to defaults for the new size.
        v = StateValues::Defaults(c.autoDepth != 0, c.width, c.height);
        // The bindings mirror the device's ResetBindingsLocked: target 0 is the back buffer, and
        // depth is the auto depth surface only when one was asked for.
        b = GpuBindings{};
        b.renderTargets[0] = {static_cast<uint32_t>(Surface::Kind::BackBuffer), 0, 0};
        if (c.autoDepth) b.depth = {static_cast<uint32_t>(Surface::Kind::AutoDepth), 0, 0};
        break;
      }
      case Op::StretchRect:
        StretchRect(r.Get<CmdStretch>());
        break;
      case Op::ForceDefaults:
        // This record changes nothing on this side.
        break;
    }
  }
}

}  // namespace host::gpu
